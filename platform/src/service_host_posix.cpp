#include "platform/service_host.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"

namespace platform {

namespace {

// Self-pipe that RequestServiceStop writes to; created once, kept for the
// life of the process so that a late request never writes to a closed fd.
std::atomic<int> gStopPipeWrite{-1};
int gStopPipeRead = -1;
std::atomic<bool> gStopRequested{false};
std::once_flag gPipeOnce;

void CreateStopPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    gStopPipeRead = fds[0];
    gStopPipeWrite.store(fds[1]);
  }
}

void DrainStopPipe() {
  char buffer[64];
  while (gStopPipeRead >= 0 && read(gStopPipeRead, buffer, sizeof(buffer)) > 0) {
  }
}

// Waits for SIGTERM/SIGINT (already blocked) or a stop request.
void WaitForStop(const sigset_t& lSignals) {
  const int sigFd = signalfd(-1, &lSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  while (!gStopRequested.load()) {
    struct pollfd fds[2] = {{gStopPipeRead, POLLIN, 0}, {sigFd, POLLIN, 0}};
    const int n = poll(fds, sigFd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR) break;
    if (sigFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      struct signalfd_siginfo info {};
      if (read(sigFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) break;
    }
    if ((fds[0].revents & POLLIN) != 0) DrainStopPipe();
  }
  if (sigFd >= 0) close(sigFd);
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

std::string UnitPath(const ServiceDefinition& lService) {
  return (std::filesystem::path(ServiceUnitDirectory()) / (lService.name + ".service")).string();
}

bool ValidServiceName(const std::string& lName) {
  if (lName.empty()) return false;
  for (char c : lName) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return lName != "." && lName != "..";
}

bool HasControlCharacter(const std::string& lText) {
  for (char c : lText) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// One ExecStart argument: quoted with C escapes, specifiers and variables doubled.
std::string UnitArgument(const std::string& lText) {
  std::string out = "\"";
  for (char c : lText) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

// A plain option stays as it is; anything else is quoted.
std::string UnitWord(const std::string& lText) {
  bool plain = !lText.empty();
  for (char c : lText) {
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '/' || c == '=' || c == ':');
  }
  return plain ? lText : UnitArgument(lText);
}

// One entry of a path list (ReadWritePaths=): "-" (skipped while missing),
// then the path quoted with C escapes and specifiers doubled; path lists
// know no variables.
std::string UnitPathEntry(const std::string& lPath) {
  std::string out = "-\"";
  for (char c : lPath) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += c;
    out += c;
  }
  return out + "\"";
}

// Absolute, without "." and ".." steps and without a trailing separator.
std::string NormalPath(const std::string& lPath) {
  std::string out = std::filesystem::path(lPath).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void ReplaceAll(std::string& pText, const std::string& lFrom, const std::string& lTo) {
  for (size_t at = pText.find(lFrom); at != std::string::npos; at = pText.find(lFrom, at + lTo.size()))
    pText.replace(at, lFrom.size(), lTo);
}

}  // namespace

namespace {

// The service reports its own failures; what still escapes start or stop is
// told here, on standard error (the journal under systemd), before the exit.
void ReportEscaped(const char* lStep) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service %s failed: %s\n", lStep, e.what());
  } catch (...) {
    std::fprintf(stderr, "Service %s failed: unknown exception\n", lStep);
  }
}

}  // namespace

int RunService(const ServiceDefinition& lService) {
  // Blocked before start() runs, so every thread it creates inherits the mask
  // and the signals stay for the wait below.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::call_once(gPipeOnce, CreateStopPipe);
  DrainStopPipe();
  gStopRequested.store(false);

  bool started = false;
  try {
    started = lService.start && lService.start();
  } catch (...) {
    ReportEscaped("start");
  }
  if (!started) return 1;

  WaitForStop(signals);

  try {
    if (lService.stop) lService.stop();
  } catch (...) {
    ReportEscaped("stop");
    return 1;
  }
  return 0;
}

void BlockStopSignals() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void RequestServiceStop() {
  // Only async-signal-safe operations: atomic store and write().
  gStopRequested.store(true);
  const int fd = gStopPipeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
}

bool InstallServiceUnit(const ServiceDefinition& lService, const std::string& lRegistryFile) {
  if (!ValidServiceName(lService.name) || lService.unitTemplate.empty()) return false;
  const std::string exe = ExecutablePath();
  std::error_code ec;
  const std::string registry = std::filesystem::absolute(lRegistryFile, ec).lexically_normal().string();
  if (exe.empty() || ec || HasControlCharacter(exe) || HasControlCharacter(registry)) return false;

  std::string execStart = UnitArgument(exe) + " run";
  for (const std::string& argument : lService.runArguments) {
    if (HasControlCharacter(argument)) return false;
    execStart += " " + UnitWord(argument);
  }
  execStart += " --registry " + UnitArgument(registry);

  std::string paths;
  for (const std::string& path : lService.writablePaths) {
    if (path.empty() || path.front() != '/' || HasControlCharacter(path)) return false;
    paths += (paths.empty() ? "" : " ") + UnitPathEntry(NormalPath(path));
  }

  std::string unit = lService.unitTemplate;
  ReplaceAll(unit, "@UNIT_EXEC_START@", execStart);
  ReplaceAll(unit, "@UNIT_READ_WRITE_PATHS@", paths);
  try {
    std::filesystem::create_directories(ServiceUnitDirectory());
    WriteFileDurable(UnitPath(lService), unit);
  } catch (const std::exception&) {
    return false;
  }
  if (lService.afterInstall) lService.afterInstall();
  return true;
}

bool UninstallServiceUnit(const ServiceDefinition& lService) {
  if (!ValidServiceName(lService.name)) return false;
  try {
    RemoveFileDurable(UnitPath(lService));
  } catch (const FileError&) {
    return false;
  }
  if (lService.afterUninstall) lService.afterUninstall();
  return true;
}

std::string ServiceUnitDirectory() {
  const char* dir = std::getenv("ORVANE_SYSTEMD_DIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/etc/systemd/system";
}

bool AccountExists(const std::string& lUser) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  return getpwnam_r(lUser.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

bool IsPrivileged() { return geteuid() == 0; }

void GiveToAccount(const std::string& lPath, const std::string& lUser) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(lUser.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    throw std::runtime_error("no account " + lUser);
  const auto give = [&](const std::string& lName) {
    if (lchown(lName.c_str(), entry.pw_uid, entry.pw_gid) != 0)
      throw std::runtime_error("cannot give " + lName + " to " + lUser + ": " + std::strerror(errno));
  };
  give(lPath);
  // The iterator does not descend into linked directories.
  for (const auto& item : std::filesystem::recursive_directory_iterator(lPath)) give(item.path().string());
  if (chmod(lPath.c_str(), 0750) != 0)
    throw std::runtime_error("cannot set the mode of " + lPath + ": " + std::strerror(errno));
}

}  // namespace platform
