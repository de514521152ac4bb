/*
 * Runs the control commands of one device on a thread of its own. The loop takes one command per
 * poll from the shared control buffer, carries it out as HTTP requests and reports the outcome to
 * that buffer, which then drops the command. Taking a command does not remove it, so one whose
 * execution raises is still there for a later poll. Arming also queues a signal, and a snapshot
 * leaves a picture file with a multimedia record. The flags under fLock let another thread drain
 * the loop or end it.
 */
#include "device_control/DIVIdodorDevice_Thr.hpp"

#include <chrono>
#include <filesystem>
#include <random>

#include "common/CommonUtils.hpp"
#include "common/LogEcho.hpp"
#include "common/Timers_Code.hpp"
#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "host/Config_Code.hpp"
#include "host/DriverLog.hpp"
#include "host/Signal_Code.hpp"
#include "http/DeviceHttp_Code.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/QueueTypes.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace {

constexpr const char* kGetPutUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
// The low-speed limit of every request and the POST's connection time-out;
// each request is held to DeviceRequestTimeoutSec as a whole besides.
constexpr int64_t kStallTimeoutMs = 60000;
// A POST command that succeeds calls Perform at least twice, once as a probe and once for the
// answer that counts, and three times at most.
constexpr int kAuthenticationProbes = 2;

int RandomBelow255() {
  // Each thread has a generator of its own, so device threads draw numbers without a lock.
  static thread_local std::mt19937 lRandom{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 254)(lRandom);
}

}  // namespace

// ---------------------------------------------------------------------------
// Commands of one device.

TDIVIdodorDeviceCommands::TDIVIdodorDeviceCommands(const TDIVIdodorDevice& lDevice,
                                                   TDeviceThreadContext lContext)
    : fDevice(lDevice), fContext(std::move(lContext)) {
  // Normalised once here, so that every request can simply append its path to the address.
  fDevice.Address = NormaliseDeviceAddress(fDevice.Address);
}

// pControl receives a copy; the command stays in the buffer until ControlCommandRemove is called
// for it.
bool TDIVIdodorDeviceCommands::TakeNext(TDeviceControl& pControl) {
  const TObjectDevice& d = fDevice.ObjectDevice;
  return fContext.Controls->GetControl(d.HardwareNumber, d.DriverPort, d.CanalSlot, pControl);
}

// The result tells only whether a command was waiting, not whether it succeeded. An exception from
// Run passes through to the caller.
bool TDIVIdodorDeviceCommands::ExecuteNext() {
  TDeviceControl lControl;
  if (!TakeNext(lControl)) return false;
  Run(lControl);
  return true;
}

void TDIVIdodorDeviceCommands::Run(const TDeviceControl& lControl) {
  const TObjectDevice& d = fDevice.ObjectDevice;
  bool lError = false;
  DriverLog("Received action on device HN: " + d.HardwareNumber + " action: " + lControl.Command);
  std::string lStatus;
  // A code that is none of the commands is answered as done, without a text.
  if (const TDeviceCommandInfo* lInfo = FindDeviceCommand(lControl.Command)) {
    lStatus = Execute(*lInfo, lControl, lError);
    DriverLog(lStatus);
  }
  // Reached whenever Execute returns, so a command the device refused is reported and removed too,
  // and is not retried. Only an exception skips this line and leaves the command in the buffer.
  fContext.Controls->ControlCommandRemove(lControl, lStatus, lError, true);
}

