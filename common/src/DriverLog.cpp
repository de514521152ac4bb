#include "common/DriverLog.hpp"

#include <cstdio>
#include <shared_mutex>

#include "common/Logging.hpp"
#include "platform/sysinfo.hpp"

namespace {

// Writers share the lock; replacing the logger waits until they are done, so
// the service may destroy the logger right after clearing it.
std::shared_mutex gDriverLoggerLock;
TLogging* gDriverLogger = nullptr;

}  // namespace

void SetDriverLogger(TLogging* lLogger) {
  std::unique_lock<std::shared_mutex> lGuard(gDriverLoggerLock);
  gDriverLogger = lLogger;
}

TLogging* DriverLogger() {
  std::shared_lock<std::shared_mutex> lGuard(gDriverLoggerLock);
  return gDriverLogger;
}

void DriverLog(const std::string& lText) {
  std::shared_lock<std::shared_mutex> lGuard(gDriverLoggerLock);
  if (gDriverLogger) gDriverLogger->LtdLog(lText, true, "<default>");
}

void DriverThreadLog(const std::string& lText) {
  std::shared_lock<std::shared_mutex> lGuard(gDriverLoggerLock);
  if (!gDriverLogger) return;
  char lId[32];
  std::snprintf(lId, sizeof lId, "%04llX",
                static_cast<unsigned long long>(platform::CurrentThreadId()));
  gDriverLogger->LtdLog("[" + std::string(lId) + "] " + lText, true, "<default>");
}
