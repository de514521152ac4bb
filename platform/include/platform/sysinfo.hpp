#pragma once
#include <cstdint>
#include <string>

namespace platform {

char PathSeparator();                 // '/' on POSIX
std::string ExecutablePath();         // full path of the running program
std::string ExecutableDir();          // with trailing separator
std::string ExecutableName();         // file name only
uint32_t ProcessId();
uint64_t CurrentThreadId();           // small, stable per thread
int64_t WorkingSetBytes();            // resident set size, -1 on failure
// Resident set size of another process of this user, now and at its peak;
// -1 when it cannot be read (no such process).
int64_t WorkingSetBytesOf(uint32_t lPid);
int64_t PeakWorkingSetBytesOf(uint32_t lPid);
std::string HostName();
std::string FirstIPv4Address();       // first non-loopback IPv4, "127.0.0.1" if none

struct FileVersion { uint16_t major, minor, release, build; };
FileVersion ProgramVersion();         // set at build time
std::string ProgramVersionText();     // "a.b.c.d"

}  // namespace platform
