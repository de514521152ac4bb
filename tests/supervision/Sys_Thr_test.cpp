#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/CommonUtils.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Signal_Code.hpp"
#include "intake/SignalIn_Thr.hpp"
#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "platform/net.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "supervision/Sys_Thr.hpp"
#include "support/FakeClock.hpp"
#include "support/QueueEvents.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

#ifndef KESTROW_RUNTIME_LIBRARY_DIR
#error "KESTROW_RUNTIME_LIBRARY_DIR must name the directory of the linked libraries"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;

// Simulated time for the supervision thread, on the platform's fake clock.
// Its sleeps advance the clock; a sleep that would pass the point the test
// allows blocks until the test allows more (or the thread is stopped).
// RunTo returns once the thread has done everything up to that point and is
// asleep again.
class TSteppedTime {
 public:
  int64_t UtcBaseMs() const { return TFakeClock::kStartUtcMs; }
  int64_t ElapsedMs() {
    std::lock_guard<std::mutex> lGuard(fLock);
    return fElapsedMs;
  }

  // The thread's sleep.
  void Sleep(int64_t lMs, std::stop_token lStop) {
    std::unique_lock<std::mutex> lGuard(fLock);
    const int64_t lTarget = fElapsedMs + lMs;
    while (lTarget > fAllowedMs) {
      fAsleepAt = fAllowedMs;
      fChanged.notify_all();
      const int64_t lSeen = fAllowedMs;
      if (!fChanged.wait(lGuard, lStop, [&] { return fAllowedMs != lSeen; })) return;  // stopped
    }
    fAsleepAt = -1;
    fClock.Advance(lTarget - fElapsedMs);
    fElapsedMs = lTarget;
  }

  // Lets simulated time run to lElapsedMs since the start.
  void RunTo(int64_t lElapsedMs) {
    std::unique_lock<std::mutex> lGuard(fLock);
    fAllowedMs = lElapsedMs;
    fChanged.notify_all();
    const bool lAsleep =
        fChanged.wait_for(lGuard, std::chrono::seconds(60), [&] { return fAsleepAt == fAllowedMs; });
    if (!lAsleep) throw std::runtime_error("the supervision thread did not come to rest");
  }
  void RunFor(int64_t lMs) { RunTo(ElapsedMs() + lMs); }

  // Sets the wall clock forward or back; the monotonic count goes on.
  void StepWallClock(int64_t lDeltaMs) { fClock.SetUtcMs(fClock.UtcNowMs() + lDeltaMs); }

 private:
  TFakeClock fClock;
  std::mutex fLock;
  std::condition_variable_any fChanged;
  int64_t fElapsedMs = 0;  // guarded by fLock
  int64_t fAllowedMs = 0;  // guarded by fLock
  int64_t fAsleepAt = -1;  // guarded by fLock: fAllowedMs seen by a blocked sleep
};

// Receivers made by the fake factory: who was opened with what, and who is
// still open.
struct TReceiverRecord {
  int32_t Position = 0;
  int32_t DriverPort = 0;
  int32_t TcpPort = 0;
  bool Open = true;
};

class TReceiverBook {
 public:
  class TFakeReceiver : public IReceivePortThread {
   public:
    TFakeReceiver(TReceiverBook& lBook, size_t lIndex) : fBook(lBook), fIndex(lIndex) {}
    ~TFakeReceiver() override { fBook.Closed(fIndex); }

   private:
    TReceiverBook& fBook;
    size_t fIndex;
  };

