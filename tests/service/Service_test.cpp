#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/Signal_Code.hpp"
#include "platform/net.hpp"
#include "platform/registry.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/DriverRig.hpp"
#include "support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kMissingKeyInsertion =
    "Exception - Registry key: HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Drivers does not exist!";

class ServiceTest : public ::testing::Test {
 protected:
  void WriteRegistry(const std::string& lBody) { fRig.WriteRegistry(lBody); }

  // One Kernel at lKernelPort and one receive port.
  std::string Configuration(bool lLogSave, int lKernelPort = 1) {
    TRigConfig lConfig;
    lConfig.KernelPorts = {lKernelPort};
    lConfig.LogSave = lLogSave;
    lConfig.Ports = {TRigPort{}};
    return fRig.Configuration(lConfig);
  }
  std::string ConfigurationFor(int lKernelPort, bool lLogSave) {
    return Configuration(lLogSave, lKernelPort);
  }

  // Runs the driver to its end; returns its exit code and keeps its output.
  int RunToEnd(const std::vector<std::string>& lArgs) {
    const auto lRun = TChildProcess::Run(fRig.DriverArgv(lArgs), fRig.Env());
    fOutput = lRun.Stdout + lRun.Stderr;
    return lRun.ExitCode;
  }

  // Starts "run" in the background.
  void StartInBackground() { fDriver = &fRig.StartDriver(); }

  std::optional<int> ExitCode() { return fDriver->Wait(15000); }
  std::string DriverOutput() { return fRig.DriverOutput(); }
  std::vector<nlohmann::json> Events() { return fRig.EventLog(); }
  bool HasEvent(int lId) { return fRig.HasEventLogEntry(lId); }
  std::string LogText() { return fRig.LogText(); }

  // Starts kernel_sim on a free TCP port, with lArgs besides; returns the port.
  int StartKernelSim(const std::vector<std::string>& lArgs = {}) {
    fSim = &fRig.StartKernelSim(lArgs);
    return fSim->TcpPort;
  }
  // The frames of lType that kernel_sim has received so far.
  std::vector<nlohmann::json> SimFrames(int lType) { return fSim->Frames(lType); }

  TDriverRig fRig{"kestrow_service"};
  const fs::path fDir = fRig.Dir();
  const fs::path fEvents = fRig.EventLogFile();
  const fs::path fRegistry = fRig.RegistryFile();
  const fs::path fPipes = fRig.PipeDir();
  std::string fOutput;                // of the last RunToEnd
  TKernelSimProcess* fSim = nullptr;  // the rig's
  TChildProcess* fDriver = nullptr;   // the rig's
};

class ServiceRun : public ServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServiceRun, StartsAndStopsOnSigterm) {
  const bool lLogSave = GetParam();
  WriteRegistry(Configuration(lLogSave));
  StartInBackground();
  ASSERT_TRUE(WaitUntil([&] { return HasEvent(1); })) << DriverOutput();
  EXPECT_TRUE(fs::is_directory(fDir / "base"));
  EXPECT_TRUE(fDriver->Running());  // still serving

  fDriver->Signal(SIGTERM);
  const auto lCode = ExitCode();
  ASSERT_TRUE(lCode.has_value());
  EXPECT_EQ(*lCode, 0) << DriverOutput();

  const auto lEvents = Events();
  ASSERT_EQ(lEvents.size(), 2u) << ReadText(fEvents);
  EXPECT_EQ(lEvents[0].at("id"), 1);
  EXPECT_EQ(lEvents[0].at("type"), "success");
  EXPECT_EQ(lEvents[0].at("text"), "Service started");
  EXPECT_EQ(lEvents[0].at("text_pl"), "Uruchomiono usługę");
  EXPECT_EQ(lEvents[1].at("id"), 2);
  EXPECT_EQ(lEvents[1].at("type"), "success");
  EXPECT_EQ(lEvents[1].at("text"), "Service stopped");
  EXPECT_EQ(lEvents[1].at("text_pl"), "Zatrzymano usługę");

  const std::string lLog = LogText();
  if (lLogSave) {
    const auto lStart = lLog.find("Service start");
    ASSERT_NE(lStart, std::string::npos) << lLog;
    EXPECT_NE(lLog.find("Service stop", lStart + 1), std::string::npos) << lLog;
  } else {
    EXPECT_EQ(lLog.find("Service start"), std::string::npos);
    EXPECT_FALSE(fs::exists(fDir / "log") && !fs::is_empty(fDir / "log"));
  }
}

