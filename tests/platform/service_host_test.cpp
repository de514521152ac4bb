#include "platform/service_host.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/TempDir.hpp"
#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"
#include "support/ScopedEnv.hpp"

using platform::RunService;
using platform::ServiceDefinition;

TEST(ServiceHost, FailedStartReturnsOneWithoutStop) {
  int stops = 0;
  ServiceDefinition failing{"T", "T", "", [] { return false; }, [&] { ++stops; }, nullptr, nullptr};
  EXPECT_EQ(RunService(failing), 1);
  ServiceDefinition throwing{"T", "T", "", []() -> bool { throw std::runtime_error("x"); }, [&] { ++stops; },
                             nullptr, nullptr};
  EXPECT_EQ(RunService(throwing), 1);
  EXPECT_EQ(stops, 0);
}

TEST(ServiceHost, StopRequestFromAnotherThread) {
  int stops = 0;
  std::promise<void> started;
  std::thread requester([f = started.get_future()]() mutable {
    f.wait();
    platform::RequestServiceStop();
  });
  ServiceDefinition service{"T", "T", "",
                            [&] {
                              started.set_value();
                              return true;
                            },
                            [&] { ++stops; }, nullptr, nullptr};
  EXPECT_EQ(RunService(service), 0);
  requester.join();
  EXPECT_EQ(stops, 1);
}

TEST(ServiceHost, StopRequestDuringStartIsNotLost) {
  int stops = 0;
  ServiceDefinition service{"T", "T", "",
                            [] {
                              platform::RequestServiceStop();
                              return true;
                            },
                            [&] { ++stops; }, nullptr, nullptr};
  EXPECT_EQ(RunService(service), 0);
  EXPECT_EQ(stops, 1);
}

TEST(ServiceHost, TerminationSignalStopsTheService) {
  for (int signal : {SIGTERM, SIGINT}) {
    int stops = 0;
    // The signal is blocked before start runs, so raising it here leaves it
    // pending until the host waits for it instead of ending the process.
    ServiceDefinition service{"T", "T", "",
                              [signal] {
                                std::raise(signal);
                                return true;
                              },
                              [&] { ++stops; }, nullptr, nullptr};
    EXPECT_EQ(RunService(service), 0);
    EXPECT_EQ(stops, 1);
  }
}

TEST(ServiceHost, InstallAndUninstallUnit) {
  TTempDir dir;
  const std::string unitDir = dir.File("systemd");
  TScopedEnv lUnitDir("ORVANE_SYSTEMD_DIR", unitDir);
  int installs = 0;
  int uninstalls = 0;
  ServiceDefinition service{"ORVANE_KestrowDrv", "Orvane Kestrow Driver",
                            "Ten moduł kontroluje stany wejść alarmowych wielu mostków.", nullptr, nullptr,
                            [&] { ++installs; }, [&] { ++uninstalls; }};
  const std::string registry = dir.File("my registry 100%.reg");
  ASSERT_TRUE(platform::InstallServiceUnit(service, registry));
  EXPECT_EQ(installs, 1);
  const std::string unitFile = unitDir + "/ORVANE_KestrowDrv.service";
  const auto unit = platform::ReadWholeFile(unitFile);
  ASSERT_TRUE(unit.has_value());
  EXPECT_NE(unit->find("Description=Orvane Kestrow Driver\n"), std::string::npos) << *unit;
  const std::string execStart =
      "ExecStart=\"" + platform::ExecutablePath() + "\" run --registry \"" + dir.Path().string() + "/my registry 100%%.reg\"\n";
  EXPECT_NE(unit->find(execStart), std::string::npos) << *unit;
  EXPECT_NE(unit->find("Restart=on-failure\n"), std::string::npos);
  EXPECT_FALSE(dir.HasTempFile());

  EXPECT_FALSE(platform::InstallServiceUnit(service, "reg\nExecStartPre=/bin/evil"));
  ServiceDefinition badName = service;
  badName.name = "../escape";
  EXPECT_FALSE(platform::InstallServiceUnit(badName, registry));
  EXPECT_EQ(installs, 1);

  EXPECT_TRUE(platform::UninstallServiceUnit(service));
  EXPECT_EQ(uninstalls, 1);
  EXPECT_FALSE(platform::ReadWholeFile(unitFile).has_value());
  EXPECT_FALSE(platform::UninstallServiceUnit(service));
  EXPECT_EQ(uninstalls, 1);
}
