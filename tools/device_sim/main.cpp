// device_sim: a simulated VCA/AI-BOX device for tests, the demo and
// commissioning. Each subcommand lives in its own source file.
#include <cstring>
#include <iostream>
#include <string>

#include "Subcommands.hpp"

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

void Usage(std::ostream& lOut) {
  lOut << "device_sim - simulated device of the Kestrow driver\n\nUsage: device_sim <command> [options]\n\n"
          "Commands:\n";
  for (const auto& c : kSubcommands)
    lOut << "  " << c.Name << std::string(10 - std::strlen(c.Name), ' ') << c.Summary << "\n";
  lOut << "\n'device_sim <command> --help' describes a command's options.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(std::cerr);
    return 2;
  }
  const std::string lName = argv[1];
  if (lName == "--help" || lName == "-h" || lName == "help") {
    Usage(std::cout);
    return 0;
  }
  for (const auto& c : kSubcommands)
    if (lName == c.Name) return c.Main(argc - 1, argv + 1);
  std::cerr << "device_sim: unknown command '" << lName << "'\nTry 'device_sim --help'.\n";
  return 2;
}
