#pragma once
// The control's tool bar: bold captions in 8 points and a colour operation.
#include <cstdint>

#include <QColor>
#include <QToolBar>

class TOrvaneToolBar : public QToolBar {
  Q_OBJECT
 public:
  explicit TOrvaneToolBar(QWidget* lParent = nullptr);

  // False on every form: the colour given to ApplyColor is used.
  bool UseColorSettingsCaption = false;

  // With UseColorSettingsCaption False the background becomes lBgr and the
  // hot-track colour lBgr with 32 taken from each of red, green and blue
  // (modulo 256); in every case the bar becomes opaque, without gradient.
  void ApplyColor(uint32_t lBgr);
  // Drawn without a background of its own.
  void SetTransparent();

  QColor BackgroundColor() const { return fBackground; }
  QColor HotTrackColor() const { return fHotTrack; }

 private:
  void ApplyStyle(bool lOpaque);

  QColor fBackground;
  QColor fHotTrack;
};

// lBgr with 32 taken from each channel, modulo 256.
uint32_t HotTrackOf(uint32_t lBgr);

class QDialog;
class QBoxLayout;

// The dialogs' bottom strip: its right 92 pixels hold ToolBar1 with
// ToolButtonOK (accepts), a separator and ToolButtonCancel (rejects),
// coloured $D3D3D3 and then made transparent.
TOrvaneToolBar* AddOkCancelStrip(QDialog& pDialog, QBoxLayout& pLayout);
