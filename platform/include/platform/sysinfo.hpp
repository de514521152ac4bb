#pragma once
// Facts about this program and its machine. Every function may be called from
// any thread at any time; none raises. Failure values are stated per function
// (an empty text, -1, or a fallback address). Sizes are in bytes. A thread id
// is the operating system's id of the calling thread (the one a debugger and
// `ps -L` show), read once per thread. The version is the project's version,
// fixed when the build tree is configured.
#include <cstdint>
#include <string>

namespace platform {

char PathSeparator();          // '/' on POSIX
std::string ExecutablePath();  // full path of the running program, empty on failure
std::string ExecutableDir();   // with trailing separator, "./" on failure
std::string ExecutableName();  // file name only
uint32_t ProcessId();
uint64_t CurrentThreadId();  // small, stable per thread
int64_t WorkingSetBytes();   // resident set size, -1 on failure
// Resident set size of another process of this user, now and at its peak;
// -1 when it cannot be read (no such process).
int64_t WorkingSetBytesOf(uint32_t lPid);
int64_t PeakWorkingSetBytesOf(uint32_t lPid);
std::string HostName();          // empty on failure
std::string FirstIPv4Address();  // first non-loopback IPv4, "127.0.0.1" if none

struct FileVersion {
  uint16_t major, minor, release, build;
};
FileVersion ProgramVersion();      // set at build time
std::string ProgramVersionText();  // "a.b.c.d"

}  // namespace platform
