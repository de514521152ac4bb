#pragma once
// The driver's log lines, through one process-wide logger. Nothing is written
// to a file while no logger is set (logging off). Every line also goes to the
// console echo while one is set (a run in the foreground or under systemd),
// whether or not logging to files is on.
#include <cstddef>
#include <string>

class TLogging;
class TLogEcho;

// The service sets the logger after creating it (only when logging is on) and
// clears it (nullptr) before destroying it; clearing waits for running writes.
void SetDriverLogger(TLogging* lLogger);
TLogging* DriverLogger();

// The same for the console echo; clearing waits for running calls.
void SetDriverLogEcho(TLogEcho* lEcho);

// A log text longer than this is cut at a character boundary, the cut marked
// " … (N more bytes)": nothing a device sends makes a line of megabytes.
inline constexpr size_t kDriverLogMaxLineBytes = 8192;

// Size-limited default file, with date and time.
void DriverLog(const std::string& lText);
// The same, prefixed with "[" + thread id in uppercase hex (4+ digits) + "] "
// in the file.
void DriverThreadLog(const std::string& lText);

// A line for the console only; the log files never show it.
void DriverConsoleLog(const std::string& lText, bool lIsError = false);
// A system event reported to the Kernel, shown on the console.
void DriverEventEcho(const std::string& lText, const std::string& lDetails, bool lIsError);
// An entry of the system's event log, shown on the console unless the console
// is the journal (which shows the system log itself).
void DriverSystemLogEcho(const std::string& lText, bool lIsError);
