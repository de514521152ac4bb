#pragma once
// What the camera forms decide, in plain C++: the camera GUI form
// (TFormCamerasGUI) with at most one camera screen, and the screen's rules
// (channel, preview). The widgets only show and forward: the logic asks them
// through ICamerasGuiView. The camera API is driven through its slots only,
// on the caller's thread, so the console's events come on its own thread.
#include <cstdint>
#include <memory>
#include <string>

#include "camera_plugin/abi/CameraApi.hpp"

namespace camera {

// The forms' widgets (TFormCamerasGUI, TFormCameraScreen).
class ICamerasGuiView {
 public:
  virtual ~ICamerasGuiView() = default;
  // Frees the current screen and holder, makes new ones for the form's font
  // size and shows the form (in lWindow, the console's window, when not 0).
  // Returns the new screen's grabber (owned by the screen).
  virtual std::shared_ptr<IVideoGrabber> NewScreen(uintptr_t lWindow) = 0;
  virtual void FreeScreen() = 0;
  // PanelScreen: its colour and "Wczytywanie obrazu...", painted at once and
  // shown until video covers it.
  virtual void ShowLoading() = 0;
  // GridPanelCameraView shown or hidden.
  virtual void SetViewVisible(bool lVisible) = 0;
};

constexpr const char* kLoadingCaption = "Wczytywanie obrazu...";

class TCamerasGuiLogic : public ICamerasGui {
 public:
  TCamerasGuiLogic(const TCamerasGuiArgs& lArgs, std::unique_ptr<ICamerasGuiView> lView);
  // Frees the screen; errors while doing so are ignored.
  ~TCamerasGuiLogic() override;

  void ShowCameras(uintptr_t lWindow, std::string& pAddress) override;
  bool ShowChannel(int lChannel) override;
  bool SetViewHidden(bool lHidden) override;

  bool HasScreen() const { return fHasScreen; }
  int ScreenChannel() const { return fScreenChannel; }
  bool Playing() const { return fPlaying; }
  const TCamerasGuiArgs& Args() const { return fArgs; }
  ICamerasGuiView& View() { return *fView; }

 private:
  TCamerasGuiArgs fArgs;
  std::unique_ptr<ICamerasGuiView> fView;
  bool fHasScreen = false;
  int fScreenChannel = 0;  // the screen's channel, 0 after its creation
  bool fPlaying = false;   // True after the screen's creation
};

}  // namespace camera
