#include "intake/SignalIn_Thr.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>

#include "GroupMultimedia/GroupMultimediaJournal_Code.hpp"
#include "GroupMultimedia/GroupMultimediaProcessor_Thr.hpp"
#include "common/CommonUtils.hpp"
#include "common/Timers_Code.hpp"
#include "host/DriverLog.hpp"
#include "host/Guid_Code.hpp"
#include "intake/SignalIn_Mime.hpp"
#include "intake/SignalIn_Server.hpp"
#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "platform/codepage.hpp"
#include "platform/mutex.hpp"
#include "platform/net.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace {

// The library reads multipart bodies itself; the request's content type is
// kept under this name instead, so that the body reaches our part walk raw.
const char* const kContentTypeHeader = "X-Kestrow-Content-Type";
// Room for the request line and headers besides the body.
constexpr uint64_t kHeaderRoomBytes = 64 * 1024;
// How much of a failed request's body its log line shows.
constexpr std::size_t kFrameLogBytes = 4096;
constexpr uint64_t kReserveBytes = 1024 * 1024;

std::string Peer(const httplib::Request& lRequest) {
  return lRequest.remote_addr + ":" + std::to_string(lRequest.remote_port);
}

std::string Ansi(const std::string& lUtf8) { return platform::Utf8ToAnsi(lUtf8); }
template <std::size_t N>
std::string Utf8(const TShortString<N>& lAnsi) {
  return platform::AnsiToUtf8(lAnsi.str());
}

// Every connection is served on a thread of its own. A thread whose
// connection has ended waits a while for the next one before it ends: making
// a thread for each connection cost the accepting thread about 0.1 ms a
// connection under load, the bound of a busy port. Threads that ended are
// joined as new connections come, the rest when the server shuts down.
class TThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      platform::MutexLock lGuard(fLock);
      Reap();
      if (!fIdle.empty()) {
        TWorker* lWorker = fIdle.back();
        fIdle.pop_back();
        lWorker->Task = std::move(fn);
        lWorker->Wake.notify_one();
        return;
      }
      auto lWorker = std::make_unique<TWorker>();
      lWorker->Task = std::move(fn);
      try {
        TWorker* lRaw = lWorker.get();
        lRaw->Thread = std::thread([this, lRaw] { Run(*lRaw); });
        fWorkers.push_back(std::move(lWorker));
        return;
      } catch (const std::system_error&) {
        // No thread to be had: serve it here rather than leave the socket open.
        fn = std::move(lWorker->Task);
      }
    }
    fn();
  }

  void shutdown() override {
    std::vector<std::unique_ptr<TWorker>> lWorkers;
    {
      platform::MutexLock lGuard(fLock);
      fShutdown = true;
      for (TWorker* w : fIdle) w->Wake.notify_one();
      lWorkers.swap(fWorkers);
    }
    for (auto& w : lWorkers) w->Thread.join();
  }

 private:
  // How long a thread waits for its next connection.
  static constexpr auto kIdleWait = std::chrono::seconds(10);

  struct TWorker {
    std::thread Thread;
    std::function<void()> Task;  // handed over under fLock
    platform::CondVar Wake;
    bool Done = false;  // under fLock
  };

  void Run(TWorker& pWorker) {
    std::function<void()> lTask;
    platform::UniqueLock lGuard(fLock);
    for (;;) {
      lTask = std::move(pWorker.Task);
      pWorker.Task = nullptr;
      lGuard.Unlock();
      lTask();
      lTask = nullptr;
      lGuard.Lock();
      if (fShutdown) break;
      fIdle.push_back(&pWorker);
      pWorker.Wake.wait_for(lGuard, kIdleWait, [&]() REQUIRES(fLock) { return pWorker.Task || fShutdown; });
      if (pWorker.Task) continue;  // enqueue took it off the idle list
      fIdle.erase(std::find(fIdle.begin(), fIdle.end(), &pWorker));
      break;
    }
    pWorker.Done = true;
  }

  void Reap() REQUIRES(fLock) {
    for (auto it = fWorkers.begin(); it != fWorkers.end();) {
      if ((*it)->Done) {
        (*it)->Thread.join();
        it = fWorkers.erase(it);
      } else {
        ++it;
      }
    }
  }

  platform::Mutex fLock;
  std::vector<std::unique_ptr<TWorker>> fWorkers GUARDED_BY(fLock);
  std::vector<TWorker*> fIdle GUARDED_BY(fLock);  // waiting for a connection
  bool fShutdown GUARDED_BY(fLock) = false;
};

