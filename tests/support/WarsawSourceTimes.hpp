#pragma once
// Source times of signals being built around Warsaw's changes of
// daylight-saving time in 2024, and the UTC instant each stands for (CTest
// runs with TZ=Europe/Warsaw). 02:30 local on 2024-10-27 is both 00:30 and
// 01:30 UTC; only an instant can say which. 2024-03-31 has no 02:30 local: it
// is taken with the offset before the change. Also instants the driver's
// clock may show around the same changes, with the local time of each.
#include <cstdint>
#include <vector>

struct TSourceTimeCase {
  const char* Name;
  int64_t TimeSource;  // as the signal holds it
  bool Utc;            // ... as UTC seconds (else a local count)
  int64_t Instant;     // UTC seconds it stands for
};

inline const std::vector<TSourceTimeCase>& WarsawSourceTimes() {
  static const std::vector<TSourceTimeCase> kCases = {
      {"autumn, the second 02:30 as an instant", 1'729'992'600, true, 1'729'992'600},
      {"autumn, the first 02:30 as an instant", 1'729'989'000, true, 1'729'989'000},
      {"autumn, 02:30 local is the first", 1'729'996'200, false, 1'729'989'000},
      {"spring, 03:30 summer time as an instant", 1'711'848'600, true, 1'711'848'600},
      {"spring, 02:30 local (not on the clock that day)", 1'711'852'200, false, 1'711'848'600},
  };
  return kCases;
}

struct TClockInstantCase {
  const char* Name;
  int64_t UtcSeconds;
  int64_t LocalSeconds;  // the local date-time counted as UTC
};

// The second pass of the autumn's repeated hour (01:00-02:00 UTC) is where a
// local count taken back to UTC comes out an hour early.
inline const std::vector<TClockInstantCase>& WarsawClockInstants() {
  static const std::vector<TClockInstantCase> kCases = {
      {"autumn, 02:30 on the first pass (summer time)", 1'729'989'000, 1'729'996'200},
      {"autumn, 02:30 on the second pass (winter time)", 1'729'992'600, 1'729'996'200},
      {"autumn, the second pass's first second", 1'729'990'800, 1'729'994'400},
      {"autumn, the second pass's last second", 1'729'994'399, 1'729'997'999},
      {"spring, the last second of winter time", 1'711'846'799, 1'711'850'399},
      {"spring, the first second of summer time", 1'711'846'800, 1'711'854'000},
  };
  return kCases;
}
