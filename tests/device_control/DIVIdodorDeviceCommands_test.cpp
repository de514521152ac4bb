// The device commands as data: addresses, requests, parameters, file names
// and the checks of the AI-BOX answers.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "device_control/DIVIdodorDeviceCommands_Code.hpp"

namespace {

TEST(DeviceAddress, NormalisedOnce) {
  struct Case {
    const char* In;
    const char* Out;
  } kCases[] = {
      {"10.0.0.5:8080", "http://10.0.0.5:8080/"},
      {"10.0.0.5", "http://10.0.0.5/"},
      {"device.local/", "http://device.local/"},
      {"https://10.0.0.5:8443", "https://10.0.0.5:8443/"},
      {"https://10.0.0.5:8443/", "https://10.0.0.5:8443/"},
      {"http://10.0.0.5/base", "http://10.0.0.5/base/"},
      // The scheme is searched anywhere and with its letter case.
      {"HTTP://10.0.0.5", "http://HTTP://10.0.0.5/"},
      {"proxy/http://10.0.0.5", "proxy/http://10.0.0.5/"},
      {"", "http://"},
  };
  for (const Case& c : kCases) EXPECT_EQ(NormaliseDeviceAddress(c.In), c.Out) << c.In;
}

// The whole code must match: a trailing space or an extra letter gives nullptr, which a caller has
// to check before using the entry.
TEST(DeviceCommandTable, CodesMatchWithoutLetterCaseOnly) {
  ASSERT_NE(FindDeviceCommand("restart"), nullptr);
  EXPECT_EQ(FindDeviceCommand("restart")->Kind, dckRestart);
  EXPECT_EQ(FindDeviceCommand("Ai-Box_Snapshot")->Kind, dckAiBoxSnapshot);
  EXPECT_EQ(FindDeviceCommand("set_output")->Kind, dckSetOutput);
  EXPECT_EQ(FindDeviceCommand("SET_AI-BOX_OUTPUT")->Kind, dckAiBoxOutput);
  for (const char* lUnknown : {"", "REBOOT", "RESTART ", "SNAPSHOTS", "ARM"})
    EXPECT_EQ(FindDeviceCommand(lUnknown), nullptr) << lUnknown;
}

// Every command with each of its actions, an unknown action and a lower-case one.
TEST(DeviceCommandRequest, MethodPathBodyAndHeaders) {
  // Action texts are compared exactly. An unknown one such as "arm" empties the body, but method,
  // path and headers stay as they were. AI-BOX arming is inverted, since the field asks for a
  // disarm: Arm sends false and Disarm sends true.
  struct Case {
    const char* Command;
    const char* Action;
    const char* Method;
    const char* Path;
    const char* Body;
    const char* ContentType;
    const char* Accept;
  } kCases[] = {
      {"RESTART", "", "POST", "api/reboot", "", "text/plain", "application/json"},
      {"SNAPSHOT", "", "GET", "snapshot/2/0F423FFE.jpeg", "", "", "text/html, */*"},
      {"AI-BOX_SNAPSHOT", "", "GET", "api/snapshot/jpeg/?ch=2", "", "", "text/html, */*"},
      {"ARM_DISARM", "Arm", "POST", "api/arm", "true", "text/plain", "text/html, */*"},
      {"ARM_DISARM", "Disarm", "POST", "api/arm", "false", "text/plain", "text/html, */*"},
      {"ARM_DISARM", "arm", "POST", "api/arm", "", "text/plain", "text/html, */*"},
      {"AI-BOX_ARM_DISARM", "Arm", "POST", "api/rule/es/disarm/", R"({"is_disarm_req": false})",
       "application/json", "application/json"},
      {"AI-BOX_ARM_DISARM", "Disarm", "POST", "api/rule/es/disarm/", R"({"is_disarm_req": true})",
       "application/json", "application/json"},
      {"AI-BOX_ARM_DISARM", "DISARM", "POST", "api/rule/es/disarm/", "", "application/json",
       "application/json"},
      {"SET_AI-BOX_OUTPUT", "Set High", "POST", "api/board/io/relay/", R"({"flag": true})",
       "application/json", "application/json"},
      {"SET_AI-BOX_OUTPUT", "Set Low", "POST", "api/board/io/relay/", R"({"flag": false})",
       "application/json", "application/json"},
      {"SET_AI-BOX_OUTPUT", "Arm", "POST", "api/board/io/relay/", "", "application/json", "application/json"},
      {"SET_OUTPUT", "Set High", "PUT", "api/settings/digital/outputs/7/toggle", "true", "application/json",
       "text/html, */*"},
      {"SET_OUTPUT", "Set Low", "PUT", "api/settings/digital/outputs/7/toggle", "false", "application/json",
       "text/html, */*"},
      {"SET_OUTPUT", "set low", "PUT", "api/settings/digital/outputs/7/toggle", "", "application/json",
       "text/html, */*"},
  };
  for (const Case& c : kCases) {
    const TDeviceCommandInfo* lInfo = FindDeviceCommand(c.Command);
    ASSERT_NE(lInfo, nullptr) << c.Command;
    // 2 and 7 differ so that a swap would show: 2 lands in the two snapshot paths and 7 in the
    // SET_OUTPUT path. The AI-BOX relay path uses neither.
    const TDeviceCommandRequest r = BuildDeviceCommandRequest(*lInfo, 2, 7, c.Action, "0F423FFE.jpeg");
    const std::string lWhat = std::string(c.Command) + " / " + c.Action;
    EXPECT_EQ(r.Method, c.Method) << lWhat;
    EXPECT_EQ(r.Path, c.Path) << lWhat;
    EXPECT_EQ(r.Body, c.Body) << lWhat;
    EXPECT_EQ(r.ContentType, c.ContentType) << lWhat;
    EXPECT_EQ(r.Accept, c.Accept) << lWhat;
  }
}

// Success is one exact HTTP code for each command, so a general 2xx test would not do: RESTART
// wants 202, ARM_DISARM and SET_OUTPUT want 204. Both snapshot commands share their texts, so a
// text alone does not identify the command.
TEST(DeviceCommandTable, SuccessCodesAndStatusTexts) {
  struct Case {
    const char* Command;
    long Code;
    const char* Ok;
    const char* Error;
  } kCases[] = {
      {"RESTART", 202, "RESTART OK", "RESTART ERROR"},
      {"SNAPSHOT", 200, "SNAPSHOT OK", "SNAPSHOT ERROR"},
      {"AI-BOX_SNAPSHOT", 200, "SNAPSHOT OK", "SNAPSHOT ERROR"},
      {"ARM_DISARM", 204, "ARM/DISARM OK", "ARM/DISARM ERROR"},
      {"AI-BOX_ARM_DISARM", 200, "AI ARM/DISARM OK", "AI ARM/DISARM ERROR"},
      {"SET_AI-BOX_OUTPUT", 200, "SET_OUTPUT AI-BOX OK", "SET_OUTPUT AI-BOX ERROR"},
      {"SET_OUTPUT", 204, "SET_OUTPUT OK", "SET_OUTPUT ERROR"},
  };
  for (const Case& c : kCases) {
    const TDeviceCommandInfo* lInfo = FindDeviceCommand(c.Command);
    // The lines below dereference the entry, so a missing command must end the test here.
    ASSERT_NE(lInfo, nullptr);
    EXPECT_EQ(lInfo->SuccessCode, c.Code) << c.Command;
    EXPECT_STREQ(lInfo->OkText, c.Ok);
    EXPECT_STREQ(lInfo->ErrorText, c.Error);
  }
}

// One optional sign and then digits only; anything left over makes the whole text 0, so "2a" is
// not read as 2. Values outside int32_t also give 0 and are not clamped: 2147483647 is kept and
// 2147483648 becomes 0. A result of 0 can therefore mean either a real zero or bad text.
TEST(DeviceCommandParameter, DecimalOrZero) {
  struct Case {
    const char* Text;
    int32_t Value;
  } kCases[] = {
      {"2", 2},
      {"0", 0},
      {"-3", -3},
      {"+4", 4},
      {"007", 7},
      {"", 0},
      {"abc", 0},
      {"2a", 0},
      {"0x10", 0},
      {"$10", 0},
      {"+-1", 0},
      {"+", 0},
      {"-", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"1.5", 0},
      {"-2147483648", -2147483647 - 1},
  };
  // The lowest value is written as -2147483647 - 1 because C++ negates after reading the number,
  // and 2147483648 does not fit a 32-bit int.
  for (const Case& c : kCases) EXPECT_EQ(DeviceParamNumber(c.Text), c.Value) << c.Text;
}

// The tick modulo 1,000,000 gives six hex digits and the random number two more. The largest
// remainder, 999999, is 0F423F, so six digits are enough.
TEST(SnapshotFileName, EightUppercaseHexDigitsFromTickAndRandom) {
  EXPECT_EQ(SnapshotFileName(0, 0), "00000000.jpeg");
  // 999999 is 0F423F and 254 is FE.
  EXPECT_EQ(SnapshotFileName(999999, 254), "0F423FFE.jpeg");
  EXPECT_EQ(SnapshotFileName(1000000, 1), "00000001.jpeg");  // modulo 1,000,000
  // The remainder 456789 is 06F855 and 171 is AB.
  EXPECT_EQ(SnapshotFileName(123456789, 171), "06F855AB.jpeg");
  const std::regex lShape("[0-9A-F]{8}\\.jpeg");
  // Ticks up to the int64_t maximum must keep the fixed width; only the shape is checked.
  for (int64_t t : {1LL, 65535LL, 4294967296LL, 9223372036854775807LL})
    EXPECT_TRUE(std::regex_match(SnapshotFileName(t, 200), lShape)) << t;
}

// An empty result means there is no signal to raise; letter case counts.
TEST(ArmSignalCode, OnlyTheTwoActions) {
  EXPECT_EQ(ArmSignalCode("Arm"), "ARM");
  EXPECT_EQ(ArmSignalCode("Disarm"), "DISARM");
  EXPECT_EQ(ArmSignalCode("arm"), "");
  EXPECT_EQ(ArmSignalCode("Set High"), "");
}

TEST(AiBoxAnswer, ArmDisarmCheck) {
  // The answer is judged in two stages. Text that is not one complete JSON object passes with no
  // signal, and this includes a missing brace or trailing text. Otherwise is_disarmed is read from
  // the top level, with false for anything but a Boolean: {"other": 1} reads as not disarmed, so
  // Arm passes with ARM, while {} fails Disarm. A failed check leaves the signal empty.
  struct Case {
    const char* Action;
    const char* Answer;
    bool Passed;
    const char* Signal;
  } kCases[] = {
      {"Disarm", R"({"is_disarmed": true})", true, "DISARM"},
      {"Disarm", R"({"is_disarmed": false})", false, ""},
      {"Disarm", R"({})", false, ""},  // absent reads as false
      {"Arm", R"({"is_disarmed": false})", true, "ARM"},
      {"Arm", R"({"is_disarmed": true})", false, ""},
      {"Arm", R"({"other": 1})", true, "ARM"},
      {"Arm", R"({"is_disarmed": "true"})", true, "ARM"},       // not a Boolean
      {"Arm", R"({"x": {"is_disarmed": true}})", true, "ARM"},  // nested does not count
      {"Disarm", R"( {"a": [1, {"b": null}], "is_disarmed": true} )", true, "DISARM"},
      // Not a JSON object: passes without a signal.
      {"Disarm", "", true, ""},
      {"Disarm", "OK", true, ""},
      {"Disarm", "[true]", true, ""},
      {"Disarm", "true", true, ""},
      {"Disarm", R"({"is_disarmed": true)", true, ""},
      {"Disarm", R"({"is_disarmed": true} x)", true, ""},
      // Another action checks nothing but takes the state for the signal.
      {"arm", R"({"is_disarmed": true})", true, "DISARM"},
  };
  for (const Case& c : kCases) {
    const TAiBoxArmCheck r = CheckAiBoxArmAnswer(c.Action, c.Answer);
    EXPECT_EQ(r.Passed, c.Passed) << c.Action << " " << c.Answer;
    EXPECT_EQ(r.SignalCode, c.Signal) << c.Action << " " << c.Answer;
  }
}

// The same reading with "flag". A missing flag counts as false, so {} fails Set High but passes
// Set Low. Answers that are not an object pass, as does an unknown action such as "set high".
TEST(AiBoxAnswer, OutputCheck) {
  struct Case {
    const char* Action;
    const char* Answer;
    bool Passed;
  } kCases[] = {
      {"Set High", R"({"flag": true})", true},
      {"Set High", R"({"flag": false})", false},
      {"Set High", R"({})", false},
      {"Set Low", R"({"flag": false})", true},
      {"Set Low", R"({})", true},
      {"Set Low", R"({"flag": true})", false},
      {"Set High", "not json", true},
      {"Set Low", "", true},
      {"Set High", R"([{"flag": false}])", true},
      {"set high", R"({"flag": false})", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(CheckAiBoxOutputAnswer(c.Action, c.Answer), c.Passed) << c.Action << " " << c.Answer;
}

// A reader that recursed for each of the 100,000 levels could run out of stack, so the nested part
// has to be skipped without recursion.
TEST(AiBoxAnswer, DeepNestingIsReadWithoutBuildingIt) {
  std::string lDeep = R"({"is_disarmed": true, "x": )";
  for (int i = 0; i < 100000; ++i) lDeep += '[';
  for (int i = 0; i < 100000; ++i) lDeep += ']';
  lDeep += '}';
  EXPECT_EQ(ReadJsonObjectBool(lDeep, "is_disarmed").Value, true);
  // The flag stands before the nesting, but IsObject can be true only if the reader also got
  // through to the closing brace.
  EXPECT_TRUE(ReadJsonObjectBool(lDeep, "is_disarmed").IsObject);
}

}  // namespace
