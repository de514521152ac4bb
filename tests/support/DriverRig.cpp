/*
 * Starts the driver and the simulators around it for a test, and reads back what they report.
 * Configuration turns a TRigConfig into registry export text, WriteRegistry stores it, and
 * StartDriver passes the file's path to the driver without writing it. Simulator output is taken
 * as one JSON object per line: TJsonOutput wraps a child process and hands the caller's condition
 * down to it as a test on each line. The rig owns the long-running processes it starts, so
 * references to them last no longer than the rig.
 */
#include "support/DriverRig.hpp"

#include <chrono>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/net.hpp"
#include "support/LogCapture.hpp"

#if !defined(KESTROW_DRV) || !defined(KERNEL_SIM) || !defined(DEVICE_SIM)
#error "KESTROW_DRV, KERNEL_SIM and DEVICE_SIM must name the built programs"
#endif

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// With exceptions turned off, text that is not JSON gives a discarded value. That is no object, so
// callers testing is_object pass over such lines.
json ParseLine(const std::string& lLine) { return json::parse(lLine, nullptr, false); }

// An empty lMatch accepts every JSON object.
bool Holds(const std::function<bool(const json&)>& lMatch, const std::string& lLine) {
  const json j = ParseLine(lLine);
  return j.is_object() && (!lMatch || lMatch(j));
}

std::string Dword(int lValue) {
  char lText[16];
  // Eight hex digits, as the export format has them: 443 becomes dword:000001bb, and -1 becomes
  // dword:ffffffff through the cast.
  std::snprintf(lText, sizeof lText, "%08x", static_cast<unsigned>(lValue));
  return std::string("dword:") + lText;
}

