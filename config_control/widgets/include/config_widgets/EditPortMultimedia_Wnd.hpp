#pragma once
// The rule dialog: one signal code and what to save for it.
#include <QDialog>

#include "config_model/EditPort_Code.hpp"

class QComboBox;
class QLineEdit;

class TFormPortMultimedia : public QDialog, public IRuleDialog {
  Q_OBJECT
 public:
  TFormPortMultimedia(int lFontSize, QWidget* lParent = nullptr);

  // Shows pEntry, runs modally; on OK pEntry takes the code and the chosen
  // position (-1 when none is chosen).
  bool Run(TRuleEntry& pEntry) override;

 private:
  QLineEdit* fEditCode;
  QComboBox* fComboBoxSaveMultimediaAs;
};
