/*
 * Turns control command texts into HTTP requests and judges the answers, without doing any input
 * or output itself. A command text is looked up in a fixed table; the row found, together with the
 * command's parameters, gives the method, path and body, and its success code is what the caller
 * compares the answer with. AI-box answers are examined further by a streaming JSON reader that
 * picks one boolean out of the body. No function keeps state between calls, so several device
 * threads can use them at once.
 */
#include "device_control/DIVIdodorDeviceCommands_Code.hpp"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/CommonUtils.hpp"

const std::array<TDeviceCommandInfo, 7> kDeviceCommands = {{
    {dckRestart, "RESTART", "POST", "text/plain", "application/json", 202, "RESTART OK", "RESTART ERROR"},
    {dckSnapshot, "SNAPSHOT", "GET", "", "text/html, */*", 200, "SNAPSHOT OK", "SNAPSHOT ERROR"},
    {dckAiBoxSnapshot, "AI-BOX_SNAPSHOT", "GET", "", "text/html, */*", 200, "SNAPSHOT OK", "SNAPSHOT ERROR"},
    {dckArmDisarm, "ARM_DISARM", "POST", "text/plain", "text/html, */*", 204, "ARM/DISARM OK",
     "ARM/DISARM ERROR"},
    {dckAiBoxArmDisarm, "AI-BOX_ARM_DISARM", "POST", "application/json", "application/json", 200,
     "AI ARM/DISARM OK", "AI ARM/DISARM ERROR"},
    {dckAiBoxOutput, "SET_AI-BOX_OUTPUT", "POST", "application/json", "application/json", 200,
     "SET_OUTPUT AI-BOX OK", "SET_OUTPUT AI-BOX ERROR"},
    {dckSetOutput, "SET_OUTPUT", "PUT", "application/json", "text/html, */*", 204, "SET_OUTPUT OK",
     "SET_OUTPUT ERROR"},
}};

// The pointer returned refers into the constant table, so it stays valid and must not be deleted.
// A text that matches no row gives nullptr, which the caller has to test.
const TDeviceCommandInfo* FindDeviceCommand(const std::string& lCommand) {
  for (const TDeviceCommandInfo& c : kDeviceCommands)
    if (SameText(lCommand, c.Command)) return &c;
  return nullptr;
}

// The whole text must be one number: "12" gives 12, "+5" gives 5 and "-3" gives -3, while "", "+",
// " 7", "12a" and "2147483648" give nullopt.
std::optional<int32_t> DecimalNumber(const std::string& lText) {
  const char* lBegin = lText.data();
  const char* lEnd = lBegin + lText.size();
  if (lBegin != lEnd && *lBegin == '+') {  // from_chars takes "-" only
    ++lBegin;
    // A digit has to follow the plus; otherwise from_chars would go on to read "+-5" as -5.
    if (lBegin == lEnd || *lBegin < '0' || *lBegin > '9') return std::nullopt;
  }
  int32_t lNumber = 0;
  const auto [lStop, lError] = std::from_chars(lBegin, lEnd, lNumber, 10);
  // An overflow shows in lError, trailing characters show in lStop stopping short of the end.
  if (lBegin == lEnd || lError != std::errc() || lStop != lEnd) return std::nullopt;
  return lNumber;
}

// An empty, malformed or overflowing value counts as 0, so a command without its channel parameter
// addresses channel 0.
int32_t DeviceParamNumber(const std::string& lValue) { return DecimalNumber(lValue).value_or(0); }

// The paths have no leading slash because the caller puts them behind an address that
// NormaliseDeviceAddress has ended with one.
TDeviceCommandRequest BuildDeviceCommandRequest(const TDeviceCommandInfo& lCommand, int32_t lChannel,
                                                int32_t lOutput, const std::string& lAction,
                                                const std::string& lFileName) {
  TDeviceCommandRequest r{lCommand.Method, "", "", lCommand.ContentType, lCommand.Accept};
  // The body for the first and for the second of a command's two actions.
  auto lChoose = [&](const char* lFirst, const char* lFirstBody, const char* lSecond,
                     const char* lSecondBody) -> std::string {
    if (lAction == lFirst) return lFirstBody;
    if (lAction == lSecond) return lSecondBody;
    // The action texts are compared exactly, case included; any other action leaves the body
    // empty.
    return "";
  };
  switch (lCommand.Kind) {
    case dckRestart: r.Path = "api/reboot"; break;
    case dckSnapshot: r.Path = "snapshot/" + std::to_string(lChannel) + "/" + lFileName; break;
    case dckAiBoxSnapshot: r.Path = "api/snapshot/jpeg/?ch=" + std::to_string(lChannel); break;
    case dckArmDisarm:
      r.Path = "api/arm";
      r.Body = lChoose("Arm", "true", "Disarm", "false");
      break;
    case dckAiBoxArmDisarm:
      r.Path = "api/rule/es/disarm/";
      // The flag asks for disarming, so it is the reverse of the action: "Arm" sends false.
      r.Body = lChoose("Arm", R"({"is_disarm_req": false})", "Disarm", R"({"is_disarm_req": true})");
      break;
    case dckAiBoxOutput:
      r.Path = "api/board/io/relay/";
      r.Body = lChoose("Set High", R"({"flag": true})", "Set Low", R"({"flag": false})");
      break;
    case dckSetOutput:
      r.Path = "api/settings/digital/outputs/" + std::to_string(lOutput) + "/toggle";
      r.Body = lChoose("Set High", "true", "Set Low", "false");
      break;
  }
  return r;
}

