/*
 * Fills the link's hooks with closures that pass registration and incoming frame bodies on to the
 * definitions writer and the two command buffers.
 */
#include "device_control/ControlLinkHooks_Code.hpp"

#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "device_control/ModuleCommandsBuffer_Code.hpp"
#include "platform/codepage.hpp"

void ConnectKernelLinkHooks(TKernelLinkHooks& pHooks, TDeviceParamControlBuffer& lControls,
                            TModuleCommandsBuffer& lCommands, TDriverDefinitions lDefinitions) {
  // The closure owns the definitions, so they remain valid after this function returns; the
  // buffers below are captured by reference only.
  pHooks.AddRegistrationDefinitions = [lDefinitions = std::move(lDefinitions)](pugi::xml_node lData) {
    WriteDriverDefinitions(lData, lDefinitions);
  };
  pHooks.ControlCommand = [&lControls](const std::string& lBody) {
    lControls.ControlAnalyzeFunction(platform::AnsiToUtf8(lBody));
  };
  pHooks.CommandConfirmAnswer = [&lCommands](const std::string& lBody) {
    lCommands.AddCommandConfirmAnswer(platform::AnsiToUtf8(lBody));
  };
}
