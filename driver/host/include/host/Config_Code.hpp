#pragma once
// The driver's configuration: the registry settings (settings/, read once at
// start) with the run-time objects the driver hangs on them.
#include <memory>
#include <vector>

#include "host/Buffers_Code.hpp"
#include "settings/DriverSettings_Code.hpp"

namespace platform {
class Registry;
}

// A running receive port. Destroying it stops it: its thread is terminated
// and waited for, its server closed.
class IReceivePortThread {
 public:
  virtual ~IReceivePortThread() = default;
};

// An active receive port: its settings and its run-time objects.
struct TReceivePort : TReceivePortSettings {
  IReceivePortThread* Thread = nullptr;           // owned by the supervision thread while it runs
  std::shared_ptr<TDoSAttackControl> DoSControl;  // created on reading, freed at stop
};

struct TDriverConfig : TDriverSettings {
  // The active receive ports, in the order of their key numbers.
  std::vector<TReceivePort> ReceivePorts;

  // Defaults set when the service object is created (Path and LogPath = the
  // executable's directory).
  void SetDefaults();
};

// Reads the registry into pConfig (ReadDriverSettings, then the active port
// keys, each with its flood-control object) and adds the Kernel list to
// pKernelSettings (created when null). Creates the Path directory at the
// end. Raises as ReadDriverSettings and ReadPortKey do.
void ReadConfiguration(const platform::Registry& lRegistry, TDriverConfig& pConfig,
                       std::unique_ptr<TKernelSettings>& pKernelSettings);
