/*
 * Checks the tick count, the countdown and stopwatch timers, the extender of the 32-bit count and
 * the logger's own clock. A TFakeClock takes the place of the real tick source while it lives, so
 * Advance moves the timers by exact amounts and no test has to wait. Readings in seconds are cut,
 * not rounded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/Logging.hpp"
#include "common/Timers_Code.hpp"
#include "support/FakeClock.hpp"

namespace {

class Timers : public ::testing::Test {
 protected:
  void Advance(int64_t lMs) { fClock.Advance(lMs); }
  TFakeClock fClock;
};

TEST_F(Timers, TickNowInBothUnits) {
  fClock.SetMonotonicMs(1999);
  EXPECT_EQ(TickNow(), 1999);
  EXPECT_EQ(TickNow(cuSecs), 1);
}

TEST_F(Timers, CountdownNeverStartedThenRestartedAndExpired) {
  auto lTimer = NewCountdownTimer(60, cuSecs);
  EXPECT_FALSE(lTimer->IsRunning());
  // Before the first start the full length is left, however much time passes.
  EXPECT_EQ(lTimer->Remaining(cuSecs), 60);
  Advance(10'000);
  EXPECT_EQ(lTimer->Remaining(cuSecs), 60);

  lTimer->Restart();
  EXPECT_TRUE(lTimer->IsRunning());
  // After 59'999 of 60'000 ms, 1 ms is left and the countdown still runs. It ends when the
  // remainder reaches 0, and the remainder does not go below that.
  Advance(59'999);
  EXPECT_TRUE(lTimer->IsRunning());
  EXPECT_EQ(lTimer->Remaining(), 1);
  Advance(1);
  EXPECT_FALSE(lTimer->IsRunning());
  EXPECT_EQ(lTimer->Remaining(cuSecs), 0);
  Advance(5'000);
  EXPECT_EQ(lTimer->Remaining(), 0);
  // An expired countdown does not start again until it is reset.
  lTimer->Start();
  EXPECT_FALSE(lTimer->IsRunning());
  lTimer->Reset();
  EXPECT_FALSE(lTimer->IsRunning());
  EXPECT_EQ(lTimer->Remaining(cuSecs), 60);
}

TEST_F(Timers, RemainingInSecondsTruncates) {
  auto lTimer = NewCountdownTimer(2000, cuMillisecs, true);
  Advance(1);
  EXPECT_EQ(lTimer->Remaining(cuMillisecs), 1999);
  EXPECT_EQ(lTimer->Remaining(cuSecs), 1);
  EXPECT_EQ(lTimer->InitialValue(cuSecs), 2);
}

TEST_F(Timers, CountdownStopKeepsRemainingAndStartResumes) {
  // Time spent stopped does not count: 10 s less 4 s leaves 6 despite the 100 s pause, and one
  // more second after the start leaves 5.
  TCountdownTimer lTimer(10, cuSecs, true);
  Advance(4'000);
  lTimer.Stop();
  Advance(100'000);
  EXPECT_FALSE(lTimer.IsRunning());
  EXPECT_EQ(lTimer.Remaining(), 6'000);
  lTimer.Start();
  Advance(1'000);
  EXPECT_EQ(lTimer.Remaining(), 5'000);
  lTimer.Set(3, cuSecs);  // new length, stopped, full time left
  EXPECT_FALSE(lTimer.IsRunning());
  EXPECT_EQ(lTimer.Remaining(), 3'000);
}

TEST_F(Timers, StopwatchFollowsTheTickSource) {
  auto lWatch = NewStopwatch(true, 5, cuSecs);
  EXPECT_TRUE(lWatch->IsRunning());
  // The initial value is part of the elapsed time: 5 s plus 1.5 s reads as 6'500 ms, or 6 in whole
  // seconds.
  EXPECT_EQ(lWatch->Elapsed(), 5'000);
  Advance(1'500);
  EXPECT_EQ(lWatch->Elapsed(), 6'500);
  lWatch->Stop();
  Advance(1'000);
  EXPECT_EQ(lWatch->Elapsed(cuSecs), 6);
  lWatch->Start();
  lWatch->Start();  // starting twice does not re-base
  Advance(500);
  EXPECT_EQ(lWatch->Elapsed(), 7'000);
  EXPECT_EQ(lWatch->InitialValue(), 5'000);
  lWatch->Reset();
  EXPECT_FALSE(lWatch->IsRunning());
  EXPECT_EQ(lWatch->Elapsed(), 5'000);
  lWatch->Restart();
  Advance(250);
  EXPECT_EQ(lWatch->Elapsed(), 5'250);
  lWatch->Set(100);  // stops and sets a new initial value
  Advance(250);
  EXPECT_FALSE(lWatch->IsRunning());
  EXPECT_EQ(lWatch->Elapsed(), 100);
  EXPECT_EQ(lWatch->InitialValue(), 100);
}

TEST(TickSource, RealSourceIsRestoredAndNeverGoesBack) {
  {
    TFakeClock lClock(5);
    EXPECT_EQ(TickNow(), 5);
  }
  int64_t lFirst = TickNow();
  int64_t lSecond = TickNow();
  EXPECT_GE(lSecond, lFirst);
  // 5 was the fake clock's value; a different one shows that its destructor gave the real source
  // back.
  EXPECT_NE(lFirst, 5);
}

TEST(TickWrap, KeepsRisingAcrossTheWrapOfTheCount) {
  // A count lower than the one before means a wrap and adds 0x100000000: 0x10 after 0xFFFFFFFF
  // becomes 0x100000010. Extend sees nothing but the counts passed to it, so it has to be called
  // at least once in each wrap period.
  TTickWrapExtender lExtender;
  const std::vector<std::pair<uint32_t, int64_t>> lSteps = {
      {0xFFFFFF00u, 0xFFFFFF00ll},  {0xFFFFFFFFu, 0xFFFFFFFFll},  {0x00000010u, 0x100000010ll},
      {0x00001000u, 0x100001000ll}, {0xFFFFFFF0u, 0x1FFFFFFF0ll}, {0x00000005u, 0x200000005ll},
  };
  for (const auto& [lTick, lExpected] : lSteps) EXPECT_EQ(lExtender.Extend(lTick), lExpected);
}

TEST(LoggerClock, SetTimerThenGetTimer) {
  TFakeClock lTick(123456);
  TLogging::TTime lClock;
  ASSERT_TRUE(lClock.SetTimer(3600, true));
  EXPECT_EQ(lClock.GetTimer(true), 3600);
  lTick.Advance(2500);
  // The 3600 s that were set plus 2500 ms of ticks; the starting count 123456 does not show.
  EXPECT_EQ(lClock.GetTimer(false), 3'602'500);
}

TEST(LoggerClock, ContinuesAcrossTheWrapAfterBeingSet) {
  TFakeClock lTick(0xFFFFFFF0u);
  TLogging::TTime lClock;
  ASSERT_TRUE(lClock.SetTimer(1'000'000, false));
  lTick.Advance(32);  // the 32-bit count wraps to 0x10
  EXPECT_EQ(lClock.GetTimer(false), 1'000'032);
  lTick.Advance(16);
  EXPECT_EQ(lClock.GetTimer(false), 1'000'048);
  ASSERT_TRUE(lClock.SetTimer(5, true));  // backwards as well
  lTick.Advance(16);
  EXPECT_EQ(lClock.GetTimer(false), 5'016);
}

}  // namespace
