#pragma once
// The HTTP server of one receive port. The library parses the requests; each
// connection is read and written through a stream of our own, so that the
// server can bound what one connection holds and close what a stop leaves:
// - a request that is not received within its deadline (monotonic clock,
//   TickNow) fails to read, as does one that sends nothing for the idle time
//   or more bytes than its limit;
// - at most MaxConnections are served at once; a further connection is
//   answered 503 at once and closed;
// - CloseConnections ends those being served: their reads and writes fail,
//   so nothing more is answered, and no new connection is served after it.
// Answers leave without waiting for the client's acknowledgements
// (TCP_NODELAY on every accepted connection), and devices that connect
// together wait in a long accept queue instead of having their connection
// requests dropped and retried a second later.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <httplib.h>

#include "platform/mutex.hpp"

struct TReceiverServerLimits {
  int IdleTimeoutMs = 5000;          // a read that waits longer for data fails
  int64_t RequestTimeoutMs = 60000;  // from the connection's acceptance to the request's last byte
  int MaxConnections = 32;
  uint64_t MaxRequestBytes = 0;  // request line, headers and body together; 0: no limit
};

class TReceiverServer : public httplib::Server {
 public:
  TReceiverServer(const TReceiverServerLimits& lLimits, std::function<void(const std::string&)> lLog);

  // The library's binds, with the accept queue made long enough.
  bool bind_to_port(const std::string& lHost, int lPort, int lSocketFlags = 0);
  int bind_to_any_port(const std::string& lHost, int lSocketFlags = 0);

  // Connections being served now.
  int OpenConnections();
  // Waits until no connection is served, at most lGraceMs of the monotonic
  // clock; true when none is left.
  bool WaitForConnections(int64_t lGraceMs);
  // Ends the connections still served and refuses, silently, any that comes
  // after. Returns how many were ended.
  int CloseConnections();

 private:
  class TStream;
  bool process_and_close_socket(socket_t lSocket) override;
  void Refuse(TStream& pStream, int lOpen);

  const TReceiverServerLimits fLimits;
  const std::function<void(const std::string&)> fLog;

  platform::Mutex fLock;
  platform::CondVar fEnded;  // with fLock: a served connection ended
  std::set<TStream*> fOpen GUARDED_BY(fLock);
  bool fClosing GUARDED_BY(fLock) = false;
};
