#include "DevicesTestSupport.hpp"
#include "device_control/ControlLinkHooks_Code.hpp"
#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "device_control/ModuleCommandsBuffer_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "platform/sysinfo.hpp"

using namespace devices_test;

namespace {

struct TParameterSeen {
  std::string Kind, Id, Name, ParamType, Required;
  std::vector<std::string> Values;  // ParamValues, when present
  bool HasValues = false;
  bool operator==(const TParameterSeen&) const = default;
};

std::vector<TParameterSeen> ReadParameters(const pugi::xml_node& lParameters) {
  std::vector<TParameterSeen> lOut;
  for (const pugi::xml_node& p : lParameters.children()) {
    EXPECT_STREQ(p.name(), "Parameter");
    TParameterSeen s{p.child_value("Kind"),
                     p.child_value("Id"),
                     p.child_value("Name"),
                     p.child_value("ParamType"),
                     p.child_value("Required"),
                     {},
                     false};
    std::vector<std::string> lNames = ChildNames(p);
    if (const pugi::xml_node v = p.child("ParamValues")) {
      s.HasValues = true;
      for (const pugi::xml_node& x : v.children()) {
        EXPECT_STREQ(x.name(), "ParamValue");
        s.Values.push_back(x.text().get());
      }
      EXPECT_EQ(lNames.back(), "ParamValues");
      lNames.pop_back();
    }
    EXPECT_EQ(lNames, (std::vector<std::string>{"Kind", "Id", "Name", "ParamType", "Required"}));
    lOut.push_back(s);
  }
  return lOut;
}

class DriverDefinitionsTest : public DevicesTest {};

TEST_F(DriverDefinitionsTest, RegistrationBodyDeclaresParametersThenCommandsAfterTheFileInfo) {
  TKernelSettings lSettings;
  TDeviceParamControlBuffer lControls(fQuestions.get());
  TModuleCommandsBuffer lCommands;
  TKernelLinkContext lContext;
  lContext.KernelSettings = &lSettings;
  lContext.ExecutablePath = platform::ExecutablePath();
  ConnectKernelLinkHooks(lContext.Hooks, lControls, lCommands, DefaultDriverDefinitions());

  const TZentraFrame lFrame = BuildRegistrationFrame(lContext);
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(lFrame.Data.c_str()));
  const pugi::xml_node lData = d.child("Data");
  const std::vector<std::string> lNames = ChildNames(lData);
  ASSERT_GE(lNames.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lNames.end() - 3, lNames.end()),
            (std::vector<std::string>{"ModuleFileInfo", "Parameters", "Commands"}));

  const std::vector<TParameterSeen> lDevice = {
      {"0", "1", "Address", "0", "true", {}, false},
      {"0", "2", "User name", "0", "true", {}, false},
      {"0", "3", "Password", "0", "true", {}, false},
  };
  EXPECT_EQ(ReadParameters(lData.child("Parameters")), lDevice);

  const pugi::xml_node lCommandsNode = lData.child("Commands");
  ASSERT_EQ(ChildNames(lCommandsNode), (std::vector<std::string>{"Command"}));
  const pugi::xml_node lGroup = lCommandsNode.child("Command");
  EXPECT_STREQ(lGroup.attribute("Type").value(), "1");

  const TParameterSeen lChannel{"2", "4", "Channel number", "1", "true", {}, false};
  const TParameterSeen lArm{"2", "5", "Action", "2", "true", {"Arm", "Disarm"}, true};
  const TParameterSeen lLevel{"2", "5", "Action", "2", "true", {"Set Low", "Set High"}, true};
  const TParameterSeen lOutput{"2", "6", "Output number", "1", "true", {}, false};
  struct TItem {
    std::string Value, Name;
    std::vector<TParameterSeen> Parameters;
  };
  const std::vector<TItem> lExpected = {
      {"RESTART", "Restart", {}},
      {"SNAPSHOT", "VCA Snapshot", {lChannel}},
      {"ARM_DISARM", "VCA Arm/Disarm", {lArm}},
      {"SET_OUTPUT", "Set VCA output state", {lOutput, lLevel}},
      {"AI-BOX_ARM_DISARM", "AI-BOX Arm/Disarm", {lArm}},
      {"SET_AI-BOX_OUTPUT", "Set AI-BOX output state", {lLevel}},
      {"AI-BOX_SNAPSHOT", "AI-BOX  Snapshot", {lChannel}},
  };
  size_t i = 0;
  for (const pugi::xml_node& lItem : lGroup.children()) {
    ASSERT_LT(i, lExpected.size());
    EXPECT_STREQ(lItem.name(), "CommandItem");
    EXPECT_EQ(lItem.attribute("CommandValue").value(), lExpected[i].Value);
    EXPECT_EQ(lItem.attribute("CommandName").value(), lExpected[i].Name);
    // Present also when the command has no parameters.
    ASSERT_EQ(ChildNames(lItem), (std::vector<std::string>{"Parameters"})) << lExpected[i].Value;
    EXPECT_EQ(ReadParameters(lItem.child("Parameters")), lExpected[i].Parameters) << lExpected[i].Value;
    ++i;
  }
  EXPECT_EQ(i, lExpected.size());
}

TEST_F(DriverDefinitionsTest, ChoiceValuesAreWrittenOnlyForAChoiceWithValues) {
  TDriverDefinitions lDefinitions;
  lDefinitions.Parameters = {
      {dpkDevice, "Empty choice", 7, dptChoice, false, {}},
      {dpkDevice, "Number with values", 8, dptNumber, true, {"x"}},
      {dpkCommand, "Choice", 9, dptChoice, true, {"a", "b"}},
  };
  pugi::xml_document d;
  WriteDriverDefinitions(d.append_child("Data"), lDefinitions);
  const std::vector<TParameterSeen> lExpected = {
      {"0", "7", "Empty choice", "2", "false", {}, false},
      {"0", "8", "Number with values", "1", "true", {}, false},
      {"2", "9", "Choice", "2", "true", {"a", "b"}, true},
  };
  EXPECT_EQ(ReadParameters(d.child("Data").child("Parameters")), lExpected);
  EXPECT_TRUE(d.child("Data").child("Commands"));
  EXPECT_FALSE(d.child("Data").child("Commands").first_child());
}

}  // namespace