// A registry string value: backslashes and quotes escaped as the export
// format wants them.
std::string Quoted(const std::string& lText) {
  std::string r = "\"";
  // For example, C:\a comes out as "C:\\a", with the quotes around it.
  for (char c : lText) {
    if (c == '\\' || c == '"') r += '\\';
    r += c;
  }
  return r + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<json> TJsonOutput::Lines(const std::function<bool(const json&)>& lMatch) {
  std::vector<json> r;
  // Looks at the lines that have come so far and does not wait for more.
  for (const std::string& l : fProcess->StdoutLines()) {
    json j = ParseLine(l);
    if (j.is_object() && (!lMatch || lMatch(j))) r.push_back(std::move(j));
  }
  return r;
}

std::optional<json> TJsonOutput::WaitFor(const std::function<bool(const json&)>& lMatch, int lTimeoutMs) {
  // The wait returns the line's text, so it is parsed again below. Holds has already accepted it,
  // so the result is an object.
  const auto lLine =
      fProcess->WaitForLine([&](const std::string& l) { return Holds(lMatch, l); }, lTimeoutMs);
  if (!lLine) return std::nullopt;
  return ParseLine(*lLine);
}

bool TJsonOutput::WaitForCount(const std::function<bool(const json&)>& lMatch, size_t lCount,
                               int lTimeoutMs) {
  return fProcess->WaitForLines([&](const std::string& l) { return Holds(lMatch, l); }, lCount, lTimeoutMs);
}

// All of standard output comes first, then all of standard error; the order in which they were
// written across the two is lost.
std::string TJsonOutput::Text() { return fProcess->Stdout() + fProcess->Stderr(); }

std::vector<json> TKernelSimProcess::Frames(int lType, int lDirection) {
  return Lines([&](const json& j) {
    // Missing fields fall back to the defaults, so objects for other events do not match instead
    // of raising. A negative lDirection takes frames of both directions.
    return j.value("event", "") == "frame" && j.value("type", -1) == lType &&
           (lDirection < 0 || j.value("direction", -1) == lDirection);
  });
}

std::optional<json> TKernelSimProcess::WaitForFrame(int lType, int lDirection,
                                                    const std::function<bool(const json&)>& lMatch,
                                                    int lTimeoutMs) {
  return WaitFor(
      [&](const json& j) {
        // lMatch comes last, so it is called just for frames of the wanted type and direction.
        return j.value("event", "") == "frame" && j.value("type", -1) == lType &&
               (lDirection < 0 || j.value("direction", -1) == lDirection) && (!lMatch || lMatch(j));
      },
      lTimeoutMs);
}

// ---------------------------------------------------------------------------

TDriverRig::TDriverRig(const std::string& lPrefix) : fTemp(lPrefix) {}

TDriverRig::~TDriverRig() {
  // The driver ends first, while the simulators it may be connected to still run.
  if (fDriver) fDriver->Stop();
  fDriver.reset();
  fDevices.clear();
  fKernels.clear();
}

std::vector<std::string> TDriverRig::Env() const {
  // These replace variables of the same name inherited from the test's own environment.
  return {"ORVANE_EVENTLOG=" + EventLogFile().string(), "ORVANE_SYSTEMD_DIR=" + (Dir() / "systemd").string(),
          "ORVANE_REGISTRY=", "ORVANE_PIPE_DIR=" + PipeDir().string()};
}

std::string TDriverRig::Configuration(TRigConfig& pConfig) const {
  std::ostringstream r;
  r << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n\"Path\"=" << Quoted(Base().string()) << "\r\n";
  // Names count from 1 while the vector counts from 0: the ports {5000, 5001} give Kernel1 with
  // Name=K1 on 5000 and Kernel2 with Name=K2 on 5001.
  for (size_t i = 0; i < pConfig.KernelPorts.size(); ++i)
    r << "\"Kernel" << i + 1 << "\"=\"Name=K" << i + 1 << ";IP=127.0.0.1;Port=" << pConfig.KernelPorts[i]
      << "\"\r\n";
  if (!pConfig.SecurityKey.empty())
    r << "\"SecurityEnabled\"=dword:00000001\r\n\"SecurityKey\"=" << Quoted(pConfig.SecurityKey) << "\r\n";
  // Inserted as it stands under the Drivers key, so it must be in export format and end with a
  // line break, or the next section header would join its last line. DriverValues and ExtraValues
  // follow the same rule under their own keys.
  r << pConfig.CommonValues;
  r << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"
    << "\"LogSave\"=" << Dword(pConfig.LogSave ? 1 : 0) << "\r\n\"LogPath\"=" << Quoted(LogDir().string())
    << "\r\n";
  if (pConfig.NamedPipe) r << "\"UseNamedPipeConnection\"=dword:00000001\r\n";
  r << pConfig.DriverValues;
  for (size_t i = 0; i < pConfig.Ports.size(); ++i) {
    TRigPort& p = pConfig.Ports[i];
    // The chosen port is written back into pConfig, so the caller can read there which port the
    // driver was given.
    if (p.Port == 0) p.Port = FreeTcpPort();
    r << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port" << i + 1 << "]\r\n"
      << "\"Port\"=" << Dword(p.Port)
      << "\r\n\"InactivityMessageTimeout\"=" << Dword(p.InactivityMessageTimeout)
      << "\r\n\"MaxReceiveSignals\"=" << Dword(p.MaxReceiveSignals) << "\r\n";
    // When the option is not set, the name is left out altogether instead of being written with a
    // default.
    if (p.DefaultSaveMultimediaAs)
      r << "\"DefaultSaveMultimediaAs\"=" << Dword(*p.DefaultSaveMultimediaAs) << "\r\n";
    // Unlike the Port keys, these names count from 0.
    for (size_t k = 0; k < p.SaveMultimediaAsList.size(); ++k)
      r << "\"SaveMultimediaAsList" << k << "\"=" << Quoted(p.SaveMultimediaAsList[k]) << "\r\n";
    r << p.ExtraValues;
  }
  return r.str();
}

void TDriverRig::WriteRegistry(const std::string& lText) const { WriteRegistryFile(RegistryFile(), lText); }

std::vector<std::string> TDriverRig::DriverArgv(const std::vector<std::string>& lArgs) const {
  // A wrapper, when set, becomes the program that is started, with the driver's path and arguments
  // after its own.
  std::vector<std::string> lArgv = fDriverWrapper;
  lArgv.push_back(KESTROW_DRV);
  lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
  return lArgv;
}

TChildProcess& TDriverRig::StartDriver(const std::vector<std::string>& lExtraArgs) {
  std::vector<std::string> lArgs{"run", "--registry", RegistryFile().string()};
  lArgs.insert(lArgs.end(), lExtraArgs.begin(), lExtraArgs.end());
  // The new driver starts before the assignment destroys an earlier one, so stop that one first if
  // the two must not overlap. References from an earlier call are no longer valid after this.
  fDriver = std::make_unique<TChildProcess>(DriverArgv(lArgs), Env());
  return *fDriver;
}

