// The whole driver killed at random moments while a device posts events with
// images: every event answered 200 must reach the Kernel as a signal, its
// images as multimedia, and the queues must end empty and undamaged. Also a
// Kernel that refuses for a while, and a disk that fills up.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Base64_Code.hpp"
#include "platform/net.hpp"
#include "support/ChildProcess.hpp"
#include "support/DriverRig.hpp"
#include "support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kImagesPerEvent = 2;

// Text of the first <lName> element of an XML text; nothing when absent.
std::optional<std::string> Element(const std::string& lXml, const std::string& lName) {
  const std::string lOpen = "<" + lName + ">", lClose = "</" + lName + ">";
  const auto b = lXml.find(lOpen);
  if (b == std::string::npos) return std::nullopt;
  const auto e = lXml.find(lClose, b + lOpen.size());
  if (e == std::string::npos) return std::nullopt;
  return lXml.substr(b + lOpen.size(), e - b - lOpen.size());
}

bool IsWholeJpeg(const std::string& lData) {
  return lData.size() > 4 && static_cast<unsigned char>(lData[0]) == 0xFF &&
         static_cast<unsigned char>(lData[1]) == 0xD8 &&
         static_cast<unsigned char>(lData[lData.size() - 2]) == 0xFF &&
         static_cast<unsigned char>(lData[lData.size() - 1]) == 0xD9;
}

// One event: the device's hardware number and the event's channel.
using TEventKey = std::pair<std::string, std::string>;

class DriverCrashTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // KESTROW_KEEP_FAILED=DIR keeps a failed run's logs and Kernel output.
    if (HasFailure() && std::getenv("KESTROW_KEEP_FAILED")) {
      const fs::path lKeep = fs::path(std::getenv("KESTROW_KEEP_FAILED")) / fRig.Dir().filename();
      std::error_code e;
      fs::create_directories(lKeep, e);
      fs::copy(fRig.LogDir(), lKeep / "log", fs::copy_options::recursive, e);
      if (fSim) WriteText(lKeep / "kernel_sim.jsonl", fSim->Process().Stdout());
      std::cout << "kept in " << lKeep << "\n";
    }
    if (fRig.DriverStarted()) fRig.Driver().Kill();
    if (fMountHolder) fMountHolder->Kill();
  }

  // Where the test sees a path of the driver's file system.
  fs::path Seen(const fs::path& lPath) const {
    return fRootPrefix.empty() ? lPath : fs::path(fRootPrefix + lPath.string());
  }
  fs::path Cache() const { return Seen(fRig.Cache()); }
  fs::path Media() const { return Cache() / "MultiMedia"; }

  void StartSim(const std::string& lPolicy) {
    fSim = &fRig.StartKernelSim({"--mode", "ACTIVE", "--policy", lPolicy, "--status-interval", "1"});
  }

  void SetPolicy(const std::string& lPolicy) {
    fSim->Command("policy " + lPolicy);
    ASSERT_TRUE(fSim->WaitFor([&](const json& j) { return j.value("policy", "") == lPolicy; }, 5000));
  }

  // One receive port keeping event images as single images; no rate or
  // silence warnings; the driver's log on.
  void WriteRegistry() {
    TRigConfig lConfig;
    lConfig.KernelPorts = {fSim->TcpPort};
    lConfig.LogSave = true;
    TRigPort lPort;
    lPort.InactivityMessageTimeout = 0;
    lPort.MaxReceiveSignals = 0;
    lPort.DefaultSaveMultimediaAs = 1;
    lConfig.Ports = {lPort};
    fRig.Configure(lConfig);
    fReceivePort = lConfig.Ports[0].Port;
  }

  // Starts the driver and waits until its receive port takes connections.
  void StartDriver() {
    TChildProcess& lDriver = fRig.StartDriver();
    const bool lOpen = WaitUntil(
        [&] {
          try {
            platform::Socket::ConnectTcp("127.0.0.1", fReceivePort, 200);
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(lOpen) << "the receive port did not open: " << lDriver.Stderr();
  }

  // device_sim posting lCount events of device lDevice, two small images each.
  TChildProcess& Post(const std::string& lDevice, int lCount, int lRate) {
    const std::vector<std::string> lArgs{"post",
                                         "--port",
                                         std::to_string(fReceivePort),
                                         "--device",
                                         lDevice,
                                         "--unique",
                                         "--count",
                                         std::to_string(lCount),
                                         "--rate",
                                         std::to_string(lRate),
                                         "--concurrency",
                                         "4",
                                         "--images",
                                         std::to_string(kImagesPerEvent),
                                         "--image-size",
                                         "96x64",
                                         "--image-noise",
                                         "8",
                                         "--timeout-ms",
                                         "5000"};
    return fRig.StartDeviceSim(lArgs).Process();
  }

  // The events of lPoster answered 200 join fAccepted; returns how many
  // answers were something else (or no answer).
  int Collect(TChildProcess& lPoster, const std::string& lDevice) {
    int lOther = 0;
    for (const std::string& lLine : lPoster.StdoutLines()) {
      const json j = json::parse(lLine, nullptr, false);
      if (j.is_discarded()) continue;
      const std::string lEvent = j.value("event", "");
      if (lEvent == "answer" && j.value("status", 0) == 200) {
        fAccepted.insert({lDevice, "cam1-" + std::to_string(j.at("n").get<int>())});
      } else if (lEvent == "answer" || lEvent == "error") {
        ++lOther;
      }
    }
    return lOther;
  }

  // Reads kernel_sim's frames that came since the last call.
  void ReadFrames() {
    const std::vector<std::string> lLines = fSim->Process().StdoutLines();
    for (; fLinesRead < lLines.size(); ++fLinesRead) {
      const json j = json::parse(lLines[fLinesRead], nullptr, false);
      if (j.is_discarded() || j.value("event", "") != "frame" || !j.contains("data")) continue;
      const int lType = j.value("type", 0);
      const std::string lData = j.at("data").get<std::string>();
      if (lType == 2501) {
        const auto lHn = Element(lData, "HardwareNumber");
        const auto lChannel = Element(lData, "Extension1");
        if (!lHn || !lChannel) {
          fDamaged.push_back("signal without its fields: " + lData);
          continue;
        }
        fSignals.insert({*lHn, *lChannel});
      } else if (lType == 2543) {
        const auto lHn = Element(lData, "HN");
        const auto lCamera = Element(lData, "CameraName");
        const auto lMedia = Element(lData, "MediaData");
        if (!lHn || !lCamera || !lMedia) {
          fDamaged.push_back("multimedia part without its fields");
          continue;
        }
        const std::string lImage = Base64Decode(*lMedia);
        if (!IsWholeJpeg(lImage)) fDamaged.push_back("multimedia that is not a whole JPEG, event " + *lHn);
        fImages[{*lHn, Base64Decode(*lCamera)}].insert(lImage);
      }
    }
  }

  // Accepted events whose signal or (with lImages) images kernel_sim has not
  // had.
  std::vector<std::string> Missing(bool lImages = true) {
    ReadFrames();
    std::vector<std::string> r;
    for (const auto& e : fAccepted) {
      if (!fSignals.count(e)) r.push_back("signal " + e.first + "/" + e.second);
      if (!lImages) continue;
      const auto i = fImages.find(e);
      const size_t lImages = i == fImages.end() ? 0 : i->second.size();
      if (lImages < kImagesPerEvent)
        r.push_back("images " + e.first + "/" + e.second + " (" + std::to_string(lImages) + ")");
    }
    return r;
  }

  static std::string Shown(const std::vector<std::string>& lList) {
    std::string r;
    for (size_t i = 0; i < lList.size() && i < 20; ++i) r += lList[i] + "\n";
    if (lList.size() > 20) r += "... " + std::to_string(lList.size()) + " in all\n";
    return r;
  }

  // Files of the queues still waiting; temporary and set-aside files too.
  std::vector<std::string> QueueLeftovers() {
    std::vector<std::string> r;
    for (const fs::path& d : {Cache(), Media()}) {
      for (const std::string& n : FileNames(d)) {
        if (fs::is_directory(d / n)) continue;
        r.push_back((d / n).string());
      }
    }
    return r;
  }

  std::vector<std::string> SetAside() {
    std::vector<std::string> r;
    for (const fs::path& d : {Cache(), Media()})
      for (const std::string& n : FileNames(d, ".error")) r.push_back(n);
    return r;
  }

  // Rounds of posting, each cut short by SIGKILL at a random moment, then a
  // restart; lBetween runs before each restart after the first.
  void KillRounds(int lRounds, std::mt19937& lRandom, const std::function<void(int)>& lBetween = {}) {
    std::uniform_int_distribution<int> lDelay(100, 1500);
    for (int lRound = 0; lRound < lRounds; ++lRound) {
      if (lBetween) lBetween(lRound);
      ASSERT_NO_FATAL_FAILURE(StartDriver());
      const std::string lDevice = "HW-R" + std::to_string(lRound);
      TChildProcess& lPoster = Post(lDevice, 1000, 60);
      // The random moment counts from the first accepted event, so that a
      // slow machine (sanitizers) still has events in flight when it comes.
      lPoster.WaitForLineContaining("\"status\":200", 15000);
      const int lMs = lDelay(lRandom);
      std::this_thread::sleep_for(std::chrono::milliseconds(lMs));
      fRig.Driver().Kill();
      // The answers that came before the kill are printed at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      lPoster.Kill();
      Collect(lPoster, lDevice);
      RecordProperty("round" + std::to_string(lRound) + "_kill_ms", lMs);
    }
  }

  // Restarts the driver against an acknowledging Kernel and checks that every
  // accepted event arrives and the queues drain.
  void DrainAndCheck() {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    EXPECT_TRUE(WaitUntil([&] { return Missing().empty(); }, std::chrono::seconds(40)))
        << "accepted " << fAccepted.size() << ", missing:\n"
        << Shown(Missing());
    EXPECT_TRUE(WaitUntil([&] { return QueueLeftovers().empty(); }, std::chrono::seconds(15)))
        << "left in the queues:\n"
        << Shown(QueueLeftovers());
    EXPECT_TRUE(SetAside().empty()) << Shown(SetAside());
    EXPECT_TRUE(fDamaged.empty()) << Shown(fDamaged);
    EXPECT_EQ(fRig.StopDriver(10000), 0) << fRig.DriverOutput();
  }

  TDriverRig fRig{"kestrow_crash"};
  std::string fRootPrefix;  // "/proc/<pid>/root" when the driver has mounts of its own
  int fReceivePort = 0;
  std::unique_ptr<TChildProcess> fMountHolder;  // holds those mounts; ended in TearDown after the driver
  TKernelSimProcess* fSim = nullptr;

  std::set<TEventKey> fAccepted;                       // answered 200
  std::set<TEventKey> fSignals;                        // reached the Kernel
  std::map<TEventKey, std::set<std::string>> fImages;  // distinct images that reached the Kernel
  std::vector<std::string> fDamaged;
  size_t fLinesRead = 0;
};

std::mt19937 SeededRandom(::testing::Test& lTest) {
  const unsigned lSeed = std::random_device{}();
  lTest.RecordProperty("seed", static_cast<int>(lSeed & 0x7fffffff));
  std::cout << "random seed " << lSeed << "\n";
  return std::mt19937(lSeed);
}

class DriverCrashUnderKernel : public DriverCrashTest, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Refusing, DriverCrashUnderKernel, ::testing::Values("silent", "nack", "invalid"));

// The Kernel answers nothing, or refuses everything, while the driver is
// killed again and again under load; then it acknowledges.
TEST_P(DriverCrashUnderKernel, EveryAcceptedEventArrivesAfterKills) {
  std::mt19937 lRandom = SeededRandom(*this);
  ASSERT_NO_FATAL_FAILURE(StartSim(GetParam()));
  WriteRegistry();
  ASSERT_NO_FATAL_FAILURE(KillRounds(3, lRandom));
  ASSERT_GT(fAccepted.size(), 0u) << "no event was accepted";
  ASSERT_NO_FATAL_FAILURE(SetPolicy("ack"));
  DrainAndCheck();
}

// A small file system of its own for the driver's queues: once it is full the
// device hears an error, everything accepted still arrives, and after the
// Kernel has drained the queues the driver accepts events again.
TEST_F(DriverCrashTest, FullDiskRefusesEventsAndLosesNothing) {
  const char* const kUnshare = "/usr/bin/unshare";
  const char* const kNsenter = "/usr/bin/nsenter";
  if (!fs::exists(kUnshare) || !fs::exists(kNsenter)) GTEST_SKIP() << "unshare or nsenter is not installed";
  fs::create_directories(fRig.Base());
  // A private mount namespace holds a small tmpfs over the driver's base
  // directory for as long as the holder lives; the driver joins it.
  fMountHolder = std::make_unique<TChildProcess>(
      std::vector<std::string>{kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                               "mount -t tmpfs -o size=400k kestrow_crash_test '" + fRig.Base().string() +
                                   "' && echo mounted && exec sleep 600"});
  if (!fMountHolder->WaitForLineContaining("mounted", 10000))
    GTEST_SKIP() << "cannot mount a small file system here (needs CAP_SYS_ADMIN): " << fMountHolder->Stderr();
  fRootPrefix = "/proc/" + std::to_string(fMountHolder->Pid()) + "/root";
  fRig.SetDriverWrapper({kNsenter, "-t", std::to_string(fMountHolder->Pid()), "-m", "--"});
  ASSERT_TRUE(fs::is_directory(Seen(fRig.Base())));

  ASSERT_NO_FATAL_FAILURE(StartSim("silent"));
  WriteRegistry();
  ASSERT_NO_FATAL_FAILURE(StartDriver());
  TChildProcess& lPoster = Post("HW-FULL", 150, 100);
  ASSERT_TRUE(lPoster.Wait(60000).has_value());
  const int lRefused = Collect(lPoster, "HW-FULL");
  RecordProperty("accepted", static_cast<int>(fAccepted.size()));
  RecordProperty("refused", lRefused);
  ASSERT_GT(fAccepted.size(), 0u) << lPoster.Stdout();
  EXPECT_GT(lRefused, 0) << "a full disk must refuse events: " << fAccepted.size() << " accepted";

  // The Kernel drains the queues; the driver takes events again. Images
  // whose processing failed while the disk was full wait on disk for the
  // following start.
  ASSERT_NO_FATAL_FAILURE(SetPolicy("ack"));
  EXPECT_TRUE(WaitUntil([&] { return Missing(false).empty(); }, std::chrono::seconds(40)))
      << Shown(Missing(false));
  EXPECT_TRUE(
      WaitUntil([&] { return FileNames(Cache(), ".sig").empty() && FileNames(Media(), ".mfh").empty(); },
                std::chrono::seconds(15)));
  TChildProcess& lAgain = Post("HW-AGAIN", 5, 20);
  ASSERT_TRUE(lAgain.Wait(30000).has_value());
  EXPECT_EQ(Collect(lAgain, "HW-AGAIN"), 0) << lAgain.Stdout();

  EXPECT_EQ(fRig.StopDriver(10000), 0) << fRig.DriverOutput();
  DrainAndCheck();
}

}  // namespace
