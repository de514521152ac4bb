#pragma once
// Monotonic tick source, stopwatch and countdown timer. Time-outs use these
// instead of the wall clock, which the Kernel may change at any moment.
#include <cstdint>
#include <memory>

enum TLowResTimeCountUnit { cuSecs = 0, cuMillisecs = 1 };

// Milliseconds since an arbitrary start (or whole seconds), never going back:
// the platform's monotonic clock, which tests replace there. Thread-safe.
int64_t TickNow(TLowResTimeCountUnit lUnit = cuMillisecs);

// 64-bit extension of a 32-bit millisecond count that wraps after ~49.7 days.
// Used where only the 32-bit count exists. Not locked: callers serialise.
class TTickWrapExtender {
 public:
  int64_t Extend(uint32_t lTick32);
  int64_t WrapOffset() const { return fWrapOffset; }
  int64_t LastResult() const { return fLastResult; }

 private:
  int64_t fWrapOffset = 0;
  int64_t fLastResult = 0;
};

int64_t ToUnit(int64_t lMs, TLowResTimeCountUnit lUnit);
int64_t FromUnit(int64_t lValue, TLowResTimeCountUnit lUnit);

// A stopwatch or countdown has no lock of its own: one thread or the owner's
// lock uses it.
class IStopwatch {
 public:
  virtual ~IStopwatch() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Reset() = 0;
  virtual void Restart() = 0;
  virtual void Set(int64_t lValue, TLowResTimeCountUnit lUnit = cuMillisecs) = 0;
  virtual int64_t Elapsed(TLowResTimeCountUnit lUnit = cuMillisecs) = 0;
  virtual bool IsRunning() = 0;
  virtual int64_t InitialValue(TLowResTimeCountUnit lUnit = cuMillisecs) = 0;
};

class ICountdownTimer {
 public:
  virtual ~ICountdownTimer() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Reset() = 0;
  virtual void Restart() = 0;
  virtual void Set(int64_t lValue, TLowResTimeCountUnit lUnit = cuMillisecs) = 0;
  virtual int64_t Remaining(TLowResTimeCountUnit lUnit = cuMillisecs) = 0;
  virtual bool IsRunning() = 0;
  virtual int64_t InitialValue(TLowResTimeCountUnit lUnit = cuMillisecs) = 0;
};

class TStopwatch : public IStopwatch {
 public:
  explicit TStopwatch(bool lStart = false, int64_t lInitialValue = 0,
                      TLowResTimeCountUnit lUnit = cuMillisecs);
  void Start() override;
  void Stop() override;
  void Reset() override;
  void Restart() override;
  void Set(int64_t lValue, TLowResTimeCountUnit lUnit = cuMillisecs) override;
  int64_t Elapsed(TLowResTimeCountUnit lUnit = cuMillisecs) override;
  bool IsRunning() override;
  int64_t InitialValue(TLowResTimeCountUnit lUnit = cuMillisecs) override;

 private:
  bool fIsRunning = false;
  int64_t fTimeDivergence = 0;
  int64_t fInitialValue = 0;
  int64_t fElapsed = 0;
};

class TCountdownTimer : public ICountdownTimer {
 public:
  explicit TCountdownTimer(int64_t lInitialValue = 0, TLowResTimeCountUnit lUnit = cuMillisecs,
                           bool lStart = false);
  void Start() override;
  void Stop() override;
  void Reset() override;
  void Restart() override;
  void Set(int64_t lValue, TLowResTimeCountUnit lUnit = cuMillisecs) override;
  int64_t Remaining(TLowResTimeCountUnit lUnit = cuMillisecs) override;
  bool IsRunning() override;
  int64_t InitialValue(TLowResTimeCountUnit lUnit = cuMillisecs) override;

 private:
  TStopwatch fStopwatch;
  int64_t fInitialValue = 0;
};

std::shared_ptr<IStopwatch> NewStopwatch(bool lStart = false, int64_t lInitialValue = 0,
                                         TLowResTimeCountUnit lUnit = cuMillisecs);
std::shared_ptr<ICountdownTimer> NewCountdownTimer(int64_t lInitialValue,
                                                   TLowResTimeCountUnit lUnit = cuMillisecs,
                                                   bool lStart = false);
