#include "intake/SignalIn_Server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "common/Timers_Code.hpp"
#include "platform/net.hpp"

namespace {

// Waits are cut into steps this long, so that a deadline on the monotonic
// clock and the end of a connection are seen.
constexpr int kStepMs = 100;
// What one receive takes at most: the bare library's 4 KiB pieces cost a
// system call each.
constexpr size_t kReadPieceBytes = 64 * 1024;
// A refused connection: what the client sent meanwhile is read away for at
// most this long, so that closing does not reset the connection before the
// client has read its answer.
constexpr int kRefusalDrainMs = 1000;
constexpr size_t kRefusalDrainBytes = 64 * 1024;
// Connections waiting to be accepted; the library's own queue (5) overflows
// when a few devices connect at once.
constexpr int kListenBacklog = 128;

}  // namespace

class TReceiverServer::TStream : public httplib::Stream {
 public:
  TStream(socket_t lSocket, const TReceiverServerLimits& lLimits,
          const std::function<void(const std::string&)>& lLog)
      : fSocket(lSocket),
        fDescriptor(lSocket),
        fLimits(lLimits),
        fLog(lLog),
        fDeadline(TickNow() + lLimits.RequestTimeoutMs) {
    fSocket.PeerEndpoint(fPeerAddress, fPeerPort);
    try {
      // The answer is written in two parts; with Nagle's algorithm the
      // second would wait for the client's delayed acknowledgement.
      fSocket.SetNoDelay();
    } catch (const platform::NetError&) {
      // A connection already broken: its reads fail.
    }
  }

  // From another thread, under the server's lock: the descriptor stays open
  // until the connection's own thread has left that lock's set.
  void End() {
    fEnded = true;
    fSocket.Shutdown();
  }

  platform::Socket& Socket() { return fSocket; }
  std::string Peer() const { return fPeerAddress + ":" + std::to_string(fPeerPort); }

  bool is_readable() const override { return !fEnded; }
  bool is_writable() const override { return !fEnded; }

  // Hands out what an earlier receive left over; otherwise receives what
  // has arrived, up to a large piece, and waits only when nothing has. The
  // library reads the head a byte at a time and the body in small pieces.
  ssize_t read(char* pBuffer, size_t lSize) override {
    if (fLimits.MaxRequestBytes > 0) {
      if (fReceived >= fLimits.MaxRequestBytes)
        return Fail("more than " + std::to_string(fLimits.MaxRequestBytes) + " bytes");
      lSize = static_cast<size_t>(std::min<uint64_t>(lSize, fLimits.MaxRequestBytes - fReceived));
    }
    int lIdleMs = 0;
    try {
      while (!fEnded) {
        if (TickNow() >= fDeadline)
          return Fail("not received within " + std::to_string(fLimits.RequestTimeoutMs / 1000) + " s");
        if (fTakenTo < fReceivedTo) return Hand(pBuffer, lSize);
        // A piece as large as the buffer goes straight to the caller.
        const bool lDirect = lSize >= kReadPieceBytes;
        if (!lDirect && !fPiece) fPiece = std::make_unique<char[]>(kReadPieceBytes);
        const std::optional<size_t> lRead =
            lDirect ? fSocket.TryRecv(pBuffer, lSize) : fSocket.TryRecv(fPiece.get(), kReadPieceBytes);
        if (lRead && *lRead == 0) return 0;  // the client has closed
        if (lRead) {
          if (lDirect) {
            fReceived += *lRead;
            return static_cast<ssize_t>(*lRead);
          }
          fTakenTo = 0;
          fReceivedTo = *lRead;
          continue;
        }
        const int lStepMs = std::min(kStepMs, std::max(1, fLimits.IdleTimeoutMs - lIdleMs));
        if (!fSocket.WaitReadable(lStepMs)) {
          lIdleMs += lStepMs;
          if (lIdleMs >= fLimits.IdleTimeoutMs) return -1;
        }
      }
    } catch (const platform::NetError&) {
      // A reset or a broken connection: the request cannot be read.
    }
    return -1;
  }

  ssize_t write(const char* lData, size_t lSize) override {
    size_t lSent = 0;
    int lIdleMs = 0;
    try {
      while (lSent < lSize && !fEnded) {
        const size_t n = fSocket.Send(lData + lSent, lSize - lSent, kStepMs);
        lSent += n;
        lIdleMs = n > 0 ? 0 : lIdleMs + kStepMs;
        if (lIdleMs >= fLimits.IdleTimeoutMs) break;
      }
    } catch (const platform::NetError&) {
      // The client has gone: nothing more can be answered.
    }
    return lSent == lSize ? static_cast<ssize_t>(lSize) : -1;
  }

  void get_remote_ip_and_port(std::string& pIp, int& pPort) const override {
    pIp = fPeerAddress;
    pPort = fPeerPort;
  }
  void get_local_ip_and_port(std::string& pIp, int& pPort) const override {
    fSocket.LocalEndpoint(pIp, pPort);
  }
  socket_t socket() const override { return fDescriptor; }

