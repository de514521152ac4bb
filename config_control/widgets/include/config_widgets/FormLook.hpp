#pragma once
// What the control's forms share: colours given as $BBGGRR, the font, hints,
// the message boxes and the OK/Cancel keys of the dialogs.
#include <cstdint>

#include <QColor>
#include <QFont>
#include <QString>

#include "config_model/HintWrap_Code.hpp"
#include "config_model/MessageSink.hpp"

class QDialog;
class QWidget;

namespace form_look {

inline constexpr uint32_t kBackColor = 0xD3D3D3;         // the forms' and tool bars' background
inline constexpr uint32_t kInactiveRowColor = 0xD8E9EC;  // a port that is not active
inline constexpr int kHintMilliseconds = 60000;

// A colour written as $BBGGRR: blue, green, red.
QColor BgrColor(uint32_t lBgr);

// Tahoma where it is installed, else the system's sans-serif, in lPointSize.
QFont FormFont(int lPointSize);

// Background colour and font of a form or dialog.
void ApplyFormLook(QWidget& pForm, int lFontSize);

// Pixel width of a text in lFont.
TTextWidth TextWidthOf(const QFont& lFont);

// The hint of a widget, shown for 60 seconds; with lWrap, wrapped into lines
// narrower than 300 pixels in the widget's font.
void SetHint(QWidget& pWidget, const std::string& lHint, bool lWrap);

// Enter accepts and Escape rejects the dialog, whichever of its widgets has
// the focus (the dialog sees the keys first).
void PreviewDialogKeys(QDialog& pDialog);

// Message boxes: topmost, empty title, the given icon and buttons.
class TQtMessageSink : public IMessageSink {
 public:
  explicit TQtMessageSink(QWidget* lParent = nullptr) : fParent(lParent) {}
  TMessageAnswer Show(const std::string& lText, TMessageIcon lIcon, TMessageButtons lButtons) override;

 private:
  QWidget* fParent;
};

}  // namespace form_look
