/*
 * Checks when a repeated signal is held back and when it is let through, with a fake clock in
 * place of real waiting. Most tests build a limiter with a switch and a window in seconds, feed it
 * signals and compare the true (repeated) or false (accepted) answers. An accepting call can also
 * hand out a nonzero token, which Withdraw later takes together with the same key to undo that
 * acceptance. The last test calls one limiter from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "support/FakeClock.hpp"

namespace {

class LimiterTest : public ::testing::Test {
 protected:
  static TSignal Signal(const char* lHn, const char* lCode, const char* lExt1) {
    TSignal s;
    s.HardwareNumber = lHn;
    s.Code = lCode;
    s.Extension1 = lExt1;
    return s;
  }
  // Repeated (true) or accepted (false) for one key at each of the times.
  std::vector<bool> Run(TSignalMultimediaLimiter& pLimiter, const std::vector<int64_t>& lTimes) {
    std::vector<bool> lResult;
    for (int64_t t : lTimes) {
      // Each time falls on the last millisecond of its second, so steps differ by whole seconds:
      // t=5 and t=6 are exactly 1000 ms apart.
      fClock.SetUtcMs((1'780'000'000 + t) * 1000 + 999);
      lResult.push_back(pLimiter.CheckIfRepeated(Signal("HW1", "LPR", "cam1")));
    }
    return lResult;
  }

  TFakeClock fClock;
};

// An accepted event that did not go through is withdrawn: its retry is
// accepted. A withdrawal that comes after a later acceptance changes nothing.
TEST_F(LimiterTest, WithdrawnAcceptanceLetsTheRetryThrough) {
  TSignalMultimediaLimiter lLimiter(true, 5);
  const TSignal s = Signal("HW1", "LPR", "cam1");
  uint64_t lFirst = 0;
  fClock.SetUtcMs(1'780'000'000'000);
  ASSERT_FALSE(lLimiter.CheckIfRepeated(s, lFirst));
  EXPECT_NE(lFirst, 0u);
  // Starts at 7 so that the 0 checked below proves the call wrote it.
  uint64_t lRepeat = 7;
  EXPECT_TRUE(lLimiter.CheckIfRepeated(s, lRepeat));
  EXPECT_EQ(lRepeat, 0u);
  lLimiter.Withdraw(Signal("HW1", "LPR", "cam2"), lFirst);  // another key: nothing
  EXPECT_TRUE(lLimiter.CheckIfRepeated(s));
  lLimiter.Withdraw(s, lFirst);
  // One second is well inside the window of 5, so only the withdrawal can explain the acceptance
  // that follows.
  fClock.Advance(1000);
  uint64_t lRetry = 0;
  EXPECT_FALSE(lLimiter.CheckIfRepeated(s, lRetry));
  EXPECT_NE(lRetry, lFirst);
  lLimiter.Withdraw(s, lFirst);  // late: the retry's acceptance stands
  EXPECT_TRUE(lLimiter.CheckIfRepeated(s));

  TSignalMultimediaLimiter lOff(false, 5);
  uint64_t lNone = 7;
  EXPECT_FALSE(lOff.CheckIfRepeated(s, lNone));
  EXPECT_EQ(lNone, 0u);
}

TEST_F(LimiterTest, WindowOfFiveSecondsRunsFromTheLastAcceptedEvent) {
  TSignalMultimediaLimiter lLimiter(true, 5);
  EXPECT_EQ(Run(lLimiter, {0, 3, 5, 6}), (std::vector<bool>{false, true, true, false}));
  // A new limiter is needed: the first one last accepted at 6, so starting again at 0 would count
  // as a repeat. Here 6 is accepted although a repeat came at 4, which shows that repeats do not
  // extend the window; 12 is the next time more than 5 s after 6.
  TSignalMultimediaLimiter lEveryTwo(true, 5);
  EXPECT_EQ(Run(lEveryTwo, {0, 2, 4, 6, 8, 10, 12}),
            (std::vector<bool>{false, true, true, false, true, true, false}));
}

TEST_F(LimiterTest, WindowOfZeroRepeatsOnlyWithinTheSameSecond) {
  TSignalMultimediaLimiter lLimiter(true, 0);
  EXPECT_EQ(Run(lLimiter, {0, 0, 1, 1, 3}), (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(LimiterTest, DisabledAcceptsEverything) {
  TSignalMultimediaLimiter lLimiter(false, 5);
  EXPECT_EQ(Run(lLimiter, {0, 0, 1}), (std::vector<bool>{false, false, false}));
}

TEST_F(LimiterTest, KeyIsHardwareNumberCodeAndFirstExtensionWithCase) {
  TSignalMultimediaLimiter lLimiter(true, 5);
  EXPECT_FALSE(lLimiter.CheckIfRepeated(Signal("HW1", "LPR", "cam1")));
  EXPECT_FALSE(lLimiter.CheckIfRepeated(Signal("HW1", "lpr", "cam1")));
  EXPECT_FALSE(lLimiter.CheckIfRepeated(Signal("HW2", "LPR", "cam1")));
  EXPECT_FALSE(lLimiter.CheckIfRepeated(Signal("HW1", "LPR", "cam2")));
  // Other fields are no part of the key.
  TSignal lOther = Signal("HW1", "LPR", "cam1");
  lOther.Extension2 = "different";
  lOther.DriverPort = 9;
  EXPECT_TRUE(lLimiter.CheckIfRepeated(lOther));
  EXPECT_TRUE(lLimiter.CheckIfRepeated(Signal("HW1", "lpr", "cam1")));
}

TEST_F(LimiterTest, ClockSetBackRepeatsUntilItPassesTheWindowAgain) {
  TSignalMultimediaLimiter lLimiter(true, 5);
  // 0 and 50 lie before the acceptance at 100 and count as repeats; 105 is exactly 5 s after it
  // and still repeats, 106 is accepted.
  EXPECT_EQ(Run(lLimiter, {100, 0, 50, 105, 106}), (std::vector<bool>{false, true, true, true, false}));
}

TEST_F(LimiterTest, ConcurrentCallersAcceptAKeyOnce) {
  TSignalMultimediaLimiter lLimiter(true, 5);
  std::atomic<int> lAccepted{0};
  std::vector<std::thread> lThreads;
  for (int t = 0; t < 4; ++t) {
    lThreads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The 800 calls share ten keys, "0" to "9", and the clock is not moved, so no window runs
        // out and ten acceptances are expected.
        if (!lLimiter.CheckIfRepeated(Signal("HW1", "LPR", std::to_string(i % 10).c_str()))) ++lAccepted;
      }
    });
  }
  for (auto& th : lThreads) th.join();
  EXPECT_EQ(lAccepted.load(), 10);
}

}  // namespace
