/*
 * Runs a background thread that supervises the driver in repeated cycles. A cycle reads the sleep
 * mode, closes or opens the receivers to match it, drops timed-out questions, checks the signal
 * backlog and sends a test signal when one is due. Between cycles the thread waits in short steps,
 * and each step checks memory and the test signal again. Exceptions from a cycle or a step are
 * reported as events and log lines, and the loop goes on. The receivers are closed on the same
 * thread after a stop request, before the destructor's join returns.
 */
#include "supervision/Sys_Thr.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/CommonUtils.hpp"
#include "host/Buffers_Code.hpp"
#include "host/DriverLog.hpp"
#include "host/Signal_Code.hpp"
#include "platform/clock.hpp"
#include "platform/codepage.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "supervision/RuntimeLibraries.hpp"

namespace {

constexpr int64_t kWaitStepMs = 1000;
constexpr int64_t kBytesPerMB = 1048576;

// Booleans in log lines read as the original service wrote them.
const char* BoolText(bool lValue) { return lValue ? "-1" : "0"; }

}  // namespace

const std::vector<std::string>& RuntimeLibraryNames() {
  static const std::vector<std::string> kNames{KESTROW_RUNTIME_LIBRARIES};
  return kNames;
}

TSys_Thr::TSys_Thr(TSysThrContext lContext, TSysThrEnvironment lEnvironment)
    : fContext(std::move(lContext)), fEnvironment(std::move(lEnvironment)) {
  gLastTestSignalSendTimer = NewCountdownTimer(kTestSignalSeconds, cuSecs, false);
  fLasteSendEventMemoryWarningLevelTime = 0;
  fDllDirectoryChecked = false;
  if (fContext.ReceivePorts) fReceivers.resize(fContext.ReceivePorts->size());
  // Started last, because Execute uses the timer, flags and receiver slots set above as soon as it
  // runs.
  fThread = std::jthread([this](std::stop_token lStop) { Execute(lStop); });
}

TSys_Thr::~TSys_Thr() {
  Terminate();
  WaitFor();
}

void TSys_Thr::Terminate() { fThread.request_stop(); }

void TSys_Thr::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

// A cycle that throws still goes through the waiting phase, so a lasting fault is retried at the
// cycle's pace and not in a tight loop.
void TSys_Thr::Execute(std::stop_token lStop) {
  gLastSleepMode = true;
  fGrowthWarningTimer = NewCountdownTimer(kGrowthWarningSeconds, cuSecs, false);
  fGrowingCycles = 0;
  fLastSignalsCount = 0;
  // The first test signal falls due a full interval after the start.
  gLastTestSignalSendTimer->Restart();

  while (!lStop.stop_requested()) {
    try {
      Cycle();
    } catch (...) {
      ThreadError(ExceptionText(std::current_exception()));
    }
    // Passes the mode the cycle acted on, so that a later switch can be noticed and cut the wait
    // short.
    WaitingPhase(gLastSleepMode, lStop);
  }
  StopReceivePorts();
}

void TSys_Thr::Cycle() {
  if (!fDllDirectoryChecked) {
    // Set before the check, so the check is not repeated in later cycles even if it throws.
    fDllDirectoryChecked = true;
    CheckLibraries();
  }

  const bool lSleepMode = GetSleepMode();
  const std::string lSleepLine = std::string("Is in sleep mode? ") + BoolText(lSleepMode);
  if (lSleepMode != gLastSleepMode) Log(lSleepLine);
  gLastSleepMode = lSleepMode;
  Log(lSleepLine);

  if (lSleepMode) {
    StopReceivePorts();
  } else {
    StartReceivePorts();
    if (fContext.Signals) fContext.Signals->CheckSilenceTime();
  }

  if (fContext.Questions) fContext.Questions->RemoveTimedOut();
  CheckBacklog();
  SendTestSignalWhenDue();
}

