// The devices' JSON answers: the member reader against the full document
// parser, and the AI-BOX answer checks built on it.
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.hpp"
#include "device_control/DIVIdodorDeviceCommands_Code.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  fuzz::TInput lIn(lData, lSize);
  const uint8_t lChoice = lIn.Byte();
  // Bit 0 picks the member and the higher bits the action: a choice of 5 reads "flag" and gives 5
  // >> 1 = 2, "Set High".
  const std::string lMember = (lChoice & 1) != 0 ? "flag" : "is_disarmed";
  static const char* const kActions[] = {"Arm", "Disarm", "Set High", "Set Low", "arm", ""};
  const std::string lAction = kActions[(lChoice >> 1) % 6];
  const std::string lAnswer = lIn.Rest();

  const TJsonObjectBool lRead = ReadJsonObjectBool(lAnswer, lMember);
  // With exceptions switched off, malformed text gives a discarded value, for which is_object() is
  // false.
  const nlohmann::json lDoc = nlohmann::json::parse(lAnswer, nullptr, false);
  if (lRead.IsObject != lDoc.is_object()) fuzz::Fail("object told apart unlike the document parser");
  // The order matters: the lookup needs an existing key, and get<bool>() would throw on another
  // type.
  const bool lExpected =
      lDoc.is_object() && lDoc.contains(lMember) && lDoc[lMember].is_boolean() && lDoc[lMember].get<bool>();
  if (lRead.Value != lExpected) fuzz::Fail("member read unlike the document parser");
  if (!lRead.IsObject && lRead.Value) fuzz::Fail("a value without an object");

  const TAiBoxArmCheck lArm = CheckAiBoxArmAnswer(lAction, lAnswer);
  // Read again by name, since lRead may hold "flag".
  const TJsonObjectBool lDisarmed = ReadJsonObjectBool(lAnswer, "is_disarmed");
  // An answer that is no object must pass without a signal code.
  if (!lDisarmed.IsObject && (!lArm.Passed || !lArm.SignalCode.empty()))
    fuzz::Fail("non-object answer judged");
  // The code follows the reported state whatever the action, so a passed "Set High" with
  // is_disarmed true still expects "DISARM".
  if (lArm.Passed && lDisarmed.IsObject && lArm.SignalCode != (lDisarmed.Value ? "DISARM" : "ARM"))
    fuzz::Fail("signal code unlike the device's state");
  if (!lArm.Passed && !lArm.SignalCode.empty()) fuzz::Fail("signal after a failed check");
  if (lArm.Passed && lDisarmed.IsObject &&
      ((lAction == "Arm" && lDisarmed.Value) || (lAction == "Disarm" && !lDisarmed.Value)))
    fuzz::Fail("contradicting answer passed");

  const bool lOutput = CheckAiBoxOutputAnswer(lAction, lAnswer);
  const TJsonObjectBool lFlag = ReadJsonObjectBool(lAnswer, "flag");
  // Only the non-object case is asserted; an object's verdict is left open.
  if (!lFlag.IsObject && !lOutput) fuzz::Fail("non-object output answer failed");
  return 0;
}