std::string NormaliseDeviceAddress(const std::string& lAddress) {
  std::string r = lAddress;
  if (r.find("http://") == std::string::npos && r.find("https://") == std::string::npos) r = "http://" + r;
  // r cannot be empty here, since a text without a scheme has just been given one, so back() has a
  // character to read.
  if (r.back() != '/') r += '/';
  return r;
}

// The last six decimal digits of the tick are written as six hex digits and the low byte of the
// random number as two: tick 1234567 and random 10 give 234567 and 10, hence "0394470A.jpeg".
// Adding 1000000 before the second modulo keeps a negative tick from giving a negative remainder.
// The tick part repeats after 1000 seconds, so a name alone does not prove that the file is new.
std::string SnapshotFileName(int64_t lTickMs, int lRandom) {
  char lName[32];
  std::snprintf(lName, sizeof lName, "%06X%02X.jpeg",
                static_cast<unsigned>(((lTickMs % 1000000) + 1000000) % 1000000),
                static_cast<unsigned>(lRandom) & 0xFFu);
  return lName;
}

std::string ArmSignalCode(const std::string& lAction) {
  if (lAction == "Arm") return "ARM";
  if (lAction == "Disarm") return "DISARM";
  return "";
}

namespace {

// Reads one member of the outermost object while parsing, without building
// the document (answers come from outside and may be large or deep).
class TBoolMemberReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TBoolMemberReader(const std::string& lMember) : fMember(lMember) {}

  bool null() override { return Value(false); }
  bool boolean(bool lValue) override { return Value(lValue); }
  bool number_integer(number_integer_t) override { return Value(false); }
  bool number_unsigned(number_unsigned_t) override { return Value(false); }
  bool number_float(number_float_t, const string_t&) override { return Value(false); }
  bool string(string_t&) override { return Value(false); }
  bool binary(binary_t&) override { return Value(false); }
  bool start_object(std::size_t) override {
    // Only an object that opens the document sets this; a top-level array leaves it false even
    // when it holds objects.
    if (fDepth == 0) fOuterIsObject = true;
    // Called before the depth grows, so a member whose value is an object or array is recorded as
    // false: {"flag": {}} reads as false.
    Value(false);
    ++fDepth;
    return true;
  }
  bool key(string_t& lKey) override {
    // Keys count at depth 1 only, so {"a": {"flag": true}} does not set the value.
    fOuterKeyMatches = fDepth == 1 && lKey == fMember;
    return true;
  }
  bool end_object() override {
    --fDepth;
    return true;
  }
  bool start_array(std::size_t) override {
    Value(false);
    ++fDepth;
    return true;
  }
  bool end_array() override {
    --fDepth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false makes sax_parse report failure, which ReadJsonObjectBool turns into its
    // empty result.
    return false;
  }

  bool OuterIsObject() const { return fOuterIsObject; }
  bool Member() const { return fValue; }

 private:
  // Every value, nested ones included, passes here; only a value right
  // under the outer object's matching key counts (the last one wins).
  bool Value(bool lValue) {
    if (fDepth == 1 && fOuterKeyMatches) fValue = lValue;
    fOuterKeyMatches = false;
    return true;
  }

  // A reference, so the name must outlive the reader, as it does inside ReadJsonObjectBool.
  const std::string& fMember;
  int fDepth = 0;
  bool fOuterIsObject = false;
  bool fOuterKeyMatches = false;
  bool fValue = false;
};

}  // namespace

// An object that lacks the member, or holds something other than a boolean there, gives {true,
// false}. Strict parsing also rejects text that follows the object.
TJsonObjectBool ReadJsonObjectBool(const std::string& lText, const std::string& lMember) {
  TBoolMemberReader lReader(lMember);
  const bool lParsed = nlohmann::json::sax_parse(lText, &lReader, nlohmann::json::input_format_t::json,
                                                 /*strict=*/true, /*ignore_comments=*/false);
  if (!lParsed || !lReader.OuterIsObject()) return {};
  return {true, lReader.Member()};
}

// An answer that is no JSON object passes without a signal code. Otherwise the code follows the
// state the device reports: "Arm" answered by {"is_disarmed": false} passes with "ARM", and the
// same action answered by true fails.
TAiBoxArmCheck CheckAiBoxArmAnswer(const std::string& lAction, const std::string& lAnswer) {
  const TJsonObjectBool lState = ReadJsonObjectBool(lAnswer, "is_disarmed");
  if (!lState.IsObject) return {true, ""};
  if ((lAction == "Arm" && lState.Value) || (lAction == "Disarm" && !lState.Value)) return {false, ""};
  return {true, lState.Value ? "DISARM" : "ARM"};
}

// A missing flag reads as false, so the answer {} fails "Set High" but passes "Set Low".
bool CheckAiBoxOutputAnswer(const std::string& lAction, const std::string& lAnswer) {
  const TJsonObjectBool lFlag = ReadJsonObjectBool(lAnswer, "flag");
  if (!lFlag.IsObject) return true;
  return !((lAction == "Set High" && !lFlag.Value) || (lAction == "Set Low" && lFlag.Value));
}