std::string MakeLogPref(int lDriverPort, int lPort) {
  char lId[32];
  std::snprintf(lId, sizeof lId, "%04llX", static_cast<unsigned long long>(platform::CurrentThreadId()));
  return "(" + std::to_string(lDriverPort) + ", TID " + lId + ") Port: " + std::to_string(lPort);
}

// The declared body length; nothing when absent or not a number.
std::optional<uint64_t> ContentLength(const httplib::Request& lRequest) {
  if (!lRequest.has_header("Content-Length")) return std::nullopt;
  const std::string lText = Trim(lRequest.get_header_value("Content-Length"));
  uint64_t lLength = 0;
  const auto [lEnd, lErr] = std::from_chars(lText.data(), lText.data() + lText.size(), lLength);
  if (lText.empty() || lErr != std::errc() || lEnd != lText.data() + lText.size()) return std::nullopt;
  return lLength;
}

bool IsRequestError(const std::exception& lError) {
  return dynamic_cast<const EMimeError*>(&lError) || dynamic_cast<const EXmlError*>(&lError) ||
         dynamic_cast<const EConvertError*>(&lError);
}

}  // namespace

// One POST request: its signal, its group and the answer being built. The
// signals of its events are queued once all its parts are read and stored,
// so that a request that fails leaves nothing queued and the device's retry
// is taken in full.
class TSignalIn_Thr::TRequest : public IPartHandler {
 public:
  TRequest(TSignalIn_Thr& lOwner, std::unique_ptr<TGroupMultimedia>& pGroup, httplib::Response& pResponse)
      : fOwner(lOwner), fGroup(pGroup), fResponse(pResponse), fId(pGroup->LogId()) {
    InitSignal(fSignal, fOwner.fReceivePort.DriverPort, *fOwner.fContext.Config);
  }
  // Events accepted but not queued are not repeats of anything.
  ~TRequest() override {
    for (const TAccepted& a : fAccepted)
      if (fOwner.fContext.Limiter) fOwner.fContext.Limiter->Withdraw(a.Signal, a.Acceptance);
  }
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;

  void PartStarted() override { fOwner.Log(fId + " Process mime part started"); }

  void Part(const TMIME& lDecoder, std::string_view lBody) override {
    const std::string& lFileName = lDecoder.FileName();
    if (!lFileName.empty()) {
      Image(lFileName, lBody);
    } else {
      Event(lBody);
    }
  }

  void PartFinished() noexcept override {
    fResponse.body += "<p>written</p>";
    fResponse.status = 200;
  }

  bool StopWalk() override {
    if (!fRepeated) return false;
    fOwner.Log(fId + " Repeated signal " + " HN: " + Utf8(fSignal.HardwareNumber) +
               " Code: " + Utf8(fSignal.Code) + " Ext1: " + Utf8(fSignal.Extension1) +
               " Signal type: " + SignalTypeToStr(fSignal.SignalType) +
               " Source time: " + FormatDriverDateTime(SourceTimeLocalSeconds(fSignal)) +
               " Reception time: " + FormatDriverDateTime(TimeInLocalSeconds(fSignal)));
    return true;
  }

  // Adds the accepted events' signals to the signal buffer, in order, and
  // commits the group with each. A device must not hear "written" for an
  // event that is not queued: raises EInOutError when the buffer refuses one.
  void QueueSignals() {
    while (!fAccepted.empty()) {
      if (!fOwner.fContext.SignalBuffer->Add(fAccepted.front().Signal))
        throw EInOutError("The signal buffer did not take the event's signal");
      fGroup->Commit(fAccepted.front().Signal);
      fAccepted.erase(fAccepted.begin());
    }
  }

 private:
  struct TAccepted {
    TSignal Signal;
    uint64_t Acceptance = 0;  // the limiter's, to withdraw
  };

  void Image(const std::string& lFileName, std::string_view lBody) {
    fResponse.body += "<p>" + lFileName + " " + std::to_string(lBody.size()) + " bytes</p>\r\n";
    fResponse.body += "<p>" + fOwner.fContext.GroupContext.MultimediaDirectory + lFileName + " written</p>";
    fOwner.Log(fId + " Received image from bridge with name - " + lFileName);
    const int64_t lTime = ImageTimeFromFileName(lFileName, fOwner.fMapping);
    fOwner.Log(fId + " Time from mime part - " + FormatDriverDateTime(FloorDiv(lTime, 1000)));
    fGroup->AddStreamToMultimedia(lBody, lTime);
  }

