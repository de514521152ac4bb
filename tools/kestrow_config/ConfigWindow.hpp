#pragma once
// kestrow_config's window: the control as a configuration program holds it,
// with Save and Close; Close asks to save when something was changed.
#include <QWidget>

#include "config_model/HostCommand_Code.hpp"
#include "config_widgets/OrvaneConfig_Wnd.hpp"

class TConfigWindow : public QWidget {
  Q_OBJECT
 public:
  // Passes lHost to the control through Command.
  TConfigWindow(platform::Registry& lRegistry, const ICompressorList& lCompressors, IMessageSink& lMessages,
                const THostParameters& lHost, QWidget* lParent = nullptr);

  TOrvaneConfig& Control() { return *fControl; }
  // Save through the control; a failure is shown.
  bool SaveSettings();

 protected:
  void closeEvent(QCloseEvent* lEvent) override;

 private:
  IMessageSink& fMessages;
  TOrvaneConfig* fControl;
};
