// device_sim: a simulated VCA/AI-BOX device for tests, the demo and
// commissioning. Each subcommand lives in its own source file.
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Subcommands.hpp"
#include "common/CommandLine.hpp"

namespace {

struct TSubcommand {
  const char* Name;
  int (*Main)(int, char**);
  const char* Summary;
};

const TSubcommand kSubcommands[] = {
    {"post", PostMain, "post device events (XML + JPEG images) to a receive port"},
    {"serve", ServeMain, "serve the device's REST interface (control commands)"},
};

std::string UsageText() {
  std::ostringstream lOut;
  lOut << "device_sim - simulated device of the Kestrow driver\n\nUsage: device_sim <command> [options]\n\n"
          "Commands:\n";
  for (const auto& c : kSubcommands)
    lOut << "  " << c.Name << std::string(10 - std::strlen(c.Name), ' ') << c.Summary << "\n";
  lOut << "\n'device_sim <command> --help' describes a command's options.\n";
  return lOut.str();
}

}  // namespace

int main(int argc, char** argv) {
  const auto lUnknown = [](const std::string& lName) { return "unknown command '" + lName + "'"; };
  command_line::TCommandLine lLine(UsageText(), {lUnknown, lUnknown});
  // The command's own options are its own to parse.
  lLine.StopAtFirstArgument();
  try {
    if (const auto lExit = lLine.Parse(argc, argv)) return *lExit;
  } catch (const command_line::TUsageError& e) {
    std::cerr << "device_sim: " << e.Text << "\nTry 'device_sim --help'.\n";
    return 2;
  }
  const std::vector<std::string> lRest = lLine.Rest();
  if (lRest.empty()) {
    std::cerr << UsageText();
    return 2;
  }
  if (lRest[0] == "help") {
    std::cout << UsageText();
    return 0;
  }
  // The command's arguments are the tail of argv, its name first.
  const int lAt = argc - static_cast<int>(lRest.size());
  for (const auto& c : kSubcommands)
    if (lRest[0] == c.Name) return c.Main(argc - lAt, argv + lAt);
  std::cerr << "device_sim: " << lUnknown(lRest[0]) << "\nTry 'device_sim --help'.\n";
  return 2;
}
