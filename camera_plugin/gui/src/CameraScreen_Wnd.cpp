#include "camera_plugin/gui/CameraScreen_Wnd.hpp"

#include <QGridLayout>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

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
  QPalette lPalette = palette();
  lPalette.setColor(QPalette::Window, Qt::black);
  setPalette(lPalette);
  setAutoFillBackground(true);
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

void TVideoWidget::resizeEvent(QResizeEvent* lEvent) {
  const qreal lScale = devicePixelRatioF();
  fGrabber->SetFrameBox(static_cast<int>(lEvent->size().width() * lScale),
                        static_cast<int>(lEvent->size().height() * lScale));
}

void TVideoWidget::paintEvent(QPaintEvent*) {
  QPainter lPainter(this);
  lPainter.fillRect(rect(), Qt::black);
  const std::shared_ptr<const TVideoFrame> lFrame = fGrabber->LatestFrame();
  if (!lFrame || lFrame->Width <= 0) return;
  const QImage lImage(lFrame->Pixels.data(), lFrame->Width, lFrame->Height, lFrame->Stride,
                      QImage::Format_RGB32);
  const qreal lScale = devicePixelRatioF();
  const QSizeF lSize(lFrame->Width / lScale, lFrame->Height / lScale);
  const QRectF lTarget((width() - lSize.width()) / 2, (height() - lSize.height()) / 2, lSize.width(),
                       lSize.height());
  lPainter.drawImage(lTarget, lImage);
  if (lFrame->Number != fLastNumber) {
    fLastNumber = lFrame->Number;
    ++fPainted;
  }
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
