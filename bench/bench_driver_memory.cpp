// The driver's memory as a whole program: kestrow_drv against kernel_sim with
// one receive port, idle (registered, the port open, nothing coming) and at
// its peak while devices post events with two 100 KB JPEGs each and the link
// delivers their signals. Resident set sizes of the driver's process.
// Options: [--events N] [--metrics FILE].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchMetrics.hpp"
#include "IntakeBench.hpp"
#include "platform/net.hpp"
#include "platform/sysinfo.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

double MiB(int64_t lBytes) { return static_cast<double>(lBytes) / (1024.0 * 1024.0); }

// Binding port 0 lets the system pick an unused port. The listener is local and gone on return,
// which leaves the number for the driver to bind. It has to be known before the driver starts,
// because it is written into the driver's registry file.
int FreePort() {
  platform::Listener lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  return lListener.Port();
}

// A failed connection arrives as an exception and counts as "not yet", so the start-up loop in
// main can keep asking.
bool PortOpen(int lPort) {
  try {
    return platform::Socket::ConnectTcp("127.0.0.1", lPort, 200).IsOpen();
  } catch (const std::exception&) {
    return false;
  }
}

// Eight hex digits with leading zeros, the form a dword takes in a .reg file: port 8080 becomes
// 00001f90.
std::string Hex8(int lValue) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", lValue);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics lMetrics(argc, argv);
  int lEvents = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    // Clamped to 10-900: "--events 5" runs 10, and so does a word, which atoi reads as 0.
    if (std::string(argv[i]) == "--events") lEvents = std::clamp(std::atoi(argv[i + 1]), 10, 900);
  }
  const std::string lDriver = platform::ExecutableDir() + "kestrow_drv";
  const std::string lSimPath = platform::ExecutableDir() + "kernel_sim";
  // A missing program counts as a skip, not a failure: exit code 0, and no metrics are added.
  if (!fs::exists(lDriver) || !fs::exists(lSimPath)) {
    std::printf("driver memory: skipped (kestrow_drv or kernel_sim is not beside this program)\n");
    return 0;
  }
  TTempDir lTemp("kestrow_bench_memory");
  const fs::path lDir = lTemp.Path();

  TChildProcess lSim({lSimPath, "--tcp-port", "0", "--active-after", "0", "--exit-after", "600"});
  const auto lListening = lSim.WaitForLineContaining("\"event\":\"listening\"", 15000);
  if (!lListening) {
    std::printf("driver memory: kernel_sim did not start\n");
    return 1;
  }
  const int lKernelPort = nlohmann::json::parse(*lListening).value("tcp_port", 0);
  const int lReceivePort = FreePort();
  const fs::path lRegistry = lDir / "kestrow.reg";
  // This joins the three processes, so both ports must be known by now: the simulator's goes in as
  // decimal text inside Kernel1, the receive port as a hex dword.
  WriteRegistryFile(
      lRegistry,
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n\"Path\"=\"" + (lDir / "base").string() +
          "/\"\r\n\"Kernel1\"=\"Name=K1;IP=127.0.0.1;Port=" + std::to_string(lKernelPort) +
          "\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"Name\"=\"Kestrow Bench\"\r\n"
          "\"LogSave\"=dword:00000000\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n\"IsActive\"=dword:"
          "00000001\r\n"
          "\"Port\"=dword:" +
          Hex8(lReceivePort) +
          "\r\n\"InactivityMessageTimeout\"=dword:00000000\r\n\"MaxReceiveSignals\"=dword:00000000\r\n"
          "\"PortNumber\"=dword:00000001\r\n\"PortName\"=\"Bench\"\r\n"
          "\"DefaultSaveMultimediaAs\"=dword:00000001\r\n");
  TChildProcess lDrv(
      {lDriver, "run", "--registry", lRegistry.string()},
      {"ORVANE_EVENTLOG=" + (lDir / "events.jsonl").string(), "ORVANE_PIPE_DIR=" + lDir.string()});
  const uint32_t lPid = static_cast<uint32_t>(lDrv.Pid());

  bool lOpen = false;
  // The pauses alone add up to 15 s (300 x 50 ms); the connection attempts come on top. The
  // assignment inside the condition keeps the last answer for the check below.
  for (int i = 0; i < 300 && !(lOpen = PortOpen(lReceivePort)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!lOpen) {
    std::printf("driver memory: the receive port did not open\n%s\n", lDrv.Stderr().c_str());
    return 1;
  }
  // Settled: registered, the first status frames exchanged, the port open.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t lIdle = platform::WorkingSetBytesOf(lPid);

  // Made after the idle reading and in this process; the figures are read by the driver's pid, so
  // these pictures do not count in them.
  const std::string lImageA = intake_bench::HundredKilobyteJpeg(1);
  const std::string lImageB = intake_bench::HundredKilobyteJpeg(2);
  const intake_bench::TRun lRun = intake_bench::PostAll({lReceivePort}, lEvents, lImageA, lImageB);
  const auto lSignalFrame = [](const std::string& l) {
    return l.find("\"event\":\"frame\"") != std::string::npos && l.find("\"type\":2501") != std::string::npos;
  };
  // PostAll returns once the requests are finished, but their signals may still be on the way to
  // kernel_sim. One matching frame is awaited per event; a timeout does not end the run, it only
  // marks the printed line and the exit code.
  const bool lDelivered = lSim.WaitForLines(lSignalFrame, static_cast<size_t>(lEvents), 120000);
  // Both figures are looked up by pid, so they must be read before Stop ends the process.
  const int64_t lAfter = platform::WorkingSetBytesOf(lPid);
  const int64_t lPeak = platform::PeakWorkingSetBytesOf(lPid);
  lDrv.Stop();

  std::printf("driver memory (kestrow_drv, one receive port, kernel_sim):\n");
  std::printf("  idle, registered, port open:               %8.1f MiB RSS\n", MiB(lIdle));
  std::printf("  peak while %d events came in (%d answered 200) and went to the Kernel%s: %.1f MiB RSS\n",
              lEvents, lRun.Ok, lDelivered ? "" : " (not all delivered in time)", MiB(lPeak));
  std::printf("  after the load:                            %8.1f MiB RSS\n", MiB(lAfter));
  lMetrics.Add("driver_idle_rss_mib", MiB(lIdle));
  lMetrics.Add("driver_peak_rss_mib", MiB(lPeak));
  lMetrics.Add("driver_after_rss_mib", MiB(lAfter));
  lMetrics.Add("driver_events", lEvents);
  // With 200 events, 199 answers of 200 OK already give exit code 1, although the figures have
  // been printed and added by then.
  return lDelivered && lRun.Ok == lEvents ? 0 : 1;
}
