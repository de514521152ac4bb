/*
 * Supplies the shared look and behaviour of the forms: colour and font conversion, hint texts, key
 * handling and message boxes. ApplyFormLook sets the font that SetHint later measures with, so it
 * goes first. PreviewDialogKeys goes last in a dialog's constructor, because it attaches one
 * filter object to the dialog and the children present then.
 */
#include "config_widgets/FormLook.hpp"

#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QWidget>

namespace form_look {

// The lowest byte is red: 0xD8E9EC gives red 236, green 233, blue 216.
QColor BgrColor(uint32_t lBgr) {
  return QColor(static_cast<int>(lBgr & 0xFF), static_cast<int>((lBgr >> 8) & 0xFF),
                static_cast<int>((lBgr >> 16) & 0xFF));
}

QFont FormFont(int lPointSize) {
  const QString lFamily = QFontDatabase::hasFamily("Tahoma")
                              ? QString("Tahoma")
                              : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  QFont lFont(lFamily);
  lFont.setStyleHint(QFont::SansSerif);
  // Qt needs a point size above 0, so zero or less falls back to 8.
  lFont.setPointSize(lPointSize > 0 ? lPointSize : 8);
  return lFont;
}

void ApplyFormLook(QWidget& pForm, int lFontSize) {
  QPalette lPalette = pForm.palette();
  lPalette.setColor(QPalette::Window, BgrColor(kBackColor));
  pForm.setPalette(lPalette);
  // Without this a child widget does not paint its own Window colour.
  pForm.setAutoFillBackground(true);
  pForm.setFont(FormFont(lFontSize));
}

TTextWidth TextWidthOf(const QFont& lFont) {
  // The font is captured by value, so the function stays usable after lFont is gone.
  return [lFont](const std::string& lText) {
    return QFontMetrics(lFont).horizontalAdvance(QString::fromStdString(lText));
  };
}

void SetHint(QWidget& pWidget, const std::string& lHint, bool lWrap) {
  std::string lText = lWrap ? WrapHint(lHint, TextWidthOf(pWidget.font())) : lHint;
  // Line ends of the wrapped hint as the tool tip shows them.
  pWidget.setToolTip(QString::fromStdString(lText).replace("\r\n", "\n"));
  pWidget.setToolTipDuration(kHintMilliseconds);
}

namespace {

class TDialogKeys : public QObject {
 public:
  // Being a child of the dialog, the filter is deleted with it.
  explicit TDialogKeys(QDialog& lDialog) : QObject(&lDialog), fDialog(lDialog) {}

 protected:
  bool eventFilter(QObject* lWatched, QEvent* lEvent) override {
    if (lEvent->type() != QEvent::KeyPress) return QObject::eventFilter(lWatched, lEvent);
    // Keys of a dialog of its own (the rule dialog inside the port dialog) are its own.
    auto* lWidget = qobject_cast<QWidget*>(lWatched);
    // Returning false lets the key go on to the widget it was meant for.
    if (!lWidget || lWidget->window() != &fDialog) return false;
    const int lKey = static_cast<QKeyEvent*>(lEvent)->key();
    // Returning true swallows the key, so the focused widget does not act on it as well.
    if (lKey == Qt::Key_Return || lKey == Qt::Key_Enter) {
      fDialog.accept();
      return true;
    }
    if (lKey == Qt::Key_Escape) {
      fDialog.reject();
      return true;
    }
    return false;
  }

 private:
  QDialog& fDialog;
};

}  // namespace

void PreviewDialogKeys(QDialog& pDialog) {
  auto* lKeys = new TDialogKeys(pDialog);
  pDialog.installEventFilter(lKeys);
  // findChildren searches all levels; widgets added later get no filter.
  for (QWidget* lChild : pDialog.findChildren<QWidget*>()) lChild->installEventFilter(lKeys);
}

TMessageAnswer TQtMessageSink::Show(const std::string& lText, TMessageIcon lIcon, TMessageButtons lButtons) {
  QMessageBox lBox(fParent);
  lBox.setWindowTitle(QString());
  lBox.setText(QString::fromStdString(lText));
  switch (lIcon) {
    case TMessageIcon::Information: lBox.setIcon(QMessageBox::Information); break;
    case TMessageIcon::Warning: lBox.setIcon(QMessageBox::Warning); break;
    case TMessageIcon::Error: lBox.setIcon(QMessageBox::Critical); break;
    case TMessageIcon::Question: lBox.setIcon(QMessageBox::Question); break;
  }
  lBox.setStandardButtons(lButtons == TMessageButtons::YesNoCancel
                              ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                              : QMessageBox::Ok);
  // Set before exec, since changing window flags hides a widget that is already visible.
  lBox.setWindowFlags(lBox.windowFlags() | Qt::WindowStaysOnTopHint);
  switch (lBox.exec()) {
    case QMessageBox::Yes: return TMessageAnswer::Yes;
    case QMessageBox::No: return TMessageAnswer::No;
    case QMessageBox::Cancel: return TMessageAnswer::Cancel;
    // Covers the Ok button and whatever else exec may return.
    default: return TMessageAnswer::Ok;
  }
}

}  // namespace form_look
