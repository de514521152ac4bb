/*
 * Measures elapsed time and counts down on a monotonic clock, keeping milliseconds inside and
 * converting at the edges. TStopwatch stores the time elapsed and its distance from the clock;
 * TCountdownTimer subtracts a stopwatch's reading from its interval. Nothing runs in the
 * background, so a countdown notices its end only when it is asked.
 */
#include "common/Timers_Code.hpp"

#include "platform/clock.hpp"

int64_t ToUnit(int64_t lMs, TLowResTimeCountUnit lUnit) { return lUnit == cuSecs ? lMs / 1000 : lMs; }

int64_t FromUnit(int64_t lValue, TLowResTimeCountUnit lUnit) {
  return lUnit == cuSecs ? lValue * 1000 : lValue;
}

int64_t TickNow(TLowResTimeCountUnit lUnit) { return ToUnit(platform::MonotonicMs(), lUnit); }

int64_t TTickWrapExtender::Extend(uint32_t lTick32) {
  int64_t lValue = static_cast<int64_t>(lTick32) + fWrapOffset;
  // A smaller value means the tick has wrapped: after 4294967295 a tick of 3 gives 4294967299.
  if (lValue < fLastResult) {
    fWrapOffset += int64_t{1} << 32;
    lValue += int64_t{1} << 32;
  }
  fLastResult = lValue;
  return lValue;
}

// ---- TStopwatch ----

TStopwatch::TStopwatch(bool lStart, int64_t lInitialValue, TLowResTimeCountUnit lUnit) {
  Set(lInitialValue, lUnit);
  if (lStart) Start();
}

void TStopwatch::Set(int64_t lValue, TLowResTimeCountUnit lUnit) {
  fIsRunning = false;
  fInitialValue = fElapsed = FromUnit(lValue, lUnit);
  fTimeDivergence = fElapsed - TickNow(cuMillisecs);
}

void TStopwatch::Start() {
  if (fIsRunning) return;
  // With 200 ms elapsed and the clock at 5000 this is -4800, so at 5300 Elapsed gives 500. Time
  // spent stopped is not counted.
  fTimeDivergence = fElapsed - TickNow(cuMillisecs);
  fIsRunning = true;
}

void TStopwatch::Stop() {
  // Must come before the flag is cleared, or the time since the last reading would be lost.
  Elapsed(cuMillisecs);
  fIsRunning = false;
}

void TStopwatch::Reset() { Set(fInitialValue, cuMillisecs); }

void TStopwatch::Restart() {
  Reset();
  Start();
}

int64_t TStopwatch::Elapsed(TLowResTimeCountUnit lUnit) {
  if (fIsRunning) fElapsed = TickNow(cuMillisecs) + fTimeDivergence;
  return ToUnit(fElapsed, lUnit);
}

bool TStopwatch::IsRunning() { return fIsRunning; }

int64_t TStopwatch::InitialValue(TLowResTimeCountUnit lUnit) { return ToUnit(fInitialValue, lUnit); }

// ---- TCountdownTimer ----

TCountdownTimer::TCountdownTimer(int64_t lInitialValue, TLowResTimeCountUnit lUnit, bool lStart) {
  Set(lInitialValue, lUnit);
  if (lStart) Start();
}

void TCountdownTimer::Set(int64_t lValue, TLowResTimeCountUnit lUnit) {
  fInitialValue = FromUnit(lValue, lUnit);
  fStopwatch.Set(0, cuMillisecs);
}

int64_t TCountdownTimer::Remaining(TLowResTimeCountUnit lUnit) {
  int64_t lRemaining = fInitialValue - fStopwatch.Elapsed(cuMillisecs);
  if (lRemaining <= 0) {
    lRemaining = 0;
    // Stopping here is what makes IsRunning false once the interval is over.
    if (fStopwatch.IsRunning()) fStopwatch.Stop();
  }
  return ToUnit(lRemaining, lUnit);
}

void TCountdownTimer::Start() {
  if (fStopwatch.IsRunning()) return;
  // An expired countdown stays stopped until it is set, reset or restarted.
  if (Remaining(cuMillisecs) > 0) fStopwatch.Start();
}

void TCountdownTimer::Stop() { fStopwatch.Stop(); }
void TCountdownTimer::Reset() { fStopwatch.Reset(); }
void TCountdownTimer::Restart() { fStopwatch.Restart(); }

bool TCountdownTimer::IsRunning() {
  if (fStopwatch.IsRunning()) Remaining(cuMillisecs);
  return fStopwatch.IsRunning();
}

int64_t TCountdownTimer::InitialValue(TLowResTimeCountUnit lUnit) { return ToUnit(fInitialValue, lUnit); }

std::shared_ptr<IStopwatch> NewStopwatch(bool lStart, int64_t lInitialValue, TLowResTimeCountUnit lUnit) {
  return std::make_shared<TStopwatch>(lStart, lInitialValue, lUnit);
}

std::shared_ptr<ICountdownTimer> NewCountdownTimer(int64_t lInitialValue, TLowResTimeCountUnit lUnit,
                                                   bool lStart) {
  return std::make_shared<TCountdownTimer>(lInitialValue, lUnit, lStart);
}