std::string TDIVIdodorDeviceCommands::Execute(const TDeviceCommandInfo& lInfo, const TDeviceControl& lControl,
                                              bool& pError) {
  // The parameters are read before it is known whether the command needs them: a missing number
  // becomes 0 and a missing action an empty text.
  const int32_t lChannel = DeviceParamNumber(ControlParamValue(kChannelParamId, lControl.Parameters));
  const int32_t lOutput = DeviceParamNumber(ControlParamValue(kOutputParamId, lControl.Parameters));
  const std::string lAction = ControlParamValue(kActionParamId, lControl.Parameters);
  if (lInfo.Kind == dckSnapshot || lInfo.Kind == dckAiBoxSnapshot)
    return Snapshot(lInfo, lControl, lChannel, pError);

  const TDeviceCommandRequest lRequest = BuildDeviceCommandRequest(lInfo, lChannel, lOutput, lAction, "");
  std::string lAnswer;
  // Both calls return the HTTP status, or -1 when there was no usable answer; -1 matches no
  // success code in the table, so one comparison covers both kinds of failure.
  const long lCode = lInfo.Kind == dckSetOutput ? GetOrPut(lRequest, lAnswer) : Post(lRequest, lAnswer);
  if (lCode != lInfo.SuccessCode) {
    pError = true;
    return lInfo.ErrorText;
  }
  switch (lInfo.Kind) {
    // The answer to a plain arm command is not examined, so the signal follows the requested
    // action. For the AI box below it follows the state found in the answer.
    case dckArmDisarm: QueueArmSignal(ArmSignalCode(lAction)); break;
    case dckAiBoxArmDisarm: {
      DriverLog("Execute disarm response: " + CutText(lAnswer, kLoggedAnswerBytes));
      const TAiBoxArmCheck lCheck = CheckAiBoxArmAnswer(lAction, lAnswer);
      if (!lCheck.Passed) {
        pError = true;
        return lInfo.ErrorText;
      }
      // The code is empty when the answer was no JSON object; the command then counts as done but
      // no signal is sent.
      if (!lCheck.SignalCode.empty()) QueueArmSignal(lCheck.SignalCode);
      break;
    }
    case dckAiBoxOutput:
      if (!CheckAiBoxOutputAnswer(lAction, lAnswer)) {
        pError = true;
        return lInfo.ErrorText;
      }
      break;
    default: break;
  }
  return lInfo.OkText;
}

// The picture is written before its record is queued, so a queued record refers to a file that was
// already saved. The steps after the request report trouble by raising, not through pError,
// because only an exception keeps the command in the buffer.
std::string TDIVIdodorDeviceCommands::Snapshot(const TDeviceCommandInfo& lInfo,
                                               const TDeviceControl& lControl, int32_t lChannel,
                                               bool& pError) {
  const std::string lFileName = NewSnapshotFileName();
  const TDeviceCommandRequest lRequest = BuildDeviceCommandRequest(lInfo, lChannel, 0, "", lFileName);
  std::string lPicture;
  if (GetOrPut(lRequest, lPicture) != lInfo.SuccessCode) {
    pError = true;
    return lInfo.ErrorText;
  }
  // A failure to save raises: the command stays and is taken again.
  const std::string lPath = fContext.MultimediaDirectory + lFileName;
  platform::WriteFileDurable(lPath, lPicture);

  TMultimediaRecord r;
  r.fMediaType = 1;
  r.fExtension = ".jpeg";
  r.SetFilePath(lPath);
  r.fObjectId = lControl.ObjectId;
  r.fEndTime = QueueUtcNowSeconds();
  r.fCameraName = std::to_string(lChannel);
  r.fDriverName = fContext.Config->Name;
  r.fHardwareNumber.clear();
  if (!fContext.Multimedia->AddMultiMediaRecord(r)) {
    // Refused like a picture that cannot be saved: nothing is reported and
    // the command stays, to be taken again.
    platform::RemoveFileDurable(lPath);
    throw EInOutError("The snapshot " + lPath + " was not queued");
  }
  return lInfo.OkText;
}

// Built anew for each GetOrPut or Post from the current configuration. A DeviceRequestTimeoutSec
// of 30 gives 30000 ms and a MaxDeviceAnswerMB of 10 gives 10485760 bytes; the values are widened
// before the multiplication so that it is not done in a narrower type.
TDeviceHttpSettings TDIVIdodorDeviceCommands::HttpSettings() const {
  TDeviceHttpSettings s;
  s.UserName = fDevice.UserName;
  s.Password = fDevice.Password;
  s.Pins = fContext.Pins;
  s.Cancelled = fCancelled;
  s.ReadTimeoutMs = kStallTimeoutMs;
  s.TotalTimeoutMs = static_cast<int64_t>(fContext.Config->DeviceRequestTimeoutSec) * 1000;
  s.MaxAnswerBytes = static_cast<size_t>(fContext.Config->MaxDeviceAnswerMB) * 1024 * 1024;
  return s;
}

