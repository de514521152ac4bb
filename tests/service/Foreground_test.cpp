// kestrow_drv run in the foreground: what its standard error shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/Signal_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

#if !defined(KESTROW_DRV) || !defined(KERNEL_SIM)
#error "KESTROW_DRV and KERNEL_SIM must name the built programs"
#endif

namespace {

namespace fs = std::filesystem;

// getline drops the line ends, so text that ends with a newline yields no empty last entry, while
// a blank line in the middle is kept as an empty string.
std::vector<std::string> Lines(const std::string& lText) {
  std::vector<std::string> lLines;
  std::istringstream lIn(lText);
  for (std::string lLine; std::getline(lIn, lLine);) lLines.push_back(lLine);
  return lLines;
}

// SetUp prepares everything the driver will find (a listening kernel_sim, a queued signal, the
// registry file) but does not start the driver. Each test does that through StartDriver, so it can
// pass its own options or rewrite the registry file first.
class Foreground : public ::testing::Test {
 protected:
  // kernel_sim on a free port, switching the driver to active a second after
  // its registration; a signal queued by an earlier run waits on disk.
  void SetUp() override {
    fSim = std::make_unique<TChildProcess>(std::vector<std::string>{
        KERNEL_SIM, "--tcp-port", "0", "--active-after", "1", "--exit-after", "120"});
    // Port 0 lets the system choose, so the real port is known only from this event. The registry
    // text below needs it.
    const auto lListening = fSim->WaitForLineContaining("\"event\":\"listening\"", 15000);
    ASSERT_TRUE(lListening) << fSim->Stderr();
    const std::string lPort = std::to_string(nlohmann::json::parse(*lListening).at("tcp_port").get<int>());
    fKernel = "127.0.0.1:" + lPort;

    // The directory must match the "Path" value written below plus Temp/Kestrow_Cache, or the
    // driver would not find the signal. The buffer is local to SetUp and so is gone before a
    // driver opens the same directory.
    TSignalBuffer lEarlierRun((fDir / "base" / "Temp" / "Kestrow_Cache").string() + "/", nullptr, {});
    TSignal lSignal;
    InitSignal(lSignal, 1, TDriverConfig{});  // a run without receive ports
    lSignal.HardwareNumber = "HW-CONSOLE-1";
    lSignal.Code = "FIRE";
    ASSERT_TRUE(lEarlierRun.Add(lSignal));

    // LogSave is 0 but LogPath is still set, so the verbose test has a directory in which it can
    // check that no log file appears.
    WriteRegistryFile(
        fRegistry,
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n\"Path\"=\"" + (fDir / "base").string() +
            "\"\r\n\"Kernel1\"=\"Name=K1;IP=127.0.0.1;Port=" + lPort + "\"\r\n" +
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"LogSave\"=dword:00000000\r\n"
            "\"LogPath\"=\"" +
            (fDir / "log").string() + "\"\r\n");
  }

  void StartDriver(const std::vector<std::string>& lOptions) {
    std::vector<std::string> lArgv{KESTROW_DRV, "run", "--registry", fRegistry.string()};
    lArgv.insert(lArgv.end(), lOptions.begin(), lOptions.end());
    fDriver = std::make_unique<TChildProcess>(
        lArgv,
        std::vector<std::string>{"ORVANE_EVENTLOG=" + (fDir / "events.jsonl").string(), "JOURNAL_STREAM"});
  }

  // Needs a driver started before. Without an exit code from Wait the result is -1, which fails
  // the callers' check for 0.
  int StopDriver() {
    fDriver->Signal(SIGTERM);
    const auto lCode = fDriver->Wait(20000);
    return lCode.value_or(-1);
  }

  // The frames of lType that kernel_sim has received.
  std::vector<std::string> SimFrameData(int lType) {
    std::vector<std::string> r;
    for (const std::string& lLine : fSim->StdoutLines()) {
      // With exceptions turned off, a line that is not valid JSON comes back as discarded and is
      // skipped instead of ending the test.
      const auto j = nlohmann::json::parse(lLine, nullptr, false);
      if (!j.is_discarded() && j.value("event", "") == "frame" && j.value("type", -1) == lType)
        r.push_back(j.value("data", ""));
    }
    return r;
  }

