/*
 * Joins a Qt form to the host interface: the host calls Command, Save and IsChanged, while the
 * user works on the widgets, and both meet in the one model held by value here. The message sink
 * is a reference and the event sink a plain pointer, so neither is owned and both have to live as
 * long as the form uses them. The folder browser is a replaceable function. The port dialog is a
 * separate owned object, reached through PortDialog.
 */
#pragma once
// The configuration control's form: shows the model's state and forwards
// every edit to it.
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "config_model/OrvaneConfig_Code.hpp"
#include "config_widgets/IOrvaneConfig.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class TFormEditPort;
class TFrameAddCamera;
class TOrvaneToolBar;

class TOrvaneConfig : public QWidget, public IOrvaneConfig {
  Q_OBJECT
 public:
  // The system's folder browser: the chosen folder, nothing on cancel.
  using TChooseFolder = std::function<std::optional<QString>(QWidget* lParent, const QString& lTitle)>;

  // lMessages is kept as a reference, so the caller must keep it alive for the life of the form.
  TOrvaneConfig(platform::Registry& lRegistry, const ICompressorList& lCompressors, IMessageSink& lMessages,
                QWidget* lParent = nullptr);
  // TFormEditPort is only forward declared here, so the unique_ptr needs a destructor defined
  // where that type is complete.
  ~TOrvaneConfig() override;

  bool Command(const std::string& lCommand, std::string& pInfo) override;
  int Save() override;
  int IsChanged() override;

  // Replaces the previous sink without deleting it.
  void SetEventSink(IOrvaneConfigEvents* lSink) { fEvents = lSink; }
  void SetChooseFolder(TChooseFolder lChoose) { fChooseFolder = std::move(lChoose); }

  TOrvaneConfigModel& Model() { return fModel; }
  // The port dialog the ports list opens (created with the form's font).
  TFormEditPort& PortDialog();

 protected:
  bool event(QEvent* lEvent) override;
  bool eventFilter(QObject* lWatched, QEvent* lEvent) override;

 private:
  void Build();
  void SetUpTexts();
  void SizeGrids();
  void Refresh();
  void ShowPorts();
  void EnableDependents();
  int SelectedPort() const;
  // lSet is a pointer to the model's setter, so one routine can serve different folder fields.
  void ChooseFolderInto(const char* lTitle, QLineEdit* pEdit,
                        void (TOrvaneConfigModel::*lSet)(const std::string&));

  // Declared before fPortDialog, so it is destroyed after the dialog.
  TOrvaneConfigModel fModel;
  IMessageSink& fMessages;
  IOrvaneConfigEvents* fEvents = nullptr;
  TChooseFolder fChooseFolder;
  std::unique_ptr<TFormEditPort> fPortDialog;

  QGridLayout* fGridPanelMain = nullptr;
  QGridLayout* fGridPanelRecording = nullptr;
  QLabel* fLabelName = nullptr;
  QLineEdit* fEditName = nullptr;
  QLabel* fLabelConsolePassword = nullptr;
  QLineEdit* fEditConsloePassword = nullptr;
  QCheckBox* fCheckBoxConnectUsingNamedPipe = nullptr;
  QCheckBox* fCheckBoxLoggingOn = nullptr;
  QLineEdit* fEditLogPath = nullptr;
  QToolButton* fSpeedButtonSelectDirectory = nullptr;
  QCheckBox* fCheckBoxChangeTestToExternal = nullptr;
  QCheckBox* fCheckBoxCorrectTimeDifferance = nullptr;
  QSpinBox* fSpinEditCorrectTimeInDays = nullptr;
  QCheckBox* fCheckBoxIgnoreRepeatedSignalsFor = nullptr;
  QSpinBox* fSpinEditIgnoreRepeatedSignalsFor = nullptr;
  QLabel* fLabelDllDirectory = nullptr;
  QLineEdit* fEditDllDirectory = nullptr;
  QToolButton* fSpeedButtonChangeDllDirectory = nullptr;
  TFrameAddCamera* fFrameAddCamera = nullptr;
  QWidget* fGroupBoxRecording = nullptr;
  QLabel* fLabelCodecName = nullptr;
  QComboBox* fComboBoxCodecName = nullptr;
  QLabel* fLabelCompressionQuality = nullptr;
  QComboBox* fComboBoxCompressionQuality = nullptr;
  QLabel* fLabelKeyFrameEvery = nullptr;
  QSlider* fTrackBarKeyFrameEvery = nullptr;
  QLabel* fLabelKeyFrameEveryValue = nullptr;
  QLabel* fLabelKeyFrameEveryLow = nullptr;
  QLabel* fLabelKeyFrameEveryHigh = nullptr;
  QWidget* fGroupBoxPorts = nullptr;
  QTreeWidget* fListViewActivePorts = nullptr;
  TOrvaneToolBar* fToolBarPorts = nullptr;
  QWidget* fGroupBoxMain = nullptr;
};
