#pragma once
// Control commands received from the Kernel, held until the thread of the
// addressed device takes them, and the report of each command's outcome.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mutex.hpp"

class TQuestionsBuffer;

// One parameter value of a received command.
struct TSimpleParameter {
  int32_t Id = -1;
  std::string Name;  // not filled from the Kernel's data
  std::string Value;
};
using TSimpleParameters = std::vector<TSimpleParameter>;

// One control command received from the Kernel. Texts are UTF-8.
struct TDeviceControl {
  std::string HardwareNumber;
  std::string DriverPort;    // or "*" for any port
  std::string CanalSlot;     // or "*" for any slot
  std::string Id;            // echoed in the status
  std::string Name;          // echoed in the status
  uint16_t ControlType = 0;  // 65535 when Type is not an integer
  std::string Command;
  TSimpleParameters Parameters;
  std::string ObjectId;
  std::string ObjectSynonym;
  std::string ObjectName;
  std::string ObjectGroup;
  std::string ObjectGroupId;
  std::string ModuleName;  // echoed in the status
  std::string IdControl;   // unique id of this control; key of the control list
  int64_t AddTime = 0;     // arrival, UTC seconds since 1970-01-01
};

// The Value of the first parameter with that Id, blanks trimmed; empty when
// there is none.
std::string ControlParamValue(int32_t lId, const TSimpleParameters& lParameters);

class TDeviceParamControlBuffer {
 public:
  // Entries older than this are dropped by a later GetControl.
  static constexpr int64_t kControlLifeSeconds = 1800;

  // lQuestions receives the status messages and the events; it outlives the
  // buffer.
  explicit TDeviceParamControlBuffer(TQuestionsBuffer* lQuestions);
  TDeviceParamControlBuffer(const TDeviceParamControlBuffer&) = delete;
  TDeviceParamControlBuffer& operator=(const TDeviceParamControlBuffer&) = delete;

  // Parses a control frame body (UTF-8) and stores its commands, replacing an
  // entry with the same IdControl in place. A body that cannot be read is
  // reported as an error event; the commands stored before the failure stay.
  void ControlAnalyzeFunction(const std::string& lData);

  // Copies the first entry addressed to this device ("*" matches any port or
  // slot; letter case ignored) and drops at most one expired entry. The entry
  // stays in the list until its outcome is reported.
  bool GetControl(const std::string& lHardwareNumber, const std::string& lDriverPort,
                  const std::string& lCanalSlot, TDeviceControl& pDeviceControl);

  // Removes the first entry with that IdControl (letter case ignored).
  bool RemoveControl(const TDeviceControl& lDeviceControl);

  // Queues the status message (frame type 2504; Status "0" when lError), sends
  // lDescription as an information event when it is not empty, and removes
  // the entry when lCanRemove.
  void ControlCommandRemove(const TDeviceControl& lDeviceControl, const std::string& lDescription,
                            bool lError, bool lCanRemove);

  // Copy of the list, in arrival order (diagnostics and tests).
  std::vector<TDeviceControl> Controls();

 private:
  void RemoveOldControls() REQUIRES(fLock);

  TQuestionsBuffer* const fQuestions;
  // Re-entrant: GetControl and ControlCommandRemove call the list operations
  // while holding it.
  platform::RecursiveMutex fLock;
  std::vector<TDeviceControl> gControlList GUARDED_BY(fLock);
};
