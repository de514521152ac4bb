/*
 * These tests pin down how local time, UTC and calendar parts convert into one another, and how a
 * fake clock takes over the platform's time calls. Instants are milliseconds counted from 1970,
 * mostly built by a helper on top of JoinMs, so the expected values elsewhere rest on the literal
 * counts checked in SplitAndJoin. The fixture insists on one time zone, because the expected
 * offsets hold only under its daylight saving rules. The installed clock is tested inside a block,
 * since its destruction is what brings the system clock back.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/FakeClock.hpp"

using platform::DateTimeParts;
using platform::JoinMs;
using platform::SplitMs;

namespace {

// The day of week is passed as 0 whatever the date, so the tests rely on JoinMs working from the
// other fields.
int64_t At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return JoinMs(DateTimeParts{y, mo, d, h, mi, s, ms, 0});
}

class WarsawClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null check comes first because a std::string must not be built from a null pointer. A
    // failed ASSERT in SetUp keeps the test body from running, so a wrong zone gives this one
    // message instead of many wrong offsets.
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz != nullptr && std::string(tz) == "Europe/Warsaw")
        << "run the tests through ctest (TZ=Europe/Warsaw)";
  }
};

}  // namespace

TEST_F(WarsawClock, LocalToUtcAcrossDaylightSavingChanges) {
  struct Case {
    const char* what;
    int64_t local;
    int64_t utc;
  };
  // On 29 March 2026 local 02:30 does not exist; with the winter offset of one hour it becomes
  // 01:30 UTC. On 25 October 02:30 happens twice, at 00:30 and 01:30 UTC, and the earlier one is
  // expected.
  const Case cases[] = {
      {"summer noon", At(2026, 6, 1, 12, 0), At(2026, 6, 1, 10, 0)},
      {"winter noon", At(2026, 1, 15, 12, 0), At(2026, 1, 15, 11, 0)},
      {"last winter instant before spring change", At(2026, 3, 29, 1, 59, 59, 999),
       At(2026, 3, 29, 0, 59, 59, 999)},
      {"spring gap takes the offset before the change", At(2026, 3, 29, 2, 30), At(2026, 3, 29, 1, 30)},
      {"first summer instant", At(2026, 3, 29, 3, 0), At(2026, 3, 29, 1, 0)},
      {"last instant before the autumn overlap", At(2026, 10, 25, 1, 59), At(2026, 10, 24, 23, 59)},
      {"autumn overlap takes the daylight occurrence", At(2026, 10, 25, 2, 30), At(2026, 10, 25, 0, 30)},
      {"after the autumn overlap", At(2026, 10, 25, 3, 0), At(2026, 10, 25, 2, 0)},
      {"before 1970, no daylight saving then", At(1969, 7, 1, 12, 0), At(1969, 7, 1, 11, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::LocalToUtcMs(c.local), c.utc) << c.what;
  }
}

TEST_F(WarsawClock, UtcToLocalAcrossDaylightSavingChanges) {
  struct Case {
    int64_t utc;
    int64_t local;
  };
  // 00:30 and 01:30 UTC on 25 October both give local 02:30, so a round trip through local time
  // can lose an hour. The last case is a negative count, -3,599,999, that becomes 1 after adding
  // the hour.
  const Case cases[] = {
      {At(2026, 3, 29, 0, 59, 59, 999), At(2026, 3, 29, 1, 59, 59, 999)},
      {At(2026, 3, 29, 1, 0), At(2026, 3, 29, 3, 0)},
      {At(2026, 10, 25, 0, 30), At(2026, 10, 25, 2, 30)},
      {At(2026, 10, 25, 1, 30), At(2026, 10, 25, 2, 30)},
      {At(1969, 12, 31, 23, 0, 0, 1), At(1970, 1, 1, 0, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::UtcToLocalMs(c.utc), c.local) << c.utc;
  }
}

TEST_F(WarsawClock, BiasHasWindowsSign) {
  // Bias is UTC minus local time, so a zone east of Greenwich has a negative one: -60 in winter,
  // -120 in summer.
  const int bias = platform::CurrentBiasMinutes();
  EXPECT_TRUE(bias == -60 || bias == -120) << bias;
  // The clock is read twice here, so the difference may be off by the time between the readings;
  // the one-second tolerance below absorbs that.
  const int64_t diff = platform::UtcNowMs() - platform::UtcToLocalMs(platform::UtcNowMs());
  EXPECT_NEAR(static_cast<double>(diff), bias * 60000.0, 1000.0);
}

TEST(Clock, SplitAndJoin) {
  struct Case {
    int64_t ms;
    DateTimeParts parts;
  };
  // Days of the week count from Sunday as 0. Negative counts must round down, so -1 is the last
  // millisecond of 1969, not of 1970. 1600 and 2000 have a 29 February while 1900 has none, which
  // covers the century rule for leap years.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {-1, {1969, 12, 31, 23, 59, 59, 999, 3}},
      {-31536000000, {1969, 1, 1, 0, 0, 0, 0, 3}},
      {1774746000000, {2026, 3, 29, 1, 0, 0, 0, 0}},
      {-11670955200000, {1600, 2, 29, 12, 0, 0, 0, 2}},
      {-2203891200000, {1900, 3, 1, 0, 0, 0, 0, 4}},
      {951782400123, {2000, 2, 29, 0, 0, 0, 123, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    const DateTimeParts p = SplitMs(c.ms);
    EXPECT_EQ(p.year, c.parts.year);
    EXPECT_EQ(p.month, c.parts.month);
    EXPECT_EQ(p.day, c.parts.day);
    EXPECT_EQ(p.hour, c.parts.hour);
    EXPECT_EQ(p.minute, c.parts.minute);
    EXPECT_EQ(p.second, c.parts.second);
    EXPECT_EQ(p.millisecond, c.parts.millisecond);
    EXPECT_EQ(p.dayOfWeek, c.parts.dayOfWeek);
    EXPECT_EQ(JoinMs(c.parts), c.ms);
  }
  // Month 13 and day 0 roll over like the calendar.
  EXPECT_EQ(JoinMs(DateTimeParts{2025, 13, 1, 0, 0, 0, 0, 0}), At(2026, 1, 1, 0, 0));
  EXPECT_EQ(JoinMs(DateTimeParts{2026, 3, 0, 0, 0, 0, 0, 0}), At(2026, 2, 28, 0, 0));
}

// Every reading and setting of time goes through the installed clock; the
// system's comes back when it goes.
TEST(Clock, InstalledClockServesEveryCallUntilItGoes) {
  {
    // The start is half an hour before the spring change at 01:00 UTC.
    TFakeClock lClock(5000, At(2026, 3, 29, 0, 30));
    EXPECT_EQ(platform::MonotonicMs(), 5000);
    EXPECT_EQ(platform::UtcNowMs(), At(2026, 3, 29, 0, 30));
    EXPECT_EQ(platform::LocalNowMs(), At(2026, 3, 29, 1, 30));  // the zone's rules: winter time
    EXPECT_EQ(platform::CurrentBiasMinutes(), -60);
    // One hour takes UTC from 00:30 to 01:30, while local time jumps two, from 01:30 to 03:30.
    lClock.Advance(3'600'000);  // past the spring change
    EXPECT_EQ(platform::LocalNowMs(), At(2026, 3, 29, 3, 30));
    EXPECT_EQ(platform::CurrentBiasMinutes(), -120);
    // TickCount32 keeps the low 32 bits, so 2^32 + 7 wraps to 7.
    lClock.SetMonotonicMs((int64_t{1} << 32) + 7);
    EXPECT_EQ(platform::TickCount32(), 7u);

    // The offset is what is added to UTC, so its sign is opposite to that of the bias: -300 here
    // gives a bias of 300.
    lClock.SetFixedOffsetMinutes(-300);
    EXPECT_EQ(platform::LocalToUtcMs(At(2026, 6, 1, 7, 0)), At(2026, 6, 1, 12, 0));
    EXPECT_EQ(platform::CurrentBiasMinutes(), 300);

    EXPECT_TRUE(platform::SetSystemClock(At(2030, 1, 1, 0, 0)));
    EXPECT_EQ(platform::UtcNowMs(), At(2030, 1, 1, 0, 0));
    lClock.RefuseClockSetting(true);
    EXPECT_FALSE(platform::SetSystemClock(5));
    EXPECT_EQ(platform::UtcNowMs(), At(2030, 1, 1, 0, 0));
    // A refused setting leaves the time alone but is still recorded, so both attempts are listed
    // in order.
    EXPECT_EQ(lClock.ClockSettings(), (std::vector<int64_t>{At(2030, 1, 1, 0, 0), 5}));
  }
  EXPECT_NEAR(static_cast<double>(platform::UtcNowMs()),
              static_cast<double>(platform::SystemClock().UtcNowMs()), 1000.0);
  EXPECT_NE(platform::MonotonicMs(), (int64_t{1} << 32) + 7);
}

TEST(Clock, MonotonicNeverGoesBack) {
  int64_t last = platform::MonotonicMs();
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = platform::MonotonicMs();
    // Equal readings are allowed, as many calls fall within one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
}
