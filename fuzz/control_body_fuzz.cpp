// Control frame bodies from the Kernel (any bytes, as the link hands them
// over): reading never escapes as an exception, the list keeps one entry per
// IdControl, every stored entry is handed to its own device, and reporting
// each outcome empties the list.
#include <filesystem>
#include <set>

#include "FuzzSupport.hpp"
#include "device_control/ControlLinkHooks_Code.hpp"
#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "device_control/ModuleCommandsBuffer_Code.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  static const fs::path sDir = fuzz::ScratchDirectory("control");
  std::error_code ec;
  fs::remove_all(sDir, ec);
  fs::create_directories(sDir, ec);
  TQuestionsBuffer lQuestions(sDir.string(), TEventSource{[] { return std::string("Kestrow"); },
                                                          [] { return std::string("127.0.0.1"); }});
  TDeviceParamControlBuffer lControls(&lQuestions);
  TModuleCommandsBuffer lCommands;
  TKernelLinkHooks lHooks;
  ConnectKernelLinkHooks(lHooks, lControls, lCommands, DefaultDriverDefinitions());

  fuzz::TInput lInput(lData, lSize);
  const bool lThroughLink = (lInput.Byte() & 1) != 0;
  const std::string lBody = lInput.Rest();
  const int64_t lBefore = UnixTimeNowUTC();
  try {
    if (lThroughLink)
      lHooks.ControlCommand(lBody);  // ANSI, converted on the way
    else
      lControls.ControlAnalyzeFunction(lBody);
  } catch (const std::exception&) {
    fuzz::Fail("reading a control body raised");
  }
  // The confirmation path may raise (the link reports it); nothing else.
  try {
    lHooks.CommandConfirmAnswer(lBody);
  } catch (const std::exception&) {
  }

  const int64_t lAfter = UnixTimeNowUTC();
  const std::vector<TDeviceControl> lStored = lControls.Controls();
  std::set<std::string> lIds;
  for (const TDeviceControl& c : lStored) {
    if (!lIds.insert(c.IdControl).second) fuzz::Fail("two entries with one IdControl");
    if (c.AddTime < lBefore || c.AddTime > lAfter) fuzz::Fail("entry without its arrival time");
  }
  for (const TDeviceControl& c : lStored) {
    TDeviceControl lTaken;
    if (!lControls.GetControl(c.HardwareNumber, c.DriverPort, c.CanalSlot, lTaken))
      fuzz::Fail("a stored control is not handed to its own device");
  }
  for (const TDeviceControl& c : lStored) lControls.ControlCommandRemove(c, "", false, true);
  if (!lControls.Controls().empty()) fuzz::Fail("reported controls stay in the list");
  return 0;
}
