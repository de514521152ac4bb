#pragma once
// Connects the control buffers and the declarations to the Kernel link.
#include "device_control/DriverDefinitions_Code.hpp"
#include "kernel_link/KernelMessages_Code.hpp"

class TDeviceParamControlBuffer;
class TModuleCommandsBuffer;

// Sets the three hooks: the declarations go into the registration body, the
// bodies of frame types 2503 and 1114 (ANSI) are converted to UTF-8 and handed
// to the control buffer and the module command buffer. The buffers outlive
// the link thread that receives the hooks.
void ConnectKernelLinkHooks(TKernelLinkHooks& pHooks, TDeviceParamControlBuffer& lControls,
                            TModuleCommandsBuffer& lCommands, TDriverDefinitions lDefinitions);
