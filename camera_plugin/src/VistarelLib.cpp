// Vistarel_Lib's composition: the contract layer serves TVistarelAPI and the
// camera forms (their logic over Qt widgets on the plug-in's GUI thread), and
// texts cross the boundary in the platform's ANSI code page.
#include "camera_plugin/abi/AbiString.hpp"
#include "camera_plugin/abi/CameraApi.hpp"
#include "camera_plugin/api/VistarelAPI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Wnd.hpp"
#include "platform/codepage.hpp"

namespace {

struct TModuleLoad {
  TModuleLoad() { contract::SetAnsiConversion(platform::Utf8ToAnsi, platform::AnsiToUtf8); }
} gModuleLoad;

}  // namespace

namespace camera {

std::unique_ptr<ICameraApi> CreateCameraApi(const TCameraApiArgs& lArgs) {
  return std::make_unique<TVistarelAPI>(lArgs);
}

std::unique_ptr<ICamerasGui> CreateCamerasGui(const TCamerasGuiArgs& lArgs) {
  return std::make_unique<TCamerasGuiLogic>(lArgs, std::make_unique<TCamerasGuiView>(lArgs.FontSize));
}

}  // namespace camera
