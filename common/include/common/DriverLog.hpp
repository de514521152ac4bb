#pragma once
// The driver's log lines, through one process-wide logger. Nothing is written
// while no logger is set (logging off).
#include <string>

class TLogging;

// The service sets the logger after creating it (only when logging is on) and
// clears it (nullptr) before destroying it; clearing waits for running writes.
void SetDriverLogger(TLogging* lLogger);
TLogging* DriverLogger();

// Size-limited default file, with date and time.
void DriverLog(const std::string& lText);
// The same, prefixed with "[" + thread id in uppercase hex (4+ digits) + "] ".
void DriverThreadLog(const std::string& lText);
