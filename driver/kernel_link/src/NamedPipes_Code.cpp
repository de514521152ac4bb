/*
 * Offers a pipe client on top of a local socket from the platform layer. A wait without data
 * returns false, whereas a read that gets nothing and an incomplete write throw, so the caller of
 * Read gets at least one byte or an exception. An ended connection is reported by its own
 * exception text.
 */
#include "kernel_link/NamedPipes_Code.hpp"

#include "common/CommonUtils.hpp"

TNamedPipeClient::TNamedPipeClient(const std::string& lPipeName, uint32_t lInputBufferSize,
                                   uint32_t lOutputBufferSize, const std::string& lServerName)
    : fPipeName(lPipeName),
      fServerName(lServerName),
      FServerAndPipeName("\\\\" + lServerName + "\\pipe\\" + lPipeName),
      FInputBufferSize(lInputBufferSize),
      FOutputBufferSize(lOutputBufferSize) {}

void TNamedPipeClient::Open() {
  // Only the local machine's pipe exists here.
  if (fServerName != "." && fServerName != "localhost")
    throw EOSError("Remote pipe servers are not supported: " + fServerName);
  fSocket = platform::Socket::ConnectLocal(platform::LocalPipePath(fPipeName));
}

void TNamedPipeClient::Close() { fSocket.Close(); }

bool TNamedPipeClient::WaitForData(uint32_t lTimeout) {
  if (!fSocket.WaitReadable(static_cast<int>(lTimeout))) return false;
  // A closed peer also makes the socket readable, so it has to be told apart from real data.
  if (fSocket.PeerClosed()) throw EOSError("The pipe has been ended");
  return true;
}

size_t TNamedPipeClient::Read(uint8_t* pBuffer, size_t lBufferSize, bool& pIsMoreDataToBeRead,
                              int lWaitTimeout) {
  pIsMoreDataToBeRead = false;
  size_t n = fSocket.Recv(pBuffer, lBufferSize, lWaitTimeout);
  // Zero bytes can mean an ended connection or a timeout; PeerClosed decides which is reported.
  if (n == 0) {
    if (fSocket.PeerClosed()) throw EOSError("The pipe has been ended");
    throw Exception("Read operation timeout!");
  }
  pIsMoreDataToBeRead = fSocket.BytesAvailable() > 0;
  return n;
}

size_t TNamedPipeClient::Write(const std::string& lBuffer, int lWaitTimeout) {
  size_t n = fSocket.Send(lBuffer.data(), lBuffer.size(), lWaitTimeout);
  if (n < lBuffer.size()) throw Exception("Write operation timeout!");
  return n;
}
