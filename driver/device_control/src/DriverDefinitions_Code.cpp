/*
 * Builds the table of device parameters and control commands the driver offers, and writes such a
 * table as XML below a node given by the caller. Small factories fill in each parameter;
 * DefaultDriverDefinitions assembles them into one command group, and WriteDriverDefinitions walks
 * the result, using WriteParameter for device and command parameters alike. No state is kept
 * between calls, and writing twice to the same node appends a second copy.
 */
#include "device_control/DriverDefinitions_Code.hpp"

namespace {

TDriverParameter DeviceParameter(int32_t lId, const char* lName) {
  return TDriverParameter{dpkDevice, lName, lId, dptDevice, true, {}};
}

TDriverParameter NumberParameter(int32_t lId, const char* lName) {
  return TDriverParameter{dpkCommand, lName, lId, dptNumber, true, {}};
}

TDriverParameter ChoiceParameter(int32_t lId, const char* lName, std::vector<std::string> lValues) {
  return TDriverParameter{dpkCommand, lName, lId, dptChoice, true, std::move(lValues)};
}

// lParent is a light pugixml handle, so passing it by value still appends to the caller's
// document.
void WriteParameter(pugi::xml_node lParent, const TDriverParameter& p) {
  pugi::xml_node n = lParent.append_child("Parameter");
  // Kind and ParamType go out as numbers, so changing the values of the dpk or dpt constants
  // changes the XML.
  n.append_child("Kind").text().set(std::to_string(p.Kind).c_str());
  n.append_child("Id").text().set(std::to_string(p.Id).c_str());
  n.append_child("Name").text().set(p.Name.c_str());
  n.append_child("ParamType").text().set(std::to_string(p.ParamType).c_str());
  n.append_child("Required").text().set(p.Required ? "true" : "false");
  // A choice without values gets no ParamValues element at all; otherwise the values keep the
  // order of ListValues.
  if (p.ParamType == dptChoice && !p.ListValues.empty()) {
    pugi::xml_node lValues = n.append_child("ParamValues");
    for (const std::string& v : p.ListValues) lValues.append_child("ParamValue").text().set(v.c_str());
  }
}

}  // namespace

TDriverDefinitions DefaultDriverDefinitions() {
  TDriverDefinitions d;
  d.Parameters = {DeviceParameter(1, "Address"), DeviceParameter(2, "User name"),
                  DeviceParameter(3, "Password")};
  const TDriverParameter lChannel = NumberParameter(cpiChannel, "Channel number");
  // Both choices share the id cpiAction and the name Action, so a chosen value has meaning only
  // together with its command: Arm belongs to ARM_DISARM, Set Low to SET_OUTPUT.
  const TDriverParameter lArm = ChoiceParameter(cpiAction, "Action", {"Arm", "Disarm"});
  const TDriverParameter lLevel = ChoiceParameter(cpiAction, "Action", {"Set Low", "Set High"});
  TControlCommand lGroup;
  lGroup.ParamType = 1;
  lGroup.List = {
      {"RESTART", "Restart", {}},
      {"SNAPSHOT", "VCA Snapshot", {lChannel}},
      {"ARM_DISARM", "VCA Arm/Disarm", {lArm}},
      {"SET_OUTPUT", "Set VCA output state", {NumberParameter(cpiOutput, "Output number"), lLevel}},
      {"AI-BOX_ARM_DISARM", "AI-BOX Arm/Disarm", {lArm}},
      {"SET_AI-BOX_OUTPUT", "Set AI-BOX output state", {lLevel}},
      {"AI-BOX_SNAPSHOT", "AI-BOX  Snapshot", {lChannel}},
  };
  d.Commands = {lGroup};
  return d;
}

void WriteDriverDefinitions(pugi::xml_node lData, const TDriverDefinitions& lDefinitions) {
  pugi::xml_node lParameters = lData.append_child("Parameters");
  for (const TDriverParameter& p : lDefinitions.Parameters) WriteParameter(lParameters, p);
  pugi::xml_node lCommands = lData.append_child("Commands");
  for (const TControlCommand& g : lDefinitions.Commands) {
    pugi::xml_node lGroup = lCommands.append_child("Command");
    lGroup.append_attribute("Type") = std::to_string(g.ParamType).c_str();
    for (const TControlCommandItem& c : g.List) {
      pugi::xml_node lItem = lGroup.append_child("CommandItem");
      lItem.append_attribute("CommandValue") = c.Command.c_str();
      lItem.append_attribute("CommandName") = c.Name.c_str();
      // Written even when the command takes no parameters, as for RESTART, which gets an empty
      // Parameters element.
      pugi::xml_node lItemParameters = lItem.append_child("Parameters");
      for (const TDriverParameter& p : c.CommandParams) WriteParameter(lItemParameters, p);
    }
  }
}
