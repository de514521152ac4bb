/*
 * Answers questions about the running process and its host: executable path, ids, memory use, host
 * name, network address and program version. Paths and memory figures are read from /proc on each
 * call, while the thread id is kept per thread. A failed lookup comes back as a value the caller
 * must check for: an empty string, -1 for memory, or the loopback address. The directory and name
 * of the executable are both cut from ExecutablePath, so its failure gives "./" and an empty name.
 */
#include "platform/sysinfo.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/version.hpp"

namespace platform {

char PathSeparator() { return '/'; }

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  // readlink writes no terminating zero, so the returned count alone sets the length.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string ExecutableName() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint64_t CurrentThreadId() {
  // Set on a thread's first call, so later calls need no system call.
  thread_local const uint64_t tId = static_cast<uint64_t>(gettid());
  return tId;
}

int64_t WorkingSetBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t sizePages = 0;
  int64_t residentPages = 0;
  if (!(statm >> sizePages >> residentPages)) return -1;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return -1;
  // statm counts in pages: 2560 resident pages of 4096 bytes give 10485760.
  return residentPages * pageSize;
}

namespace {

// A "<Field>: <n> kB" line of /proc/<pid>/status, in bytes.
int64_t StatusKilobytes(uint32_t lPid, const std::string& lField) {
  std::ifstream status("/proc/" + std::to_string(lPid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon is part of the match, so a longer field name with the same start is not taken. For
    // "VmRSS: 1024 kB" stoll skips the blanks, stops before the unit and the result is 1048576. A
    // process that is gone has no file to read and ends in -1.
    if (line.compare(0, lField.size() + 1, lField + ":") != 0) continue;
    try {
      return std::stoll(line.substr(lField.size() + 1)) * 1024;
    } catch (const std::exception&) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

int64_t WorkingSetBytesOf(uint32_t lPid) { return StatusKilobytes(lPid, "VmRSS"); }

int64_t PeakWorkingSetBytesOf(uint32_t lPid) { return StatusKilobytes(lPid, "VmHWM"); }

std::string HostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so a cut name is still terminated.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string FirstIPv4Address() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127.0.0.1";
  std::string result = "127.0.0.1";
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
      // Copied out before the list is freed; the first match in the system's order wins.
      result = text;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

FileVersion ProgramVersion() {
  return FileVersion{KESTROW_VERSION_MAJOR, KESTROW_VERSION_MINOR, KESTROW_VERSION_RELEASE,
                     KESTROW_VERSION_BUILD};
}

std::string ProgramVersionText() {
  const FileVersion v = ProgramVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) + "." +
         std::to_string(v.build);
}

}  // namespace platform
