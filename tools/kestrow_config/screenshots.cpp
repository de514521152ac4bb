// Pictures of the configuration control for the documentation: the form over
// a registry file, the port dialog of its first port and the rule dialog.
// Run under an X server (scripts/config_screenshots.sh runs it in Xvfb).
// Usage: config_screenshots REGISTRY_FILE OUTPUT_DIR
#include <iostream>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QTreeWidget>

#include "ConfigWindow.hpp"
#include "config_widgets/BuildCompressors.hpp"
#include "config_widgets/EditPortMultimedia_Wnd.hpp"
#include "config_widgets/EditPort_Wnd.hpp"
#include "config_widgets/FormLook.hpp"
#include "platform/registry.hpp"

namespace {

// Grabs the dialog shown modally next, then runs lThen inside it and closes it.
void GrabNextDialog(const QString& lFile, std::function<void()> lThen = {}) {
  QTimer::singleShot(500, [lFile, lThen] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) return GrabNextDialog(lFile, lThen);
    if (!d->grab().save(lFile)) std::cerr << "cannot write " << lFile.toStdString() << "\n";
    if (lThen) lThen();
    d->reject();
  });
}

// A fixed list: the pictures show what a build with the codec table offers.
class TShownCompressors : public ICompressorList {
 public:
  std::vector<std::string> InstalledCompressors() const override { return {"MJPG", "XVID", "H264"}; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: config_screenshots REGISTRY_FILE OUTPUT_DIR\n";
    return 2;
  }
  QApplication lApplication(argc, argv);
  platform::Registry lRegistry(argv[1]);
  form_look::TQtMessageSink lMessages;
  TShownCompressors lCompressors;
  THostParameters lHost;
  lHost.ProgramPath = "/opt/kestrow/";
  lHost.FontSize = 8;
  TConfigWindow lWindow(lRegistry, lCompressors, lMessages, lHost);
  lWindow.resize(1000, 1040);
  lWindow.show();
  const QString lDir = QString::fromLocal8Bit(argv[2]) + "/";
  QTimer::singleShot(500, [&] {
    lWindow.Control().grab().save(lDir + "config_form.png");
    GrabNextDialog(lDir + "config_edit_port.png", [&] {
      GrabNextDialog(lDir + "config_port_multimedia.png");
      TRuleEntry lRule{"FIRE", 3};
      lWindow.Control().PortDialog().RuleDialog().Run(lRule);
    });
    TPortSettings lPort = lWindow.Control().Model().Ports().at(0);
    lWindow.Control().PortDialog().Run(lPort);
    lApplication.quit();
  });
  return lApplication.exec();
}
