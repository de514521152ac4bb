#pragma once
// Service host: runs a service's start sequence, waits for SIGTERM/SIGINT,
// runs its stop sequence. install/uninstall write or remove a systemd unit.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ServiceDefinition {
  std::string name;  // e.g. ORVANE_KestrowDrv
  std::string displayName;
  std::string description;
  std::function<bool()> start;  // true when started
  std::function<void()> stop;
  std::function<void()> afterInstall;
  std::function<void()> afterUninstall;
  // The systemd unit, with two placeholders that install fills in:
  // @UNIT_EXEC_START@ (this program, "run", runArguments, "--registry" FILE)
  // and @UNIT_READ_WRITE_PATHS@ (writablePaths, each one skipped by systemd
  // while it does not exist).
  std::string unitTemplate;
  std::vector<std::string> runArguments;
  std::vector<std::string> writablePaths;  // absolute directories
};

// Blocks until a stop signal (or RequestServiceStop) arrives after a
// successful start; returns the process exit code (0 clean, 1 start failed).
int RunService(const ServiceDefinition& lService);
void RequestServiceStop();  // same as a signal; safe from any thread
// Holds SIGTERM and SIGINT back in the calling thread and the threads it
// creates afterwards, so that only RunService's wait receives them.
// RunService does it itself; a program that starts threads before calling
// RunService calls it first.
void BlockStopSignals();

// Writes <dir>/<name>.service (dir: ServiceUnitDirectory()) from the unit
// template. False, with nothing written, for an unsafe service name, a value
// with control characters, a writable path that is not absolute or a missing
// template.
bool InstallServiceUnit(const ServiceDefinition& lService, const std::string& lRegistryFile);
bool UninstallServiceUnit(const ServiceDefinition& lService);
// ORVANE_SYSTEMD_DIR, else /etc/systemd/system.
std::string ServiceUnitDirectory();

// The account a service runs as.
bool AccountExists(const std::string& lUser);
// True when this process may give files to another account (root).
bool IsPrivileged();
// Gives lPath and everything below it to lUser and its primary group
// (symbolic links themselves, never what they point to) and makes lPath
// itself rwxr-x---. Raises std::runtime_error with the OS error.
void GiveToAccount(const std::string& lPath, const std::string& lUser);

}  // namespace platform