void TSys_Thr::WaitingPhase(bool lSleepMode, std::stop_token lStop) {
  const int64_t lStart = LocalNowSeconds();
  while (!lStop.stop_requested()) {
    const int64_t lNow = LocalNowSeconds();
    // A clock set back would otherwise stretch the wait by the step.
    if (lNow - lStart >= kCycleSeconds || lNow < lStart) return;
    // A mode switch ends the wait at the next step, so receivers need not wait out the full cycle
    // to open or close.
    if (GetSleepMode() != lSleepMode) return;

    if (fEnvironment.Sleep) {
      fEnvironment.Sleep(kWaitStepMs, lStop);
    } else {
      platform::UniqueLock lGuard(fSleepLock);
      // The predicate is constantly false, so a stray wake-up does not shorten the step; only the
      // timeout or a stop request ends it.
      fSleepWake.wait_for(lGuard, lStop, std::chrono::milliseconds(kWaitStepMs), [] { return false; });
    }
    if (lStop.stop_requested()) return;

    try {
      CheckMemory();
      SendTestSignalWhenDue();
    } catch (...) {
      // Caught inside the loop, so a failing check does not cut the wait short.
      ThreadError(ExceptionText(std::current_exception()));
    }
  }
}

// Reports overdue signals, then looks for steady growth. From a last count of 0, readings of 5, 8
// and 9 raise fGrowingCycles to 1, 2 and 3, and the third one warns unless the warning timer is
// still running. An equal or smaller reading sets the streak back to 0.
void TSys_Thr::CheckBacklog() {
  if (!fContext.Signals) return;
  int lAmount = 0;
  int lSignalsCount = 0;
  if (fContext.Signals->GetSignalsTimeoutCount(lAmount, lSignalsCount)) {
    AddEvent(FormatText("Liczba nie przeanalizowanych sygnałów z {0} minut wynosi {1}. Sprawdź sterownik!",
                        {kOverdueMinutes, lAmount}),
             "");
  }

  if (lSignalsCount > fLastSignalsCount) {
    ++fGrowingCycles;
  } else {
    fGrowingCycles = 0;
    fGrowthWarningTimer->Reset();
  }
  if (fGrowingCycles > 2 && !fGrowthWarningTimer->IsRunning()) {
    AddEvent("Liczba sygnałów w buforze wzrasta. Sprawdź sterownik!", "");
    fGrowthWarningTimer->Restart();
  }
  fLastSignalsCount = lSignalsCount;
}

// Safe to repeat each cycle: ports that already have a Thread are skipped, and one that failed to
// open is tried again next time. Slot i of fReceivers belongs to port i, while the factory gets
// the number i + 1.
void TSys_Thr::StartReceivePorts() {
  std::vector<TReceivePort>* lPorts = fContext.ReceivePorts;
  if (!lPorts || !fContext.NewReceivePort) return;
  if (fReceivers.size() < lPorts->size()) fReceivers.resize(lPorts->size());
  for (size_t i = 0; i < lPorts->size(); ++i) {
    TReceivePort& lPort = (*lPorts)[i];
    if (lPort.Thread) continue;
    // One port that cannot open (its TCP port taken, say) must not keep the
    // others closed: each is tried and reported on its own.
    try {
      fReceivers[i] = fContext.NewReceivePort(static_cast<int32_t>(i + 1), lPort);
      // A borrowed pointer; fReceivers keeps ownership, and a non-null value marks the port as
      // open.
      lPort.Thread = fReceivers[i].get();
    } catch (...) {
      ThreadError(ExceptionText(std::current_exception()));
    }
  }
}

void TSys_Thr::StopReceivePorts() {
  std::vector<TReceivePort>* lPorts = fContext.ReceivePorts;
  if (!lPorts) return;
  for (size_t i = 0; i < lPorts->size() && i < fReceivers.size(); ++i) {
    TReceivePort& lPort = (*lPorts)[i];
    if (!lPort.Thread) continue;
    fReceivers[i].reset();  // terminates the receiver and waits for it
    // Cleared so that StartReceivePorts opens the port again after sleep mode ends.
    lPort.Thread = nullptr;
  }
}

void TSys_Thr::SendTestSignalWhenDue() {
  if (gLastTestSignalSendTimer->IsRunning()) return;
  SendTestSignal();
  // SendTestSignal turns a refused signal or a standard exception into an event, so a failed
  // attempt also waits a full interval before the next one.
  gLastTestSignalSendTimer->Restart();
}