  TTempDir fTemp{"kestrow_foreground"};
  // Members are initialised in the order of declaration: fDir needs fTemp, and fRegistry needs
  // fDir. Destruction runs the other way, so fTemp goes last, after both processes.
  const fs::path fDir = fTemp.Path();
  const fs::path fRegistry = fDir / "registry.reg";
  std::string fKernel;                  // address:port of kernel_sim
  std::unique_ptr<TChildProcess> fSim;  // outlives the driver, which unregisters at its end
  std::unique_ptr<TChildProcess> fDriver;
};

// One line each, in the order things happen, with the local time in front;
// no log file is needed for it.
TEST_F(Foreground, VerboseRunSaysWhatItDoes) {
  StartDriver({"--verbose"});
  // Waits for both texts, so that the stop below cannot come before the signal is delivered or the
  // mode has changed.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string e = fDriver->Stderr();
        return e.find("Sleep mode left") != std::string::npos &&
               e.find("Signal delivered") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << fDriver->Stderr();
  ASSERT_EQ(StopDriver(), 0) << fDriver->Stderr();

  const std::vector<std::string> lLines = Lines(fDriver->Stderr());
  // Applied to every line, so a blank line or a message continued on a second line without its own
  // time fails.
  const std::regex lStamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} .+)");
  for (const std::string& lLine : lLines) EXPECT_TRUE(std::regex_match(lLine, lStamp)) << lLine;

  const std::string lExpected[] = {
      "Configuration file: " + fRegistry.string(),
      "Queues in " + (fDir / "base").string() + "/Temp/Kestrow_Cache/; log files off (LogSave)",
      "TCP connection to Kernel " + fKernel + " established",
      "[event] Rejestracja w Kernelu. (" + fKernel + ")",
      "Sleep mode left: the Kernel's mode is ACTIVE",
      "Service stop",
      "[event log] Service stopped",
  };
  // Other lines in between are skipped. A text that is not found drives lAt to the end of the
  // list, which the assertion below reports.
  size_t lAt = 0;  // each expected line after the one before
  for (const std::string& lText : lExpected) {
    while (lAt < lLines.size() && lLines[lAt].find(lText) == std::string::npos) ++lAt;
    ASSERT_LT(lAt, lLines.size()) << "missing, or out of order: " << lText << "\n" << fDriver->Stderr();
  }
  const std::string lAll = fDriver->Stderr();
  // The line end is part of the search: without it "Service start" would also be found in "Service
  // started".
  EXPECT_NE(lAll.find("Service start\n"), std::string::npos) << lAll;
  EXPECT_NE(lAll.find("[event log] Service started\n"), std::string::npos) << lAll;
  EXPECT_NE(lAll.find("Signal delivered: HN: HW-CONSOLE-1 Code: FIRE Driver port: 1"), std::string::npos)
      << lAll;
  EXPECT_TRUE(fDriver->Stdout().empty()) << fDriver->Stdout();
  // is_empty throws for a path that does not exist, hence exists first. A missing directory passes
  // as well as an empty one.
  EXPECT_FALSE(fs::exists(fDir / "log") && !fs::is_empty(fDir / "log"));
}

// Standard error is a pipe here, not a terminal: without --verbose the driver
// stays silent while it works.
TEST_F(Foreground, WithoutVerboseOrTerminalNothingIsPrinted) {
  StartDriver({});
  // The driver's own output must stay empty, so its progress is read from the frames kernel_sim
  // received. Waiting for both kinds makes sure the silence checked below is that of a driver that
  // did work.
  ASSERT_TRUE(WaitUntil(
      [&] {
        bool lRegistered = false;
        for (const std::string& d : SimFrameData(9))
          lRegistered |= d.find("Rejestracja w Kernelu.") != std::string::npos;
        return lRegistered && !SimFrameData(2501).empty();
      },
      std::chrono::seconds(20)))
      << fSim->Stdout();
  ASSERT_EQ(StopDriver(), 0);
  EXPECT_EQ(fDriver->Stderr(), "");
  EXPECT_EQ(fDriver->Stdout(), "");
}

// A start that fails tells why.
TEST_F(Foreground, FailedStartShowsTheReason) {
  // Replaces the file from SetUp before the driver starts; the Drivers key is now absent.
  WriteRegistryFile(fRegistry, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Path\"=\"x\"\r\n");
  StartDriver({"--verbose"});
  // The driver has to end by itself here, so no SIGTERM is sent. A timeout gives -1 and cannot
  // pass for the expected 1.
  ASSERT_EQ(fDriver->Wait(20000).value_or(-1), 1);
  EXPECT_NE(fDriver->Stderr().find("[event log] Error while starting: Exception - Registry key: "
                                   "HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Drivers does not exist!\n"),
            std::string::npos)
      << fDriver->Stderr();
}

}  // namespace
