/*
 * Keeps the list of Kernels and decides which one to try next, along with the flags that describe
 * the connection. GetKernelToConnectTo hands out an address and spends an attempt;
 * SetIsConnectionToKernel reports a success back and so grants the same Kernel more attempts.
 * Methods that touch the list or the current entry hold gLock. AllowInvalidFrame separately counts
 * invalid frames and tells its caller when to ignore them.
 */
#include "host/Buffers_Code.hpp"

#include <new>

#include "common/Timers_Code.hpp"
#include "host/DriverLog.hpp"

TKernelSettings::TKernelSettings() : gModuleGUID(NewGuid()) {}

bool TKernelSettings::AddKernel(const std::string& lName, const std::string& lIP, int32_t lPort) {
  platform::MutexLock lGuard(gLock);
  try {
    gKernelModules.push_back(TKernelModule{lName, lIP, lPort, false});
    // Resets the current entry only while its index lies outside the list, so adding a Kernel does
    // not disturb a valid choice.
    if (gCurrentKernel.Index < 0 || gCurrentKernel.Index >= static_cast<int32_t>(gKernelModules.size()))
      gCurrentKernel = TCurrentKernel{false, 0, 1};
    return true;
  } catch (const std::bad_alloc&) {
    DriverLog("Kernel " + lName + " not added: out of memory");
    return false;
  }
}

bool TKernelSettings::GetKernelToConnectTo(std::string& pIP, int32_t& pPort) {
  platform::MutexLock lGuard(gLock);
  try {
    if (gKernelModules.empty()) return false;
    const int32_t lLast = static_cast<int32_t>(gKernelModules.size()) - 1;
    // The rotation moves on only when no attempts are left, and the next Kernel gets a single one.
    // With two Kernels, index 1 and count 0, lLast is 1, so the index wraps to 0.
    if (gCurrentKernel.MaxConnectionAttemptsCount == 0) {
      gCurrentKernel.Index = (gCurrentKernel.Index >= lLast) ? 0 : gCurrentKernel.Index + 1;
      gCurrentKernel.ConnectionActive = false;
      gCurrentKernel.MaxConnectionAttemptsCount = 1;
    }
    // An index left outside the list (never expected) restarts at the first Kernel.
    if (gCurrentKernel.Index < 0 || gCurrentKernel.Index > lLast) gCurrentKernel.Index = 0;
    const TKernelModule& lKernel = gKernelModules[static_cast<size_t>(gCurrentKernel.Index)];
    pIP = lKernel.IP;
    pPort = lKernel.Port;
    // Spent only after both outputs are filled, so a failed string copy does not cost an attempt.
    --gCurrentKernel.MaxConnectionAttemptsCount;
    return true;
  } catch (const std::bad_alloc&) {
    DriverLog("Kernel to connect to not chosen: out of memory");
    return false;
  }
}

void TKernelSettings::SetIsConnectionToKernel(bool lValue) {
  platform::MutexLock lGuard(gLock);
  gCurrentKernel.ConnectionActive = lValue;
  // After a success the next three calls of GetKernelToConnectTo return this same Kernel before
  // the rotation moves on. A false value leaves the remaining attempts as they are.
  if (lValue) gCurrentKernel.MaxConnectionAttemptsCount = 3;
}

bool TKernelSettings::GetIsConnectionToKernel() {
  platform::MutexLock lGuard(gLock);
  return gCurrentKernel.ConnectionActive;
}

void TKernelSettings::SetWasConnectionError(bool lValue) {
  platform::MutexLock lGuard(gLock);
  // An error is marked on the current Kernel only, while false clears the mark on the whole list.
  if (lValue) {
    if (gCurrentKernel.Index >= 0 && gCurrentKernel.Index < static_cast<int32_t>(gKernelModules.size()))
      gKernelModules[static_cast<size_t>(gCurrentKernel.Index)].WasConnectionError = true;
  } else {
    for (auto& lKernel : gKernelModules) lKernel.WasConnectionError = false;
  }
}

