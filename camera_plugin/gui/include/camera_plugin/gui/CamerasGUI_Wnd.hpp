#pragma once
// TFormCamerasGUI: the camera GUI form (no border, client 694 x 447) whose
// flow panel FlowPanelScreens holds one holder panel with the camera screen.
// TCamerasGuiView carries the logic's requests to these widgets on the GUI
// thread and waits for them.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "camera_plugin/gui/CameraScreen_Wnd.hpp"
#include "camera_plugin/gui/CamerasGUI_Code.hpp"

namespace camera {

class TFormCamerasGUI : public QWidget {
 public:
  explicit TFormCamerasGUI(int lFontSize);
  QWidget* FlowPanelScreens() const { return fFlowPanelScreens; }
  TFormCameraScreen* Screen() const { return fScreen; }
  void NewScreen();
  void FreeScreen();
  int FontSize() const { return fFontSize; }

 private:
  const int fFontSize;
  QWidget* fFlowPanelScreens;
  QPointer<QWidget> fHolder;
  QPointer<TFormCameraScreen> fScreen;
};

class TCamerasGuiView : public ICamerasGuiView {
 public:
  explicit TCamerasGuiView(int lFontSize);
  ~TCamerasGuiView() override;

  std::shared_ptr<IVideoGrabber> NewScreen(uintptr_t lWindow) override;
  void FreeScreen() override;
  void ShowLoading() override;
  void SetViewVisible(bool lVisible) override;

  // What the widgets show, read on the GUI thread (tests and console_host).
  int ScreensInFlowPanel();
  bool ViewVisible();
  std::string Caption();
  uint64_t FramesPainted();
  std::shared_ptr<TVideoGrabber> Grabber();
  // Runs lWork with the form on the GUI thread.
  void WithForm(const std::function<void(TFormCamerasGUI&)>& lWork);

 private:
  QPointer<TFormCamerasGUI> fForm;  // made and freed on the GUI thread
};

}  // namespace camera
