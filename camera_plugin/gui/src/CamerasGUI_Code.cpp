/*
 * Drives the camera form through a view interface and keeps the camera API in step with it.
 * ShowCameras builds the screen and hands its grabber to the API; ShowChannel and SetViewHidden
 * refuse to act until that has set fHasScreen.
 */
#include "camera_plugin/gui/CamerasGUI_Code.hpp"

namespace camera {

TCamerasGuiLogic::TCamerasGuiLogic(const TCamerasGuiArgs& lArgs, std::unique_ptr<ICamerasGuiView> lView)
    : fArgs(lArgs), fView(std::move(lView)) {}

TCamerasGuiLogic::~TCamerasGuiLogic() {
  // The view's calls may rethrow what failed on the GUI thread, and an exception leaving a
  // destructor would end the process.
  try {
    fView->FreeScreen();
  } catch (const std::exception&) {
    // A form being destroyed reports nothing.
  }
}

void TCamerasGuiLogic::ShowCameras(uintptr_t lWindow, std::string& pAddress) {
  ICameraApi* lApi = fArgs.Api;
  if (lApi && !lApi->GetActive()) {
    std::string lIgnored;
    lApi->Connect(lIgnored);
  }
  fView->FreeScreen();
  // Cleared before NewScreen, so if that throws, ShowChannel keeps returning false.
  fHasScreen = false;
  const std::shared_ptr<IVideoGrabber> lGrabber = fView->NewScreen(lWindow);
  fHasScreen = true;
  fScreenChannel = 0;
  fPlaying = true;
  // The screen's grabber becomes the API's preview grabber.
  if (lApi) lApi->SetVideoGrabber(lGrabber);
  pAddress = lApi ? lApi->GetAddress() : std::string();
}

bool TCamerasGuiLogic::ShowChannel(int lChannel) {
  if (!fHasScreen) return false;
  // A negative channel becomes 1, while 0 is passed on as it is.
  if (lChannel < 0) lChannel = 1;
  ICameraApi* lApi = fArgs.Api;
  if (!lApi) return false;
  lApi->SetChannel(lChannel);
  // Once more as the view starts: the console sees the change twice.
  lApi->SetChannel(lChannel);
  fScreenChannel = lChannel;
  fView->ShowLoading();
  lApi->ShowLive(lApi->GetChannel());
  return lApi->GetChannel() == lChannel;
}

bool TCamerasGuiLogic::SetViewHidden(bool lHidden) {
  if (!fHasScreen) return false;
  fView->SetViewVisible(false);
  bool lResult = false;
  if (!lHidden) {
    fView->SetViewVisible(true);
    lResult = true;
  }
  if (fArgs.Api) fArgs.Api->StartPreview(false);
  return lResult;
}

}  // namespace camera
