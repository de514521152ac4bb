#include "platform/service_host.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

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

std::string SystemdDir() {
  const char* dir = std::getenv("ORVANE_SYSTEMD_DIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/etc/systemd/system";
}

std::string UnitPath(const ServiceDefinition& lService) {
  return (std::filesystem::path(SystemdDir()) / (lService.name + ".service")).string();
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
    started = false;
  }
  if (!started) return 1;

  WaitForStop(signals);

  try {
    if (lService.stop) lService.stop();
  } catch (...) {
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
  if (!ValidServiceName(lService.name)) return false;
  const std::string exe = ExecutablePath();
  std::error_code ec;
  const std::string registry = std::filesystem::absolute(lRegistryFile, ec).lexically_normal().string();
  if (exe.empty() || ec || HasControlCharacter(exe) || HasControlCharacter(registry) ||
      HasControlCharacter(lService.displayName) || HasControlCharacter(lService.description)) {
    return false;
  }
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + (lService.displayName.empty() ? lService.name : lService.displayName) + "\n";
  if (!lService.description.empty()) unit += "# " + lService.description + "\n";
  unit += "After=network.target\n\n";
  unit += "[Service]\n";
  unit += "Type=simple\n";
  unit += "ExecStart=" + UnitArgument(exe) + " run --registry " + UnitArgument(registry) + "\n";
  unit += "Restart=on-failure\n\n";
  unit += "[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  try {
    std::filesystem::create_directories(SystemdDir());
    WriteFileDurable(UnitPath(lService), unit);
  } catch (const std::exception&) {
    return false;
  }
  if (lService.afterInstall) lService.afterInstall();
  return true;
}

bool UninstallServiceUnit(const ServiceDefinition& lService) {
  if (!ValidServiceName(lService.name)) return false;
  if (!RemoveFileDurable(UnitPath(lService))) return false;
  if (lService.afterUninstall) lService.afterUninstall();
  return true;
}

}  // namespace platform