// Returns the HTTP status whatever it is and leaves judging it to the caller. Failures are logged
// and reported here and come back as -1 with pAnswer untouched; only the EAbort of an ending
// thread goes through.
long TDIVIdodorDeviceCommands::GetOrPut(const TDeviceCommandRequest& lRequest, std::string& pAnswer) {
  TDeviceHttpSettings s = HttpSettings();
  s.UserAgent = kGetPutUserAgent;
  s.FollowRedirects = false;
  try {
    TDeviceHttpSession lSession(s);
    TDeviceHttpAnswer lAnswer = lSession.Perform({lRequest.Method, fDevice.Address + lRequest.Path,
                                                  lRequest.Body, lRequest.ContentType, lRequest.Accept});
    pAnswer = std::move(lAnswer.Body);
    return lAnswer.Code;
  } catch (const EAbort&) {
    throw;  // the thread is ending: no outcome to report
  } catch (const EDeviceAnswerTooLarge& e) {
    // Logged whatever the error report's rate: the device keeps misbehaving.
    DriverLog("Answer of device HN: " + fDevice.ObjectDevice.HardwareNumber + " to " + lRequest.Method + " " +
              LoggableAddress(fDevice.Address) + lRequest.Path + " abandoned: " + e.what());
    ReportError(e.what());
    return -1;
  } catch (const std::exception& e) {
    ReportError(e.what());
    return -1;
  }
}

long TDIVIdodorDeviceCommands::Post(const TDeviceCommandRequest& lRequest, std::string& pAnswer) {
  TDeviceHttpSettings s = HttpSettings();
  s.FollowRedirects = true;
  s.ConnectTimeoutMs = kStallTimeoutMs;
  // Created outside the try blocks: an exception at this point leaves Post, and the command stays
  // in the buffer instead of being reported as failed.
  TDeviceHttpSession lSession(s);
  const TDeviceHttpRequest lHttp{lRequest.Method, fDevice.Address + lRequest.Path, lRequest.Body,
                                 lRequest.ContentType, lRequest.Accept};
  const std::string lWhere = LoggableAddress(fDevice.Address) + lRequest.Path;

  // The device is asked with the same request until it accepts the
  // credentials; only then does the request count.
  bool lAccepted = false;
  std::string lRefusal;  // a refused certificate is reported as such
  for (int i = 0; i < kAuthenticationProbes && !lAccepted; ++i) {
    DriverLog("Try DigestAuthentication with user " + fDevice.UserName + " to address " + lWhere +
              "with parameters " + lRequest.Body);
    try {
      const long lCode = lSession.Perform(lHttp).Code;
      DriverLog("DigestAuthentication response code: " + std::to_string(lCode));
      // Any 2xx ends the probing; the exact success code, such as 204 for ARM_DISARM, is compared
      // in Execute with the answer to the later request.
      lAccepted = lCode >= 200 && lCode <= 299;
    } catch (const EAbort&) {
      throw;
    } catch (const EDeviceCertificateRefused& e) {
      // Kept even if the next probe fails in another way, so the certificate remains the reported
      // reason.
      lRefusal = e.what();
      DriverLog("Exception durning authorization: " + std::to_string(lSession.LastCode()) +
                " Message: " + Loggable(e.what()));
    } catch (const std::exception& e) {
      DriverLog("Exception durning authorization: " + std::to_string(lSession.LastCode()) +
                " Message: " + Loggable(e.what()));
    }
  }
  if (!lAccepted) {
    // Without a certificate refusal the report is this fixed text whatever made the probes fail;
    // the actual status or exception is in the log lines written above.
    ReportError(lRefusal.empty() ? "HTTP/1.1 401 UNAUTHORIZED" : lRefusal);
    return -1;
  }

  DriverLog("Try Post to address " + lWhere + "with parameters " + lRequest.Body);
  try {
    TDeviceHttpAnswer lAnswer = lSession.Perform(lHttp);
    pAnswer = std::move(lAnswer.Body);
    DriverLog("Post Response code: " + std::to_string(lAnswer.Code));
    return lAnswer.Code;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    DriverLog("Error Post to address " + lWhere + " with parameters " + lRequest.Body + " with error" +
              Loggable(e.what()));
    ReportError(e.what());
    return -1;
  }
}

