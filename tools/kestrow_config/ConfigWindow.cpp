/*
 * Puts the settings control into a window with Save and Close buttons and decides, when the window
 * closes, what happens to unsaved changes. The Save button and the answer Yes both go through
 * SaveSettings, so a failed save is reported in the same way. The Close button only calls close(),
 * which leads to closeEvent just as the window frame's own button does, so neither way out skips
 * the question.
 */
#include "ConfigWindow.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TConfigWindow::TConfigWindow(platform::Registry& lRegistry, const ICompressorList& lCompressors,
                             IMessageSink& lMessages, const THostParameters& lHost, QWidget* lParent)
    : QWidget(lParent),
      fMessages(lMessages),
      fControl(new TOrvaneConfig(lRegistry, lCompressors, lMessages, this)) {
  setWindowTitle(QString::fromUtf8("Kestrow – konfiguracja sterownika"));
  auto* lLayout = new QVBoxLayout(this);
  lLayout->addWidget(fControl, 1);
  auto* lButtons = new QHBoxLayout();
  lButtons->addStretch(1);
  auto* lSave = new QPushButton(QString::fromUtf8("Zapisz"), this);
  lSave->setObjectName("ButtonSave");
  auto* lClose = new QPushButton(QString::fromUtf8("Zamknij"), this);
  lClose->setObjectName("ButtonClose");
  lButtons->addWidget(lSave);
  lButtons->addWidget(lClose);
  lLayout->addLayout(lButtons);
  connect(lSave, &QPushButton::clicked, this, [this] { SaveSettings(); });
  connect(lClose, &QPushButton::clicked, this, &QWidget::close);
  resize(1000, 900);
  std::string lAnswer;
  fControl->Command(HostCommandDocument(lHost), lAnswer);
}

bool TConfigWindow::SaveSettings() {
  // Only 1 counts as success; with any other result the model's last error is shown.
  if (fControl->Save() == 1) return true;
  fMessages.Show("Nie udało się zapisać konfiguracji: " + fControl->Model().LastSaveError(),
                 TMessageIcon::Error);
  return false;
}

void TConfigWindow::closeEvent(QCloseEvent* lEvent) {
  if (fControl->IsChanged() == 0) return lEvent->accept();
  switch (fMessages.Show("Zapisać zmiany w konfiguracji?", TMessageIcon::Question,
                         TMessageButtons::YesNoCancel)) {
    case TMessageAnswer::Yes:
      if (SaveSettings()) return lEvent->accept();
      // The save failed and the user has been told; the window stays open so that the edits are
      // not lost.
      return lEvent->ignore();
    case TMessageAnswer::No: return lEvent->accept();
    // Cancel, or any answer other than Yes and No, keeps the window open.
    default: return lEvent->ignore();
  }
}
