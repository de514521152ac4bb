// kestrow_drv run|install|uninstall [--registry FILE] [--verbose]
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/CommandLine.hpp"
#include "common/CommonUtils.hpp"
#include "common/LogEcho.hpp"
#include "host/DriverLog.hpp"
#include "platform/console.hpp"
#include "platform/registry.hpp"
#include "platform/service_host.hpp"
#include "platform/sysinfo.hpp"
#include "service/KestrowDrv_Service.hpp"
#include "service/ServiceInstall_Code.hpp"

namespace {

const char* const kUsage =
    "Usage: kestrow_drv run|install|uninstall [--registry FILE] [--verbose]\n"
    "       kestrow_drv --help | --version\n"
    "\n"
    "  run        start the driver and serve until SIGTERM or SIGINT\n"
    "  install    write the systemd unit and the event-log registration\n"
    "  uninstall  remove both\n"
    "  --registry FILE  registry file (default: $ORVANE_REGISTRY, else\n"
    "                   /etc/orvane/registry.reg)\n"
    "  --verbose  run: the driver's lines go to standard error as well (they do\n"
    "             anyway when standard error is a terminal)\n";

// Sets the console echo for a scope; clearing it waits for running calls.
class TEchoScope {
 public:
  explicit TEchoScope(TLogEcho* lEcho) { SetDriverLogEcho(lEcho); }
  ~TEchoScope() { SetDriverLogEcho(nullptr); }
  TEchoScope(const TEchoScope&) = delete;
  TEchoScope& operator=(const TEchoScope&) = delete;
};

int BadUsage(const std::string& lMessage) {
  std::fprintf(stderr, "kestrow_drv: %s\n%s", lMessage.c_str(), kUsage);
  return 2;
}

struct TArguments {
  std::string Command;
  std::string Registry;
  bool RegistryGiven = false;
  bool Verbose = false;
};

// The command line in the order given; an exit code when the program ends
// here (help, version, a usage error).
std::optional<int> ParseArguments(int argc, char** argv, TArguments& pArguments) {
  command_line::TCommandLine lLine(
      kUsage, {[](const std::string&) { return std::string("--registry needs a file name"); },
               [](const std::string& lArgument) { return "unknown argument: " + lArgument; }});
  lLine.Flag("--version", [&] {
    std::printf("kestrow_drv %s\n", platform::ProgramVersionText().c_str());
    lLine.Finish(0);
  });
  lLine.Option("--registry", [&](const std::string& lFile) {
    if (pArguments.RegistryGiven) throw command_line::TUsageError{"--registry given twice"};
    if (lFile.empty()) throw command_line::TUsageError{"--registry needs a file name"};
    pArguments.Registry = lFile;
    pArguments.RegistryGiven = true;
  });
  lLine.Flag("-v,--verbose", [&] { pArguments.Verbose = true; });
  lLine.Positionals([&](const std::string& lWord) {
    if (lWord != "run" && lWord != "install" && lWord != "uninstall")
      throw command_line::TUsageError{"unknown argument: " + lWord};
    if (!pArguments.Command.empty())
      throw command_line::TUsageError{"more than one command: " + pArguments.Command + ", " + lWord};
    pArguments.Command = lWord;
  });
  try {
    if (auto lExit = lLine.Parse(argc, argv)) return lExit;
  } catch (const command_line::TUsageError& e) {
    return BadUsage(e.Text);
  }
  if (pArguments.Command.empty()) return BadUsage("no command given");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  TArguments lArguments;
  if (auto lExit = ParseArguments(argc, argv, lArguments)) return *lExit;
  const std::string& lCommand = lArguments.Command;
  const std::string& lRegistry = lArguments.Registry;
  const bool lVerbose = lArguments.Verbose;

  // A run in the foreground says what it does; under systemd (with
  // --verbose) the lines reach the journal.
  std::unique_ptr<TLogEcho> lEcho;
  if (lCommand == "run" && (lVerbose || platform::StderrIsTerminal())) {
    platform::BlockStopSignals();  // the echo's thread must not take them
    TLogEcho::TOptions lOptions;
    lOptions.Journal = platform::StderrIsJournal();
    lEcho = std::make_unique<TLogEcho>(platform::WriteStderr, lOptions);
  }
  // Declared before the service, so that it outlives the service's last lines.
  const TEchoScope lEchoScope(lEcho.get());

  TORVANE_KestrowDrv lService(platform::ResolveRegistryPath(lRegistry));
  lService.ServiceCreate();
  const platform::ServiceDefinition lDefinition = lService.Definition();

  try {
    if (lCommand == "run") {
      // A failed start leaves its objects in place; the service object frees
      // them (logger last) when it goes out of scope, before the globals.
      return platform::RunService(lDefinition);
    }
    if (lCommand == "install") {
      const TInstallOutcome lOutcome = InstallService(lService);
      for (const std::string& lLine : lOutcome.Report) std::printf("%s\n", lLine.c_str());
      for (const std::string& lNote : lOutcome.Notes)
        std::fprintf(stderr, "kestrow_drv: %s\n", lNote.c_str());
      return lOutcome.Installed ? 0 : 1;
    }
    // Uninstall removes what it can and reports no error.
    platform::ServiceDefinition lWithoutHandler = lDefinition;
    lWithoutHandler.afterUninstall = nullptr;
    platform::UninstallServiceUnit(lWithoutHandler);
    lService.ServiceAfterUninstall();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrow_drv: %s\n", ExceptionText(e).c_str());
    return 1;
  }
}
