#pragma once
// TFormCameraScreen: the camera screen. A grid of two equal columns
// (GridPanelCameraView) holds PanelScreenAll, which holds PanelScreen
// ("Wczytywanie obrazu..." until video covers it), which holds the video
// widget on black. The screen owns its grabber. Lives on the GUI thread.
#include <QLabel>
#include <QWidget>

#include <atomic>
#include <memory>

#include "camera_plugin/video/VideoGrabber_Code.hpp"

namespace camera {

// Paints the grabber's newest frame; hidden until the first frame of a
// stream arrives.
class TVideoWidget : public QWidget {
 public:
  TVideoWidget(std::shared_ptr<TVideoGrabber> lGrabber, QWidget* lParent);
  ~TVideoWidget() override;
  uint64_t FramesPainted() const { return fPainted.load(); }
  // Hidden again until the next frame.
  void WaitForVideo();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* lWatched, QEvent* lEvent) override;

 private:
  void FrameArrived();
  // The grabber converts frames to lSize (device pixels).
  void SetBox(const QSize& lSize);
  std::shared_ptr<TVideoGrabber> fGrabber;
  std::atomic<bool> fUpdatePending{false};
  std::atomic<uint64_t> fPainted{0};
  uint64_t fLastNumber = 0;
};

class TFormCameraScreen : public QWidget {
 public:
  TFormCameraScreen(int lFontSize, QWidget* lParent);
  ~TFormCameraScreen() override;
  const std::shared_ptr<TVideoGrabber>& Grabber() const { return fGrabber; }
  void ShowLoading();
  void SetViewVisible(bool lVisible);
  bool ViewVisible() const;
  QString Caption() const;
  TVideoWidget* Video() const { return fVideo; }

 private:
  std::shared_ptr<TVideoGrabber> fGrabber;
  QWidget* fGridPanelCameraView;
  QWidget* fPanelScreenAll;
  QLabel* fPanelScreen;
  TVideoWidget* fVideo;
};

// The forms' colour, $D3D3D3.
QColor FormColour();
void PaintForm(QWidget* lWidget, int lFontSize);

}  // namespace camera
