#pragma once
// Clocks. Wall-clock values are milliseconds since 1970-01-01 00:00:00; a
// "local" value is the local date-time counted as if it were UTC.
#include <cstdint>

namespace platform {

// The one seam through which every reading and setting of time goes: the
// monotonic count, UTC now, the zone rules and setting the system clock. The
// system's own clock serves unless another is installed; tests install a fake
// so that nothing waits for real time and no test changes the machine's clock.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual int64_t MonotonicMs() = 0;  // since an arbitrary start, never goes back
  virtual int64_t UtcNowMs() = 0;
  // Offset of local time from UTC in seconds, under the zone rules in force
  // at that UTC instant.
  virtual int64_t UtcOffsetSeconds(int64_t lUtcSeconds) = 0;
  // Sets the system clock (UTC ms); false when refused.
  virtual bool SetSystemClock(int64_t lUtcMs) = 0;
};

// The operating system's clock.
IClock& SystemClock();
// Installs lClock for the whole process; nullptr brings the system clock
// back. Returns once calls into the clock being replaced have returned.
void SetClock(IClock* lClock);

// Through the installed clock:
int64_t MonotonicMs();   // since an arbitrary start, never goes back
uint32_t TickCount32();  // 32-bit millisecond tick count (wraps)
int64_t UtcNowMs();
int64_t LocalNowMs();

// Conversion under the zone rules in force at that date. A local time that
// falls into a spring-forward gap is taken with the offset before the change;
// an ambiguous one (autumn) takes the first (daylight) occurrence.
int64_t LocalToUtcMs(int64_t lLocalMs);
int64_t UtcToLocalMs(int64_t lUtcMs);

// Bias in minutes in force now (UTC = local + bias), as Windows reports it.
int CurrentBiasMinutes();

// Broken-down date-time of a ms count (no zone applied).
struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
  int dayOfWeek;  // 0 = Sunday
};
DateTimeParts SplitMs(int64_t lMs);
int64_t JoinMs(const DateTimeParts& lParts);  // dayOfWeek ignored

// Sets the system clock (UTC ms); returns success.
bool SetSystemClock(int64_t lUtcMs);

}  // namespace platform
