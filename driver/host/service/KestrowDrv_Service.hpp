#pragma once
// The driver's service object: start and stop sequences of the process-wide
// objects, and the event-log registration done at install time.
#include <string>

#include "platform/service_host.hpp"

inline constexpr const char* kServiceName = "ORVANE_KestrowDrv";
inline constexpr const char* kServiceDisplayName = "Orvane Kestrow Driver";
inline constexpr const char* kServiceDescription = "Ten moduł kontroluje stany wejść alarmowych wielu mostków.";
inline constexpr const char* kEventLogKeyParent = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

class TORVANE_KestrowDrv {
 public:
  // lRegistryFile: the registry file that holds the configuration and the
  // event-log registration.
  explicit TORVANE_KestrowDrv(std::string lRegistryFile);

  // Registers the event messages and sets every configuration value to its
  // creation default.
  void ServiceCreate();
  // Return the framework's Started / Stopped flags.
  bool ServiceStart();
  bool ServiceStop();
  void ServiceAfterInstall();
  void ServiceAfterUninstall();  // every error is swallowed

  // The definition handed to the platform's service host.
  platform::ServiceDefinition Definition();

  const std::string& RegistryFile() const { return fRegistryFile; }

 private:
  std::string fRegistryFile;
};
