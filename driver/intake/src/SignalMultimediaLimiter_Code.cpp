/*
 * Decides whether a signal repeats one accepted earlier with the same hardware number, code and
 * first extension. CheckIfRepeated reports a repeat or records an acceptance under a new number,
 * which Withdraw later needs to cancel it. Both work on one list under fLock.
 */
#include "intake/SignalMultimediaLimiter_Code.hpp"

#include "common/CommonUtils.hpp"
#include "platform/clock.hpp"

namespace {

int64_t UtcSeconds() { return FloorDiv(platform::UtcNowMs(), 1000); }

}  // namespace

TSignalInfo::TSignalInfo(const TSignal& lSignal)
    : fHardwareNumber(lSignal.HardwareNumber.str()),
      fCode(lSignal.Code.str()),
      fExtension1(lSignal.Extension1.str()) {
  SetTimeSourceAsPresentTime();
}

bool TSignalInfo::SameKey(const TSignal& lSignal) const {
  return lSignal.HardwareNumber == fHardwareNumber && lSignal.Code == fCode &&
         lSignal.Extension1 == fExtension1;
}

void TSignalInfo::SetTimeSourceAsPresentTime() { fTimeSource = UtcSeconds(); }

TSignalMultimediaLimiter::TSignalMultimediaLimiter(bool lEnabled, int32_t lSkipingMultimediaMs)
    : fEnabled(lEnabled), fSkipingMultimediaMs(lSkipingMultimediaMs) {}

bool TSignalMultimediaLimiter::CheckIfRepeated(const TSignal& lSignal) {
  uint64_t lAcceptance = 0;
  return CheckIfRepeated(lSignal, lAcceptance);
}

bool TSignalMultimediaLimiter::CheckIfRepeated(const TSignal& lSignal, uint64_t& pAcceptance) {
  pAcceptance = 0;
  if (!fEnabled) return false;
  platform::MutexLock lGuard(fLock);
  for (const auto& lInfo : fSignals) {
    if (!lInfo->SameKey(lSignal)) continue;
    // Acceptance 0 marks a withdrawn entry, so the next such signal is accepted whatever the
    // stored time. A repeat leaves that time unchanged and so does not prolong the window.
    if (lInfo->Acceptance() != 0 && UtcSeconds() - lInfo->TimeSource() <= fSkipingMultimediaMs) return true;
    lInfo->SetTimeSourceAsPresentTime();
    lInfo->SetAcceptance(pAcceptance = ++fLastAcceptance);
    return false;
  }
  fSignals.push_back(std::make_unique<TSignalInfo>(lSignal));
  fSignals.back()->SetAcceptance(pAcceptance = ++fLastAcceptance);
  return false;
}

void TSignalMultimediaLimiter::Withdraw(const TSignal& lSignal, uint64_t lAcceptance) {
  // CheckIfRepeated gives 0 for a repeat or when disabled: nothing to withdraw.
  if (lAcceptance == 0) return;
  platform::MutexLock lGuard(fLock);
  for (const auto& lInfo : fSignals) {
    // If acceptance 5 was since replaced by 6, withdrawing 5 leaves 6 in force.
    if (lInfo->SameKey(lSignal) && lInfo->Acceptance() == lAcceptance) lInfo->SetAcceptance(0);
  }
}
