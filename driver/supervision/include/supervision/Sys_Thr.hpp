#pragma once
// The driver's housekeeping thread. Once a minute (a cycle) it opens the
// receive ports while the Kernel keeps the driver awake and closes them while
// it sleeps, checks the silence of every port, expires unanswered questions,
// reports overdue and growing signal backlogs and sends a test signal; every
// second of the wait in between it follows the sleep mode and watches the
// process's memory. In its first cycle it checks that the run-time libraries
// are in DllPath.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/Timers_Code.hpp"
#include "host/Config_Code.hpp"
#include "platform/mutex.hpp"

class TKernelSettings;
class TSignalBuffer;
class TQuestionsBuffer;

// Creates the receiver of one port: lPosition is the 1-based position of the
// entry in the receive-port list. Raises when the port cannot be opened.
using TReceivePortFactory =
    std::function<std::unique_ptr<IReceivePortThread>(int32_t lPosition, const TReceivePort& lPort)>;

// What the thread works on. The objects must outlive the thread.
struct TSysThrContext {
  TKernelSettings* KernelSettings = nullptr;  // sleep mode
  TSignalBuffer* Signals = nullptr;
  TQuestionsBuffer* Questions = nullptr;  // system events, question time-outs
  // The receive-port list; only this thread writes the entries' Thread
  // fields while it runs. Null: no ports.
  std::vector<TReceivePort>* ReceivePorts = nullptr;
  TReceivePortFactory NewReceivePort;  // empty: ports are never opened

  std::string DriverName;              // UTF-8, as configured
  uint32_t WarningMemoryUsage = 1000;  // MB
  std::string DllPath;
};

// Sleep and process seams; empty members use the system. The clocks are the
// platform's (TickNow for the timers, the wall clock for the waiting phase).
struct TSysThrEnvironment {
  // Sleeps lMs or until lStop is requested, whichever comes first.
  std::function<void(int64_t lMs, std::stop_token lStop)> Sleep;
  std::function<int64_t()> WorkingSetBytes;     // -1 when unknown
  std::function<void(const std::string&)> Log;  // DriverLog
};

// The file names of the TLS and video libraries the build links, as the
// dynamic loader looks them up (their sonames).
const std::vector<std::string>& RuntimeLibraryNames();

class TSys_Thr {
 public:
  static constexpr int64_t kCycleSeconds = 60;
  static constexpr int64_t kTestSignalSeconds = 60;
  static constexpr int64_t kGrowthWarningSeconds = 60;
  static constexpr int64_t kMemoryEventSeconds = 60;
  static constexpr int kOverdueMinutes = 5;
  static constexpr uint8_t kTestSignalType = 11;

  // Starts the thread.
  explicit TSys_Thr(TSysThrContext lContext, TSysThrEnvironment lEnvironment = {});
  // Terminate and WaitFor; the receivers are closed on the way out.
  ~TSys_Thr();
  TSys_Thr(const TSys_Thr&) = delete;
  TSys_Thr& operator=(const TSys_Thr&) = delete;

  void Terminate();
  void WaitFor();

 private:
  void Execute(std::stop_token lStop);
  // One cycle's duties; the sleep mode it reads stays in gLastSleepMode.
  void Cycle();
  // Leaves after a minute of the local wall clock, when the clock steps
  // back, when the sleep mode differs from lSleepMode, or on stop.
  void WaitingPhase(bool lSleepMode, std::stop_token lStop);
  void CheckBacklog();
  void StartReceivePorts();
  void StopReceivePorts();
  void SendTestSignal();
  void SendTestSignalWhenDue();
  void CheckMemory();
  void CheckLibraries();
  void ThreadError(const std::string& lDetails);

  void Log(const std::string& lText) const;
  void AddEvent(const std::string& lText, const std::string& lDetails) const;
  static int64_t UtcNowSeconds();
  bool GetSleepMode() const;

  const TSysThrContext fContext;
  const TSysThrEnvironment fEnvironment;

  // Everything below is used by the thread alone (and by the destructor once
  // the thread has ended).
  std::shared_ptr<ICountdownTimer> gLastTestSignalSendTimer;
  std::shared_ptr<ICountdownTimer> fGrowthWarningTimer;
  bool gLastSleepMode = true;
  // "Laste" is the established spelling of this name; it must stay.
  int64_t fLasteSendEventMemoryWarningLevelTime = 0;  // UTC seconds
  bool fDllDirectoryChecked = false;
  int fGrowingCycles = 0;
  int fLastSignalsCount = 0;
  // One slot per entry of the receive-port list.
  std::vector<std::unique_ptr<IReceivePortThread>> fReceivers;

  platform::Mutex fSleepLock;
  std::condition_variable_any fSleepWake;

  std::jthread fThread;  // last: starts once everything above exists
};
