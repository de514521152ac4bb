#include "camera_plugin/api/PluginLog_Code.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "common/PluginLogging.hpp"
#include "platform/sysinfo.hpp"

namespace camera {

namespace {

std::mutex gLock;
std::unique_ptr<TPluginLogging> gLogger;  // guarded by gLock
std::string gAppDir;                      // guarded by gLock

int gLiveObjects = 0;  // guarded by gLock

// A logger still open when the module goes (objects the host never
// destroyed) is dropped without its session-end block: at process exit the
// thread's code-page converters are gone before the module's destructors run.
struct TUnload {
  ~TUnload() {
    std::lock_guard<std::mutex> lGuard(gLock);
    if (gLogger) gLogger->SetLoggingSuspended(true);
    gLogger.reset();
  }
} gUnload;

}  // namespace

void OpenPluginLog(const std::string& lDirectory) {
  std::lock_guard<std::mutex> lGuard(gLock);
  if (!gLogger) gLogger = std::make_unique<TPluginLogging>(lDirectory, false, 1024, true);
}

bool PluginLogOpen() {
  std::lock_guard<std::mutex> lGuard(gLock);
  return gLogger != nullptr;
}

void PluginLog(const std::string& lText) {
  std::lock_guard<std::mutex> lGuard(gLock);
  if (!gLogger) return;
  char lId[32];
  std::snprintf(lId, sizeof lId, "[%04llX] ", static_cast<unsigned long long>(platform::CurrentThreadId()));
  gLogger->LtdLog(lId + lText, true, "<default>");
}

void ClosePluginLog() {
  std::unique_ptr<TPluginLogging> lLogger;
  {
    std::lock_guard<std::mutex> lGuard(gLock);
    lLogger = std::move(gLogger);
  }
}

TPluginObject::TPluginObject() {
  std::lock_guard<std::mutex> lGuard(gLock);
  ++gLiveObjects;
}

TPluginObject::~TPluginObject() {
  bool lLast = false;
  {
    std::lock_guard<std::mutex> lGuard(gLock);
    lLast = --gLiveObjects == 0;
  }
  if (lLast) ClosePluginLog();
}

std::string AppDir() {
  std::lock_guard<std::mutex> lGuard(gLock);
  return gAppDir;
}

void SetAppDir(const std::string& lDirectory) {
  std::lock_guard<std::mutex> lGuard(gLock);
  gAppDir = lDirectory;
}

}  // namespace camera