  TReceivePortFactory Factory() {
    return [this](int32_t lPosition, const TReceivePort& lPort) -> std::unique_ptr<IReceivePortThread> {
      std::lock_guard<std::mutex> lGuard(fLock);
      if (fFailPosition == lPosition) throw Exception("port " + std::to_string(lPort.Port) + " in use");
      fRecords.push_back({lPosition, lPort.DriverPort, lPort.Port, true});
      return std::make_unique<TFakeReceiver>(*this, fRecords.size() - 1);
    };
  }
  void FailPosition(int32_t lPosition) {
    std::lock_guard<std::mutex> lGuard(fLock);
    fFailPosition = lPosition;
  }
  std::vector<TReceiverRecord> Records() {
    std::lock_guard<std::mutex> lGuard(fLock);
    return fRecords;
  }
  int OpenCount() {
    std::lock_guard<std::mutex> lGuard(fLock);
    return static_cast<int>(std::count_if(fRecords.begin(), fRecords.end(), [](auto& r) { return r.Open; }));
  }

 private:
  void Closed(size_t lIndex) {
    std::lock_guard<std::mutex> lGuard(fLock);
    fRecords[lIndex].Open = false;
  }
  std::mutex fLock;
  std::vector<TReceiverRecord> fRecords;
  int32_t fFailPosition = 0;
};

TReceivePort Port(int32_t lDriverPort, int32_t lTcpPort, int32_t lMaxSilence = 0) {
  TReceivePort p;
  p.DriverPort = lDriverPort;
  p.Port = lTcpPort;
  p.MaxSilencePeriod = lMaxSilence;
  return p;
}

class SysThrTest : public ::testing::Test {
 protected:
  void TearDown() override { fThread.reset(); }

  // Creates the buffers for the ports and starts the thread; returns once
  // its first cycle is done.
  void Start(std::vector<TReceivePort> lPorts = {}) {
    fPorts = std::move(lPorts);
    fQuestions = std::make_unique<TQuestionsBuffer>(
        fDir.Dir(), TEventSource{[] { return "Kestrow Driver"; }, [] { return "127.0.0.1"; }});
    fSignals = std::make_unique<TSignalBuffer>(fDir.Dir(), fQuestions.get(), SignalPortLimits(fPorts));
    for (const auto& lSignal : fEarlierSignals) ASSERT_TRUE(fSignals->Add(lSignal));

    TSysThrContext c;
    c.KernelSettings = &fKernelSettings;
    c.Signals = fSignals.get();
    c.Questions = fQuestions.get();
    c.ReceivePorts = &fPorts;
    c.NewReceivePort = fNewReceivePort ? fNewReceivePort : fReceivers.Factory();
    c.DriverName = fDriverName;
    c.WarningMemoryUsage = 1000;
    c.DllPath = fDllPath;

    TSysThrEnvironment e;
    e.Sleep = [this](int64_t lMs, std::stop_token lStop) { fTime.Sleep(lMs, lStop); };
    e.WorkingSetBytes = [this] { return fWorkingSet; };
    e.Log = [this](const std::string& lText) {
      std::lock_guard<std::mutex> lGuard(fLogLock);
      fLog.push_back(lText);
    };
    fThread = std::make_unique<TSys_Thr>(c, e);
    fTime.RunTo(0);
  }

  int LogCount(const std::string& lLine) {
    std::lock_guard<std::mutex> lGuard(fLogLock);
    return static_cast<int>(std::count(fLog.begin(), fLog.end(), lLine));
  }
  // Cycles while the sleep mode stays (each logs one line).
  int Cycles() { return LogCount("Is in sleep mode? -1") + LogCount("Is in sleep mode? 0"); }

  // Events queued since the last call.
  std::vector<TQueuedEvent> Events() { return DrainEvents(*fQuestions); }

  // The queued signals, oldest first, taken out of the buffer.
  std::vector<TSignal> TakeSignals() { return DrainSignals(*fSignals); }

  // Test signals carry the instant of the clock, whatever the local clock
  // does: from lStartUtcSeconds on, the signals of the first three minutes.
  void ExpectTestSignalsAtTheClocksInstants(int64_t lStartUtcSeconds) {
    fTime.StepWallClock(lStartUtcSeconds * 1000 - fTime.UtcBaseMs());
    Start();
    fTime.RunTo(3 * kMinute);
    const auto lSignals = TakeSignals();
    ASSERT_EQ(lSignals.size(), 3u);
    for (size_t i = 0; i < lSignals.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(lSignals[i].TimeIn, lStartUtcSeconds + 60 * static_cast<int64_t>(i + 1));
      EXPECT_EQ(lSignals[i].TimeSource, lSignals[i].TimeIn);
    }
  }

