#pragma once
// The whole driver on one machine for tests: a temporary directory with the
// base path, the registry file, the event log and the pipe directory;
// kestrow_drv, kernel_sim and device_sim as child processes; their JSON lines
// read and waited for. Everything started is stopped when the rig goes (the
// driver first, so that it can still unregister from its Kernel).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.hpp"
#include "support/Ports.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

// A receive port of the configuration.
struct TRigPort {
  int Port = 0;  // TCP port of its HTTP server; 0 takes a free one
  int InactivityMessageTimeout = 60;
  int MaxReceiveSignals = 100;
  std::optional<int> DefaultSaveMultimediaAs;     // absent: the driver's default
  std::vector<std::string> SaveMultimediaAsList;  // "Code=FIRE;Multimedia=1", ...
  std::string ExtraValues;                        // more lines of the port's key
};

// What the registry says. Ports left at 0 are given free ones by Configure.
struct TRigConfig {
  std::vector<int> KernelPorts{1};  // Kernel1, Kernel2, ... on 127.0.0.1
  bool LogSave = false;
  bool NamedPipe = false;
  std::string SecurityKey;  // SecurityEnabled when not empty
  std::vector<TRigPort> Ports;
  std::string DriverValues;  // more lines of the driver key
  std::string CommonValues;  // more lines of the common key
};

// A program's JSON output.
class TJsonOutput {
 public:
  explicit TJsonOutput(std::unique_ptr<TChildProcess> lProcess) : fProcess(std::move(lProcess)) {}
  TChildProcess& Process() { return *fProcess; }
  // Every output line that is a JSON object for which lMatch holds.
  std::vector<nlohmann::json> Lines(const std::function<bool(const nlohmann::json&)>& lMatch = {});
  // The first such line (earlier ones count), waiting up to lTimeoutMs.
  std::optional<nlohmann::json> WaitFor(const std::function<bool(const nlohmann::json&)>& lMatch,
                                        int lTimeoutMs = 15000);
  // True once lCount such lines have come within lTimeoutMs.
  bool WaitForCount(const std::function<bool(const nlohmann::json&)>& lMatch, size_t lCount,
                    int lTimeoutMs = 15000);
  // The output so far, for failure messages.
  std::string Text();

 private:
  std::unique_ptr<TChildProcess> fProcess;
};

// kernel_sim: its lines, the frames it received, commands on its input.
class TKernelSimProcess : public TJsonOutput {
 public:
  using TJsonOutput::TJsonOutput;
  int TcpPort = 0;
  // Frames received of lType (and lDirection, unless negative).
  std::vector<nlohmann::json> Frames(int lType, int lDirection = -1);
  std::optional<nlohmann::json> WaitForFrame(int lType, int lDirection,
                                             const std::function<bool(const nlohmann::json&)>& lMatch = {},
                                             int lTimeoutMs = 15000);
  // A line of its standard input: active, inactive, command <body>, ...
  void Command(const std::string& lLine) { Process().WriteStdin(lLine + "\n"); }
};

class TDriverRig {
 public:
  explicit TDriverRig(const std::string& lPrefix = "kestrow_rig");
  ~TDriverRig();
  TDriverRig(const TDriverRig&) = delete;
  TDriverRig& operator=(const TDriverRig&) = delete;

  const std::filesystem::path& Dir() const { return fTemp.Path(); }
  std::filesystem::path Base() const { return Dir() / "base"; }  // the registry's Path
  std::filesystem::path Cache() const { return Base() / "Temp" / "Kestrow_Cache"; }
  std::filesystem::path LogDir() const { return Dir() / "log"; }
  std::filesystem::path RegistryFile() const { return Dir() / "registry.reg"; }
  std::filesystem::path EventLogFile() const { return Dir() / "events.jsonl"; }
  std::filesystem::path PipeDir() const { return Dir() / "pipes"; }
  // The environment of the programs: event log, systemd and pipe directories.
  std::vector<std::string> Env() const;

  // The registry text of lConfig (ports without a number get free ones and
  // are written back into lConfig).
  std::string Configuration(TRigConfig& pConfig) const;
  void WriteRegistry(const std::string& lText) const;
  // Both of the above.
  void Configure(TRigConfig& pConfig) const { WriteRegistry(Configuration(pConfig)); }

  // kestrow_drv with lArgs (the driver's output echoes to its standard error),
  // behind the wrapper when one is set.
  std::vector<std::string> DriverArgv(const std::vector<std::string>& lArgs) const;
  // A command that runs the driver (its argument vector, the driver's own
  // following), such as nsenter into a mount namespace of the test's.
  void SetDriverWrapper(std::vector<std::string> lWrapper) { fDriverWrapper = std::move(lWrapper); }
  // "kestrow_drv run" on the registry file, in the background.
  TChildProcess& StartDriver(const std::vector<std::string>& lExtraArgs = {});
  TChildProcess& Driver() { return *fDriver; }
  bool DriverStarted() const { return fDriver != nullptr; }
  // SIGTERM and the exit code within lTimeoutMs.
  std::optional<int> StopDriver(int lTimeoutMs = 15000);
  std::string DriverOutput();

  // kernel_sim on lTcpPort (0: a free one) with lArgs besides; waits until it
  // listens. Several may run at once; each stays until the rig goes or
  // StopKernelSim.
  TKernelSimProcess& StartKernelSim(const std::vector<std::string>& lArgs = {}, int lTcpPort = 0);
  void StopKernelSim(TKernelSimProcess& pSim);
  // device_sim with lArgs ("post ..." runs to its end: use RunDeviceSim).
  TJsonOutput& StartDeviceSim(const std::vector<std::string>& lArgs);
  // device_sim serve with lArgs; waits for its ready line and tells its port
  // in pPort.
  TJsonOutput& StartDeviceServe(const std::vector<std::string>& lArgs, int* pPort = nullptr);
  // device_sim with lArgs to its end.
  TChildProcess::TResult RunDeviceSim(const std::vector<std::string>& lArgs, int lTimeoutMs = 30000) const;

  // The event-log entries written so far.
  std::vector<nlohmann::json> EventLog() const;
  bool HasEventLogEntry(int lId) const;
  // All log files' text.
  std::string LogText() const;

  // True when something accepts connections on 127.0.0.1:lPort.
  static bool TcpPortOpen(int lPort);

 private:
  TTempDir fTemp;
  std::vector<std::unique_ptr<TKernelSimProcess>> fKernels;
  std::vector<std::unique_ptr<TJsonOutput>> fDevices;
  std::unique_ptr<TChildProcess> fDriver;
  std::vector<std::string> fDriverWrapper;
};
