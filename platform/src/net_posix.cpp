/*
 * Gives TCP and AF_UNIX stream sockets an owning handle, with timeouts in milliseconds on the
 * calls that wait. Connected descriptors stay in blocking mode: poll() does the waiting and the
 * transfers pass MSG_DONTWAIT, while a connect switches its descriptor to non-blocking until it is
 * done. System failures surface mostly as NetError with the errno value; on an open socket a
 * timeout is an ordinary result such as false, a short count or an empty Socket. A descriptor of
 * -1 marks a closed or moved-from object.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace platform {

namespace {

// Never returns, so a function such as ConnectTcp() can end in it without a return value. The code
// travels beside the text for callers that branch on it.
[[noreturn]] void Fail(const std::string& lCall, int lCode) {
  throw NetError(lCall + ": " + std::strerror(lCode), lCode);
}

// Reads the flags first and changes O_NONBLOCK alone, so the descriptor's other status flags stay
// as they were.
void SetNonBlocking(int lFd, bool lOn) {
  int lFlags = fcntl(lFd, F_GETFL, 0);
  if (lFlags < 0) Fail("fcntl", errno);
  lFlags = lOn ? (lFlags | O_NONBLOCK) : (lFlags & ~O_NONBLOCK);
  if (fcntl(lFd, F_SETFL, lFlags) < 0) Fail("fcntl", errno);
}

// poll() that retries on EINTR with the remaining time.
int PollOne(int lFd, short lEvents, int lTimeoutMs, short& pRevents) {
  // The deadline is fixed once, so repeated signals can't stretch the wait: of 1000 ms, a signal
  // after 300 ms leaves about 700 for the next poll().
  auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(lTimeoutMs);
  for (;;) {
    pollfd p{lFd, lEvents, 0};
    int lRc = poll(&p, 1, lTimeoutMs);
    if (lRc >= 0) {
      pRevents = p.revents;
      return lRc;
    }
    if (errno != EINTR) return -1;
    auto lLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(lEnd - std::chrono::steady_clock::now())
            .count();
    // A negative value would make poll() wait without limit; 0 gives one last look instead.
    lTimeoutMs = lLeft > 0 ? static_cast<int>(lLeft) : 0;
  }
}

// The resolver's list, freed on every path out (a failed set-up raises).
struct AddrInfoFree {
  void operator()(addrinfo* lList) const { freeaddrinfo(lList); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

sockaddr_un LocalAddress(const std::string& lPath) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The terminating zero needs room too, so a path exactly as long as the array is already
  // refused.
  if (lPath.size() >= sizeof(a.sun_path))
    throw NetError("local socket path too long: " + lPath, ENAMETOOLONG);
  std::memcpy(a.sun_path, lPath.c_str(), lPath.size() + 1);
  return a;
}

}  // namespace

Socket::~Socket() { Close(); }

// The source gives up the descriptor, or its destructor would close the one now owned here.
Socket::Socket(Socket&& lOther) noexcept : fFd(lOther.fFd) { lOther.fFd = -1; }

Socket& Socket::operator=(Socket&& lOther) noexcept {
  // Without this test a self-move would close the very descriptor it should keep.
  if (this != &lOther) {
    Close();
    fFd = lOther.fFd;
    lOther.fFd = -1;
  }
  return *this;
}

void Socket::Close() {
  if (fFd >= 0) {
    ::close(fFd);
    // The system soon hands the same number out again, so a second Close() must not reach it.
    fFd = -1;
  }
}

// Ends the traffic but keeps the descriptor: a thread waiting in poll() on it wakes up, and the
// number can't be reused until Close().
void Socket::Shutdown() {
  if (fFd >= 0) ::shutdown(fFd, SHUT_RDWR);
}

// Does nothing on a closed socket, but a refused option raises here, unlike in ConnectTcp() and
// Accept(), which ignore it.
void Socket::SetNoDelay() {
  int lOne = 1;
  if (fFd >= 0 && setsockopt(fFd, IPPROTO_TCP, TCP_NODELAY, &lOne, sizeof lOne) != 0)
    Fail("setsockopt(TCP_NODELAY)", errno);
}

void Socket::ShutdownReceive() {
  if (fFd >= 0) ::shutdown(fFd, SHUT_RD);
}

void Socket::ShutdownSend() {
  if (fFd >= 0) ::shutdown(fFd, SHUT_WR);
}

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// Both endpoint queries end here and differ only in the call they pass. The results are cleared
// first, so a closed socket, a failed call or a family other than IPv4 and IPv6 yields an empty
// address and port 0.
void SocketName(int lFd, NameCall lCall, std::string& pAddress, int& pPort) {
  pAddress.clear();
  pPort = 0;
  sockaddr_storage a{};
  socklen_t lLen = sizeof a;
  if (lFd < 0 || lCall(lFd, reinterpret_cast<sockaddr*>(&a), &lLen) != 0) return;
  char lText[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, lText, sizeof lText);
    pPort = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, lText, sizeof lText);
    pPort = ntohs(v6.sin6_port);
  }
  pAddress = lText;
}

}  // namespace

void Socket::PeerEndpoint(std::string& pAddress, int& pPort) const {
  SocketName(fFd, getpeername, pAddress, pPort);
}

void Socket::LocalEndpoint(std::string& pAddress, int& pPort) const {
  SocketName(fFd, getsockname, pAddress, pPort);
}

// Tries the resolver's addresses in turn and returns the first that connects. The timeout counts
// for each address and not for the whole call: with 5000 ms, two silent addresses take about 10
// seconds, and the name lookup comes on top. When none connects, the last error is raised.
Socket Socket::ConnectTcp(const std::string& lHost, int lPort, int lTimeoutMs) {
  addrinfo lHints{};
  lHints.ai_family = AF_UNSPEC;
  lHints.ai_socktype = SOCK_STREAM;
  addrinfo* lFound = nullptr;
  std::string lService = std::to_string(lPort);
  int lRc = getaddrinfo(lHost.c_str(), lService.c_str(), &lHints, &lFound);
  // The code in this exception is a getaddrinfo() result and not an errno value, hence
  // gai_strerror().
  if (lRc != 0) throw NetError("getaddrinfo(" + lHost + "): " + gai_strerror(lRc), lRc);
  const AddrInfoList lList(lFound);
  int lLastError = ECONNREFUSED;
  std::string lLastCall = "connect";
  for (addrinfo* a = lList.get(); a; a = a->ai_next) {
    int lFd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (lFd < 0) {
      lLastError = errno;
      lLastCall = "socket";
      continue;
    }
    // Owns the descriptor from here on, so each continue below closes it before the next address
    // is tried.
    Socket s(lFd);
    SetNonBlocking(lFd, true);
    if (::connect(lFd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lLastError = errno;
        continue;
      }
      short lEvents = 0;
      int lPoll = PollOne(lFd, POLLOUT, lTimeoutMs, lEvents);
      if (lPoll == 0) {
        lLastError = ETIMEDOUT;
        continue;
      }
      // Becoming writable only says that the attempt is over. SO_ERROR says how it ended, with 0
      // for a connection.
      int lError = 0;
      socklen_t lLen = sizeof lError;
      if (lPoll < 0)
        lError = errno;
      else if (getsockopt(lFd, SOL_SOCKET, SO_ERROR, &lError, &lLen) != 0)
        lError = errno;
      if (lError != 0) {
        lLastError = lError;
        continue;
      }
    }
    // The connection is handed out in blocking mode; the transfer methods ask for MSG_DONTWAIT
    // themselves.
    SetNonBlocking(lFd, false);
    int lOne = 1;
    setsockopt(lFd, IPPROTO_TCP, TCP_NODELAY, &lOne, sizeof lOne);
    return s;
  }
  Fail(lLastCall, lLastError);
}

Socket Socket::ConnectLocal(const std::string& lPath) {
  sockaddr_un a = LocalAddress(lPath);
  int lFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lFd < 0) Fail("socket", errno);
  Socket s(lFd);
  // Without blocking: a server that is alive but no longer accepts would keep
  // a blocking connect() waiting for a place in its full backlog for ever.
  // "Would block" is that server's "busy": the open fails at once.
  SetNonBlocking(lFd, true);
  if (::connect(lFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("connect(" + lPath + ")", errno);
  SetNonBlocking(lFd, false);
  return s;
}

// True means that a recv() has something to report, either data or the peer's end of stream; false
// means that the time ran out.
bool Socket::WaitReadable(int lTimeoutMs) {
  if (fFd < 0) throw NetError("socket not open", EBADF);
  short lEvents = 0;
  int lRc = PollOne(fFd, POLLIN, lTimeoutMs, lEvents);
  if (lRc < 0) Fail("poll", errno);
  if (lRc == 0) return false;
  // Without an error the ready input needs no second look (one call less
  // per wait on the receive path).
  if (!(lEvents & (POLLERR | POLLNVAL))) return true;
  // Data that came before a reset is still read; the error shows after it.
  if ((lEvents & POLLIN) && !(lEvents & POLLNVAL) && BytesAvailable() > 0) return true;
  // Reading SO_ERROR also clears it. If nothing is pending although poll() reported trouble, EPIPE
  // stands in, so the exception never carries 0.
  int lError = 0;
  socklen_t lLen = sizeof lError;
  getsockopt(fFd, SOL_SOCKET, SO_ERROR, &lError, &lLen);
  Fail("poll", lError ? lError : EPIPE);
}

// Zero doesn't tell an idle connection from a closed one; PeerClosed() does.
size_t Socket::BytesAvailable() {
  if (fFd < 0) throw NetError("socket not open", EBADF);
  int lCount = 0;
  if (ioctl(fFd, FIONREAD, &lCount) != 0) Fail("ioctl(FIONREAD)", errno);
  return lCount > 0 ? static_cast<size_t>(lCount) : 0;
}

// Peeks at one byte and leaves it in the queue. Unread data hides a close: the answer stays false
// until those bytes have been read.
bool Socket::PeerClosed() {
  if (fFd < 0) return true;
  char c;
  ssize_t n = ::recv(fFd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Fail("recv", errno);
  return false;
}

// Keeps apart what Recv() folds together: nullopt means nothing has arrived yet, while 0 for a
// non-empty buffer means that the peer has finished sending.
std::optional<size_t> Socket::TryRecv(void* pBuffer, size_t lCount) {
  if (fFd < 0) throw NetError("socket not open", EBADF);
  if (lCount == 0) return 0;
  for (;;) {
    const ssize_t n = ::recv(fFd, pBuffer, lCount, MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    Fail("recv", errno);
  }
}

// Zero covers an empty request, a timeout, an end of stream and input that was gone again by the
// time of the read. A caller that must tell them apart uses WaitReadable() with TryRecv().
size_t Socket::Recv(void* pBuffer, size_t lCount, int lTimeoutMs) {
  if (lCount == 0) return 0;
  if (!WaitReadable(lTimeoutMs)) return 0;
  return TryRecv(pBuffer, lCount).value_or(0);
}

// Returns how many bytes the system took, which can be fewer than asked. If 60 of 100 bytes went
// out before an error or the deadline, the result is 60; an error is raised only when nothing was
// sent before it.
size_t Socket::Send(const void* lBuffer, size_t lCount, int lTimeoutMs) {
  if (fFd < 0) throw NetError("socket not open", EBADF);
  const char* p = static_cast<const char*>(lBuffer);
  size_t lSent = 0;
  auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(lTimeoutMs);
  while (lSent < lCount) {
    // MSG_NOSIGNAL turns the SIGPIPE of a broken connection into an EPIPE error. MSG_DONTWAIT
    // leaves the waiting to the poll below, where the deadline holds.
    ssize_t n = ::send(fFd, p + lSent, lCount - lSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      lSent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (lSent == 0) Fail("send", errno);
      break;
    }
    auto lLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(lEnd - std::chrono::steady_clock::now())
            .count();
    // The clock is looked at only once the send buffer is full, so even a timeout of 0 sends what
    // fits.
    if (lLeft <= 0) break;
    short lEvents = 0;
    if (PollOne(fFd, POLLOUT, static_cast<int>(lLeft), lEvents) <= 0) break;
  }
  return lSent;
}

Listener::~Listener() { Close(); }

Listener::Listener(Listener&& lOther) noexcept
    : fFd(lOther.fFd), fPort(lOther.fPort), fPath(std::move(lOther.fPath)) {
  lOther.fFd = -1;
  // A moved-from string may still hold text, and a path left here would make the source's Close()
  // delete the new owner's socket file.
  lOther.fPath.clear();
}

Listener& Listener::operator=(Listener&& lOther) noexcept {
  if (this != &lOther) {
    Close();
    fFd = lOther.fFd;
    fPort = lOther.fPort;
    fPath = std::move(lOther.fPath);
    lOther.fFd = -1;
    lOther.fPath.clear();
  }
  return *this;
}

// Takes a numeric IPv4 address and no host name. Port 0 lets the system choose a free port.
Listener Listener::ListenTcp(const std::string& lAddress, int lPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(lPort));
  if (inet_pton(AF_INET, lAddress.c_str(), &a.sin_addr) != 1)
    throw NetError("not an IPv4 address: " + lAddress, EINVAL);
  int lFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lFd < 0) Fail("socket", errno);
  Listener l;
  // Handed over before bind(), so a failure in any later step closes the descriptor.
  l.fFd = lFd;
  int lOne = 1;
  // Lets a restarted server bind again while connections of its predecessor linger in TIME_WAIT.
  setsockopt(lFd, SOL_SOCKET, SO_REUSEADDR, &lOne, sizeof lOne);
  if (::bind(lFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    Fail("bind(" + lAddress + ":" + std::to_string(lPort) + ")", errno);
  if (::listen(lFd, 16) != 0) Fail("listen", errno);
  socklen_t lLen = sizeof a;
  if (getsockname(lFd, reinterpret_cast<sockaddr*>(&a), &lLen) != 0) Fail("getsockname", errno);
  // Read back from the socket, because the requested port may have been 0.
  l.fPort = ntohs(a.sin_port);
  return l;
}

Listener Listener::ListenLocal(const std::string& lPath) {
  sockaddr_un a = LocalAddress(lPath);
  std::error_code lError;
  auto lDir = std::filesystem::path(lPath).parent_path();
  // An error here is not raised; a directory that is still missing makes bind() fail below.
  if (!lDir.empty()) std::filesystem::create_directories(lDir, lError);
  ::unlink(lPath.c_str());
  int lFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lFd < 0) Fail("socket", errno);
  Listener l;
  l.fFd = lFd;
  if (::bind(lFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("bind(" + lPath + ")", errno);
  // Set only after bind() has made the file, so a failed bind() doesn't make Close() unlink a path
  // this listener never created.
  l.fPath = lPath;
  if (::listen(lFd, 4) != 0) Fail("listen", errno);
  return l;
}

// An empty Socket means that no connection was obtained this time, and the listener can still be
// used.
Socket Listener::Accept(int lTimeoutMs) {
  if (fFd < 0) throw NetError("listener not open", EBADF);
  short lEvents = 0;
  int lRc = PollOne(fFd, POLLIN, lTimeoutMs, lEvents);
  if (lRc < 0) Fail("poll", errno);
  if (lRc == 0) return Socket();
  int lFd = ::accept4(fFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (lFd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return Socket();
    Fail("accept", errno);
  }
  // Only ListenLocal() sets a path, so an empty one marks TCP, the sole kind that knows
  // TCP_NODELAY.
  if (fPath.empty()) {
    int lOne = 1;
    setsockopt(lFd, IPPROTO_TCP, TCP_NODELAY, &lOne, sizeof lOne);
  }
  return Socket(lFd);
}

// Removes the socket file as well. The path is forgotten afterwards, so a repeated call can't
// delete a file that a later listener has put there.
void Listener::Close() {
  if (fFd >= 0) {
    ::close(fFd);
    fFd = -1;
  }
  if (!fPath.empty()) {
    ::unlink(fPath.c_str());
    fPath.clear();
  }
}

void SetListenSocketOptions(int lSocket) {
  int lOne = 1;
  if (setsockopt(lSocket, SOL_SOCKET, SO_REUSEADDR, &lOne, sizeof lOne) != 0)
    Fail("setsockopt(SO_REUSEADDR)", errno);
}

void SetListenBacklog(int lSocket, int lBacklog) {
  // listen() again on a listening socket only changes its queue's length.
  if (::listen(lSocket, lBacklog) != 0) Fail("listen", errno);
}

// An unset and an empty variable both select the default directory. With "/tmp/p" and the name
// "db" the result is "/tmp/p/db", with or without a slash at the end of the variable.
std::string LocalPipePath(const std::string& lPipeName) {
  const char* lDir = std::getenv("ORVANE_PIPE_DIR");
  std::string lBase = lDir && *lDir ? lDir : "/run/orvane";
  if (lBase.back() != '/') lBase += '/';
  return lBase + lPipeName;
}

// A name that can't be resolved gives an empty list and no exception.
std::vector<std::string> ResolveIPv4(const std::string& lHost) {
  std::vector<std::string> lOut;
  if (lHost.empty()) return lOut;
  addrinfo lHints{};
  lHints.ai_family = AF_INET;
  lHints.ai_socktype = SOCK_STREAM;
  addrinfo* lFound = nullptr;
  if (getaddrinfo(lHost.c_str(), nullptr, &lHints, &lFound) != 0) return lOut;
  const AddrInfoList lList(lFound);
  for (addrinfo* a = lList.get(); a; a = a->ai_next) {
    char lText[INET_ADDRSTRLEN] = {};
    auto* lIn = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &lIn->sin_addr, lText, sizeof lText)) {
      std::string s = lText;
      bool lSeen = false;
      // A search through the results so far drops duplicates and keeps the resolver's order, which
      // sorting would lose.
      for (const auto& x : lOut) lSeen = lSeen || x == s;
      if (!lSeen) lOut.push_back(s);
    }
  }
  return lOut;
}

}  // namespace platform
