#pragma once
// Source times of signals being built around Warsaw's changes of
// daylight-saving time in 2024, and the UTC instant each stands for (CTest
// runs with TZ=Europe/Warsaw). 02:30 local on 2024-10-27 is both 00:30 and
// 01:30 UTC; only an instant can say which. 2024-03-31 has no 02:30 local: it
// is taken with the offset before the change.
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
