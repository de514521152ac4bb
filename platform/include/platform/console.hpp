#pragma once
// The process's standard error as a console for operator lines.
#include <string>

namespace platform {

// Standard error is a terminal.
bool StderrIsTerminal();
// Standard output is a terminal.
bool StdoutIsTerminal();
// Standard error is the systemd journal's stream for this service
// (JOURNAL_STREAM names the device and inode of file descriptor 2).
bool StderrIsJournal();
// Writes all of lText to standard error; false when it could not. A reader
// that has gone (a closed pipe) does not end the process.
bool WriteStderr(const std::string& lText);

}  // namespace platform
