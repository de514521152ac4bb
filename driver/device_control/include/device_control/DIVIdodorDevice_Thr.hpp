#pragma once
// One thread per device: takes the device's control commands from the control
// buffer, carries each out through the device's REST interface and reports
// the outcome (status message and event; a snapshot for the multimedia queue,
// an arm/disarm signal for the signal queue).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device_control/DIVIdodorDeviceCommands_Code.hpp"
#include "device_control/DIVIdodorDevice_Code.hpp"
#include "http/DeviceHttp_Code.hpp"
#include "platform/mutex.hpp"

class TDeviceParamControlBuffer;
class TQuestionsBuffer;
class TSignalBuffer;
class TMultimediaBuffer;
class TDeviceCertificatePins;
struct TDeviceControl;
struct TDriverConfig;

// What the device threads use besides their device. Everything here outlives
// every device thread.
struct TDeviceThreadContext {
  TDeviceParamControlBuffer* Controls = nullptr;
  TQuestionsBuffer* Questions = nullptr;  // "Response Error" events
  TSignalBuffer* Signals = nullptr;       // arm/disarm signals
  TMultimediaBuffer* Multimedia = nullptr;
  std::string MultimediaDirectory;  // where snapshots are saved, with separator
  // Driver name, receive ports and the limits of device requests.
  const TDriverConfig* Config = nullptr;
  // Certificates of https devices: null leaves them unchecked (pinning off).
  TDeviceCertificatePins* Pins = nullptr;
};

// Executes the commands of one device; the thread's work without the thread.
// Used by one thread at a time.
class TDIVIdodorDeviceCommands {
 public:
  // Error reports of one device come at most once in this many seconds.
  static constexpr int64_t kErrorReportSeconds = 60;

  // lDevice: a copy; its address is normalised here.
  TDIVIdodorDeviceCommands(const TDIVIdodorDevice& lDevice, TDeviceThreadContext lContext);

  // Copies the device's first command from the control buffer (it stays
  // there until Run reports it); false when there is none.
  bool TakeNext(TDeviceControl& pControl);
  // Executes a taken command and reports it. Raises when the command could
  // not be carried through (it then stays in the control buffer).
  void Run(const TDeviceControl& lControl);
  // Both: false when there was no command.
  bool ExecuteNext();

  const TDIVIdodorDevice& Device() const { return fDevice; }
  // Polled during requests; true aborts the one in flight.
  void SetCancelled(std::function<bool()> lCancelled) { fCancelled = std::move(lCancelled); }

 private:
  // Runs the command; returns its status text, pError tells a failure.
  std::string Execute(const TDeviceCommandInfo& lInfo, const TDeviceControl& lControl, bool& pError);
  std::string Snapshot(const TDeviceCommandInfo& lInfo, const TDeviceControl& lControl, int32_t lChannel,
                       bool& pError);
  // GET or PUT: one request, the challenge answered on the way. -1 when no
  // answer came (reported).
  long GetOrPut(const TDeviceCommandRequest& lRequest, std::string& pAnswer);
  // POST after the authentication probe. -1 when the probe or the request
  // failed (reported).
  long Post(const TDeviceCommandRequest& lRequest, std::string& pAnswer);
  // Credentials, certificate check and cancellation of every request.
  TDeviceHttpSettings HttpSettings() const;
  void QueueArmSignal(const std::string& lCode);
  // The "Response Error" event, rate-limited.
  void ReportError(const std::string& lText);
  std::string NewSnapshotFileName() const;
  // Texts and the address as they may be logged: no password in them.
  std::string Loggable(const std::string& lText) const;
  std::string LoggableAddress(const std::string& lAddress) const;

  TDIVIdodorDevice fDevice;  // own copy; address normalised
  TDeviceThreadContext fContext;
  std::function<bool()> fCancelled;
  // TickNow seconds at the last error report; none before the first.
  std::optional<int64_t> fLastConnectionError;
};

class TDIVIdodorDeviceThread : public IDIVIdodorDeviceThread {
 public:
  static constexpr int kPollMs = 100;

  // Copies the device, normalises its address and starts the thread.
  TDIVIdodorDeviceThread(const TDIVIdodorDevice& lDevice, TDeviceThreadContext lContext);
  // Terminates the thread (a request in flight is abandoned, its command
  // stays in the control buffer) and waits for its loop to end.
  ~TDIVIdodorDeviceThread() override;

  void Terminate() override;
  void WaitForAllCommandsToBeExecuted() override;

  bool IsCommandExecuted();
  bool TakesCommands();  // false once WaitForAllCommandsToBeExecuted has begun

 private:
  void Execute();
  // The next command, taken only while commands are taken; it is marked as
  // executed in the same step, so that no wait can fall between the two.
  std::optional<TDeviceControl> Take();
  void SetCommandExecuted(bool lValue);
  void LogFailure(std::exception_ptr lError);

  TDIVIdodorDeviceCommands fCommands;  // used by the thread only
  std::atomic<bool> fTerminated{false};
  platform::Mutex fLock;
  platform::CondVar fChanged;  // executing flag fell, or termination
  bool fIsCommandExecuted GUARDED_BY(fLock) = false;
  // Cleared for good by WaitForAllCommandsToBeExecuted: the device is being
  // stopped and a command taken now would be abandoned half done.
  bool fTakesCommands GUARDED_BY(fLock) = true;
  std::optional<int64_t> fLastFailureLog;  // thread only
  std::thread fThread;
};

// The factory handed to the device parameter thread.
TDeviceThreadFactory DeviceThreadFactory(TDeviceThreadContext lContext);
