/*
 * Detects repeated signals by remembering, for each combination of hardware number, code and first
 * extension, when one was last let through. CheckIfRepeated answers true for a repeat; otherwise
 * it adds or restamps the entry and answers false.
 */
#include "devices/SignalMultimediaLimiter_Code.hpp"

#include "common/CommonUtils.hpp"

namespace {

int64_t UtcSeconds(const TWallClock& lClock) { return FloorDiv(lClock.UtcMs(), 1000); }

}  // namespace

TSignalInfo::TSignalInfo(const TSignal& lSignal, const TWallClock& lClock)
    : fHardwareNumber(lSignal.HardwareNumber.str()),
      fCode(lSignal.Code.str()),
      fExtension1(lSignal.Extension1.str()) {
  SetTimeSourceAsPresentTime(lClock);
}

bool TSignalInfo::SameKey(const TSignal& lSignal) const {
  return lSignal.HardwareNumber == fHardwareNumber && lSignal.Code == fCode && lSignal.Extension1 == fExtension1;
}

void TSignalInfo::SetTimeSourceAsPresentTime(const TWallClock& lClock) { fTimeSource = UtcSeconds(lClock); }

TSignalMultimediaLimiter::TSignalMultimediaLimiter(bool lEnabled, int32_t lSkipingMultimediaMs, TWallClock lClock)
    : fEnabled(lEnabled), fSkipingMultimediaMs(lSkipingMultimediaMs), fClock(std::move(lClock)) {}

bool TSignalMultimediaLimiter::CheckIfRepeated(const TSignal& lSignal) {
  if (!fEnabled) return false;
  std::lock_guard<std::mutex> lGuard(fLock);
  for (const auto& lInfo : fSignals) {
    if (!lInfo->SameKey(lSignal)) continue;
    // A repeat leaves the stored time alone, so a steady stream of repeats cannot extend the
    // window: it runs from the last signal that passed.
    if (UtcSeconds(fClock) - lInfo->TimeSource() <= fSkipingMultimediaMs) return true;
    lInfo->SetTimeSourceAsPresentTime(fClock);
    return false;
  }
  fSignals.push_back(std::make_unique<TSignalInfo>(lSignal, fClock));
  return false;
}
