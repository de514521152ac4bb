#include "queues/QueueTypes.hpp"

#include <mutex>

#include "common/Timers_Code.hpp"
#include "platform/clock.hpp"

namespace {

std::mutex gUtcClockLock;
std::function<int64_t()> gUtcClock;

}  // namespace

int64_t QueueUtcNowSeconds() {
  {
    std::lock_guard<std::mutex> guard(gUtcClockLock);
    if (gUtcClock) return gUtcClock();
  }
  return platform::UtcNowMs() / 1000;
}

void SetQueueUtcClock(std::function<int64_t()> lFn) {
  std::lock_guard<std::mutex> guard(gUtcClockLock);
  gUtcClock = std::move(lFn);
}

int64_t QueueTickSeconds() { return TickNow(cuSecs); }