  // A fresh device signal (local time now), as a receiver would add it.
  static TSignal DeviceSignal(int lNumber, int64_t lAgeSeconds = 0) {
    TSignal s;
    s.TimeIn = LocalNowSeconds() - lAgeSeconds;
    s.TimeSource = s.TimeIn;
    s.HardwareNumber = "HW" + std::to_string(lNumber);
    s.Code = "MOTION";
    s.DriverPort = 1;
    s.SignalType = stExternal;
    return s;
  }

  TTempDir fDir{"kestrow_sys"};
  TSteppedTime fTime;
  TKernelSettings fKernelSettings;  // asleep until a test wakes it
  TReceiverBook fReceivers;
  TReceivePortFactory fNewReceivePort;  // empty: the fake receivers of fReceivers
  std::vector<TReceivePort> fPorts;
  std::unique_ptr<TQuestionsBuffer> fQuestions;
  std::unique_ptr<TSignalBuffer> fSignals;
  std::vector<TSignal> fEarlierSignals;  // queued before the thread starts
  std::string fDriverName = "Kestrow Driver";
  std::string fDllPath;
  int64_t fWorkingSet = 100 * 1048576;

  std::mutex fLogLock;
  std::vector<std::string> fLog;  // guarded by fLogLock

  std::unique_ptr<TSys_Thr> fThread;  // last: stopped before the rest goes
};

TEST_F(SysThrTest, AsleepOpensNoPortButQueuesATestSignalEveryMinute) {
  fDriverName = "Kestrow Driver of the North Gate";  // longer than a signal holds
  Start({Port(1, 8080), Port(2, 8081)});
  fTime.RunTo(3 * kMinute);

  EXPECT_TRUE(fReceivers.Records().empty());
  EXPECT_EQ(LogCount("Is in sleep mode? -1"), 4);  // cycles at 0, 1, 2 and 3 minutes
  EXPECT_EQ(LogCount("Is in sleep mode? 0"), 0);

  const auto lSignals = TakeSignals();
  ASSERT_EQ(lSignals.size(), 3u);
  for (size_t i = 0; i < lSignals.size(); ++i) {
    const TSignal& s = lSignals[i];
    SCOPED_TRACE(i);
    // Queued with the local time of its minute, stored as UTC.
    EXPECT_EQ(s.TimeIn, FloorDiv(fTime.UtcBaseMs(), 1000) + 60 * static_cast<int64_t>(i + 1));
    EXPECT_EQ(s.TimeSource, s.TimeIn);
    EXPECT_FALSE(s.SourceTimeValid);
    EXPECT_EQ(s.SignalType, 11);
    EXPECT_EQ(s.DriverPort, 0);
    EXPECT_EQ(s.CanalType, "?");
    EXPECT_EQ(s.DriverName, "Kestrow Driver of th");
    EXPECT_TRUE(s.HardwareNumber.empty());
    EXPECT_TRUE(s.Code.empty());
    EXPECT_TRUE(s.CanalSlot.empty());
    EXPECT_TRUE(s.DriverPortName.empty());
    EXPECT_EQ(s.Value, 0.0);
  }
}

