#pragma once
// Small helpers shared by the outbound queues.
#include <cstdint>
#include <string>

#include "host/Guid_Code.hpp"

// Wall clock of the queues (UTC seconds since 1970-01-01 00:00:00), from the
// platform's clock. Thread-safe.
int64_t QueueUtcNowSeconds();

// Monotonic seconds (TickNow in seconds) used for every queue time-out.
int64_t QueueTickSeconds();
