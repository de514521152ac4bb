#pragma once
// The wall clock of the device intake. Tests give fixed or stepping
// functions; empty members read the system clock.
#include <cstdint>
#include <functional>

#include "platform/clock.hpp"

struct TWallClock {
  std::function<int64_t()> UtcNowMs;    // ms since 1970, UTC
  std::function<int64_t()> LocalNowMs;  // local date-time counted as UTC, ms

  int64_t UtcMs() const { return UtcNowMs ? UtcNowMs() : platform::UtcNowMs(); }
  int64_t LocalMs() const { return LocalNowMs ? LocalNowMs() : platform::LocalNowMs(); }
};
