#pragma once
// Stream sockets: TCP client and server, and the local pipe to the Kernel
// (a Unix-domain stream socket at $ORVANE_PIPE_DIR/<pipe name>, default
// directory /run/orvane). Blocking calls with explicit time-outs in ms.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Raised by the socket calls; the text names the failing call and the
// system's error text.
class NetError : public std::runtime_error {
 public:
  NetError(const std::string& lText, int lCode) : std::runtime_error(lText), fCode(lCode) {}
  int Code() const { return fCode; }

 private:
  int fCode;
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(int lFd) : fFd(lFd) {}
  ~Socket();
  Socket(Socket&& lOther) noexcept;
  Socket& operator=(Socket&& lOther) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host:port (name or dotted address) within lTimeoutMs.
  static Socket ConnectTcp(const std::string& lHost, int lPort, int lTimeoutMs);
  // Connects to a Unix-domain stream socket.
  static Socket ConnectLocal(const std::string& lPath);

  bool IsOpen() const { return fFd >= 0; }
  void Close();
  // Shuts both directions down without closing (the peer sees the end).
  void Shutdown();
  // Stops receiving only; on a local pipe the peer's following sends fail.
  void ShutdownReceive();
  // Stops sending only: the peer reads the end after what was sent.
  void ShutdownSend();

  // Dotted address and port of the peer and of this end of a TCP
  // connection; an empty address when the socket has none.
  void PeerEndpoint(std::string& pAddress, int& pPort) const;
  void LocalEndpoint(std::string& pAddress, int& pPort) const;

  // True when input (data or the peer's end) is ready within lTimeoutMs.
  // Raises on a socket error.
  bool WaitReadable(int lTimeoutMs);
  // Bytes that can be read at once without blocking; raises on error.
  size_t BytesAvailable();
  // True when the peer has closed and no data is left (checked without
  // consuming anything; call when readable).
  bool PeerClosed();
  // Reads what is available, at most lCount bytes, waiting up to lTimeoutMs
  // for the first byte. 0: time-out or the peer closed. Raises on error.
  size_t Recv(void* pBuffer, size_t lCount, int lTimeoutMs);
  // Reads what has arrived, at most lCount bytes, without waiting: nothing
  // when no data has come yet, 0 when the peer has closed (or lCount is 0).
  // Raises on error.
  std::optional<size_t> TryRecv(void* pBuffer, size_t lCount);
  // Sends all bytes unless the time-out or an error stops it; returns how
  // many went out. Raises on error before anything went out.
  size_t Send(const void* lBuffer, size_t lCount, int lTimeoutMs);
  // TCP: each write goes out at once instead of waiting for the peer to
  // acknowledge what is in flight (Nagle's algorithm off).
  void SetNoDelay();

 private:
  int fFd = -1;
};

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(Listener&& lOther) noexcept;
  Listener& operator=(Listener&& lOther) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // lPort 0 picks a free port; Port() tells which.
  static Listener ListenTcp(const std::string& lAddress, int lPort);
  // Creates the socket file (an old one at the path is replaced) and its
  // directory when missing.
  static Listener ListenLocal(const std::string& lPath);

  bool IsOpen() const { return fFd >= 0; }
  int Port() const { return fPort; }
  // Accepted connection, or a closed socket after lTimeoutMs without one.
  Socket Accept(int lTimeoutMs);
  void Close();

 private:
  int fFd = -1;
  int fPort = 0;
  std::string fPath;  // socket file to remove on close
};

// Options for a listening TCP socket that a library creates (lSocket is its
// descriptor): the address may be reused at once after a restart, but the
// port is not shared with another listener.
void SetListenSocketOptions(int lSocket);
// Lets up to lBacklog connections wait to be accepted on a socket that a
// library has made listen (lSocket is its descriptor).
void SetListenBacklog(int lSocket, int lBacklog);

// Path of the local pipe of that name.
std::string LocalPipePath(const std::string& lPipeName);

// IPv4 addresses of a host name in the resolver's order, dotted decimal;
// empty when it cannot be resolved.
std::vector<std::string> ResolveIPv4(const std::string& lHost);

}  // namespace platform
