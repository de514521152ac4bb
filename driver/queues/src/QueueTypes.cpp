/*
 * Reads the queues' two clocks, UTC and ticks, in seconds.
 */
#include "queues/QueueTypes.hpp"

#include "common/Timers_Code.hpp"
#include "platform/clock.hpp"

int64_t QueueUtcNowSeconds() { return platform::UtcNowMs() / 1000; }

int64_t QueueTickSeconds() { return TickNow(cuSecs); }