INSTANTIATE_TEST_SUITE_P(LogSave, ServiceRun, ::testing::Bool());

TEST_F(ServiceTest, MissingCommonKeyFailsTheStart) {
  WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Path\"=\"x\"\r\n");
  EXPECT_NE(RunToEnd({"run", "--registry", fRegistry.string()}), 0);
  const auto lEvents = Events();
  ASSERT_EQ(lEvents.size(), 1u) << ReadText(fEvents);
  EXPECT_EQ(lEvents[0].at("id"), 3);
  EXPECT_EQ(lEvents[0].at("type"), "error");
  EXPECT_EQ(lEvents[0].at("text"), std::string("Error while starting: ") + kMissingKeyInsertion + "\r\n");
  EXPECT_EQ(lEvents[0].at("text_pl"),
            std::string("Wystąpił błąd w trakcie uruchamiania usługi: ") + kMissingKeyInsertion);
}

TEST_F(ServiceTest, MissingRequiredPortValueFailsTheStart) {
  WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n\"Path\"=\"" + (fDir / "base").string() +
                "\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n\"Port\"=dword:"
                "00000050\r\n");
  EXPECT_NE(RunToEnd({"run", "--registry", fRegistry.string()}), 0);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("id"), 3);
}

TEST_F(ServiceTest, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int code;
    const char* output;
  } kCases[] = {
      {{}, 2, "Usage"},
      {{"bogus"}, 2, "unknown argument"},
      {{"run", "install"}, 2, "more than one command"},
      {{"run", "--registry"}, 2, "--registry needs a file name"},
      {{"--registry", "x"}, 2, "no command"},
      {{"--help"}, 0, "Usage: kestrow_drv run|install|uninstall"},
      {{"--version"}, 0, "kestrow_drv 1.0.0.1"},
  };
  for (const auto& c : kCases) {
    const std::string lShown = ::testing::PrintToString(c.args);
    EXPECT_EQ(RunToEnd(c.args), c.code) << lShown;
    EXPECT_NE(fOutput.find(c.output), std::string::npos) << lShown << ": " << fOutput;
  }
  EXPECT_FALSE(fs::exists(fEvents));
}

TEST_F(ServiceTest, InstallAndUninstall) {
  WriteRegistry(Configuration(false));
  const std::string lKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ORVANE_KestrowDrv";
  const fs::path lUnit = fDir / "systemd" / "ORVANE_KestrowDrv.service";

  ASSERT_EQ(RunToEnd({"install", "--registry", fRegistry.string()}), 0) << fOutput;
  EXPECT_TRUE(fs::exists(lUnit));
  EXPECT_NE(ReadText(lUnit).find(fRegistry.string()), std::string::npos);
  {
    platform::Registry r(fRegistry.string());
    const auto lFile = r.GetValue(lKey, "EventMessageFile");
    ASSERT_TRUE(lFile.has_value());
    EXPECT_EQ(lFile->type, platform::RegType::ExpandString);
    EXPECT_EQ(fs::path(lFile->text), fs::canonical(KESTROW_DRV));
    EXPECT_EQ(r.ReadDword(lKey, "TypesSupported"), 7u);
    EXPECT_TRUE(r.ValueExists("SOFTWARE\\ORVANE!\\Drivers", "Kernel1"));  // configuration kept
  }

  ASSERT_EQ(RunToEnd({"uninstall", "--registry", fRegistry.string()}), 0) << fOutput;
  EXPECT_FALSE(fs::exists(lUnit));
  {
    platform::Registry r(fRegistry.string());
    EXPECT_FALSE(r.KeyExists(lKey));
    EXPECT_TRUE(r.KeyExists("SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1"));
  }
  // Nothing left to remove: errors are swallowed.
  EXPECT_EQ(RunToEnd({"uninstall", "--registry", fRegistry.string()}), 0) << fOutput;
}

}  // namespace

struct TTransport {
  const char* name;
  bool pipe;
  const char* key;  // security key; empty: security off
};

class ServiceDelivery : public ServiceTest, public ::testing::WithParamInterface<TTransport> {};

INSTANTIATE_TEST_SUITE_P(Transports, ServiceDelivery,
                         ::testing::Values(TTransport{"tcp", false, ""},
                                           TTransport{"tcp_enciphered", false, "klucz-123"},
                                           TTransport{"pipe", true, ""}),
                         [](const auto& lInfo) { return std::string(lInfo.param.name); });