void TDIVIdodorDeviceCommands::QueueArmSignal(const std::string& lCode) {
  const TObjectDevice& d = fDevice.ObjectDevice;
  TSignal lSignal;
  // A port that is not a plain number, such as "*", is passed on as 1.
  InitSignal(lSignal, DecimalNumber(d.DriverPort).value_or(1), *fContext.Config);
  lSignal.CanalType = "N";
  lSignal.HardwareNumber = platform::Utf8ToAnsi(d.HardwareNumber);
  lSignal.Code = lCode;
  lSignal.SignalType = 1;
  // A full signal buffer has reported itself; the device did what was asked.
  if (!fContext.Signals->Add(lSignal))
    DriverLog("Signal " + lCode + " of device HN: " + d.HardwareNumber + " not queued");
}

// The limit covers all errors of this device together, whatever their text, and a successful
// request does not reset it. A suppressed report does not move the time either, so a lasting fault
// is reported again once more than kErrorReportSeconds have passed since the last report.
void TDIVIdodorDeviceCommands::ReportError(const std::string& lText) {
  const int64_t lNow = TickNow(cuSecs);
  if (fLastConnectionError && lNow - *fLastConnectionError <= kErrorReportSeconds) return;
  fLastConnectionError = lNow;
  const std::string lSafe = Loggable(lText);
  DriverLog("Error Response: " + lSafe);
  // The question buffer is optional here; without it the error is only logged.
  if (fContext.Questions) fContext.Questions->AddEvent("Response Error", lSafe, true);
}

// Draws names until one is free in the multimedia directory; a second try differs through the
// random byte even within the same millisecond.
std::string TDIVIdodorDeviceCommands::NewSnapshotFileName() const {
  for (;;) {
    const std::string lName = SnapshotFileName(TickNow(cuMillisecs), RandomBelow255());
    std::error_code ec;
    // The overload with ec does not throw: when the directory cannot be examined the name counts
    // as free and the loop ends.
    if (!std::filesystem::exists(fContext.MultimediaDirectory + lName, ec)) return lName;
  }
}

// Exception texts may quote the address or credentials, so they go through here before they are
// logged or reported.
std::string TDIVIdodorDeviceCommands::Loggable(const std::string& lText) const {
  return MaskSecret(lText, fDevice.Password);
}

std::string TDIVIdodorDeviceCommands::LoggableAddress(const std::string& lAddress) const {
  return Loggable(AddressForLog(lAddress));
}

// ---------------------------------------------------------------------------
// The thread.

TDIVIdodorDeviceThread::TDIVIdodorDeviceThread(const TDIVIdodorDevice& lDevice, TDeviceThreadContext lContext)
    : fCommands(lDevice, std::move(lContext)) {
  // Set before the thread starts, because the loop uses fCommands without a lock.
  fCommands.SetCancelled([this] { return fTerminated.load(); });
  fThread = std::thread([this] { Execute(); });
}

// Terminate comes first, since the join would otherwise wait for a loop that has no reason to end.
// A request in progress can see the stop through the cancel check.
TDIVIdodorDeviceThread::~TDIVIdodorDeviceThread() {
  Terminate();
  if (fThread.joinable()) fThread.join();
}

