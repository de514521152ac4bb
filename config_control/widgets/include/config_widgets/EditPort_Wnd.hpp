#pragma once
// The port dialog: every value of one receive port and its save-as rules.
#include <memory>

#include <QDialog>

#include "config_model/EditPort_Code.hpp"
#include "config_model/OrvaneConfig_Code.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTreeWidget;
class TFormPortMultimedia;

class TFormEditPort : public QDialog, public IPortDialog {
  Q_OBJECT
 public:
  TFormEditPort(int lFontSize, IMessageSink& lMessages, QWidget* lParent = nullptr);
  ~TFormEditPort() override;

  // Shows a copy of pPort and runs modally; on OK pPort takes the copy with
  // the fields read back.
  bool Run(TPortSettings& pPort) override;

  TFormPortMultimedia& RuleDialog() { return *fRuleDialog; }

 private:
  void ShowPort(const TPortSettings& lPort);
  void ShowRules();
  int SelectedRule() const;

  IMessageSink& fMessages;
  TFormPortMultimedia* fRuleDialog;
  std::unique_ptr<TEditPortModel> fModel;
  QCheckBox* fCheckBoxPortActive;
  QSpinBox* fSpinEditPortNumber;
  QLineEdit* fEditPortName;
  QSpinBox* fSpinEditHTTPPort;
  QSpinBox* fSpinEditMaxNrOfSignalsPerMinute;
  QSpinBox* fSpinEditMaxSilencePeriod;
  QSpinBox* fSpinEditMaximumMultimediaQueueSize;
  QComboBox* fComboBoxDefaultSaveMultimediaAs;
  QTreeWidget* fListViewMultimediaSaveAs;
};
