/*
 * Wraps the Qt configuration form in C functions that hand out an opaque TControl pointer. Each
 * control owns its registry, compressor list, message sink and form, and the calls forward to that
 * form, turning exceptions into 0 or NULL. The controls share one QApplication, made here only
 * when the process has none, and gControls counts the live controls so that the last destroy can
 * delete it.
 */
#include "Config_Kestrow.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include "config_widgets/BuildCompressors.hpp"
#include "config_widgets/FormLook.hpp"
#include "config_widgets/OrvaneConfig_Wnd.hpp"
#include "platform/registry.hpp"

namespace {

// Form comes last because it is built on references to the three members above; members are
// destroyed in reverse order, so it goes first.
struct TControl {
  explicit TControl(const std::string& lRegistryFile) : Registry(lRegistryFile) {}
  platform::Registry Registry;
  TBuildCompressors Compressors;
  form_look::TQtMessageSink Messages;
  std::unique_ptr<TOrvaneConfig> Form;
};

// The application the library made, when the host had none. It goes with
// the last control: destroyed at the process's exit it would outlive the
// Qt objects it needs.
int gArgc = 1;
char gName[] = "Config_Kestrow";
char* gArgv[] = {gName, nullptr};
QApplication* gApplication = nullptr;
int gControls = 0;

// An application of the host's is used only if it is a QApplication; a plain QCoreApplication
// cannot carry widgets and makes create fail.
bool EnsureApplication() {
  if (QApplication::instance()) return qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
  // QApplication keeps references to argc and argv, hence the file-scope variables.
  gApplication = new QApplication(gArgc, gArgv);
  return true;
}

void ReleaseApplication() {
  if (gControls == 0 && gApplication) {
    delete gApplication;
    gApplication = nullptr;
  }
}

TControl* AsControl(void* lControl) { return static_cast<TControl*>(lControl); }

}  // namespace

extern "C" {

void* kestrow_config_create(unsigned long parent_window) {
  try {
    if (!EnsureApplication()) return nullptr;
    // A control that fails below leaves no application of ours behind.
    auto lControl = std::make_unique<TControl>(platform::ResolveRegistryPath(""));
    lControl->Form =
        std::make_unique<TOrvaneConfig>(lControl->Registry, lControl->Compressors, lControl->Messages);
    if (parent_window != 0) {
      // winId() forces the native window into being; without it windowHandle() could be null
      // below.
      lControl->Form->winId();
      QWindow* lParent = QWindow::fromWinId(static_cast<WId>(parent_window));
      if (!lParent) throw std::runtime_error("no such window");
      lControl->Form->windowHandle()->setParent(lParent);
    }
    lControl->Form->show();
    ++gControls;
    return lControl.release();
  } catch (...) {
    // Unwinding has already destroyed lControl and its widgets here, and gControls was not yet
    // raised, so the application goes only if no other control lives.
    ReleaseApplication();
    return nullptr;
  }
}

int kestrow_config_command(void* control, const char* command_xml, char** info_xml) {
  if (info_xml) *info_xml = nullptr;
  if (!control || !command_xml) return 0;
  try {
    std::string lInfo;
    const bool lResult = AsControl(control)->Form->Command(command_xml, lInfo);
    // Allocated with strdup to match std::free in kestrow_config_free.
    if (info_xml && !lInfo.empty()) *info_xml = strdup(lInfo.c_str());
    return lResult ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int kestrow_config_save(void* control) {
  if (!control) return 0;
  try {
    return AsControl(control)->Form->Save();
  } catch (...) {
    return 0;
  }
}

int kestrow_config_is_changed(void* control) { return control ? AsControl(control)->Form->IsChanged() : 0; }

int kestrow_config_process_events(int milliseconds) {
  if (!QApplication::instance()) return 0;
  try {
    QEventLoop lLoop;
    // A negative time counts as 0. The quit is delivered only once exec() runs the loop.
    QTimer::singleShot(milliseconds > 0 ? milliseconds : 0, &lLoop, &QEventLoop::quit);
    lLoop.exec();
    return 1;
  } catch (...) {
    return 0;
  }
}

void kestrow_config_free(char* text) { std::free(text); }

void kestrow_config_destroy(void* control) {
  if (!control) return;
  // The widgets have to be gone before ReleaseApplication may delete the QApplication.
  delete AsControl(control);
  --gControls;
  ReleaseApplication();
}

}  // extern "C"
