#pragma once
// One receive port: an HTTP server to which devices post their events
// (multipart: one XML event and JPEG images), each connection on its own
// thread, and the port's group multimedia processor. Each request becomes a
// signal in the signal buffer and a group of images for the processor.
//
// The supervision thread creates one per active port while the driver is
// awake and frees it when the driver sleeps or stops:
//   auto lPort = std::make_unique<TSignalIn_Thr>(n, config.ReceivePorts[n - 1], context);
//   ...
//   lPort.reset();  // stops listening, then the processor, then the server
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GroupMultimedia/GroupMultimediaProcessor_Thr.hpp"
#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"
#include "host/Config_Code.hpp"
#include "intake/EventMapping_Code.hpp"
#include "platform/mutex.hpp"

namespace httplib {
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

class TQuestionsBuffer;
class TReceiverServer;
class TSignalBuffer;
class TSignalMultimediaLimiter;

// What a receiver uses and does not own; all of it must outlive the receiver.
struct TSignalInContext {
  // Driver name, receive ports, ChangeTestToExternal and the request limits
  // (MaxRequestSizeMB, RequestTimeoutSec, MaxConnectionsPerPort).
  const TDriverConfig* Config = nullptr;
  TSignalBuffer* SignalBuffer = nullptr;
  TQuestionsBuffer* QuestionsBuffer = nullptr;  // the receiver thread's error events; may be null
  TSignalMultimediaLimiter* Limiter = nullptr;
  TGroupMultimediaContext GroupContext;         // groups and the port's processor
  std::function<void(const std::string&)> Log;  // empty: DriverLog
  // A connection that sends nothing for this long (between two reads) is dropped.
  int ReadTimeoutMs = 5000;
  // Address the server listens on: all local IPv4 addresses.
  std::string ListenAddress = "0.0.0.0";
  // Replaces the builder of the port's processor (tests); empty: the standard one.
  TGroupMultimediaProcessor::TBuilderFactory ProcessorBuilderFactory;
};

class TSignalIn_Thr : public IReceivePortThread {
 public:
  // Listens on lReceivePort.Port (0: a free port, see BoundPort) and starts
  // the processor and the receiver's thread. lDriverPort is the port's
  // position in the configuration (log prefix only). Raises Exception when
  // the port cannot be bound.
  TSignalIn_Thr(int lDriverPort, const TReceivePort& lReceivePort, const TSignalInContext& lContext);
  // Stop(), then frees the processor and the server.
  ~TSignalIn_Thr() override;
  TSignalIn_Thr(const TSignalIn_Thr&) = delete;
  TSignalIn_Thr& operator=(const TSignalIn_Thr&) = delete;

  // Requests in progress at a stop get this long (monotonic clock) to finish.
  static constexpr int64_t kStopGraceMs = 3000;

  // Ends the thread and closes the listening socket; the requests in progress
  // get kStopGraceMs to finish, then the connections still open are closed
  // without an answer. Then the processor stops (a request still waiting for
  // queue room keeps its group on disk for the next start). Idempotent.
  void Stop();

  int BoundPort() const { return fBoundPort; }
  const std::string& LogPref() const { return fLogPref; }

 private:
  class TRequest;

  void ConfigureServer();
  void Execute();
  void Log(const std::string& lText) const;
  // Before routing: the connection's log line; true when the request is
  // answered already (too large).
  bool PreRoute(const httplib::Request& lRequest, httplib::Response& pResponse);
  // Reads the body, at most MaxRequestBytes, and hands it to HandlePost.
  void ReceivePost(const httplib::Request& lRequest, httplib::Response& pResponse,
                   const httplib::ContentReader& lReader);
  std::string TooLargeText() const;
  void HandleGet(const httplib::Request& lRequest, httplib::Response& pResponse);
  void HandlePost(const httplib::Request& lRequest, httplib::Response& pResponse, const std::string& lBody);
  void ReleaseGroup(std::unique_ptr<TGroupMultimedia>& pGroup);
  uint64_t MaxRequestBytes() const;

  const TReceivePort fReceivePort;
  const TSignalInContext fContext;
  const std::string fLogPref;
  TEventMappingSettings fMapping;
  std::vector<std::pair<std::string, TMultimediaSaveAsType>> fSaveAsByCode;  // codes in ANSI

  std::unique_ptr<TGroupMultimediaProcessor> fGroupMultimediaProcessor;
  std::unique_ptr<TReceiverServer> fHttp;
  int fBoundPort = 0;
  std::thread fListenThread;
  std::atomic<bool> fListenEnded{false};

  platform::Mutex fLock;
  platform::CondVar fWake;  // with fLock
  bool fTerminated GUARDED_BY(fLock) = false;
  int64_t fLastErrorEventMs = -1;  // receiver thread only
  std::once_flag fStopOnce;
  std::thread fThread;  // last: starts once everything above exists
};
