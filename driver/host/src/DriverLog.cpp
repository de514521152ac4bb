/*
 * Sends the driver's log lines to two optional targets, a logger and an echo, each a pointer that
 * the setters install or clear. The public log functions cut the text to the line limit and pass
 * it to a common writer, which serves the logger first and the echo second. The remaining
 * functions reach the echo alone. A null target is skipped.
 */
#include "host/DriverLog.hpp"

#include <cstdio>
#include <shared_mutex>

#include "common/LogEcho.hpp"
#include "common/Logging.hpp"
#include "platform/mutex.hpp"
#include "platform/sysinfo.hpp"

namespace {

// Writers share the lock; replacing the logger waits until they are done, so
// the service may destroy the logger right after clearing it.
platform::SharedMutex gDriverLoggerLock;
TLogging* gDriverLogger GUARDED_BY(gDriverLoggerLock) = nullptr;

// The same for the echo.
platform::SharedMutex gDriverLogEchoLock;
TLogEcho* gDriverLogEcho GUARDED_BY(gDriverLogEchoLock) = nullptr;

void Echo(const std::string& lText, bool lIsError) {
  platform::ReaderLock lGuard(gDriverLogEchoLock);
  if (gDriverLogEcho) gDriverLogEcho->Echo(lText, lIsError);
}

// One line, already within kDriverLogMaxLineBytes; in the file with the
// thread's id in front when asked.
void DriverLog(const std::string& lText, bool lWithThreadId) {
  {
    // The inner block releases this lock before Echo takes the other, so the writer never holds
    // both.
    platform::ReaderLock lGuard(gDriverLoggerLock);
    if (gDriverLogger) {
      std::string lPrefix;
      if (lWithThreadId) {
        char lId[32];
        // Pads to at least four hex digits: thread id 0x1A3 gives the prefix "[01A3] ".
        std::snprintf(lId, sizeof lId, "%04llX",
                      static_cast<unsigned long long>(platform::CurrentThreadId()));
        lPrefix = "[" + std::string(lId) + "] ";
      }
      gDriverLogger->LtdLog(lPrefix + lText, true, "<default>");
    }
  }
  Echo(lText, false);
}

}  // namespace

void SetDriverLogger(TLogging* lLogger) {
  platform::WriterLock lGuard(gDriverLoggerLock);
  gDriverLogger = lLogger;
}

// The lock covers only the reading of the pointer, so the caller must know that the logger
// outlives its use.
TLogging* DriverLogger() {
  platform::ReaderLock lGuard(gDriverLoggerLock);
  return gDriverLogger;
}

void SetDriverLogEcho(TLogEcho* lEcho) {
  platform::WriterLock lGuard(gDriverLogEchoLock);
  gDriverLogEcho = lEcho;
}

void DriverLog(const std::string& lText) {
  if (lText.size() > kDriverLogMaxLineBytes) return DriverLog(CutText(lText, kDriverLogMaxLineBytes), false);
  DriverLog(lText, false);
}

void DriverThreadLog(const std::string& lText) {
  // The cut comes before the prefix is added, so a line with a thread id may exceed the limit by
  // the prefix length.
  if (lText.size() > kDriverLogMaxLineBytes) return DriverLog(CutText(lText, kDriverLogMaxLineBytes), true);
  DriverLog(lText, true);
}

void DriverConsoleLog(const std::string& lText, bool lIsError) { Echo(lText, lIsError); }

void DriverEventEcho(const std::string& lText, const std::string& lDetails, bool lIsError) {
  Echo((lIsError ? "[error] " : "[event] ") + lText + (lDetails.empty() ? "" : " (" + lDetails + ")"),
       lIsError);
}

void DriverSystemLogEcho(const std::string& lText, bool lIsError) {
  platform::ReaderLock lGuard(gDriverLogEchoLock);
  if (gDriverLogEcho) gDriverLogEcho->EchoSystemLogEntry(lText, lIsError);
}