bool TKernelSettings::GetWasConnectionError() {
  platform::MutexLock lGuard(gLock);
  if (gCurrentKernel.Index < 0 || gCurrentKernel.Index >= static_cast<int32_t>(gKernelModules.size()))
    return false;
  return gKernelModules[static_cast<size_t>(gCurrentKernel.Index)].WasConnectionError;
}

bool TKernelSettings::GetSleepMode() { return gSleepMode; }

void TKernelSettings::SetSleepMode(bool lValue) {
  // The exchange yields the old value in one step, so when several threads set the same mode only
  // one sees a change and echoes it.
  const bool lChanged = gSleepMode.exchange(lValue) != lValue;
  if (lChanged)
    DriverConsoleLog(lValue ? "Sleep mode entered: the Kernel's mode is not ACTIVE"
                            : "Sleep mode left: the Kernel's mode is ACTIVE");
}

bool TKernelSettings::GetIsSystemError() { return gIsSystemError; }

void TKernelSettings::SetIsSystemError(bool lValue) { gIsSystemError = lValue; }

uint16_t TKernelSettings::GetInstallationNumber() { return gInstallationNumber; }

void TKernelSettings::SetInstallationNumber(uint16_t lValue) { gInstallationNumber = lValue; }

TGUID TKernelSettings::ModuleGUID() { return gModuleGUID; }

bool TKernelSettings::GetCurrentKernelInfo(std::string& pName, std::string& pIP, int32_t& pPort) {
  platform::MutexLock lGuard(gLock);
  if (gKernelModules.empty() || gCurrentKernel.Index < 0 ||
      gCurrentKernel.Index >= static_cast<int32_t>(gKernelModules.size())) {
    pName.clear();
    pIP.clear();
    pPort = 0;
    return false;
  }
  const TKernelModule& lKernel = gKernelModules[static_cast<size_t>(gCurrentKernel.Index)];
  pName = lKernel.Name;
  pIP = lKernel.IP;
  pPort = lKernel.Port;
  return true;
}

int TKernelSettings::KernelsCount() {
  platform::MutexLock lGuard(gLock);
  return static_cast<int>(gKernelModules.size());
}

uint8_t TKernelSettings::GetFaceStatus() {
  platform::MutexLock lGuard(gLock);
  // A lost connection or a system error outranks sleep mode.
  if (!gCurrentKernel.ConnectionActive || gIsSystemError) return 2;
  return gSleepMode ? 0 : 1;
}

// From a count of 0 the first three invalid frames pass. A fourth within 60 seconds of the third
// is refused, asks for an error message and reports 1 ignored frame; a fifth reports 2 and asks
// for no message until more than 60 seconds after the last one.
bool TDoSAttackControl::AllowInvalidFrame(bool& pSendErrorMessage, int32_t& pIgnoredFrameCount) {
  platform::MutexLock lGuard(fLock);
  const int64_t lNow = TickNow(cuSecs);
  // "At most N seconds ago" with a long-ago time must be false, so compare
  // without forming a difference that would overflow.
  auto lWithin = [lNow](int64_t lTime, int64_t lSeconds) {
    return lTime != kLongAgo && lNow - lTime <= lSeconds;
  };
  bool lResult;
  if (fInvalidFrameCount > 2 && lWithin(fInvalidFrameTime, 60)) {
    pSendErrorMessage = !lWithin(fInvalidFrameErrorTime, 60);
    if (pSendErrorMessage) fInvalidFrameErrorTime = lNow;
    pIgnoredFrameCount = fInvalidFrameCount - 2;
    ++fInvalidFrameCount;
    lResult = false;
  } else {
    if (fInvalidFrameCount > 2) fInvalidFrameCount = 0;
    ++fInvalidFrameCount;
    pSendErrorMessage = false;
    fInvalidFrameErrorTime = kLongAgo;
    pIgnoredFrameCount = 0;
    lResult = true;
  }
  // Refused frames renew the time too, so a steady flow stays blocked until it pauses for more
  // than 60 seconds.
  fInvalidFrameTime = lNow;
  return lResult;
}
