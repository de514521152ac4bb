/*
 * Collects a socket's bytes in short waits, so the time limit is checked again even while the peer
 * sends nothing.
 */
#include "support/SocketRead.hpp"

std::string ReadUntilClosed(platform::Socket& pSocket, std::chrono::milliseconds lLimit) {
  std::string lAnswer;
  char lBuffer[4096];
  const auto lEnd = std::chrono::steady_clock::now() + lLimit;
  try {
    while (std::chrono::steady_clock::now() < lEnd) {
      if (!pSocket.WaitReadable(100)) continue;
      if (pSocket.PeerClosed()) break;
      lAnswer.append(lBuffer, pSocket.Recv(lBuffer, sizeof lBuffer, 100));
    }
  } catch (const platform::NetError&) {
    // The reset after the answer.
  }
  // Bytes received before a reset or the limit are still returned.
  return lAnswer;
}