// From 00:58:30 UTC on 2024-10-27: 02:59:30 summer time, then 02:00:30 and
// 02:01:30 winter time, on the second pass of the repeated hour.
TEST_F(SysThrTest, TestSignalsOfTheAutumnsRepeatedHourKeepTheirInstants) {
  ExpectTestSignalsAtTheClocksInstants(1'729'990'800 - 90);
}

// From 00:58:30 UTC on 2024-03-31: 01:59:30 winter time, then 03:00:30 and
// 03:01:30 summer time.
TEST_F(SysThrTest, TestSignalsAcrossTheSpringChangeKeepTheirInstants) {
  ExpectTestSignalsAtTheClocksInstants(1'711'846'800 - 90);
}

TEST_F(SysThrTest, ReceivePortsOpenWhenAwakeAndCloseWhenAsleep) {
  Start({Port(7, 8080), Port(9, 8081)});
  fTime.RunFor(5 * kSecond);
  EXPECT_TRUE(fReceivers.Records().empty());

  fKernelSettings.SetSleepMode(false);
  fTime.RunFor(kSecond);
  auto lRecords = fReceivers.Records();
  ASSERT_EQ(lRecords.size(), 2u);
  EXPECT_EQ(lRecords[0].Position, 1);
  EXPECT_EQ(lRecords[0].DriverPort, 7);
  EXPECT_EQ(lRecords[0].TcpPort, 8080);
  EXPECT_EQ(lRecords[1].Position, 2);
  EXPECT_EQ(lRecords[1].DriverPort, 9);
  EXPECT_EQ(lRecords[1].TcpPort, 8081);
  EXPECT_NE(fPorts[0].Thread, nullptr);
  EXPECT_NE(fPorts[1].Thread, nullptr);
  EXPECT_EQ(LogCount("Is in sleep mode? 0"), 2);  // the change is logged twice

  // Awake for minutes: the same receivers stay.
  fTime.RunFor(3 * kMinute);
  EXPECT_EQ(fReceivers.Records().size(), 2u);
  EXPECT_EQ(fReceivers.OpenCount(), 2);

  fKernelSettings.SetSleepMode(true);
  fTime.RunFor(kSecond);
  EXPECT_EQ(fReceivers.OpenCount(), 0);
  EXPECT_EQ(fPorts[0].Thread, nullptr);
  EXPECT_EQ(fPorts[1].Thread, nullptr);

  fKernelSettings.SetSleepMode(false);
  fTime.RunFor(kSecond);
  EXPECT_EQ(fReceivers.Records().size(), 4u);
  EXPECT_EQ(fReceivers.OpenCount(), 2);

  // The thread's end closes them.
  fThread.reset();
  EXPECT_EQ(fReceivers.OpenCount(), 0);
  EXPECT_EQ(fPorts[0].Thread, nullptr);
  EXPECT_EQ(fPorts[1].Thread, nullptr);
}

// The receivers themselves: a port takes connections while the Kernel keeps
// the driver awake and refuses them while it sleeps.
TEST_F(SysThrTest, ReceivePortsListenOnlyWhileAwake) {
  TDriverConfig lConfig;
  lConfig.Path = fDir.Dir();
  lConfig.Name = fDriverName;
  const std::string lMedia = fDir.Dir() + "MultiMedia/";
  fs::create_directories(lMedia);
  TMultimediaBuffer lMultimedia(lMedia, lConfig.Name, nullptr, nullptr);
  TSignalMultimediaLimiter lLimiter(true, 5);
  TSignalInContext lContext;
  lContext.Config = &lConfig;
  lContext.Limiter = &lLimiter;
  lContext.GroupContext.MultimediaDirectory = lMedia;
  lContext.GroupContext.MultimediaBuffer = &lMultimedia;
  lContext.GroupContext.DriverName = lConfig.Name;
  lContext.GroupContext.Log = [](const std::string&) {};
  lContext.Log = [](const std::string&) {};
  lContext.ListenAddress = "127.0.0.1";
  std::mutex lBoundLock;
  std::vector<int> lBound;  // guarded by lBoundLock
  fNewReceivePort = [&](int32_t lPosition, const TReceivePort& lPort) -> std::unique_ptr<IReceivePortThread> {
    auto lReceiver = std::make_unique<TSignalIn_Thr>(lPosition, lPort, lContext);
    std::lock_guard<std::mutex> lGuard(lBoundLock);
    lBound.push_back(lReceiver->BoundPort());
    return lReceiver;
  };
  // The receivers use the locals above: they go before them, also on a failure.
  struct TStopFirst {
    std::unique_ptr<TSys_Thr>& Thread;
    ~TStopFirst() { Thread.reset(); }
  } lStopFirst{fThread};
  auto lBoundPorts = [&] {
    std::lock_guard<std::mutex> lGuard(lBoundLock);
    return lBound;
  };
  auto lListening = [](int lPort) {
    try {
      platform::Socket::ConnectTcp("127.0.0.1", lPort, 2000);
      return true;
    } catch (const platform::NetError&) {
      return false;
    }
  };

  Start({Port(7, 0), Port(9, 0)});
  lContext.SignalBuffer = fSignals.get();
  lContext.QuestionsBuffer = fQuestions.get();
  fTime.RunFor(5 * kSecond);
  EXPECT_TRUE(lBoundPorts().empty());

  fKernelSettings.SetSleepMode(false);
  fTime.RunFor(kSecond);
  const std::vector<int> lFirst = lBoundPorts();
  ASSERT_EQ(lFirst.size(), 2u);
  for (int lPort : lFirst) EXPECT_TRUE(lListening(lPort)) << lPort;

  fKernelSettings.SetSleepMode(true);
  fTime.RunFor(kSecond);
  for (int lPort : lFirst) EXPECT_FALSE(lListening(lPort)) << lPort;

  fKernelSettings.SetSleepMode(false);
  fTime.RunFor(kSecond);
  const std::vector<int> lAll = lBoundPorts();
  ASSERT_EQ(lAll.size(), 4u);
  for (size_t i = 2; i < 4; ++i) EXPECT_TRUE(lListening(lAll[i])) << lAll[i];

  fThread.reset();
  for (size_t i = 2; i < 4; ++i) EXPECT_FALSE(lListening(lAll[i])) << lAll[i];
}

TEST_F(SysThrTest, APortThatCannotOpenIsReportedAndTheOthersOpen) {
  fReceivers.FailPosition(1);
  fKernelSettings.SetSleepMode(false);
  Start({Port(1, 8080), Port(2, 8081)});

  auto lRecords = fReceivers.Records();
  ASSERT_EQ(lRecords.size(), 1u);
  EXPECT_EQ(lRecords[0].Position, 2);
  EXPECT_EQ(fPorts[0].Thread, nullptr);
  auto lEvents = Events();
  ASSERT_EQ(CountEvents(lEvents, "Błąd wątku systemu."), 1);
  for (const auto& e : lEvents)
    if (e.Text == "Błąd wątku systemu.") {
      EXPECT_EQ(e.Details, "Exception - port 8080 in use");
      EXPECT_EQ(e.EventType, "Error");
    }
  EXPECT_EQ(LogCount("System thread exception: Exception - port 8080 in use"), 1);

  // The following cycle tries again.
  fReceivers.FailPosition(0);
  fTime.RunFor(kMinute);
  lRecords = fReceivers.Records();
  ASSERT_EQ(lRecords.size(), 2u);
  EXPECT_EQ(lRecords[1].Position, 1);
  EXPECT_NE(fPorts[0].Thread, nullptr);
  EXPECT_EQ(CountEvents(Events(), "Błąd wątku systemu."), 0);
}

class SysThrSilence : public SysThrTest, public ::testing::WithParamInterface<std::pair<bool, int>> {};

TEST_P(SysThrSilence, SilenceOfAPortIsCheckedOnlyWhileAwake) {
  const auto [lAwake, lEvents] = GetParam();
  fKernelSettings.SetSleepMode(!lAwake);
  Start({Port(1, 8080, 30)});
  fTime.RunFor(2 * kMinute);  // cycles 60 and 120 s after the buffer began
  EXPECT_EQ(
      CountEvents(Events(), "Na porcie 1 nie odebrano żadnego zdarzenia przez dany okres czasu (30 sek.)."),
      lEvents);
}

// Awake or not, and the silence events expected.
INSTANTIATE_TEST_SUITE_P(SleepMode, SysThrSilence,
                         ::testing::Values(std::make_pair(false, 0), std::make_pair(true, 2)));

struct TMemoryCase {
  int64_t bytes;
  const char* size;  // as shown, or null when not above the level
};

class SysThrMemory : public SysThrTest, public ::testing::WithParamInterface<TMemoryCase> {};

TEST_P(SysThrMemory, WorkingSetAboveTheWarningLevelIsLoggedEverySecondAndReportedOnceAMinute) {
  const TMemoryCase c = GetParam();
  fWorkingSet = c.bytes;
  Start();
  fTime.RunTo(150 * kSecond);
  const auto lEvents = Events();
  const std::string lText = "Ostrzeżenie spowodowane zajętością pamięci przez sterownik";
  if (!c.size) {
    EXPECT_EQ(CountEvents(lEvents, lText), 0);
    std::lock_guard<std::mutex> lGuard(fLogLock);
    for (const auto& l : fLog) EXPECT_EQ(l.find("Working set"), std::string::npos) << l;
    return;
  }
  EXPECT_EQ(LogCount(std::string("Working set (memory RAM) by driver: ") + c.size + " MB"), 150);
  EXPECT_EQ(CountEvents(lEvents, lText), 3);  // at 1, 61 and 121 s
  for (const auto& e : lEvents)
    if (e.Text == lText) {
      EXPECT_EQ(e.Details, lText + " -" + c.size + " MB");
      EXPECT_EQ(e.EventType, "Error");
    }
}

INSTANTIATE_TEST_SUITE_P(WorkingSet, SysThrMemory,
                         ::testing::Values(TMemoryCase{1001LL * 1048576, "1001.00"},
                                           TMemoryCase{1000LL * 1048576 + 1048575,
                                                       nullptr},        // whole MB: 1000 is not above 1000
                                           TMemoryCase{-1, nullptr}));  // unknown

// Where DllPath points: -3 empty, -2 a directory holding every library,
// -1 a directory that does not exist, n >= 0 the directory without library n.
class SysThrLibraries : public SysThrTest, public ::testing::WithParamInterface<int> {};

TEST_P(SysThrLibraries, LibrariesAreCheckedOnceInDllPath) {
  const auto& lNames = RuntimeLibraryNames();
  ASSERT_EQ(lNames.size(), 3u);
  TTempDir lLibraries("kestrow_dll");
  for (size_t i = 0; i < lNames.size(); ++i)
    if (static_cast<int>(i) != GetParam()) WriteText(lLibraries.Path() / lNames[i], "ELF");
  fDllPath = GetParam() == -3 ? "" : GetParam() == -1 ? lLibraries.Dir() + "nowhere/" : lLibraries.Dir();
  const bool lFound = GetParam() == -2;

  const fs::path lDirectory = fs::current_path();
  Start();
  fTime.RunTo(3 * kMinute);  // four cycles, one check

  const auto lEvents = Events();
  EXPECT_EQ(CountEvents(lEvents, "Nie znaleziono biblioteki DLL"), lFound ? 0 : 1);
  for (const auto& e : lEvents) {
    if (e.Text == "Nie znaleziono biblioteki DLL") {
      EXPECT_EQ(e.Details, "");
    }
  }
  EXPECT_EQ(LogCount("Nie znaleziono biblioteki DLL - " + fDllPath), lFound ? 0 : 1);
  EXPECT_EQ(LogCount("Set dll path - " + fDllPath), lFound ? 1 : 0);
  EXPECT_EQ(fs::current_path(), lDirectory);
}

INSTANTIATE_TEST_SUITE_P(DllPath, SysThrLibraries, ::testing::Values(-3, -2, -1, 0, 1, 2));

// The names are the sonames of the libraries the build linked, and they are
// where the build found them.
TEST_F(SysThrTest, LibraryNamesAreTheSonamesOfTheLinkedLibraries) {
  const auto& lNames = RuntimeLibraryNames();
  ASSERT_EQ(lNames.size(), 3u);
  EXPECT_TRUE(std::regex_match(lNames[0], std::regex(R"(libssl\.so\.[0-9]+)"))) << lNames[0];
  EXPECT_TRUE(std::regex_match(lNames[1], std::regex(R"(libcrypto\.so\.[0-9]+)"))) << lNames[1];
  EXPECT_TRUE(std::regex_match(lNames[2], std::regex(R"(libavformat\.so\.[0-9]+)"))) << lNames[2];

  fDllPath = KESTROW_RUNTIME_LIBRARY_DIR;
  Start();
  EXPECT_EQ(LogCount("Set dll path - " + fDllPath), 1);
  EXPECT_EQ(CountEvents(Events(), "Nie znaleziono biblioteki DLL"), 0);
}

// Cycles on demand: a change of the sleep mode ends the wait within a second.
class SysThrBacklogTest : public SysThrTest {
 protected:
  void NextCycle(int lNewSignals) {
    for (int i = 0; i < lNewSignals; ++i) ASSERT_TRUE(fSignals->Add(DeviceSignal(++fNumber)));
    const bool lSleepMode = !fKernelSettings.GetSleepMode();
    fKernelSettings.SetSleepMode(lSleepMode);
    const std::string lLine = lSleepMode ? "Is in sleep mode? -1" : "Is in sleep mode? 0";
    const int lLines = LogCount(lLine);
    fTime.RunFor(kSecond);
    ASSERT_EQ(LogCount(lLine), lLines + 2);  // a new cycle, which logs the change twice
  }
  int GrowthEvents() {
    return CountEvents(Events(), "Liczba sygnałów w buforze wzrasta. Sprawdź sterownik!");
  }
  int fNumber = 0;
};

TEST_F(SysThrBacklogTest, GrowthOverThreeCyclesIsReportedAtMostOnceAMinuteUntilItStops) {
  Start();       // cycle at 0 s: empty buffer
  NextCycle(1);  // 1 s
  NextCycle(1);  // 2 s
  EXPECT_EQ(GrowthEvents(), 0);
  NextCycle(1);  // 3 s: third growing cycle
  EXPECT_EQ(GrowthEvents(), 1);
  NextCycle(1);
  NextCycle(1);  // 5 s: still growing, within the minute
  EXPECT_EQ(GrowthEvents(), 0);

  // The test signal at 60 s grows the buffer once more; the cycle at 65 s
  // is the first a minute after the event.
  fTime.RunTo(64 * kSecond);
  EXPECT_EQ(GrowthEvents(), 0);
  fTime.RunTo(65 * kSecond);
  EXPECT_EQ(GrowthEvents(), 1);

  // One cycle without growth re-arms the warning at once.
  NextCycle(0);
  NextCycle(2);
  NextCycle(1);
  EXPECT_EQ(GrowthEvents(), 0);
  NextCycle(1);
  EXPECT_EQ(GrowthEvents(), 1);
}

TEST_F(SysThrTest, OverdueSignalsAreReportedEveryCycle) {
  fEarlierSignals = {DeviceSignal(1, 10 * 60), DeviceSignal(2, 6 * 60), DeviceSignal(3)};
  Start();
  const std::string lText = "Liczba nie przeanalizowanych sygnałów z 5 minut wynosi 2. Sprawdź sterownik!";
  auto lEvents = Events();
  ASSERT_EQ(CountEvents(lEvents, lText), 1);
  for (const auto& e : lEvents)
    if (e.Text == lText) {
      EXPECT_EQ(e.Details, "");
      EXPECT_EQ(e.EventType, "Error");
    }
  fTime.RunTo(kMinute);
  EXPECT_EQ(CountEvents(Events(), lText), 1);
}

TEST_F(SysThrTest, NoOverdueEventForFreshSignals) {
  fEarlierSignals = {DeviceSignal(1, 4 * 60), DeviceSignal(2)};
  Start();
  fTime.RunTo(kMinute);
  for (const auto& e : Events()) EXPECT_EQ(e.Text.find("Liczba nie przeanalizowanych"), std::string::npos);
}

TEST_F(SysThrTest, UnansweredQuestionsExpireInTheCycles) {
  Start();
  std::mutex lLock;
  std::vector<TQuestionBufferInfo> lCalls;
  TAnalyseFunction lHandler{this,
                            [&](uint16_t, uint16_t, int, TQuestionBufferInfo lKind, const std::string&) {
                              std::lock_guard<std::mutex> lGuard(lLock);
                              lCalls.push_back(lKind);
                            }};
  ASSERT_GE(fQuestions->AddQuestion(2502, "<Data/>", lHandler, false), 0);

  fTime.RunTo(kMinute);  // added 60 s ago: not yet
  {
    std::lock_guard<std::mutex> lGuard(lLock);
    EXPECT_TRUE(lCalls.empty());
  }
  fTime.RunTo(2 * kMinute);
  std::lock_guard<std::mutex> lGuard(lLock);
  ASSERT_EQ(lCalls.size(), 1u);
  EXPECT_EQ(lCalls[0], aifdAnswerTimeout);
}

// Wall-clock step made 20 s into a wait, and whether it ends the wait.
class SysThrWallClock : public SysThrTest, public ::testing::WithParamInterface<std::pair<int64_t, bool>> {};

TEST_P(SysThrWallClock, AWallClockSetBackEndsTheWaitAtOnce) {
  const auto [lStep, lEnds] = GetParam();
  Start();
  fTime.RunTo(20 * kSecond);
  ASSERT_EQ(Cycles(), 1);
  fTime.StepWallClock(lStep);
  fTime.RunTo(21 * kSecond);
  EXPECT_EQ(Cycles(), lEnds ? 2 : 1);
  if (!lEnds) return;
  // The new wait is a whole minute of the new clock.
  fTime.RunTo(80 * kSecond);
  EXPECT_EQ(Cycles(), 2);
  fTime.RunTo(81 * kSecond);
  EXPECT_EQ(Cycles(), 3);
}

INSTANTIATE_TEST_SUITE_P(Step, SysThrWallClock,
                         ::testing::Values(std::make_pair(int64_t{0}, false),
                                           std::make_pair(-10 * kSecond, false),  // still after the start
                                           std::make_pair(-30 * kSecond, true),
                                           std::make_pair(-60 * kMinute, true),
                                           std::make_pair(60 * kMinute, true)));

// With the system's clocks and sleep the thread still ends at once when
// asked, closing its receivers.
TEST(SysThrRealTime, EndsPromptlyWhenTerminated) {
  TTempDir lDir("kestrow_sys");
  TKernelSettings lSettings;
  lSettings.SetSleepMode(false);
  std::vector<TReceivePort> lPorts{Port(1, 8080)};
  TReceiverBook lReceivers;
  TQuestionsBuffer lQuestions(lDir.Dir());
  TSignalBuffer lSignals(lDir.Dir(), &lQuestions, SignalPortLimits(lPorts));
  TSysThrContext c;
  c.KernelSettings = &lSettings;
  c.Signals = &lSignals;
  c.Questions = &lQuestions;
  c.ReceivePorts = &lPorts;
  c.NewReceivePort = lReceivers.Factory();
  {
    TSys_Thr lThread(c);
    WaitUntil([&] { return lReceivers.OpenCount() != 0; }, std::chrono::seconds(5));
    EXPECT_EQ(lReceivers.OpenCount(), 1);
  }
  EXPECT_EQ(lReceivers.OpenCount(), 0);
  EXPECT_EQ(lPorts[0].Thread, nullptr);
}

}  // namespace