// A signal left queued by an earlier run reaches a Kernel after the start and
// leaves the disk once acknowledged; the stop unregisters from the Kernel.
// Over TCP, enciphered or not, and over the local pipe.
TEST_P(ServiceDelivery, DeliversQueuedSignalToKernelAndUnregisters) {
  const TTransport& lTransport = GetParam();
  std::vector<std::string> lSimArgs;
  if (lTransport.pipe) lSimArgs.insert(lSimArgs.end(), {"--pipe", "Orvane!"});
  if (*lTransport.key) lSimArgs.insert(lSimArgs.end(), {"--security-key", lTransport.key});
  const int lPort = StartKernelSim(lSimArgs);

  const fs::path lCache = fRig.Cache();
  {
    TSignalBuffer lEarlierRun(lCache.string() + "/", nullptr, {});
    TSignal lSignal;
    InitSignal(lSignal, 1, TDriverConfig{});  // a run without receive ports
    lSignal.HardwareNumber = "HW-E2E-1";
    lSignal.Code = "FIRE";
    ASSERT_TRUE(lEarlierRun.Add(lSignal));
  }
  auto lSigFiles = [&] { return FileNames(lCache, ".sig").size(); };
  ASSERT_EQ(lSigFiles(), 1u);

  TRigConfig lConfig;
  // With the pipe in use the Kernel list is not: its port stays wrong.
  lConfig.KernelPorts = {lTransport.pipe ? 1 : lPort};
  lConfig.SecurityKey = lTransport.key;
  lConfig.NamedPipe = lTransport.pipe;
  lConfig.Ports = {TRigPort{}};
  fRig.Configure(lConfig);
  StartInBackground();

  auto lFrames = [&](int lType) { return SimFrames(lType); };
  TChildProcess& lSim = fSim->Process();
  ASSERT_TRUE(WaitUntil([&] { return !lFrames(2501).empty(); })) << lSim.Stdout();
  const nlohmann::json lSignalFrame = lFrames(2501)[0];
  EXPECT_NE(lSignalFrame.at("data").get<std::string>().find("<HardwareNumber>HW-E2E-1</HardwareNumber>"),
            std::string::npos);
  EXPECT_EQ(lSignalFrame.at("encryption").get<int>(), *lTransport.key ? 1 : 0);
  EXPECT_TRUE(WaitUntil([&] { return lSigFiles() == 0; }));

  fDriver->Signal(SIGTERM);
  const auto lCode = ExitCode();
  ASSERT_TRUE(lCode.has_value());
  EXPECT_EQ(*lCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return !lFrames(3).empty(); })) << lSim.Stdout();
  const auto lConnected = lSim.WaitForLineContaining("\"event\":\"connected\"", 0);
  ASSERT_TRUE(lConnected);
  EXPECT_NE(lConnected->find(lTransport.pipe ? "pipe" : "tcp"), std::string::npos) << *lConnected;
}

// A pipe server that is alive but never accepts, its backlog full: the
// driver's open fails at once every time, and the service still stops within
// its limits.
TEST_F(ServiceTest, StopsWhileThePipeServerNeverAccepts) {
  fs::create_directories(fPipes);
  const std::string lPipe = (fPipes / "Orvane!").string();
  platform::Listener lServer = platform::Listener::ListenLocal(lPipe);
  // The backlog is filled on a thread of its own: an open that waits for a
  // place instead of failing must hold neither the test nor its end, so
  // that what is checked is the driver's opens. Closing the server ends
  // such a wait; it is closed before the thread is waited for.
  std::vector<platform::Socket> lWaiting;
  std::future<bool> lFill = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) {
      try {
        lWaiting.push_back(platform::Socket::ConnectLocal(lPipe));
      } catch (const platform::NetError&) {
        return true;  // the backlog is full
      }
    }
    return false;
  });
  struct TCloseFirst {
    platform::Listener& Server;
    ~TCloseFirst() { Server.Close(); }
  } lCloseFirst{lServer};
  // An open still waiting after a while has found the backlog full too.
  if (lFill.wait_for(std::chrono::seconds(3)) == std::future_status::ready) {
    ASSERT_TRUE(lFill.get()) << "100 opens found a place";
  }

  TRigConfig lConfig;
  lConfig.LogSave = true;
  lConfig.NamedPipe = true;
  lConfig.Ports = {TRigPort{}};
  fRig.Configure(lConfig);
  StartInBackground();
  ASSERT_TRUE(WaitUntil([&] { return HasEvent(1); })) << DriverOutput();
  ASSERT_TRUE(WaitUntil([&] {
    return LogText().find("unable to establish named pipe connection") != std::string::npos;
  })) << LogText();

  const auto lStart = std::chrono::steady_clock::now();
  fDriver->Signal(SIGTERM);
  const auto lCode = fDriver->Wait(10000);
  ASSERT_TRUE(lCode.has_value()) << "the service did not stop";
  EXPECT_EQ(*lCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(5));
  EXPECT_TRUE(HasEvent(2));
}

