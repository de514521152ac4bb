/*
 * Fills the driver configuration from the registry, hands its Kernels to the settings object and
 * builds the list of active receive ports.
 */
#include "host/Config_Code.hpp"

#include <filesystem>

#include "platform/registry.hpp"
#include "platform/sysinfo.hpp"

void TDriverConfig::SetDefaults() {
  *this = TDriverConfig{};
  Path = platform::ExecutableDir();
  LogPath = platform::ExecutableDir();
}

void ReadConfiguration(const platform::Registry& lRegistry, TDriverConfig& pConfig,
                       std::unique_ptr<TKernelSettings>& pKernelSettings) {
  ReadDriverSettings(lRegistry, pConfig);
  if (!pKernelSettings) pKernelSettings = std::make_unique<TKernelSettings>();
  for (const TKernelAddress& k : pConfig.Kernels) pKernelSettings->AddKernel(k.Name, k.IP, k.Port);

  // Without the driver key no port is read.
  if (lRegistry.KeyExists(kDriverRegistryKey)) {
    // Port keys count up from 1 and the first gap ends the search: with keys 1, 2 and 4, key 4 is
    // not read. An inactive port is skipped without ending it.
    for (int n = 1; lRegistry.KeyExists(PortRegistryKey(n)); ++n) {
      if (!ReadPortIsActive(lRegistry, n)) continue;
      TReceivePort lPort;
      static_cast<TReceivePortSettings&>(lPort) = ReadPortKey(lRegistry, n);
      // Held by shared_ptr, so copies of a port count invalid frames together.
      lPort.DoSControl = std::make_shared<TDoSAttackControl>();
      pConfig.ReceivePorts.push_back(std::move(lPort));
    }
  }
  std::filesystem::create_directories(pConfig.Path);
}