void TDIVIdodorDeviceThread::Terminate() {
  {
    platform::MutexLock g(fLock);
    // Set under fLock so that a waiter cannot test its condition, miss the notification and then
    // go to sleep.
    fTerminated = true;
  }
  fChanged.notify_all();
}

// Stops the taking of commands and returns at once if none is running. Otherwise it waits until
// the running one has finished, or until Terminate is called, in which case the command may still
// be in progress.
void TDIVIdodorDeviceThread::WaitForAllCommandsToBeExecuted() {
  platform::UniqueLock g(fLock);
  fTakesCommands = false;
  fChanged.wait(g, [this]() REQUIRES(fLock) { return !fIsCommandExecuted || fTerminated; });
}

bool TDIVIdodorDeviceThread::IsCommandExecuted() {
  platform::MutexLock g(fLock);
  return fIsCommandExecuted;
}

bool TDIVIdodorDeviceThread::TakesCommands() {
  platform::MutexLock g(fLock);
  return fTakesCommands;
}

void TDIVIdodorDeviceThread::SetCommandExecuted(bool lValue) {
  {
    platform::MutexLock g(fLock);
    fIsCommandExecuted = lValue;
  }
  fChanged.notify_all();
}

// After each command the loop waits as it does after an empty poll, so at most one command runs
// per kPollMs. Only Terminate cuts that wait short; the other notifications on fChanged do not
// satisfy its condition.
void TDIVIdodorDeviceThread::Execute() {
  while (!fTerminated) {
    if (const std::optional<TDeviceControl> lControl = Take()) {
      // A command that raises was not reported: it stays in the control
      // buffer and is taken again at a later poll, until it expires there.
      try {
        fCommands.Run(*lControl);
      } catch (const EAbort&) {
      } catch (...) {
        LogFailure(std::current_exception());
      }
      // Cleared after success and failure alike; otherwise WaitForAllCommandsToBeExecuted would
      // wait until Terminate.
      SetCommandExecuted(false);
    }
    platform::UniqueLock g(fLock);
    fChanged.wait_for(g, std::chrono::milliseconds(kPollMs), [this] { return fTerminated.load(); });
  }
}

// The check of fTakesCommands, the taking and the setting of fIsCommandExecuted happen under one
// hold of fLock. A thread that wants to drain the loop therefore either prevents the taking or
// sees the command as running. The buffer's own lock is acquired while fLock is held, so the
// buffer must not call back into this object.
std::optional<TDeviceControl> TDIVIdodorDeviceThread::Take() {
  platform::MutexLock g(fLock);
  if (fTerminated || !fTakesCommands) return std::nullopt;
  TDeviceControl lControl;
  try {
    if (!fCommands.TakeNext(lControl)) return std::nullopt;
  } catch (...) {
    LogFailure(std::current_exception());
    return std::nullopt;
  }
  fIsCommandExecuted = true;
  return lControl;
}

// Take calls this with fLock held and Execute without it, so it must not acquire fLock. Only the
// loop's thread comes here, so fLastFailureLog needs no lock.
void TDIVIdodorDeviceThread::LogFailure(std::exception_ptr lError) {
  // Retried every poll: one line a minute is enough to see it.
  const int64_t lNow = TickNow(cuSecs);
  if (fLastFailureLog && lNow - *fLastFailureLog < TDIVIdodorDeviceCommands::kErrorReportSeconds) return;
  fLastFailureLog = lNow;
  DriverLog("Device command exception on device HN: " + fCommands.Device().ObjectDevice.HardwareNumber +
            ": " + MaskSecret(ExceptionText(lError), fCommands.Device().Password));
}

// The factory keeps its own copy of the context and hands a copy to each thread, so whatever the
// context points to must outlive all of them. The thread is already running when the factory
// returns.
TDeviceThreadFactory DeviceThreadFactory(TDeviceThreadContext lContext) {
  return [lContext](const TDIVIdodorDevice& lDevice) -> std::unique_ptr<IDIVIdodorDeviceThread> {
    return std::make_unique<TDIVIdodorDeviceThread>(lDevice, lContext);
  };
}
