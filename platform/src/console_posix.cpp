/*
 * Tells what standard error and standard output are connected to, and writes text to standard
 * error.
 */
#include "platform/console.hpp"

#include "write_all_posix.hpp"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StderrIsJournal() {
  const char* lStream = std::getenv("JOURNAL_STREAM");
  if (lStream == nullptr || *lStream == '\0') return false;
  struct stat lInfo {};
  if (fstat(STDERR_FILENO, &lInfo) != 0) return false;
  // systemd sets JOURNAL_STREAM to "device:inode" of the journal's stream. Comparing it with the
  // actual descriptor matters because the variable is inherited even where stderr has since been
  // redirected.
  return std::string(lStream) == std::to_string(static_cast<unsigned long long>(lInfo.st_dev)) + ":" +
                                     std::to_string(static_cast<unsigned long long>(lInfo.st_ino));
}

bool WriteStderr(const std::string& lText) { return WriteAllWithoutSigpipe(STDERR_FILENO, lText); }

}  // namespace platform