  void Event(std::string_view lBody) {
    if (!MapEventToSignal(std::string(lBody), fSignal, fOwner.fMapping)) return;
    uint64_t lAcceptance = 0;
    fRepeated = fOwner.fContext.Limiter && fOwner.fContext.Limiter->CheckIfRepeated(fSignal, lAcceptance);
    if (fRepeated) return;
    fAccepted.push_back({fSignal, lAcceptance});
    for (const auto& [lCode, lMode] : fOwner.fSaveAsByCode) {
      if (fSignal.Code == lCode) {
        fGroup->SetSaveMultimediaAs(lMode);
        break;
      }
    }
  }

  TSignalIn_Thr& fOwner;
  std::unique_ptr<TGroupMultimedia>& fGroup;
  httplib::Response& fResponse;
  const std::string fId;
  TSignal fSignal;
  bool fRepeated = false;
  std::vector<TAccepted> fAccepted;  // not queued yet
};

TSignalIn_Thr::TSignalIn_Thr(int lDriverPort, const TReceivePort& lReceivePort,
                             const TSignalInContext& lContext)
    : fReceivePort(lReceivePort), fContext(lContext), fLogPref(MakeLogPref(lDriverPort, lReceivePort.Port)) {
  if (!fContext.Config || !fContext.SignalBuffer)
    throw EArgumentException("A receiver needs a configuration and a signal buffer");
  fMapping.ChangeTestToExternal = fContext.Config->ChangeTestToExternal;
  fMapping.Log = fContext.Log;
  for (const auto& lItem : fReceivePort.SaveMultimediaAsList)
    fSaveAsByCode.emplace_back(Ansi(lItem.Code), lItem.Multimedia);

  ConfigureServer();
  if (fReceivePort.Port == 0) {
    fBoundPort = fHttp->bind_to_any_port(fContext.ListenAddress);
    if (fBoundPort <= 0) fBoundPort = 0;
  } else if (fHttp->bind_to_port(fContext.ListenAddress, fReceivePort.Port)) {
    fBoundPort = fReceivePort.Port;
  }
  if (fBoundPort == 0)
    throw Exception(fLogPref + " cannot listen on " + fContext.ListenAddress + ":" +
                    std::to_string(fReceivePort.Port));

  // The port's processor takes up what an earlier run of the port left.
  TGroupMultimediaContext lGroupContext = fContext.GroupContext;
  lGroupContext.DriverPort = fReceivePort.DriverPort;
  fGroupMultimediaProcessor = std::make_unique<TGroupMultimediaProcessor>(
      fReceivePort.MaxMultimediaQueueSize, lGroupContext, fContext.ProcessorBuilderFactory);
  fListenThread = std::thread([this] {
    fHttp->listen_after_bind();
    fListenEnded = true;
  });
  // The server ignores a stop that comes before it runs; it runs within moments.
  while (!fHttp->is_running() && !fListenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fThread = std::thread([this] { Execute(); });
}

TSignalIn_Thr::~TSignalIn_Thr() {
  Stop();
  fGroupMultimediaProcessor.reset();
  fHttp.reset();
}

void TSignalIn_Thr::ConfigureServer() {
  TReceiverServerLimits lLimits;
  lLimits.IdleTimeoutMs = std::max(1, fContext.ReadTimeoutMs);
  lLimits.RequestTimeoutMs = static_cast<int64_t>(fContext.Config->RequestTimeoutSec) * 1000;
  lLimits.MaxConnections = static_cast<int>(fContext.Config->MaxConnectionsPerPort);
  lLimits.MaxRequestBytes = MaxRequestBytes() + kHeaderRoomBytes;
  fHttp = std::make_unique<TReceiverServer>(lLimits, [this](const std::string& lText) { Log(lText); });
  fHttp->new_task_queue = [] { return new TThreadPerConnection(); };
  fHttp->set_payload_max_length(MaxRequestBytes());
  // The library's default would let a second listener share the port.
  fHttp->set_socket_options([](socket_t lSocket) { platform::SetListenSocketOptions(lSocket); });

  fHttp->set_pre_routing_handler([this](const httplib::Request& lRequest, httplib::Response& pResponse) {
    return PreRoute(lRequest, pResponse) ? httplib::Server::HandlerResponse::Handled
                                         : httplib::Server::HandlerResponse::Unhandled;
  });
  fHttp->set_expect_100_continue_handler(
      [this](const httplib::Request& lRequest, httplib::Response& pResponse) {
        if (ContentLength(lRequest).value_or(0) <= MaxRequestBytes()) return 100;
        pResponse.body = TooLargeText();
        return 413;
      });
  fHttp->set_exception_handler(
      [this](const httplib::Request& lRequest, httplib::Response& pResponse, std::exception_ptr lError) {
        std::string lMessage;
        try {
          std::rethrow_exception(lError);
        } catch (const std::exception& e) {
          lMessage = ControlCharactersAsHex(e.what());
        } catch (...) {
          lMessage = "unknown exception";
        }
        Log("[HTTP server] Exception " + lMessage + " from " + Peer(lRequest));
        pResponse.status = 500;
      });
  fHttp->Get(".*", [this](const httplib::Request& lRequest, httplib::Response& pResponse) {
    HandleGet(lRequest, pResponse);
  });
  fHttp->Post(".*",
              [this](const httplib::Request& lRequest, httplib::Response& pResponse,
                     const httplib::ContentReader& lReader) { ReceivePost(lRequest, pResponse, lReader); });
}

bool TSignalIn_Thr::PreRoute(const httplib::Request& lRequest, httplib::Response& pResponse) {
  Log("[HTTP server] Connected " + Peer(lRequest));
  // The server made this request object for us to read; its content type
  // moves aside before the library routes it (see kContentTypeHeader).
  auto& lHeaders = const_cast<httplib::Request&>(lRequest).headers;
  lHeaders.erase(kContentTypeHeader);
  const auto lType = lHeaders.find("Content-Type");
  if (lType != lHeaders.end()) {
    std::string lValue = lType->second;
    lHeaders.erase(lType);
    lHeaders.emplace(kContentTypeHeader, std::move(lValue));
  }
  const auto lLength = ContentLength(lRequest);
  if (!lLength || *lLength <= MaxRequestBytes()) return false;
  Log("[HTTP server] Request of " + std::to_string(*lLength) + " bytes refused from " + Peer(lRequest) +
      ": the limit is " + std::to_string(MaxRequestBytes()) + " bytes");
  pResponse.status = 413;
  pResponse.body = TooLargeText();
  return true;
}

void TSignalIn_Thr::ReceivePost(const httplib::Request& lRequest, httplib::Response& pResponse,
                                const httplib::ContentReader& lReader) {
  Log("Response request from " + lRequest.remote_addr);
  std::string lBody;
  // Room for a usual request at once; a larger one grows as its data comes,
  // so a length that is only announced costs little.
  lBody.reserve(std::min<uint64_t>(ContentLength(lRequest).value_or(0), kReserveBytes));
  bool lTooLarge = false;
  const bool lRead = lReader([&](const char* lData, size_t lLength) {
    if (lBody.size() + lLength > MaxRequestBytes()) {
      lTooLarge = true;
      return false;
    }
    lBody.append(lData, lLength);
    return true;
  });
  if (lTooLarge) {
    Log("[HTTP server] Request above " + std::to_string(MaxRequestBytes()) + " bytes refused from " +
        Peer(lRequest));
    pResponse.status = 413;
    pResponse.body = TooLargeText();
  } else if (!lRead) {
    Log("[HTTP server] Request body from " + Peer(lRequest) + " not received in full (" +
        std::to_string(lBody.size()) + " bytes)");
    pResponse.status = 408;
    pResponse.body = "Request body not received in full";
  } else {
    HandlePost(lRequest, pResponse, lBody);
  }
}

std::string TSignalIn_Thr::TooLargeText() const {
  return "Request body too large (limit " + std::to_string(fContext.Config->MaxRequestSizeMB) + " MiB)";
}

void TSignalIn_Thr::Stop() {
  std::call_once(fStopOnce, [this] {
    {
      platform::MutexLock lGuard(fLock);
      fTerminated = true;
    }
    fWake.notify_all();
    if (fThread.joinable()) fThread.join();
    // No new connection; those in progress may finish while the processor
    // still takes their groups.
    fHttp->stop();
    if (!fHttp->WaitForConnections(kStopGraceMs))
      Log(fLogPref + " Closing " + std::to_string(fHttp->OpenConnections()) +
          " connections still open after " + std::to_string(kStopGraceMs / 1000) + " s of the stop");
    fHttp->CloseConnections();
    fGroupMultimediaProcessor->Stop();
    // Returns once every connection thread has ended.
    if (fListenThread.joinable()) fListenThread.join();
  });
}

uint64_t TSignalIn_Thr::MaxRequestBytes() const {
  return static_cast<uint64_t>(fContext.Config->MaxRequestSizeMB) * 1024 * 1024;
}

void TSignalIn_Thr::Log(const std::string& lText) const {
  if (fContext.Log)
    fContext.Log(lText);
  else
    DriverLog(lText);
}

void TSignalIn_Thr::Execute() {
  Log(fLogPref + "Connection thread start: " + std::to_string(fReceivePort.DriverPort));
  platform::UniqueLock lGuard(fLock);
  while (!fTerminated) {
    try {
      fWake.wait_for(lGuard, std::chrono::seconds(5), [this]() REQUIRES(fLock) { return fTerminated; });
    } catch (const std::exception& e) {
      Log(fLogPref + "exception: " + ExceptionText(e));
      const int64_t lNow = TickNow();
      if (fContext.QuestionsBuffer && (fLastErrorEventMs < 0 || lNow - fLastErrorEventMs >= 60000)) {
        fLastErrorEventMs = lNow;
        fContext.QuestionsBuffer->AddEvent("Błąd wątku komunikacji.", ExceptionText(e), true);
      }
    }
  }
  lGuard.Unlock();
  Log(fLogPref + "Connection thread stop: " + std::to_string(fReceivePort.DriverPort));
}

void TSignalIn_Thr::HandleGet(const httplib::Request& lRequest, httplib::Response& pResponse) {
  Log("Response request from " + lRequest.remote_addr);
  pResponse.body = "GET/PUT/DELETE request methods not available";
  pResponse.status = 400;
}

void TSignalIn_Thr::ReleaseGroup(std::unique_ptr<TGroupMultimedia>& pGroup) {
  if (!pGroup) return;
  if (pGroup->Journal() == TGroupMultimedia::TJournal::Written && pGroup->Count() > 0) {
    // Its signal is queued and its journal promises the images: the port's
    // processor takes them up at the next start.
    Log(pGroup->LogId() + " Group multimedia kept for the next start");
  } else {
    // Nothing will ever process these images; they would stay unowned on disk.
    pGroup->DeleteFiles();
    RemoveGroupJournal(*pGroup, fContext.GroupContext);
  }
  pGroup.reset();
}

void TSignalIn_Thr::HandlePost(const httplib::Request& lRequest, httplib::Response& pResponse,
                               const std::string& lBody) {
  if (lBody.empty()) {
    pResponse.body = "GET/PUT/DELETE request methods not available";
    pResponse.status = 400;
    return;
  }
  auto lGroup = std::make_unique<TGroupMultimedia>(NewGuid(), fReceivePort.DefaultSaveMultimediaAs,
                                                   fContext.GroupContext);
  const std::string lId = lGroup->LogId();
  TRequest lState(*this, lGroup, pResponse);
  Log(lId + " Response POST Request from " + lRequest.remote_addr);
  try {
    const std::string lContentType = lRequest.get_header_value(kContentTypeHeader);
    if (SameText(MediaType(lContentType), "multipart/form-data")) {
      Log(lId + " Header Media type - multipart/form-data");
      const TPartWalkResult lResult = WalkParts(lContentType, lBody, lState);
      if (lResult != TPartWalkResult::Walked) {
        pResponse.status = 400;
        pResponse.set_header("Connection", "close");
      }
      lState.QueueSignals();
    }
    // Written down before the device hears "written": a committed group
    // outlives a crash of the driver.
    if (lGroup->IsCommited() && lGroup->Count() > 0) SaveGroupJournal(*lGroup, fContext.GroupContext);
    if (fGroupMultimediaProcessor->StartProcess(lGroup)) {
      Log(lId + " Added mutlimedia to processing queue.");
    } else {
      Log(lId + " Cannot start processing group multimedia.");
      ReleaseGroup(lGroup);
    }
  } catch (const std::exception& e) {
    Log(lId + " ERROR: " + ExceptionText(e));
    ReleaseGroup(lGroup);
    std::string lFrame = lBody.substr(0, kFrameLogBytes);
    if (lBody.size() > kFrameLogBytes) lFrame += " ... (" + std::to_string(lBody.size()) + " bytes in all)";
    Log(lId + " Frame: " + lFrame);
    // The answer tells the device that its event did not go through.
    pResponse.status = IsRequestError(e) ? 400 : 500;
  }
}
