/*
 * Tool bar with a fixed look and a hover colour derived from its background, and the OK and Cancel
 * strip that dialogs build from it. ApplyColor stores the two colours and paints the bar opaque;
 * SetTransparent applies the same stored colours without filling the background.
 */
#include "config_widgets/OrvaneToolBar.hpp"

#include <QBoxLayout>
#include <QDialog>
#include <QPalette>
#include <QStyle>

#include "config_widgets/FormLook.hpp"

// Lowers each of the three colour bytes by 32, separately and modulo 256, so no borrow reaches the
// next byte: 0x102040 gives 0xF00020.
uint32_t HotTrackOf(uint32_t lBgr) {
  uint32_t lResult = 0;
  for (int lShift = 0; lShift < 24; lShift += 8)
    lResult |= ((((lBgr >> lShift) & 0xFF) + 256 - 32) & 0xFF) << lShift;
  return lResult;
}

TOrvaneToolBar::TOrvaneToolBar(QWidget* lParent) : QToolBar(lParent) {
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  QFont lFont = font();
  lFont.setBold(true);
  lFont.setPointSize(8);
  setFont(lFont);
}

void TOrvaneToolBar::ApplyColor(uint32_t lBgr) {
  // With the flag set, the colours stored so far stay and only the style is applied again.
  if (!UseColorSettingsCaption) {
    fBackground = form_look::BgrColor(lBgr);
    fHotTrack = form_look::BgrColor(HotTrackOf(lBgr));
  }
  ApplyStyle(true);
}

void TOrvaneToolBar::SetTransparent() { ApplyStyle(false); }

void TOrvaneToolBar::ApplyStyle(bool lOpaque) {
  // The bar's own background through its palette, the hot track through the buttons' style.
  QPalette lPalette = palette();
  // Until a colour is stored, the palette keeps its own and hovering shows no colour.
  lPalette.setColor(QPalette::Window, fBackground.isValid() ? fBackground : lPalette.color(QPalette::Window));
  setPalette(lPalette);
  const QString lHot = fHotTrack.isValid() ? fHotTrack.name() : QString("transparent");
  setStyleSheet(QString("QToolButton { font-weight: bold; font-size: 8pt; }"
                        "QToolButton:hover { background: %1; }")
                    .arg(lHot));
  setAutoFillBackground(lOpaque);
}

// The dialog owns the strip through Qt parents; the buttons end it with accept or reject. The
// returned bar can take further actions.
TOrvaneToolBar* AddOkCancelStrip(QDialog& pDialog, QBoxLayout& pLayout) {
  auto* lStrip = new QWidget(&pDialog);
  lStrip->setObjectName("GridPanelMain");
  auto* lRow = new QHBoxLayout(lStrip);
  lRow->setContentsMargins(0, 0, 0, 0);
  lRow->addStretch(1);
  auto* lBar = new TOrvaneToolBar(lStrip);
  lBar->setObjectName("ToolBar1");
  lBar->setFixedWidth(92);
  // Pictures only: both fit in the strip's 92 pixels.
  lBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  QAction* lOk = lBar->addAction(pDialog.style()->standardIcon(QStyle::SP_DialogOkButton), "OK", &pDialog,
                                 &QDialog::accept);
  lBar->widgetForAction(lOk)->setObjectName("ToolButtonOK");
  lBar->addSeparator();
  QAction* lCancel = lBar->addAction(pDialog.style()->standardIcon(QStyle::SP_DialogCancelButton), "Anuluj",
                                     &pDialog, &QDialog::reject);
  lBar->widgetForAction(lCancel)->setObjectName("ToolButtonCancel");
  lBar->ApplyColor(form_look::kBackColor);
  // Must follow ApplyColor, which turns the background filling on.
  lBar->SetTransparent();
  lRow->addWidget(lBar);
  pLayout.addWidget(lStrip);
  return lBar;
}
