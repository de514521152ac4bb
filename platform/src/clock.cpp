#include "platform/clock.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "platform/mutex.hpp"

namespace platform {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

platform::SharedMutex gClockLock;
IClock* gClock GUARDED_BY(gClockLock) = nullptr;  // null: the system clock
std::atomic<bool> gClockReplaced{false};

// Runs lCall on the installed clock. The system clock needs no lock; a
// replaced one is held until the call returns, so that SetClock can wait.
template <typename F>
auto OnClock(F lCall) {
  if (!gClockReplaced.load(std::memory_order_acquire)) return lCall(SystemClock());
  platform::ReaderLock lGuard(gClockLock);
  return lCall(gClock ? *gClock : SystemClock());
}

// Offset of local time from UTC, in seconds, at a UTC instant.
int64_t OffsetAtUtc(int64_t lUtcSeconds) {
  return OnClock([&](IClock& c) { return c.UtcOffsetSeconds(lUtcSeconds); });
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& pYear, int& pMonth, int& pDay) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  pYear = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  pMonth = static_cast<int>(m);
  pDay = static_cast<int>(d);
}

}  // namespace

void SetClock(IClock* lClock) {
  platform::WriterLock lGuard(gClockLock);
  gClock = lClock;
  gClockReplaced.store(lClock != nullptr, std::memory_order_release);
}

int64_t MonotonicMs() {
  return OnClock([](IClock& c) { return c.MonotonicMs(); });
}

uint32_t TickCount32() { return static_cast<uint32_t>(MonotonicMs()); }

int64_t UtcNowMs() {
  return OnClock([](IClock& c) { return c.UtcNowMs(); });
}

int64_t LocalNowMs() { return UtcToLocalMs(UtcNowMs()); }

bool SetSystemClock(int64_t lUtcMs) {
  return OnClock([&](IClock& c) { return c.SetSystemClock(lUtcMs); });
}

int64_t UtcToLocalMs(int64_t lUtcMs) { return lUtcMs + OffsetAtUtc(FloorDiv(lUtcMs, 1000)) * 1000; }

// A local time L is valid for offset o when the zone's offset at L - o is o.
// Offsets around L (a day before, at, a day after) are the candidates; two
// valid ones mean the autumn overlap (the earlier instant, daylight time, wins),
// none means the spring gap (the offset in force before the change is used).
int64_t LocalToUtcMs(int64_t lLocalMs) {
  const int64_t localSec = FloorDiv(lLocalMs, 1000);
  const int64_t msPart = lLocalMs - localSec * 1000;
  const int64_t before = OffsetAtUtc(localSec - 86400);
  const int64_t candidates[3] = {before, OffsetAtUtc(localSec), OffsetAtUtc(localSec + 86400)};
  bool found = false;
  int64_t best = 0;
  for (int64_t o : candidates) {
    const int64_t utc = localSec - o;
    if (OffsetAtUtc(utc) == o && (!found || utc < best)) {
      best = utc;
      found = true;
    }
  }
  if (!found) best = localSec - before;
  return best * 1000 + msPart;
}

int CurrentBiasMinutes() { return static_cast<int>(-OffsetAtUtc(FloorDiv(UtcNowMs(), 1000)) / 60); }

DateTimeParts SplitMs(int64_t lMs) {
  DateTimeParts parts{};
  const int64_t days = FloorDiv(lMs, kMsPerDay);
  int64_t rest = lMs - days * kMsPerDay;
  CivilFromDays(days, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int>(rest / 3'600'000);
  rest %= 3'600'000;
  parts.minute = static_cast<int>(rest / 60'000);
  rest %= 60'000;
  parts.second = static_cast<int>(rest / 1000);
  parts.millisecond = static_cast<int>(rest % 1000);
  // 1970-01-01 was a Thursday.
  parts.dayOfWeek = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);
  return parts;
}

int64_t JoinMs(const DateTimeParts& lParts) {
  // Months outside 1..12 roll over into the year.
  const int64_t monthIndex = static_cast<int64_t>(lParts.month) - 1;
  const int64_t year = lParts.year + FloorDiv(monthIndex, 12);
  const int64_t month = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1;
  const int64_t days = DaysFromCivil(year, month, 1) + lParts.day - 1;
  return days * kMsPerDay + static_cast<int64_t>(lParts.hour) * 3'600'000 +
         static_cast<int64_t>(lParts.minute) * 60'000 + static_cast<int64_t>(lParts.second) * 1000 +
         lParts.millisecond;
}

}  // namespace platform
