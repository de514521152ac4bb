#pragma once
// Service host: runs a service's start sequence, waits for SIGTERM/SIGINT,
// runs its stop sequence. install/uninstall write or remove a systemd unit.
#include <functional>
#include <string>

namespace platform {

struct ServiceDefinition {
  std::string name;          // e.g. ORVANE_KestrowDrv
  std::string displayName;
  std::string description;
  std::function<bool()> start;   // true when started
  std::function<void()> stop;
  std::function<void()> afterInstall;
  std::function<void()> afterUninstall;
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


// Writes <dir>/<name>.service (dir: ORVANE_SYSTEMD_DIR, else
// /etc/systemd/system) starting "<exe> run --registry <registry>".
bool InstallServiceUnit(const ServiceDefinition& lService, const std::string& lRegistryFile);
bool UninstallServiceUnit(const ServiceDefinition& lService);

}  // namespace platform
