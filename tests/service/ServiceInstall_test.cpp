// kestrow_drv install and uninstall: the systemd unit, its account, its
// privilege, its sandbox and the directories it may write.
#include "service/ServiceInstall_Code.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

#if !defined(KESTROW_DRV)
#error "KESTROW_DRV must name the built program"
#endif

namespace {

namespace fs = std::filesystem;

// Each row goes through CheckSandbox as plain strings. Places are matched by whole path components
// after dot steps are resolved: /var/../tmp counts as /tmp and so does /tmp itself, while /tmpq
// and /homes do not count as /tmp or /home. A relative directory is a refusal, a hidden or private
// one only a warning.
TEST(CheckSandbox, WhatTheUnitWouldHideOrCannotAllow) {
  const struct {
    const char* name;
    std::string registry, cache, log;
    // The log directory is checked even when this is false, as the /var/tmp row shows. An empty
    // log directory draws a warning only when it is true.
    bool logSave;
    int refusals;
    std::vector<std::string> warnings;  // a part of each warning, in order
  } kCases[] = {
      {"usual places",
       "/etc/orvane/registry.reg",
       "/var/lib/orvane/Temp/Kestrow_Cache/",
       "/var/log/orvane/",
       true,
       0,
       {}},
      {"queues in /tmp",
       "/etc/r.reg",
       "/tmp/k/Temp/Kestrow_Cache/",
       "/var/log/orvane/",
       true,
       0,
       {"queue directory (Path) /tmp/k/Temp/Kestrow_Cache/ is below /tmp, which the service sees as its own "
        "private"}},
      {"log in /var/tmp",
       "/etc/r.reg",
       "/srv/Temp/Kestrow_Cache/",
       "/var/tmp/log/",
       false,
       0,
       {"PrivateTmp"}},
      {"registry at home",
       "/home/op/r.reg",
       "/srv/Temp/Kestrow_Cache/",
       "",
       false,
       0,
       {"registry file /home/op/r.reg is below /home, which is hidden from the service (ProtectHome)"}},
      {"root's home", "/etc/r.reg", "/root/q/Temp/Kestrow_Cache/", "", false, 0, {"ProtectHome"}},
      {"user runtime",
       "/etc/r.reg",
       "/srv/Temp/Kestrow_Cache/",
       "/run/user/1000/log/",
       false,
       0,
       {"ProtectHome"}},
      {"/tmp as a prefix of a name only",
       "/tmpfiles/r.reg",
       "/tmpq/Temp/Kestrow_Cache/",
       "/homes/log/",
       true,
       0,
       {}},
      {"/tmp itself", "/etc/r.reg", "/srv/Temp/Kestrow_Cache/", "/tmp", true, 0, {"PrivateTmp"}},
      {"dot steps into /tmp", "/etc/r.reg", "/var/../tmp/Temp/Kestrow_Cache/", "", false, 0, {"PrivateTmp"}},
      {"relative Path", "/etc/r.reg", "data/Temp/Kestrow_Cache/", "/var/log/orvane/", false, 1, {}},
      {"relative LogPath", "/etc/r.reg", "/srv/Temp/Kestrow_Cache/", "log/", true, 1, {}},
      {"log files on without LogPath",
       "/etc/r.reg",
       "/srv/Temp/Kestrow_Cache/",
       "",
       true,
       0,
       {"LogPath is empty"}},
  };
  for (const auto& c : kCases) {
    const TSandboxCheck lCheck = CheckSandbox(c.registry, TServiceDirectories{c.cache, c.log, c.logSave});
    EXPECT_EQ(static_cast<int>(lCheck.Refusals.size()), c.refusals) << c.name;
    // Must be an ASSERT: the loop below indexes lCheck.Warnings by the expected count, so a
    // shorter list would be read past its end.
    ASSERT_EQ(lCheck.Warnings.size(), c.warnings.size())
        << c.name << ": " << ::testing::PrintToString(lCheck.Warnings);
    for (size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_NE(lCheck.Warnings[i].find(c.warnings[i]), std::string::npos)
          << c.name << ": " << lCheck.Warnings[i];
  }
}

class Install : public ::testing::Test {
 protected:
  // An empty lPath leaves out the Path value, but the key holding it is still written. LogSave is
  // on in each registry written here, so the log directory matters to the install.
  void WriteRegistry(const std::string& lPath, const std::string& lLogPath) {
    std::string lBody = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n";
    if (!lPath.empty()) lBody += "\"Path\"=\"" + lPath + "\"\r\n";
    lBody +=
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"LogSave\"=dword:00000001\r\n"
        "\"LogPath\"=\"" +
        lLogPath + "\"\r\n";
    WriteRegistryFile(fRegistry, lBody);
  }

  // Runs the real program as a child process. ORVANE_SYSTEMD_DIR sends the unit into the temporary
  // directory, so the tests leave the machine's own systemd directory alone.
  TChildProcess::TResult Run(const std::string& lCommand) {
    return TChildProcess::Run(
        {KESTROW_DRV, lCommand, "--registry", fRegistry.string()},
        {"ORVANE_SYSTEMD_DIR=" + fUnitDir.string(), "ORVANE_REGISTRY", "ORVANE_EVENTLOG"});
  }

  // Members are initialised in the order of declaration and each path below is built from an
  // earlier one, so this order must be kept.
  TTempDir fTemp{"kestrow_install"};
  const fs::path fDir = fTemp.Path();
  const fs::path fRegistry = fDir / "registry.reg";
  const fs::path fUnitDir = fDir / "systemd";
  const fs::path fUnit = fUnitDir / "ORVANE_KestrowDrv.service";
};

TEST_F(Install, WritesTheUnitWithItsAccountPrivilegeSandboxAndDirectories) {
  // A directory name that needs quoting and doubled specifiers.
  const fs::path lBase = fDir / "data 100%";
  // Path is given with a closing slash and LogPath without one; the unit is expected to list both
  // directories without it.
  WriteRegistry(lBase.string() + "/", (fDir / "logs").string());
  const auto lRun = Run("install");
  ASSERT_EQ(lRun.ExitCode, 0) << lRun.Stdout << lRun.Stderr;
  const std::string lUnit = ReadText(fUnit);

  const std::string lCache = (lBase / "Temp" / "Kestrow_Cache").string();
  // Systemd reads % as the start of a specifier, so "data 100%" must appear as "data 100%%", and
  // the quotes keep the blank inside one path. The minus before each ReadWritePaths entry lets the
  // unit start when that directory does not exist.
  const std::string lLines[] = {
      "ExecStart=\"" + fs::canonical(KESTROW_DRV).string() + "\" run --verbose --registry \"" +
          fRegistry.string() + "\"",
      "User=orvane",
      "Group=orvane",
      "AmbientCapabilities=CAP_SYS_TIME",
      "CapabilityBoundingSet=CAP_SYS_TIME",
      "NoNewPrivileges=yes",
      "ProtectSystem=strict",
      "ProtectHome=yes",
      "PrivateTmp=yes",
      "ProtectKernelTunables=yes",
      "ProtectControlGroups=yes",
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK",
      "SystemCallFilter=@system-service @clock",
      "ReadWritePaths=-\"" + fDir.string() + "/data 100%%/Temp/Kestrow_Cache\" -\"" +
          (fDir / "logs").string() + "\"",
  };
  // The line breaks on both sides make this a match of a whole line: a longer value or a
  // commented-out setting would not pass.
  for (const std::string& lLine : lLines)
    EXPECT_NE(lUnit.find("\n" + lLine + "\n"), std::string::npos) << lLine << "\n--\n" << lUnit;
  // No placeholder starting with @UNIT_ may be left in the text that is written.
  EXPECT_EQ(lUnit.find("@UNIT_"), std::string::npos) << lUnit;
  EXPECT_EQ(lUnit.find("\nProtectClock="), std::string::npos);  // it would take setting the clock away

  // The directories did not exist before, so finding them shows that install creates them.
  EXPECT_TRUE(fs::is_directory(lCache));
  EXPECT_TRUE(fs::is_directory(fDir / "logs"));
  EXPECT_NE(lRun.Stdout.find("Unit written: " + fUnit.string()), std::string::npos) << lRun.Stdout;
  // The warning depends on where the temporary directory lies, so it is expected only below /tmp.
  // It goes to stderr and leaves the exit code at 0, as asserted above.
  if (fDir.string().rfind("/tmp/", 0) == 0) {
    EXPECT_NE(lRun.Stderr.find("(PrivateTmp)"), std::string::npos) << lRun.Stderr;
  }

  const auto lRemoved = Run("uninstall");
  EXPECT_EQ(lRemoved.ExitCode, 0) << lRemoved.Stderr;
  EXPECT_FALSE(fs::exists(fUnit));
  EXPECT_TRUE(fs::is_directory(lCache));  // queued data stays
}

// A refused install must exit with 1, name the reason on stderr and leave no unit behind.
TEST_F(Install, RefusesWhatTheUnitCannotHold) {
  const struct {
    const char* name;
    std::string path, logPath;
    const char* why;
  } kCases[] = {
      {"relative log directory", (fDir / "base").string(), "logs/relative", "is relative"},
      {"no common key", "", (fDir / "logs").string(), "cannot be read"},
  };
  for (const auto& c : kCases) {
    // An empty path stands for the case without the common key: the file then holds only an
    // unrelated key, which is more than a missing Path value.
    if (c.path.empty())
      WriteRegistryFile(fRegistry, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Path\"=\"x\"\r\n");
    else
      WriteRegistry(c.path, c.logPath);
    const auto lRun = Run("install");
    EXPECT_EQ(lRun.ExitCode, 1) << c.name;
    EXPECT_NE(lRun.Stderr.find(c.why), std::string::npos) << c.name << ": " << lRun.Stderr;
    // The cases share one fixture, so a unit written by one case would also fail this check in the
    // next.
    EXPECT_FALSE(fs::exists(fUnit)) << c.name;
  }
}

}  // namespace
