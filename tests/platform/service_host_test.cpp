/*
 * Runs services inside the test process through RunService and checks the result code, how often
 * stop was called and what went to stderr, then writes a systemd unit into a temporary directory
 * and compares its text. A service runs as start, then a wait for a stop request or a termination
 * signal, then stop. The result is 1 when start refuses or throws, or when stop throws. Installing
 * and uninstalling use the same definition but need no start or stop callback.
 */
#include "platform/service_host.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

using platform::RunService;
using platform::ServiceDefinition;

TEST(ServiceHost, FailedStartReturnsOneWithoutStop) {
  int stops = 0;
  // The callbacks stand in the order start, stop, install, uninstall; the null ones are not needed
  // for a run.
  ServiceDefinition failing{"T", "T", "", [] { return false; }, [&] { ++stops; }, nullptr, nullptr};
  EXPECT_EQ(RunService(failing), 1);
  ServiceDefinition throwing{
      "T",     "T",    "", []() -> bool { throw std::runtime_error("no disk"); }, [&] { ++stops; },
      nullptr, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunService(throwing), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Service start failed: no disk\n");
  EXPECT_EQ(stops, 0);
}

// The stop is requested from within start, so the host goes straight on to stop without a second
// thread. What stop throws is an int and has no message, hence "unknown exception"; a start that
// succeeded does not save the result.
TEST(ServiceHost, StopThatThrowsIsReportedAndFails) {
  ServiceDefinition service{"T",
                            "T",
                            "",
                            [] {
                              platform::RequestServiceStop();
                              return true;
                            },
                            []() { throw 7; },
                            nullptr,
                            nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunService(service), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Service stop failed: unknown exception\n");
}

TEST(ServiceHost, StopRequestFromAnotherThread) {
  int stops = 0;
  std::promise<void> started;
  // Holds the request back until start has reached set_value. A promise can be set only once, so
  // this also needs start to be called just once.
  std::thread requester([f = started.get_future()]() mutable {
    f.wait();
    platform::RequestServiceStop();
  });
  ServiceDefinition service{"T",
                            "T",
                            "",
                            [&] {
                              started.set_value();
                              return true;
                            },
                            [&] { ++stops; },
                            nullptr,
                            nullptr};
  EXPECT_EQ(RunService(service), 0);
  requester.join();
  EXPECT_EQ(stops, 1);
}

// A host that forgot a request made before it began to wait would hang here.
TEST(ServiceHost, StopRequestDuringStartIsNotLost) {
  int stops = 0;
  ServiceDefinition service{"T",
                            "T",
                            "",
                            [] {
                              platform::RequestServiceStop();
                              return true;
                            },
                            [&] { ++stops; },
                            nullptr,
                            nullptr};
  EXPECT_EQ(RunService(service), 0);
  EXPECT_EQ(stops, 1);
}

TEST(ServiceHost, TerminationSignalStopsTheService) {
  for (int signal : {SIGTERM, SIGINT}) {
    int stops = 0;
    // The signal is blocked before start runs, so raising it here leaves it
    // pending until the host waits for it instead of ending the process.
    ServiceDefinition service{"T",
                              "T",
                              "",
                              [signal] {
                                std::raise(signal);
                                return true;
                              },
                              [&] { ++stops; },
                              nullptr,
                              nullptr};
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
  ServiceDefinition service{"ORVANE_KestrowDrv",
                            "Orvane Kestrow Driver",
                            "Ten moduł kontroluje stany wejść alarmowych wielu mostków.",
                            nullptr,
                            nullptr,
                            [&] { ++installs; },
                            [&] { ++uninstalls; }};
  service.unitTemplate = "[Service]\nExecStart=@UNIT_EXEC_START@\nReadWritePaths=@UNIT_READ_WRITE_PATHS@\n";
  // Becomes run --verbose "two words": of these two, only the argument with a blank gets quotes,
  // so that it stays one argument.
  service.runArguments = {"--verbose", "two words"};
  // In the second path "old/.." cancels out, "." and the last slash go, "%" is doubled, and the
  // quote and backslash are escaped: /srv/100%%/q\"x\\y.
  service.writablePaths = {"/var/lib/a b/Temp/Kestrow_Cache/", "/srv/old/../100%/./q\"x\\y/"};
  const std::string registry = dir.File("my registry 100%.reg");
  ASSERT_TRUE(platform::InstallServiceUnit(service, registry));
  EXPECT_EQ(installs, 1);
  const std::string unitFile = unitDir + "/ORVANE_KestrowDrv.service";
  const auto unit = platform::ReadWholeFile(unitFile);
  ASSERT_TRUE(unit.has_value());
  // Arguments quoted with C escapes, specifiers doubled; paths normalised,
  // each skipped by systemd while missing.
  EXPECT_EQ(*unit, "[Service]\nExecStart=\"" + platform::ExecutablePath() +
                       "\" run --verbose \"two words\" --registry \"" + dir.Path().string() +
                       "/my registry 100%%.reg\"\n"
                       "ReadWritePaths=-\"/var/lib/a b/Temp/Kestrow_Cache\" -\"/srv/100%%/q\\\"x\\\\y\"\n");
  EXPECT_FALSE(dir.HasTempFile());

  // Nothing is written for a value that would change what the unit says.
  const auto refused = [&](const std::string& lWhat, ServiceDefinition lService,
                           const std::string& lRegistry) {
    // Both halves count: the call reports failure, and the unit installed before is still there
    // byte for byte.
    EXPECT_FALSE(platform::InstallServiceUnit(lService, lRegistry)) << lWhat;
    EXPECT_EQ(platform::ReadWholeFile(unitFile), unit) << lWhat;
  };
  refused("line break in the registry path", service, "reg\nExecStartPre=/bin/evil");
  // Each bad definition is a copy of the good one with one field changed, so the refusal can come
  // only from that field.
  ServiceDefinition badName = service;
  // The name becomes the file name, so "../" would put the unit outside its directory.
  badName.name = "../escape";
  refused("unsafe service name", badName, registry);
  ServiceDefinition relative = service;
  relative.writablePaths = {"relative/dir"};
  refused("relative writable path", relative, registry);
  ServiceDefinition controlInPath = service;
  // Written out as it is, the line break would start a second ReadWritePaths directive covering
  // the whole file system.
  controlInPath.writablePaths = {"/srv/a\nReadWritePaths=/"};
  refused("line break in a writable path", controlInPath, registry);
  ServiceDefinition controlInArgument = service;
  controlInArgument.runArguments = {"x\ny"};
  refused("line break in an argument", controlInArgument, registry);
  ServiceDefinition noTemplate = service;
  noTemplate.unitTemplate.clear();
  refused("no unit text", noTemplate, registry);
  EXPECT_EQ(installs, 1);

  EXPECT_TRUE(platform::UninstallServiceUnit(service));
  EXPECT_EQ(uninstalls, 1);
  EXPECT_FALSE(platform::ReadWholeFile(unitFile).has_value());
  // With the file gone there is nothing to remove: the call fails and the callback does not run
  // again.
  EXPECT_FALSE(platform::UninstallServiceUnit(service));
  EXPECT_EQ(uninstalls, 1);
}
