#pragma once
// The driver as a systemd service: the account it runs as, the directories
// its unit lets it write, what the unit's sandbox would hide from it, and the
// install command that puts these together.
#include <string>
#include <vector>

class TORVANE_KestrowDrv;

inline constexpr const char* kServiceAccount = "orvane";

struct TServiceDirectories {
  std::string Cache;  // <Path>Temp/Kestrow_Cache/
  std::string Log;    // LogPath; empty when it falls back to the program's directory
  bool LogSave = false;
};

// The directories of the configuration in lRegistryFile. Raises what reading
// the configuration raises (a missing common key among others).
TServiceDirectories ReadServiceDirectories(const std::string& lRegistryFile);

struct TSandboxCheck {
  std::vector<std::string> Refusals;  // the unit would not work at all
  std::vector<std::string> Warnings;  // it would start, but lose or miss something
};

// Checks the absolute registry file and the directories against the unit's
// sandbox: relative directories cannot be made writable; /tmp and /var/tmp
// are private to the service (what it queues there is gone at its next
// start); home directories are hidden from it.
TSandboxCheck CheckSandbox(const std::string& lRegistryFile, const TServiceDirectories& lDirectories);

struct TInstallOutcome {
  bool Installed = false;
  std::vector<std::string> Report;  // what was done, for standard output
  std::vector<std::string> Notes;   // warnings and what is left to do, for standard error
};

// kestrow_drv install: checks the configuration, creates the directories
// (given to the service's account when it exists and this runs as root),
// writes the unit and the event-log registration.
TInstallOutcome InstallService(TORVANE_KestrowDrv& lService);
