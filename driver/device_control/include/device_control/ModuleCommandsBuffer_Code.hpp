#pragma once
// Commands that a module has registered and the Kernel's confirmations of
// their execution (frame type 1114). The driver itself registers none, so a
// confirmation normally finds nothing and is dropped.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mutex.hpp"

struct TCommand {
  std::string Id;
  std::string GUID;  // matched against the confirmation's IdControl
  bool WaitForSteering = false;
  bool SteeringSuccess = false;
};

struct TModuleCommand {
  std::string ModuleId;
  std::vector<TCommand> CommandsResultList;
  int64_t fLastActiveTime = 0;
};

class TModuleCommandsBuffer {
 public:
  TModuleCommandsBuffer() = default;
  TModuleCommandsBuffer(const TModuleCommandsBuffer&) = delete;
  TModuleCommandsBuffer& operator=(const TModuleCommandsBuffer&) = delete;

  // Applies a confirmation body (UTF-8). Raises when the body cannot be
  // parsed, and, after a log line, when an ObjectDeviceControl lacks Id,
  // IdControl or Status, or a matched command's Status is not a Boolean.
  void AddCommandConfirmAnswer(const std::string& lAnswer);

  // Registers a command of a module; it waits for its confirmation.
  void AddCommand(const std::string& lModuleId, const TCommand& lCommand);
  // Copy of the command with that GUID (letter case ignored).
  bool FindCommand(const std::string& lGUID, TCommand& pCommand);

 private:
  TCommand* FindLocked(const std::string& lGUID) REQUIRES(fLock);

  platform::Mutex fLock;
  std::vector<TModuleCommand> fModuleCommands GUARDED_BY(fLock);
};
