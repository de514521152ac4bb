#pragma once
// Process-wide Kernel list with its failover rule and flags, and the
// per-receive-port flood-control counter. Both guard themselves.
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "host/Guid_Code.hpp"
#include "platform/mutex.hpp"

struct TKernelModule {
  std::string Name;
  std::string IP;  // host name or dotted address
  int32_t Port = 0;
  bool WasConnectionError = false;  // a failed connection was already reported
};

struct TCurrentKernel {
  bool ConnectionActive = false;
  int32_t Index = -1;                      // -1 before the first Kernel is added
  uint8_t MaxConnectionAttemptsCount = 1;  // attempts left before the next Kernel
};

class TKernelSettings {
 public:
  TKernelSettings();  // sleep mode and system error set, new random module GUID
  TKernelSettings(const TKernelSettings&) = delete;
  TKernelSettings& operator=(const TKernelSettings&) = delete;

  bool AddKernel(const std::string& lName, const std::string& lIP, int32_t lPort);
  // Which Kernel to try next; false when the list is empty.
  bool GetKernelToConnectTo(std::string& pIP, int32_t& pPort);

  void SetIsConnectionToKernel(bool lValue);
  bool GetIsConnectionToKernel();
  void SetWasConnectionError(bool lValue);
  bool GetWasConnectionError();

  bool GetSleepMode();
  void SetSleepMode(bool lValue);
  bool GetIsSystemError();
  void SetIsSystemError(bool lValue);
  uint16_t GetInstallationNumber();
  void SetInstallationNumber(uint16_t lValue);
  TGUID ModuleGUID();

  bool GetCurrentKernelInfo(std::string& pName, std::string& pIP, int32_t& pPort);
  int KernelsCount();
  // 2: no connection or system error; else 0 asleep, 1 active.
  uint8_t GetFaceStatus();

 private:
  platform::Mutex gLock;
  std::atomic<bool> gSleepMode{true};
  std::atomic<bool> gIsSystemError{true};
  std::vector<TKernelModule> gKernelModules GUARDED_BY(gLock);
  TCurrentKernel gCurrentKernel GUARDED_BY(gLock);
  const TGUID gModuleGUID;
  std::atomic<uint16_t> gInstallationNumber{0};
};

// Decides whether an invalid frame is still answered, and when an error
// message about ignored frames may go out. Times: whole seconds of TickNow.
class TDoSAttackControl {
 public:
  TDoSAttackControl() = default;
  TDoSAttackControl(const TDoSAttackControl&) = delete;
  TDoSAttackControl& operator=(const TDoSAttackControl&) = delete;

  bool AllowInvalidFrame(bool& pSendErrorMessage, int32_t& pIgnoredFrameCount);

 private:
  static constexpr int64_t kLongAgo = std::numeric_limits<int64_t>::min();
  platform::Mutex fLock;
  int64_t fInvalidFrameTime GUARDED_BY(fLock) = kLongAgo;
  int32_t fInvalidFrameCount GUARDED_BY(fLock) = 0;
  int64_t fInvalidFrameErrorTime GUARDED_BY(fLock) = kLongAgo;
};
