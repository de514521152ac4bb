// kestrow_config: the configuration control in a window of its own, as the
// monitoring system's configuration program would hold it, over the registry
// file the driver reads.
#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>

#include "ConfigWindow.hpp"
#include "common/CommandLine.hpp"
#include "config_widgets/BuildCompressors.hpp"
#include "config_widgets/FormLook.hpp"
#include "platform/fs.hpp"
#include "platform/registry.hpp"
#include "platform/sysinfo.hpp"

namespace {

const char* const kHelp =
    "Usage: kestrow_config [--registry FILE] [--font-size N] [--program-path DIR]\n"
    "Edits the Kestrow driver's settings in a registry file (Windows .reg export format)\n"
    "with the configuration control; the driver reads them at its next start.\n"
    "  --registry FILE      the registry file (default: $ORVANE_REGISTRY, else /etc/orvane/registry.reg)\n"
    "  --font-size N        font size of the forms in points, 1..72 (default 10)\n"
    "  --program-path DIR   the program directory, default of a missing LogPath (default: this program's)\n"
    "  -h, --help           this text\n";

// Does not return, so main can use lRegistry after its try block without testing for null.
[[noreturn]] void Fail(const std::string& lText) {
  std::cerr << "kestrow_config: " << lText << "\n";
  std::exit(1);
}

// Saving writes a temporary file beside the registry file and renames it.
void CheckWritable(const std::string& lFile) {
  // Needs its own test: on POSIX systems a rename over a read-only file succeeds when the
  // directory is writable, so the probe below would not notice.
  if (platform::IsReadOnly(lFile)) Fail("cannot write the registry file " + lFile + ": it is read-only");
  // Tries what saving needs, creating a file in that directory, under a name of its own so the
  // registry file is not touched.
  const std::string lProbe = lFile + ".probe" + platform::kTempSuffix;
  try {
    platform::WriteFileUnsynced(lProbe, "");
    platform::RemoveFile(lProbe);
  } catch (const std::exception& e) {
    Fail("cannot write the registry file " + lFile + ": " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string lRegistryOption;
  THostParameters lHost;
  lHost.ProgramPath = platform::ExecutableDir();
  command_line::TCommandLine lLine(kHelp, command_line::ToolUsageTexts());
  lLine.Option("--registry", [&](const std::string& v) { lRegistryOption = v; });
  lLine.Option("--font-size", [&](const std::string& v) {
    try {
      size_t lUsed = 0;
      const int n = std::stoi(v, &lUsed);
      // stoi accepts "12pt" as 12 with lUsed 2, so the length test (2 against 4) refuses it. The
      // throw joins stoi's own exceptions in the handler below, giving one message for all bad
      // input.
      if (lUsed != v.size() || n < 1 || n > 72) throw std::out_of_range(v);
      lHost.FontSize = n;
    } catch (const std::exception&) {
      throw command_line::TUsageError{"--font-size needs a number from 1 to 72"};
    }
  });
  lLine.Option("--program-path", [&](const std::string& v) { lHost.ProgramPath = v; });
  lLine.ParseOrExit(argc, argv,
                    [](const std::string& lText) { std::cerr << "kestrow_config: " << lText << "\n"; });

  const std::string lFile = platform::ResolveRegistryPath(lRegistryOption);
  std::unique_ptr<platform::Registry> lRegistry;
  try {
    lRegistry = std::make_unique<platform::Registry>(lFile);
  } catch (const std::exception& e) {
    Fail("cannot read the registry file " + lFile + ": " + e.what());
  }
  // Checked before the window opens, so the user does not edit settings that cannot be saved.
  CheckWritable(lFile);

  // Must exist before any widget. The options and the registry file come first, so their errors
  // reach the terminal even without a display.
  QApplication lApplication(argc, argv);
  form_look::TQtMessageSink lMessages;
  TBuildCompressors lCompressors;
  // Declared last, so it is destroyed before the registry, message sink and compressor list it was
  // given by reference.
  TConfigWindow lWindow(*lRegistry, lCompressors, lMessages, lHost);
  lWindow.show();
  return lApplication.exec();
}
