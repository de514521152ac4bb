#pragma once
// Clocks. Wall-clock values are milliseconds since 1970-01-01 00:00:00; a
// "local" value is the local date-time counted as if it were UTC.
#include <cstdint>
#include <functional>

namespace platform {

int64_t MonotonicMs();           // since an arbitrary start, never goes back
uint32_t TickCount32();          // 32-bit millisecond tick count (wraps)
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

// Setting the system clock (UTC ms). Goes through a replaceable function so
// that tests never touch the machine's clock. Returns success.
using SetSystemClockFn = std::function<bool(int64_t lUtcMs)>;
void SetSystemClockFunction(SetSystemClockFn lFn);  // empty restores the real one
bool SetSystemClock(int64_t lUtcMs);

}  // namespace platform