void TSys_Thr::SendTestSignal() {
  try {
    TSignal lSignal;
    SetSignalTimesToNow(lSignal);
    lSignal.DriverName = platform::Utf8ToAnsi(fContext.DriverName);  // first 20 characters
    lSignal.DriverPort = 0;
    lSignal.SignalType = kTestSignalType;
    lSignal.CanalType = "?";
    lSignal.Value = 0;
    if (!fContext.Signals || !fContext.Signals->Add(lSignal))
      AddEvent("Sygnał testowy nie został dodany do bufora.", "");
  } catch (const std::exception& e) {
    AddEvent("Błąd podczas próby wysłania manualnego sygnału testowego", e.what());
  }
}

// Logs at every check above the limit, but limits events by kMemoryEventSeconds. The division
// drops the fraction: with a limit of 500, a working set of 500.9 MB counts as 500 and passes,
// while 501 MB is logged as "501.00".
void TSys_Thr::CheckMemory() {
  const int64_t lBytes =
      fEnvironment.WorkingSetBytes ? fEnvironment.WorkingSetBytes() : platform::WorkingSetBytes();
  const int64_t lMegabytes = lBytes / kBytesPerMB;
  if (lMegabytes <= static_cast<int64_t>(fContext.WarningMemoryUsage)) return;

  // Whole megabytes, two decimals, "." and no grouping: the number format
  // of the service's locale-independent texts.
  const std::string lSize = std::to_string(lMegabytes) + ".00";
  Log("Working set (memory RAM) by driver: " + lSize + " MB");

  const int64_t lNow = UtcNowSeconds();
  if (lNow - fLasteSendEventMemoryWarningLevelTime < kMemoryEventSeconds) return;
  const std::string lText = "Ostrzeżenie spowodowane zajętością pamięci przez sterownik";
  // The time is kept only when the event was accepted, so a refused one is tried again at the next
  // check.
  if (fContext.Questions &&
      fContext.Questions->AddEvent(lText, FormatText(lText + " -{0} MB", {lSize}), true))
    fLasteSendEventMemoryWarningLevelTime = lNow;
}

// An empty DllPath counts as not found, and the search ends at the first missing name.
void TSys_Thr::CheckLibraries() {
  const std::string& lDllPath = fContext.DllPath;
  bool lFound = !lDllPath.empty();
  for (const std::string& lName : RuntimeLibraryNames()) {
    if (!lFound) break;
    std::error_code lError;
    // The error_code overload returns false on a file system error instead of throwing, so an
    // unreadable path is reported as missing.
    lFound = std::filesystem::is_regular_file(std::filesystem::path(lDllPath) / lName, lError);
  }
  if (!lFound) {
    AddEvent("Nie znaleziono biblioteki DLL", "");
    Log("Nie znaleziono biblioteki DLL - " + lDllPath);
    return;
  }
  // The dynamic loader never searches the current directory, so it is left
  // as it is: the libraries are found by the loader's own search path.
  Log("Set dll path - " + lDllPath);
}

void TSys_Thr::ThreadError(const std::string& lDetails) {
  AddEvent("Błąd wątku systemu.", lDetails);
  Log("System thread exception: " + lDetails);
}

void TSys_Thr::Log(const std::string& lText) const {
  if (fEnvironment.Log)
    fEnvironment.Log(lText);
  else
    DriverLog(lText);
}

// Without a question buffer the event is dropped, so callers need no check of their own.
void TSys_Thr::AddEvent(const std::string& lText, const std::string& lDetails) const {
  if (fContext.Questions) fContext.Questions->AddEvent(lText, lDetails, true);
}

int64_t TSys_Thr::UtcNowSeconds() { return FloorDiv(platform::UtcNowMs(), 1000); }

bool TSys_Thr::GetSleepMode() const {
  // With no settings the driver counts as asleep, which keeps the receivers closed.
  return fContext.KernelSettings ? fContext.KernelSettings->GetSleepMode() : true;
}
