// kestrow_drv run|install|uninstall [--registry FILE] [--verbose]
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "service/KestrowDrv_Service.hpp"
#include "service/ServiceInstall_Code.hpp"
#include "common/CommonUtils.hpp"
#include "common/DriverLog.hpp"
#include "common/LogEcho.hpp"
#include "platform/console.hpp"
#include "platform/registry.hpp"
#include "platform/service_host.hpp"
#include "platform/sysinfo.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> lArgs(argv + 1, argv + argc);
  std::string lCommand;
  std::string lRegistry;
  bool lRegistryGiven = false;
  bool lVerbose = false;
  for (size_t i = 0; i < lArgs.size(); ++i) {
    const std::string& a = lArgs[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("kestrow_drv %s\n", platform::ProgramVersionText().c_str());
      return 0;
    }
    if (a == "--registry") {
      if (lRegistryGiven) return BadUsage("--registry given twice");
      if (i + 1 >= lArgs.size() || lArgs[i + 1].empty()) return BadUsage("--registry needs a file name");
      lRegistry = lArgs[++i];
      lRegistryGiven = true;
    } else if (a.rfind("--registry=", 0) == 0) {
      if (lRegistryGiven) return BadUsage("--registry given twice");
      lRegistry = a.substr(11);
      if (lRegistry.empty()) return BadUsage("--registry needs a file name");
      lRegistryGiven = true;
    } else if (a == "--verbose" || a == "-v") {
      lVerbose = true;
    } else if (a == "run" || a == "install" || a == "uninstall") {
      if (!lCommand.empty()) return BadUsage("more than one command: " + lCommand + ", " + a);
      lCommand = a;
    } else {
      return BadUsage("unknown argument: " + a);
    }
  }
  if (lCommand.empty()) return BadUsage("no command given");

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
      for (const std::string& lNote : lOutcome.Notes) std::fprintf(stderr, "kestrow_drv: %s\n", lNote.c_str());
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
