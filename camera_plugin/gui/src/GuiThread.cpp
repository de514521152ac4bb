#include "camera_plugin/gui/GuiThread.hpp"

#include <QApplication>
#include <QMetaObject>

#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/mutex.hpp"

namespace camera {

namespace {

class TGuiThread {
 public:
  // At the process's exit Qt's own statics, some made on the GUI thread
  // after this object, are gone before this destructor runs, so the
  // application cannot be destroyed then: its thread is left to the end of
  // the process, idle in its loop.
  ~TGuiThread() {
    platform::MutexLock lGuard(fLock);
    if (fThread.joinable()) fThread.detach();
  }

  void Run(const std::function<void()>& lWork) {
    if (OnThread()) {
      lWork();
      return;
    }
    QApplication* lApp = Start();
    platform::Mutex lLock;
    platform::CondVar lDone;
    bool lFinished = false;
    std::exception_ptr lError;
    QMetaObject::invokeMethod(
        lApp,
        [&] {
          try {
            lWork();
          } catch (...) {
            lError = std::current_exception();
          }
          platform::MutexLock lGuard(lLock);
          lFinished = true;
          lDone.notify_one();
        },
        Qt::QueuedConnection);
    platform::UniqueLock lGuard(lLock);
    lDone.wait(lGuard, [&] { return lFinished; });
    if (lError) std::rethrow_exception(lError);
  }

  bool OnThread() {
    platform::MutexLock lGuard(fLock);
    return fThread.joinable() && std::this_thread::get_id() == fThread.get_id();
  }

 private:
  QApplication* Start() {
    platform::UniqueLock lGuard(fLock);
    if (fApp) return fApp;
    fThread = std::thread([this] { Loop(); });
    fStarted.wait(lGuard, [this]() REQUIRES(fLock) { return fApp != nullptr; });
    return fApp;
  }

  void Loop() {
    // A console without a display gets forms that draw off screen rather
    // than a process that Qt ends for want of one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    static int sArgc = 1;
    static char sName[] = "Vistarel_Lib";
    static char* sArgv[] = {sName, nullptr};
    QApplication lApp(sArgc, sArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    {
      platform::MutexLock lGuard(fLock);
      fApp = &lApp;
    }
    fStarted.notify_all();
    QApplication::exec();
  }

  platform::Mutex fLock;
  platform::CondVar fStarted;
  QApplication* fApp GUARDED_BY(fLock) = nullptr;
  std::thread fThread GUARDED_BY(fLock);
};

TGuiThread& Instance() {
  static TGuiThread sThread;
  return sThread;
}

}  // namespace

void RunOnGuiThread(const std::function<void()>& lWork) { Instance().Run(lWork); }
bool OnGuiThread() { return Instance().OnThread(); }

}  // namespace camera
