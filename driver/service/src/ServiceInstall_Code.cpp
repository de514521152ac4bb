#include "service/ServiceInstall_Code.hpp"

#include <exception>
#include <filesystem>
#include <memory>

#include "common/CommonUtils.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Config_Code.hpp"
#include "platform/registry.hpp"
#include "platform/service_host.hpp"
#include "platform/sysinfo.hpp"
#include "service/KestrowDrv_Service.hpp"
#include "service/ServiceUnit.hpp"

namespace fs = std::filesystem;

namespace {

// lPath lies in lDirectory or below it (both absolute and normal).
bool IsBelow(const std::string& lPath, const std::string& lDirectory) {
  const std::string lPrefix = lDirectory.back() == '/' ? lDirectory : lDirectory + "/";
  return lPath == lDirectory || lPath.rfind(lPrefix, 0) == 0;
}

// What the sandbox does to lPath, empty when nothing.
std::string SandboxEffect(const std::string& lPath) {
  const std::string lNormal = fs::path(lPath).lexically_normal().string();
  for (const char* lDir : {"/tmp", "/var/tmp"})
    if (IsBelow(lNormal, lDir))
      return std::string("is below ") + lDir +
             ", which the service sees as its own private, empty directory (PrivateTmp)";
  for (const char* lDir : {"/home", "/root", "/run/user"})
    if (IsBelow(lNormal, lDir))
      return std::string("is below ") + lDir + ", which is hidden from the service (ProtectHome)";
  return {};
}

// Creates lDirectory; true when it did not exist before.
bool CreateDirectory(const std::string& lDirectory) { return fs::create_directories(lDirectory); }

}  // namespace

TServiceDirectories ReadServiceDirectories(const std::string& lRegistryFile) {
  TDriverConfig lConfig;
  lConfig.SetDefaults();
  std::unique_ptr<TKernelSettings> lKernelSettings;
  ReadConfiguration(platform::Registry(lRegistryFile), lConfig, lKernelSettings);
  TServiceDirectories lDirectories;
  lDirectories.Cache = ServiceCacheDirectory(lConfig.Path);
  lDirectories.LogSave = lConfig.LogSave;
  if (lConfig.LogPath != platform::ExecutableDir()) lDirectories.Log = lConfig.LogPath;
  return lDirectories;
}

TSandboxCheck CheckSandbox(const std::string& lRegistryFile, const TServiceDirectories& lDirectories) {
  TSandboxCheck lCheck;
  const auto lDirectory = [&](const char* lWhat, const std::string& lPath) {
    if (lPath.empty()) return;
    if (lPath.front() != '/') {
      lCheck.Refusals.push_back(std::string("the ") + lWhat + " " + lPath +
                                " is relative; the service needs an absolute directory there");
      return;
    }
    const std::string lEffect = SandboxEffect(lPath);
    if (!lEffect.empty())
      lCheck.Warnings.push_back(std::string("the ") + lWhat + " " + lPath + " " + lEffect);
  };
  lDirectory("queue directory (Path)", lDirectories.Cache);
  lDirectory("log directory (LogPath)", lDirectories.Log);
  if (lDirectories.LogSave && lDirectories.Log.empty())
    lCheck.Warnings.push_back("LogPath is empty, so log files would go to the program's directory " +
                              platform::ExecutableDir() + ", which the service may not write; set LogPath");
  const std::string lEffect = SandboxEffect(lRegistryFile);
  if (!lEffect.empty()) lCheck.Warnings.push_back("the registry file " + lRegistryFile + " " + lEffect);
  return lCheck;
}

TInstallOutcome InstallService(TORVANE_KestrowDrv& lService) {
  TInstallOutcome lOutcome;
  const std::string lRegistry = fs::absolute(lService.RegistryFile()).lexically_normal().string();
  TServiceDirectories lDirectories;
  try {
    lDirectories = ReadServiceDirectories(lRegistry);
  } catch (const std::exception& e) {
    lOutcome.Notes.push_back("the configuration in " + lRegistry + " cannot be read: " + ExceptionText(e));
    return lOutcome;
  }
  const TSandboxCheck lCheck = CheckSandbox(lRegistry, lDirectories);
  for (const std::string& lText : lCheck.Refusals) lOutcome.Notes.push_back("refused: " + lText);
  if (!lCheck.Refusals.empty()) return lOutcome;
  for (const std::string& lText : lCheck.Warnings) lOutcome.Notes.push_back("warning: " + lText);

  std::vector<std::string> lWritable{lDirectories.Cache};
  if (!lDirectories.Log.empty()) lWritable.push_back(lDirectories.Log);
  const bool lAccount = platform::AccountExists(kServiceAccount);
  const bool lMayGive = lAccount && platform::IsPrivileged();
  try {
    for (const std::string& lDirectory : lWritable) {
      const bool lCreated = CreateDirectory(lDirectory);
      // The queue directory is the driver's own; a log directory that was
      // there before may be shared with others and keeps its owner.
      if (lMayGive && (lCreated || lDirectory == lDirectories.Cache)) {
        platform::GiveToAccount(lDirectory, kServiceAccount);
      } else if (lMayGive) {
        lOutcome.Notes.push_back("note: " + lDirectory + " existed and keeps its owner; the account " +
                                 kServiceAccount + " must be able to write it");
      }
    }
  } catch (const std::exception& e) {
    lOutcome.Notes.push_back("the directories could not be prepared: " + ExceptionText(e));
    return lOutcome;
  }

  platform::ServiceDefinition lDefinition = lService.Definition();
  lDefinition.unitTemplate = kServiceUnitTemplate;
  lDefinition.runArguments = {"--verbose"};
  lDefinition.writablePaths = lWritable;
  if (!platform::InstallServiceUnit(lDefinition, lRegistry)) {
    lOutcome.Notes.push_back("the service unit could not be written (a path with control characters, or " +
                             platform::ServiceUnitDirectory() + " not writable)");
    return lOutcome;
  }
  lOutcome.Installed = true;

  const std::string lUnit = platform::ServiceUnitDirectory() + "/" + kServiceName + ".service";
  lOutcome.Report.push_back("Unit written: " + lUnit);
  lOutcome.Report.push_back("  runs: kestrow_drv run --verbose --registry " + lRegistry);
  lOutcome.Report.push_back(std::string("  as the account ") + kServiceAccount +
                            ", with the one privilege of setting the clock (CAP_SYS_TIME)");
  for (const std::string& lDirectory : lWritable) lOutcome.Report.push_back("  may write: " + lDirectory);
  lOutcome.Report.push_back(std::string("Start it with: systemctl daemon-reload && systemctl enable --now ") +
                            kServiceName);
  if (!lAccount) {
    lOutcome.Notes.push_back(
        std::string("note: the account ") + kServiceAccount +
        " does not exist yet. Create it with systemd-sysusers (make install puts its entry "
        "into lib/sysusers.d/orvane.conf) or: useradd --system --user-group --home-dir / "
        "--shell /usr/sbin/nologin " +
        kServiceAccount + "; then run install again as root so that it owns its directories");
  } else if (!platform::IsPrivileged()) {
    lOutcome.Notes.push_back(std::string("note: not run as root, so the directories were not given to ") +
                             kServiceAccount + "; run install again as root");
  }
  return lOutcome;
}
