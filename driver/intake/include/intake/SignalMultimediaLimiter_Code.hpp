#pragma once
// Recognises repeated device events: same HardwareNumber, Code and
// Extension1 (exact, case-sensitive) as an event accepted at most the window
// before, by the wall clock (platform clock). One limiter serves every
// receive port.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/Signal_Code.hpp"
#include "platform/mutex.hpp"

// The last accepted event of one key.
class TSignalInfo {
 public:
  // Copies the key; the time is now (UTC seconds).
  explicit TSignalInfo(const TSignal& lSignal);

  bool SameKey(const TSignal& lSignal) const;
  void SetTimeSourceAsPresentTime();
  int64_t TimeSource() const { return fTimeSource; }
  // Which acceptance the time stands for; 0 once it was withdrawn.
  uint64_t Acceptance() const { return fAcceptance; }
  void SetAcceptance(uint64_t lAcceptance) { fAcceptance = lAcceptance; }

 private:
  int64_t fTimeSource = 0;  // when it was accepted, not the event's own time
  uint64_t fAcceptance = 0;
  std::string fHardwareNumber;
  std::string fCode;
  std::string fExtension1;
};

class TSignalMultimediaLimiter {
 public:
  // lSkipingMultimediaMs: the window in seconds (the name is historical).
  TSignalMultimediaLimiter(bool lEnabled, int32_t lSkipingMultimediaMs);

  // True when lSignal repeats an event accepted within the window; the
  // window runs from the last accepted event of the key, not from repeats.
  bool CheckIfRepeated(const TSignal& lSignal);
  // The same; an accepted event is named in pAcceptance for Withdraw.
  bool CheckIfRepeated(const TSignal& lSignal, uint64_t& pAcceptance);
  // An accepted event did not reach the signal buffer: its key counts as not
  // accepted, so that the device's retry is taken. Does nothing when a later
  // event of the key was accepted since.
  void Withdraw(const TSignal& lSignal, uint64_t lAcceptance);

 private:
  platform::Mutex fLock;
  std::vector<std::unique_ptr<TSignalInfo>> fSignals GUARDED_BY(fLock);  // never shrinks
  uint64_t fLastAcceptance GUARDED_BY(fLock) = 0;
  const bool fEnabled;
  const int32_t fSkipingMultimediaMs;
};