 private:
  ssize_t Hand(char* pBuffer, size_t lSize) {
    const size_t n = std::min(lSize, fReceivedTo - fTakenTo);
    std::memcpy(pBuffer, fPiece.get() + fTakenTo, n);
    fTakenTo += n;
    fReceived += n;
    return static_cast<ssize_t>(n);
  }

  // The request cannot be read further; said once per connection.
  ssize_t Fail(const std::string& lWhy) {
    if (!fFailed) fLog("[HTTP server] Request from " + Peer() + " " + lWhy + ": connection dropped");
    fFailed = true;
    return -1;
  }

  platform::Socket fSocket;  // owns the descriptor
  const socket_t fDescriptor;
  const TReceiverServerLimits& fLimits;
  const std::function<void(const std::string&)>& fLog;
  const int64_t fDeadline;  // TickNow
  std::string fPeerAddress;
  int fPeerPort = 0;
  std::atomic<bool> fEnded{false};
  uint64_t fReceived = 0;  // handed to the library; connection thread only
  // Received, not yet handed out: fPiece[fTakenTo, fReceivedTo); connection thread only.
  std::unique_ptr<char[]> fPiece;
  size_t fTakenTo = 0;
  size_t fReceivedTo = 0;
  bool fFailed = false;  // connection thread only
};

TReceiverServer::TReceiverServer(const TReceiverServerLimits& lLimits,
                                 std::function<void(const std::string&)> lLog)
    : fLimits(lLimits), fLog(std::move(lLog)) {}

bool TReceiverServer::bind_to_port(const std::string& lHost, int lPort, int lSocketFlags) {
  if (!httplib::Server::bind_to_port(lHost, lPort, lSocketFlags)) return false;
  platform::SetListenBacklog(svr_sock_, kListenBacklog);
  return true;
}

int TReceiverServer::bind_to_any_port(const std::string& lHost, int lSocketFlags) {
  const int lPort = httplib::Server::bind_to_any_port(lHost, lSocketFlags);
  if (lPort > 0) platform::SetListenBacklog(svr_sock_, kListenBacklog);
  return lPort;
}

int TReceiverServer::OpenConnections() {
  platform::MutexLock lGuard(fLock);
  return static_cast<int>(fOpen.size());
}

bool TReceiverServer::WaitForConnections(int64_t lGraceMs) {
  const int64_t lEnd = TickNow() + lGraceMs;
  platform::UniqueLock lGuard(fLock);
  while (!fOpen.empty()) {
    if (TickNow() >= lEnd) return false;
    fEnded.wait_for(lGuard, std::chrono::milliseconds(50));
  }
  return true;
}

int TReceiverServer::CloseConnections() {
  platform::MutexLock lGuard(fLock);
  fClosing = true;
  for (TStream* s : fOpen) s->End();
  return static_cast<int>(fOpen.size());
}

bool TReceiverServer::process_and_close_socket(socket_t lSocket) {
  TStream lStream(lSocket, fLimits, fLog);
  int lOpen = 0;
  {
    platform::MutexLock lGuard(fLock);
    if (fClosing) return false;
    lOpen = static_cast<int>(fOpen.size());
    if (lOpen < fLimits.MaxConnections) fOpen.insert(&lStream);
  }
  if (lOpen >= fLimits.MaxConnections) {
    Refuse(lStream, lOpen);
    return false;
  }
  struct TLeave {
    TReceiverServer& Server;
    TStream& Stream;
    ~TLeave() {
      {
        platform::MutexLock lGuard(Server.fLock);
        Server.fOpen.erase(&Stream);
      }
      Server.fEnded.notify_all();
    }
  } lLeave{*this, lStream};
  // One request per connection: a refused or broken request leaves nothing
  // behind that could be read as the next one.
  bool lClosed = false;
  const bool lServed = process_request(lStream, true, lClosed, nullptr);
  lStream.Socket().Shutdown();
  return lServed;
}

void TReceiverServer::Refuse(TStream& pStream, int lOpen) {
  fLog("[HTTP server] Connection from " + pStream.Peer() + " refused: " + std::to_string(lOpen) +
       " connections open, the port's limit");
  const std::string lText = "Too many connections (limit " + std::to_string(fLimits.MaxConnections) + ")";
  const std::string lAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: " +
      std::to_string(lText.size()) + "\r\nConnection: close\r\n\r\n" + lText;
  if (pStream.write(lAnswer.data(), lAnswer.size()) < 0) return;
  platform::Socket& lSocket = pStream.Socket();
  try {
    lSocket.ShutdownSend();
    char lDiscard[4096];
    size_t lDrained = 0;
    for (int lWaited = 0; lWaited < kRefusalDrainMs && lDrained < kRefusalDrainBytes; lWaited += kStepMs) {
      if (!lSocket.WaitReadable(kStepMs)) continue;
      const size_t n = lSocket.Recv(lDiscard, sizeof lDiscard, 0);
      if (n == 0 && lSocket.PeerClosed()) break;
      lDrained += n;
    }
  } catch (const platform::NetError&) {
    // The client has gone already.
  }
}
