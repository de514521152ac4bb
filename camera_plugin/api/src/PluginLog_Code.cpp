#include "camera_plugin/api/PluginLog_Code.hpp"

#include <cstdio>
#include <memory>

#include "common/PluginLogging.hpp"
#include "platform/mutex.hpp"
#include "platform/sysinfo.hpp"

namespace camera {

namespace {

platform::Mutex gLock;
std::unique_ptr<TPluginLogging> gLogger GUARDED_BY(gLock);
std::string gAppDir GUARDED_BY(gLock);

int gLiveObjects GUARDED_BY(gLock) = 0;

// A logger still open when the module goes (objects the host never
// destroyed) is dropped without its session-end block: at process exit the
// thread's code-page converters are gone before the module's destructors run.
struct TUnload {
  ~TUnload() {
    platform::MutexLock lGuard(gLock);
    if (gLogger) gLogger->SetLoggingSuspended(true);
    gLogger.reset();
  }
} gUnload;

}  // namespace

void OpenPluginLog(const std::string& lDirectory) {
  platform::MutexLock lGuard(gLock);
  if (!gLogger) gLogger = std::make_unique<TPluginLogging>(lDirectory, false, 1024, true);
}

bool PluginLogOpen() {
  platform::MutexLock lGuard(gLock);
  return gLogger != nullptr;
}

void PluginLog(const std::string& lText) {
  platform::MutexLock lGuard(gLock);
  if (!gLogger) return;
  char lId[32];
  std::snprintf(lId, sizeof lId, "[%04llX] ", static_cast<unsigned long long>(platform::CurrentThreadId()));
  gLogger->LtdLog(lId + lText, true, "<default>");
}

void ClosePluginLog() {
  std::unique_ptr<TPluginLogging> lLogger;
  {
    platform::MutexLock lGuard(gLock);
    lLogger = std::move(gLogger);
  }
}

TPluginObject::TPluginObject() {
  platform::MutexLock lGuard(gLock);
  ++gLiveObjects;
}

TPluginObject::~TPluginObject() {
  bool lLast = false;
  {
    platform::MutexLock lGuard(gLock);
    lLast = --gLiveObjects == 0;
  }
  if (lLast) ClosePluginLog();
}

std::string AppDir() {
  platform::MutexLock lGuard(gLock);
  return gAppDir;
}

void SetAppDir(const std::string& lDirectory) {
  platform::MutexLock lGuard(gLock);
  gAppDir = lDirectory;
}

}  // namespace camera
