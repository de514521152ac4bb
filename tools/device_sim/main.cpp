// device_sim: a simulated VCA bridge / AI-BOX device for tests, the demo and
// commissioning. One subcommand per side of the device.
#include <iostream>
#include <string>

#include "DeviceSimCommands.hpp"

namespace {

const char* kUsage =
    R"(device_sim - simulated VCA bridge / AI-BOX device

Usage: device_sim <command> [options]

Commands:
  serve     serve the device's REST interface (control commands)

'device_sim <command> --help' describes a command.
)";

}  // namespace

int main(int argc, char** argv) {
  const std::string lCommand = argc > 1 ? argv[1] : "";
  if (lCommand == "serve") return ServeMain(argc - 1, argv + 1);
  if (lCommand == "--help" || lCommand == "-h") {
    std::cout << kUsage;
    return 0;
  }
  std::cerr << "device_sim: " << (lCommand.empty() ? "missing command" : "unknown command '" + lCommand + "'")
            << "\n" << kUsage;
  return 2;
}
