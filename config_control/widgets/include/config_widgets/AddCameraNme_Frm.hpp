#pragma once
// The camera-name option frame: three radio buttons with examples, over
// the option kept by the model.
#include <array>

#include <QFrame>

#include "config_model/AddCameraName_Code.hpp"

class QRadioButton;

class TFrameAddCamera : public QFrame {
  Q_OBJECT
 public:
  TFrameAddCamera(TAddCameraNameOption& lOption, QWidget* lParent = nullptr);

  // Checks the button of the option's checked state (none after an unknown
  // value was selected).
  void Refresh();

 private:
  TAddCameraNameOption& fOption;
  std::array<QRadioButton*, 3> fButtons{};
};
