/*
 * Installs itself as the platform clock on construction and answers time queries from atomics that
 * the test moves. The destructor passes a null clock, so a fake must outlive the code that reads
 * it.
 */
#include "support/FakeClock.hpp"

TFakeClock::TFakeClock(int64_t lMonotonicMs, int64_t lUtcMs) : fMonotonicMs(lMonotonicMs), fUtcMs(lUtcMs) {
  platform::SetClock(this);
}

TFakeClock::~TFakeClock() { platform::SetClock(nullptr); }

void TFakeClock::Advance(int64_t lMs) {
  fMonotonicMs += lMs;
  fUtcMs += lMs;
}

void TFakeClock::AdvanceMonotonic(int64_t lMs) { fMonotonicMs += lMs; }
void TFakeClock::SetMonotonicMs(int64_t lMs) { fMonotonicMs = lMs; }
void TFakeClock::SetUtcMs(int64_t lMs) { fUtcMs = lMs; }

void TFakeClock::SetFixedOffsetMinutes(std::optional<int> lMinutes) {
  // The minutes are stored before the flag, so a thread that sees a fixed offset just switched on
  // also reads its minutes.
  fOffsetMinutes = lMinutes.value_or(0);
  fFixedOffset = lMinutes.has_value();
}

void TFakeClock::RefuseClockSetting(bool lRefuse) { fRefuse = lRefuse; }

std::vector<int64_t> TFakeClock::ClockSettings() const {
  std::lock_guard<std::mutex> lGuard(fLock);
  return fSettings;
}

int64_t TFakeClock::MonotonicMs() { return fMonotonicMs; }
int64_t TFakeClock::UtcNowMs() { return fUtcMs; }

int64_t TFakeClock::UtcOffsetSeconds(int64_t lUtcSeconds) {
  // An offset of 120 minutes gives 7200 seconds, whatever instant is asked about.
  if (fFixedOffset) return int64_t{fOffsetMinutes} * 60;
  return platform::SystemClock().UtcOffsetSeconds(lUtcSeconds);
}

bool TFakeClock::SetSystemClock(int64_t lUtcMs) {
  {
    std::lock_guard<std::mutex> lGuard(fLock);
    fSettings.push_back(lUtcMs);
  }
  if (fRefuse) return false;
  // Only UTC time jumps; the monotonic count stays.
  fUtcMs = lUtcMs;
  return true;
}
