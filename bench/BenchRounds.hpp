#pragma once
// Helpers shared by the benchmarks: figures over rounds, numeric options, and
// kernel_sim started beside the benchmark.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sysinfo.hpp"
#include "support/ChildProcess.hpp"

inline double Median(std::vector<double> lValues) {
  std::sort(lValues.begin(), lValues.end());
  return lValues.empty() ? 0 : lValues[lValues.size() / 2];
}

// "median (min-max)" of lValues.
inline std::string Spread(std::vector<double> lValues) {
  if (lValues.empty()) return "n/a";
  std::sort(lValues.begin(), lValues.end());
  char lText[96];
  std::snprintf(lText, sizeof lText, "%.1f (%.1f-%.1f)", Median(lValues), lValues.front(), lValues.back());
  return lText;
}

// The number after the option lName, or lDefault.
inline int ArgValue(int argc, char** argv, const char* lName, int lDefault) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == lName) return std::atoi(argv[i + 1]);
  }
  return lDefault;
}

// kernel_sim from the benchmark's own directory on a free TCP port,
// acknowledging everything, with lArgs added; nothing when it cannot be
// started.
inline std::unique_ptr<TChildProcess> StartKernelSim(const std::vector<std::string>& lArgs, int& pPort) {
  const std::string lSim = platform::ExecutableDir() + "kernel_sim";
  if (!std::filesystem::exists(lSim)) return nullptr;
  std::vector<std::string> lArgv{lSim, "--tcp-port", "0", "--exit-after", "600"};
  lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
  auto lProcess = std::make_unique<TChildProcess>(lArgv);
  auto lListening = lProcess->WaitForLineContaining("\"event\":\"listening\"", 5000);
  if (!lListening) return nullptr;
  pPort = nlohmann::json::parse(*lListening).value("tcp_port", 0);
  return pPort > 0 ? std::move(lProcess) : nullptr;
}