std::optional<int> TDriverRig::StopDriver(int lTimeoutMs) {
  if (!fDriver) return std::nullopt;
  // Sends SIGTERM but never SIGKILL: a driver that does not end in time gives nullopt and keeps
  // running, so a test can tell a slow shutdown from a finished one.
  if (fDriver->Running()) fDriver->Signal(SIGTERM);
  return fDriver->Wait(lTimeoutMs);
}

std::string TDriverRig::DriverOutput() { return fDriver ? fDriver->Stdout() + fDriver->Stderr() : ""; }

TKernelSimProcess& TDriverRig::StartKernelSim(const std::vector<std::string>& lArgs, int lTcpPort) {
  std::vector<std::string> lArgv{KERNEL_SIM, "--tcp-port", std::to_string(lTcpPort), "--exit-after", "300"};
  lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
  auto lSim = std::make_unique<TKernelSimProcess>(std::make_unique<TChildProcess>(lArgv, Env()));
  // Waiting for this line means that the simulator has reported itself ready and that its port can
  // be taken from the report instead of from lTcpPort.
  const auto lListening = lSim->WaitFor([](const json& j) { return j.value("event", "") == "listening"; });
  if (!lListening) throw std::runtime_error("kernel_sim is not listening: " + lSim->Text());
  lSim->TcpPort = lListening->value("tcp_port", 0);
  // Held by pointer, so references given out earlier stay valid when the vector grows. If the wait
  // above fails, lSim is still local and its destructor stops the process.
  fKernels.push_back(std::move(lSim));
  return *fKernels.back();
}

// The entry stays in fKernels, so the frames and text collected can still be read after the stop.
void TDriverRig::StopKernelSim(TKernelSimProcess& pSim) { pSim.Process().Stop(); }

TJsonOutput& TDriverRig::StartDeviceSim(const std::vector<std::string>& lArgs) {
  std::vector<std::string> lArgv{DEVICE_SIM};
  lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
  // Returns without waiting for any output; StartDeviceServe adds the wait for the ready line.
  fDevices.push_back(std::make_unique<TJsonOutput>(std::make_unique<TChildProcess>(lArgv, Env())));
  return *fDevices.back();
}

TJsonOutput& TDriverRig::StartDeviceServe(const std::vector<std::string>& lArgs, int* pPort) {
  std::vector<std::string> lServe{"serve", "--exit-after", "300"};
  lServe.insert(lServe.end(), lArgs.begin(), lArgs.end());
  TJsonOutput& lDevice = StartDeviceSim(lServe);
  const auto lReady = lDevice.WaitFor([](const json& j) { return j.value("event", "") == "ready"; });
  if (!lReady) throw std::runtime_error("device_sim serve is not ready: " + lDevice.Text());
  // pPort may be null when the caller does not need the number; a report without a port gives 0.
  if (pPort) *pPort = lReady->value("port", 0);
  return lDevice;
}

TChildProcess::TResult TDriverRig::RunDeviceSim(const std::vector<std::string>& lArgs, int lTimeoutMs) const {
  std::vector<std::string> lArgv{DEVICE_SIM};
  lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
  return TChildProcess::Run(lArgv, Env(), lTimeoutMs);
}

std::vector<json> TDriverRig::EventLog() const {
  std::vector<json> r;
  std::istringstream in(ReadText(EventLogFile()));
  // Blank lines are skipped. Unlike ParseLine, this parse raises on anything that is not JSON, so
  // a malformed entry fails the test instead of vanishing.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) r.push_back(json::parse(line));
  return r;
}

bool TDriverRig::HasEventLogEntry(int lId) const {
  // The file is read afresh on each call, so this can be polled while the driver runs.
  for (const auto& e : EventLog())
    if (e.at("id") == lId) return true;
  return false;
}

std::string TDriverRig::LogText() const { return LogFilesText(LogDir()); }

bool TDriverRig::TcpPortOpen(int lPort) {
  try {
    // A failed connection raises, and the handler below turns that into the answer false.
    platform::Socket s = platform::Socket::ConnectTcp("127.0.0.1", lPort, 1000);
    return s.IsOpen();
  } catch (const std::exception&) {
    return false;
  }
}
