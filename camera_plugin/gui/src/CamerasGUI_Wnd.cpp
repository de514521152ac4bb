/*
 * Builds the frameless camera form and gives callers on other threads access to it. Each
 * TCamerasGuiView method wraps its work in RunOnGuiThread, which returns once the work is done, so
 * lambdas may capture locals by reference and fill in results. The form holds one screen at a
 * time, inside a holder widget in the flow panel.
 */
#include "camera_plugin/gui/CamerasGUI_Wnd.hpp"

#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "camera_plugin/gui/GuiThread.hpp"

namespace camera {

namespace {

// A flow panel whose one holder takes its whole size.
class TFlowPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void resizeEvent(QResizeEvent* lEvent) override {
    // The panel has no layout, so the holder is sized by hand; the cast skips children that are
    // not widgets.
    for (QObject* c : children())
      if (auto* w = qobject_cast<QWidget*>(c))
        w->setGeometry(0, 0, lEvent->size().width(), lEvent->size().height());
  }
};

}  // namespace

TFormCamerasGUI::TFormCamerasGUI(int lFontSize)
    : QWidget(nullptr, Qt::FramelessWindowHint), fFontSize(lFontSize) {
  setObjectName("TFormCamerasGUI");
  setWindowTitle("TFormCamerasGUI");
  resize(694, 447);
  PaintForm(this, lFontSize);
  auto* lLayout = new QVBoxLayout(this);
  lLayout->setContentsMargins(0, 0, 0, 0);
  fFlowPanelScreens = new TFlowPanel(this);
  fFlowPanelScreens->setObjectName("FlowPanelScreens");
  lLayout->addWidget(fFlowPanelScreens);
}

void TFormCamerasGUI::FreeScreen() {
  // The screen goes before the holder that is its parent, which then no longer deletes it. Neither
  // pointer is reset here, yet ShowCameras frees and NewScreen frees again, so both must read null
  // once their widgets are gone.
  delete fScreen.data();
  delete fHolder.data();
}

void TFormCamerasGUI::NewScreen() {
  FreeScreen();
  fHolder = new QWidget(fFlowPanelScreens);
  fHolder->hide();
  fHolder->setAutoFillBackground(false);  // the parent's colour
  auto* lLayout = new QVBoxLayout(fHolder);
  lLayout->setContentsMargins(0, 0, 0, 0);
  fScreen = new TFormCameraScreen(fFontSize, fHolder);
  lLayout->addWidget(fScreen);
  fScreen->show();
  fHolder->show();
  // A panel that already has its size gets no resize event for a new child, so the first geometry
  // is set here.
  fHolder->setGeometry(0, 0, fFlowPanelScreens->width(), fFlowPanelScreens->height());
}

TCamerasGuiView::TCamerasGuiView(int lFontSize) {
  RunOnGuiThread([&] { fForm = new TFormCamerasGUI(lFontSize); });
}

TCamerasGuiView::~TCamerasGuiView() {
  RunOnGuiThread([&] { delete fForm.data(); });
}

std::shared_ptr<IVideoGrabber> TCamerasGuiView::NewScreen(uintptr_t lWindow) {
  std::shared_ptr<IVideoGrabber> lGrabber;
  RunOnGuiThread([&] {
    fForm->NewScreen();
    // A form already on screen keeps its parent window; with lWindow 0 it opens as a window of its
    // own.
    if (lWindow != 0 && !fForm->isVisible()) {
      // Inside the console's window (Qt's foreign window).
      if (QWindow* lForeign = QWindow::fromWinId(static_cast<WId>(lWindow))) {
        // Asking for the id makes Qt create the native window; before that windowHandle() may be
        // null.
        fForm->winId();
        fForm->windowHandle()->setParent(lForeign);
      }
    }
    fForm->show();
    lGrabber = fForm->Screen()->Grabber();
  });
  return lGrabber;
}

void TCamerasGuiView::FreeScreen() {
  RunOnGuiThread([&] {
    if (fForm) fForm->FreeScreen();
  });
}

void TCamerasGuiView::ShowLoading() {
  RunOnGuiThread([&] {
    if (fForm && fForm->Screen()) fForm->Screen()->ShowLoading();
  });
}

void TCamerasGuiView::SetViewVisible(bool lVisible) {
  RunOnGuiThread([&] {
    if (fForm && fForm->Screen()) fForm->Screen()->SetViewVisible(lVisible);
  });
}

void TCamerasGuiView::WithForm(const std::function<void(TFormCamerasGUI&)>& lWork) {
  // Without a form lWork is skipped, so the readers below return their initial values: 0, false,
  // an empty text or a null grabber.
  RunOnGuiThread([&] {
    if (fForm) lWork(*fForm);
  });
}

int TCamerasGuiView::ScreensInFlowPanel() {
  int n = 0;
  WithForm([&](TFormCamerasGUI& f) {
    // The classes have no meta-object of their own: found by name.
    n = static_cast<int>(f.FlowPanelScreens()->findChildren<QWidget*>("TFormCameraScreen").size());
  });
  return n;
}

bool TCamerasGuiView::ViewVisible() {
  bool v = false;
  WithForm([&](TFormCamerasGUI& f) { v = f.Screen() && f.Screen()->ViewVisible(); });
  return v;
}

std::string TCamerasGuiView::Caption() {
  std::string s;
  WithForm([&](TFormCamerasGUI& f) {
    if (f.Screen()) s = f.Screen()->Caption().toStdString();
  });
  return s;
}

uint64_t TCamerasGuiView::FramesPainted() {
  uint64_t n = 0;
  WithForm([&](TFormCamerasGUI& f) {
    if (f.Screen()) n = f.Screen()->Video()->FramesPainted();
  });
  return n;
}

std::shared_ptr<TVideoGrabber> TCamerasGuiView::Grabber() {
  std::shared_ptr<TVideoGrabber> g;
  WithForm([&](TFormCamerasGUI& f) {
    if (f.Screen()) g = f.Screen()->Grabber();
  });
  return g;
}

}  // namespace camera
