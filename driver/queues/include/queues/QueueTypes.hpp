#pragma once
// Small helpers shared by the outbound queues.
#include <cstdint>
#include <functional>
#include <string>

#include "host/Guid_Code.hpp"

// Wall clock of the queues (UTC seconds since 1970-01-01 00:00:00). Tests
// replace it; an empty function restores the system clock. Thread-safe.
int64_t QueueUtcNowSeconds();
void SetQueueUtcClock(std::function<int64_t()> lFn);

// Monotonic seconds (TickNow in seconds) used for every queue time-out; tests
// inject it through SetTickSource.
int64_t QueueTickSeconds();