// The driver declares its device parameters and commands at registration,
// asks the Kernel for its devices, and hands the Kernel's control commands to
// the control buffer, which reports a body it cannot read.
TEST_F(ServiceTest, DeclaresDeviceControlAsksForDevicesAndReadsControlCommands) {
  const fs::path lAnswers = fDir / "answers.json";
  WriteText(lAnswers, R"(["<Data ListTime=\"55\"></Data>"])");
  const int lPort = StartKernelSim({"--answers", lAnswers.string()});
  TChildProcess& lSim = fSim->Process();
  WriteRegistry(ConfigurationFor(lPort, false));
  StartInBackground();

  auto lData = [&](int lType, int lDirection) {
    std::vector<std::string> r;
    for (const auto& j : fSim->Frames(lType, lDirection)) r.push_back(j.value("data", ""));
    return r;
  };
  ASSERT_TRUE(WaitUntil([&] { return !lData(2, 1).empty(); })) << lSim.Stdout();
  const std::string lRegistration = lData(2, 1)[0];
  const size_t lParameters =
      lRegistration.find("<Parameters><Parameter><Kind>0</Kind><Id>1</Id><Name>Address</Name>");
  const size_t lCommands = lRegistration.find("<Commands><Command Type=\"1\">");
  ASSERT_NE(lParameters, std::string::npos) << lRegistration;
  ASSERT_NE(lCommands, std::string::npos) << lRegistration;
  EXPECT_LT(lRegistration.find("</ModuleFileInfo>"), lParameters);
  EXPECT_LT(lParameters, lCommands);
  EXPECT_NE(lRegistration.find("CommandValue=\"AI-BOX_SNAPSHOT\" CommandName=\"AI-BOX  Snapshot\""),
            std::string::npos);

  ASSERT_TRUE(WaitUntil([&] { return !lData(2502, 1).empty(); })) << lSim.Stdout();
  EXPECT_NE(
      lData(2502, 1)[0].find("<LastChangeTime>0</LastChangeTime><Identifiers><Identifier>1</Identifier>"),
      std::string::npos);

  lSim.WriteStdin(
      "command <Data><ObjectDeviceControl><HardwareNumber>X</HardwareNumber></ObjectDeviceControl></Data>\n");
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& d : lData(9, 1))
      if (d.find("analizy komend steruj") != std::string::npos) return true;
    return false;
  })) << lSim.Stdout();

  fDriver->Signal(SIGTERM);
  const auto lCode = ExitCode();
  ASSERT_TRUE(lCode.has_value());
  EXPECT_EQ(*lCode, 0) << DriverOutput();
}

// The supervision thread runs from the start: with no DllPath it tells the
// Kernel that the libraries were not found, and it logs the sleep mode.
TEST_F(ServiceTest, SupervisionReportsMissingLibrariesToTheKernel) {
  const int lPort = StartKernelSim();
  WriteRegistry(ConfigurationFor(lPort, true));
  StartInBackground();

  auto lLibraryEvents = [&] {
    int n = 0;
    for (const auto& f : SimFrames(9))
      if (f.at("data").get<std::string>().find("<Text>Nie znaleziono biblioteki DLL</Text>") !=
          std::string::npos)
        ++n;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return lLibraryEvents() > 0; })) << fSim->Text();
  EXPECT_EQ(lLibraryEvents(), 1);

  fDriver->Signal(SIGTERM);
  const auto lCode = ExitCode();
  ASSERT_TRUE(lCode.has_value());
  EXPECT_EQ(*lCode, 0) << DriverOutput();
  const std::string lLog = LogText();
  EXPECT_NE(lLog.find("Nie znaleziono biblioteki DLL - "), std::string::npos) << lLog;
  EXPECT_NE(lLog.find("Is in sleep mode? -1"), std::string::npos) << lLog;
}
