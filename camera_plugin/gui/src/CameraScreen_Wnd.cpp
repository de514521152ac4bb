#include "camera_plugin/gui/CameraScreen_Wnd.hpp"

#include <QGridLayout>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cstdlib>

#include "camera_plugin/gui/CamerasGUI_Code.hpp"

namespace camera {

QColor FormColour() { return QColor(0xD3, 0xD3, 0xD3); }

void PaintForm(QWidget* lWidget, int lFontSize) {
  QPalette lPalette = lWidget->palette();
  lPalette.setColor(QPalette::Window, FormColour());
  lWidget->setPalette(lPalette);
  lWidget->setAutoFillBackground(true);
  if (lFontSize > 0) {
    QFont lFont = lWidget->font();
    lFont.setPointSize(lFontSize);
    lWidget->setFont(lFont);
  }
}

TVideoWidget::TVideoWidget(std::shared_ptr<TVideoGrabber> lGrabber, QWidget* lParent)
    : QWidget(lParent), fGrabber(std::move(lGrabber)) {
  // The widget paints every pixel itself (the frame and the black bars):
  // Qt fills no background under it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (lParent) lParent->installEventFilter(this);
  // The grabber's thread only asks for a repaint; one request at a time, so
  // a slow screen paints the newest frame and skips the rest.
  fGrabber->SetFrameReady([this] {
    if (!fUpdatePending.exchange(true))
      QMetaObject::invokeMethod(
          this, [this] { FrameArrived(); }, Qt::QueuedConnection);
  });
  hide();
}

TVideoWidget::~TVideoWidget() {
  // After this no frame callback runs into the widget.
  fGrabber->SetFrameReady(nullptr);
  fGrabber->StopPreview();
}

void TVideoWidget::FrameArrived() {
  fUpdatePending = false;
  if (!isVisible() && fGrabber->LatestFrame()) show();
  update();
}

void TVideoWidget::WaitForVideo() { hide(); }

void TVideoWidget::resizeEvent(QResizeEvent* lEvent) { SetBox(lEvent->size()); }

void TVideoWidget::paintEvent(QPaintEvent*) {
  QPainter lPainter(this);
  const std::shared_ptr<const TVideoFrame> lFrame = fGrabber->LatestFrame();
  if (!lFrame || lFrame->Width <= 0) {
    lPainter.fillRect(rect(), Qt::black);
    return;
  }
  // The frame is converted to the screen's size in the screen's pixel format:
  // wrapped, not copied, and drawn at whole pixels, a plain blit. A frame
  // converted before the screen's last resize is scaled to fit, once.
  const QImage lImage(lFrame->Pixels.data(), lFrame->Width, lFrame->Height, lFrame->Stride,
                      QImage::Format_RGB32);
  const qreal lScale = devicePixelRatioF();
  const QSize lBox(static_cast<int>(width() * lScale), static_cast<int>(height() * lScale));
  QSize lSize(lFrame->Width, lFrame->Height);
  const QSize lFitted = lSize.scaled(lBox, Qt::KeepAspectRatio);
  // Converted sizes are even: a pixel short of the box still fits.
  if (std::abs(lFitted.width() - lSize.width()) > 1 && std::abs(lFitted.height() - lSize.height()) > 1)
    lSize = lFitted;
  lSize /= lScale;
  const QRect lTarget(QPoint((width() - lSize.width()) / 2, (height() - lSize.height()) / 2), lSize);
  // Only the bars around the picture are filled.
  for (const QRect& lBar : QRegion(rect()).subtracted(lTarget)) lPainter.fillRect(lBar, Qt::black);
  lPainter.drawImage(lTarget, lImage);
  if (lFrame->Number != fLastNumber) {
    fLastNumber = lFrame->Number;
    ++fPainted;
  }
}

bool TVideoWidget::eventFilter(QObject* lWatched, QEvent* lEvent) {
  // Hidden until the first frame, the widget gets no resize event, but it
  // fills its parent: the parent's size is the box of the first frames.
  if (lWatched == parentWidget() && lEvent->type() == QEvent::Resize && isHidden())
    SetBox(parentWidget()->size());
  return false;
}

void TVideoWidget::SetBox(const QSize& lSize) {
  const qreal lScale = devicePixelRatioF();
  fGrabber->SetFrameBox(static_cast<int>(lSize.width() * lScale), static_cast<int>(lSize.height() * lScale));
}

TFormCameraScreen::TFormCameraScreen(int lFontSize, QWidget* lParent)
    : QWidget(lParent), fGrabber(std::make_shared<TVideoGrabber>()) {
  setObjectName("TFormCameraScreen");
  resize(1181, 866);
  PaintForm(this, lFontSize);
  auto* lOuter = new QVBoxLayout(this);
  lOuter->setContentsMargins(0, 0, 0, 0);
  fGridPanelCameraView = new QWidget(this);
  fGridPanelCameraView->setObjectName("GridPanelCameraView");
  lOuter->addWidget(fGridPanelCameraView);
  auto* lGrid = new QGridLayout(fGridPanelCameraView);
  lGrid->setContentsMargins(0, 0, 0, 0);
  lGrid->setColumnStretch(0, 1);
  lGrid->setColumnStretch(1, 1);
  fPanelScreenAll = new QWidget(fGridPanelCameraView);
  fPanelScreenAll->setObjectName("PanelScreenAll");
  lGrid->addWidget(fPanelScreenAll, 0, 0, 1, 2);
  auto* lAll = new QVBoxLayout(fPanelScreenAll);
  lAll->setContentsMargins(0, 0, 0, 0);
  fPanelScreen = new QLabel(fPanelScreenAll);
  fPanelScreen->setObjectName("PanelScreen");
  fPanelScreen->setAlignment(Qt::AlignCenter);
  QFont lFont("Tahoma");
  lFont.setPointSize(16);
  fPanelScreen->setFont(lFont);
  PaintForm(fPanelScreen, 0);
  lAll->addWidget(fPanelScreen);
  auto* lScreen = new QVBoxLayout(fPanelScreen);
  lScreen->setContentsMargins(0, 0, 0, 0);
  fVideo = new TVideoWidget(fGrabber, fPanelScreen);
  fVideo->setObjectName("VideoGrabber");
  lScreen->addWidget(fVideo);
  fGrabber->SetVideoSourceIPCamera();
}

TFormCameraScreen::~TFormCameraScreen() { fGrabber->StopPreview(); }

void TFormCameraScreen::ShowLoading() {
  PaintForm(fPanelScreen, 0);
  fPanelScreen->setText(QString::fromUtf8(kLoadingCaption));
  fVideo->WaitForVideo();
  fPanelScreen->repaint();
}

void TFormCameraScreen::SetViewVisible(bool lVisible) { fGridPanelCameraView->setVisible(lVisible); }

bool TFormCameraScreen::ViewVisible() const { return !fGridPanelCameraView->isHidden(); }

QString TFormCameraScreen::Caption() const { return fPanelScreen->text(); }

}  // namespace camera
