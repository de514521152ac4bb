#pragma once
// The device commands as data: their requests, success rules and the checks
// of the AI-BOX answers. No I/O here; DIVIdodorDevice_Thr sends them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum TDeviceCommandKind : uint8_t {
  dckRestart,
  dckSnapshot,
  dckAiBoxSnapshot,
  dckArmDisarm,
  dckAiBoxArmDisarm,
  dckAiBoxOutput,
  dckSetOutput,
};

struct TDeviceCommandInfo {
  TDeviceCommandKind Kind;
  const char* Command;      // code as the Kernel sends it
  const char* Method;       // "GET", "POST" or "PUT"
  const char* ContentType;  // empty: none
  const char* Accept;
  long SuccessCode;    // the one answer that counts as success
  const char* OkText;  // status texts
  const char* ErrorText;
};

// In the order in which a received code is compared with them.
extern const std::array<TDeviceCommandInfo, 7> kDeviceCommands;

// The command whose code equals lCommand without regard to letter case;
// null when none does.
const TDeviceCommandInfo* FindDeviceCommand(const std::string& lCommand);

// Parameter numbers of the command parameters.
inline constexpr int kChannelParamId = 4;
inline constexpr int kActionParamId = 5;
inline constexpr int kOutputParamId = 6;

// A text read as a decimal integer: optional sign and digits only, within
// 32 bits; nullopt otherwise.
std::optional<int32_t> DecimalNumber(const std::string& lText);
// A command parameter read so: 0 when missing or not a number.
int32_t DeviceParamNumber(const std::string& lValue);

struct TDeviceCommandRequest {
  std::string Method;
  std::string Path;  // relative to the normalised device address
  std::string Body;
  std::string ContentType;
  std::string Accept;
};

// The request of a command. lAction is compared case-sensitively; an action
// that is not one of the command's two gives an empty body. lFileName is
// used by the snapshot of the VCA bridge only.
TDeviceCommandRequest BuildDeviceCommandRequest(const TDeviceCommandInfo& lCommand, int32_t lChannel,
                                                int32_t lOutput, const std::string& lAction,
                                                const std::string& lFileName);

// "http://" put in front when the address names neither "http://" nor
// "https://" anywhere (case-sensitive), then "/" appended unless it ends so.
std::string NormaliseDeviceAddress(const std::string& lAddress);

// Six uppercase hex digits of lTickMs modulo 1,000,000, two of lRandom
// (0..254), then ".jpeg".
std::string SnapshotFileName(int64_t lTickMs, int lRandom);

// What a log line shows of a device's answer at most (CutText).
inline constexpr size_t kLoggedAnswerBytes = 1024;

// "ARM" for "Arm", "DISARM" for "Disarm", empty otherwise.
std::string ArmSignalCode(const std::string& lAction);

// A Boolean member of a JSON answer whose whole text is one object.
struct TJsonObjectBool {
  bool IsObject = false;  // the text is a JSON object
  bool Value = false;     // the member is the literal true
};
TJsonObjectBool ReadJsonObjectBool(const std::string& lText, const std::string& lMember);

struct TAiBoxArmCheck {
  bool Passed = true;
  std::string SignalCode;  // empty: no signal
};
// Answer of AI-BOX arm/disarm: passes without a signal when the text is not
// a JSON object; fails when `is_disarmed` contradicts the action; otherwise
// passes with "ARM" or "DISARM" as the device's state says.
TAiBoxArmCheck CheckAiBoxArmAnswer(const std::string& lAction, const std::string& lAnswer);
// Answer of the AI-BOX output: passes when not a JSON object; fails when
// `flag` contradicts "Set High" / "Set Low".
bool CheckAiBoxOutputAnswer(const std::string& lAction, const std::string& lAnswer);
