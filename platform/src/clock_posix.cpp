// The system clock on POSIX.
#include <time.h>

#include <mutex>
#include <stdexcept>

#include "platform/clock.hpp"

namespace platform {

namespace {

int64_t Milliseconds(const timespec& lTime) {
  // tv_nsec counts forward from tv_sec even before 1970, so half a second before the epoch is {-1,
  // 500000000} and gives -1000 + 500 = -500.
  return static_cast<int64_t>(lTime.tv_sec) * 1000 + lTime.tv_nsec / 1'000'000;
}

class PosixClock final : public IClock {
 public:
  int64_t MonotonicMs() override {
    timespec lNow{};
    clock_gettime(CLOCK_MONOTONIC, &lNow);
    return Milliseconds(lNow);
  }

  int64_t UtcNowMs() override {
    timespec lNow{};
    clock_gettime(CLOCK_REALTIME, &lNow);
    return Milliseconds(lNow);
  }

  int64_t UtcOffsetSeconds(int64_t lUtcSeconds) override {
    static std::once_flag sZoneLoaded;
    // POSIX does not require localtime_r to load the zone settings itself, so tzset must have run
    // before the first conversion.
    std::call_once(sZoneLoaded, [] { tzset(); });
    time_t t = static_cast<time_t>(lUtcSeconds);
    struct tm lLocal {};
    if (localtime_r(&t, &lLocal) == nullptr) throw std::runtime_error("localtime_r failed");
    return lLocal.tm_gmtoff;
  }

  bool SetSystemClock(int64_t lUtcMs) override {
    // Division truncates toward zero, but tv_nsec may not be negative: -1500 splits into -1 and
    // -500, which becomes -2 s and 500 ms.
    int64_t lSeconds = lUtcMs / 1000;
    int64_t lMs = lUtcMs % 1000;
    if (lMs < 0) {
      lMs += 1000;
      --lSeconds;
    }
    timespec lTime{};
    lTime.tv_sec = static_cast<time_t>(lSeconds);
    lTime.tv_nsec = static_cast<long>(lMs * 1'000'000);
    return clock_settime(CLOCK_REALTIME, &lTime) == 0;
  }
};

}  // namespace

IClock& SystemClock() {
  static PosixClock sClock;
  return sClock;
}

}  // namespace platform
