// Events one receive port takes in (an XML event and two 100 KB JPEGs per
// request, 8 clients at once) up to the durable signal file, beside a bare
// cpp-httplib server that reads the same requests and answers 200; and the
// process's memory while the port works. Prints figures; checks that every
// request was answered 200 and every event queued.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "EventPost.hpp"
#include "devices/SignalIn_Thr.hpp"
#include "devices/SignalMultimediaLimiter_Code.hpp"
#include "platform/sysinfo.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 8;

struct TRequestBody {
  std::string ContentType;
  std::string Body;
};

// About 100 KB: the noise keeps the encoder from squeezing the picture.
std::string HundredKilobyteJpeg(uint32_t lSeed) {
  std::string lJpeg;
  for (int lSide = 200; lSide < 2000; lSide += 8) {
    lJpeg = device_sim::MakeJpeg(lSide, lSide * 3 / 4, lSeed, 90, 24);
    if (lJpeg.size() >= 100 * 1024) break;
  }
  return lJpeg;
}

// Request number lIndex; made by the client as it goes, so that the requests
// do not sit in the process's memory.
TRequestBody MakeRequest(int lIndex, const std::string& lImageA, const std::string& lImageB) {
  const int64_t lTime = 1'780'315'200'000 + lIndex;
  device_sim::TEventSpec e;
  e.Host = "BENCH-HW";
  e.Type = "LPR";
  e.Channel = "cam-" + std::to_string(lIndex);  // distinct events: no repeats
  e.Objects = {"WX1234", "KR5678"};
  e.Time = device_sim::IsoUtcText(lTime);
  const std::string lBoundary = "----bench" + std::to_string(lIndex);
  return {device_sim::MultipartContentType(lBoundary),
          device_sim::MultipartBody(lBoundary, device_sim::EventDocument(e),
                                    {{device_sim::ImageFileName(device_sim::TNameForm::Compact, lTime), lImageA},
                                     {device_sim::ImageFileName(device_sim::TNameForm::Unix, lTime + 500), lImageB}})};
}

struct TRun {
  double Seconds = 0;
  int Ok = 0;
};

// kClients connections at a time, one request per connection, until all went.
TRun PostAll(int lPort, int lCount, const std::string& lImageA, const std::string& lImageB) {
  std::atomic<int> lNext{0};
  std::atomic<int> lOk{0};
  const auto lStart = Clock::now();
  std::vector<std::thread> lThreads;
  for (int t = 0; t < kClients; ++t) {
    lThreads.emplace_back([&] {
      httplib::Client lClient("127.0.0.1", lPort);
      lClient.set_read_timeout(60, 0);
      for (int i = lNext++; i < lCount; i = lNext++) {
        const TRequestBody lRequest = MakeRequest(i, lImageA, lImageB);
        auto r = lClient.Post("/", lRequest.Body, lRequest.ContentType.c_str());
        if (r && r->status == 200) ++lOk;
      }
    });
  }
  for (auto& t : lThreads) t.join();
  return {std::chrono::duration<double>(Clock::now() - lStart).count(), lOk.load()};
}

TRun Bare(int lCount, const std::string& lImageA, const std::string& lImageB) {
  httplib::Server lServer;
  lServer.Post(".*", [](const httplib::Request&, httplib::Response& pResponse) { pResponse.status = 200; });
  const int lPort = lServer.bind_to_any_port("127.0.0.1");
  std::thread lListen([&] { lServer.listen_after_bind(); });
  while (!lServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const TRun lRun = PostAll(lPort, lCount, lImageA, lImageB);
  lServer.stop();
  lListen.join();
  return lRun;
}

struct TIntake {
  TRun Run;
  int Queued = 0;
  int64_t IdleRss = 0;
  int64_t PeakRss = 0;
};

// One receive port with its buffers on lRoot.
TIntake Intake(const fs::path& lRoot, int lCount, const std::string& lImageA, const std::string& lImageB) {
  const std::string lCache = (lRoot / "Temp" / "Kestrow_Cache").string() + "/";
  const std::string lMultimediaDir = lCache + "MultiMedia/";
  fs::create_directories(lMultimediaDir);
  TIntake lResult;
  TDriverConfig lConfig;
  lConfig.Path = lRoot.string() + "/";
  lConfig.Name = "Kestrow Bench";
  TReceivePort lPort;
  lPort.DriverPort = 1;
  lPort.Port = 0;
  lPort.Name = "Bench";
  lPort.DefaultSaveMultimediaAs = msatSaveAsImages;
  lConfig.ReceivePorts.push_back(lPort);
  TQuestionsBuffer lQuestions(lCache);
  TSignalBuffer lSignals(lCache, &lQuestions, SignalPortLimits(lConfig.ReceivePorts));
  TMultimediaBuffer lMultimedia(lMultimediaDir, lConfig.Name, nullptr, &lQuestions);
  TSignalMultimediaLimiter lLimiter(true, 5);
  TSignalInContext lContext;
  lContext.Config = &lConfig;
  lContext.SignalBuffer = &lSignals;
  lContext.QuestionsBuffer = &lQuestions;
  lContext.Limiter = &lLimiter;
  lContext.GroupContext.MultimediaDirectory = lMultimediaDir;
  lContext.GroupContext.MultimediaBuffer = &lMultimedia;
  lContext.GroupContext.DriverName = lConfig.Name;
  lContext.ListenAddress = "127.0.0.1";
  TSignalIn_Thr lReceiver(1, lPort, lContext);

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lResult.IdleRss = platform::WorkingSetBytes();
  std::atomic<bool> lDone{false};
  std::atomic<int64_t> lPeak{lResult.IdleRss};
  std::thread lSampler([&] {
    while (!lDone) {
      lPeak = std::max<int64_t>(lPeak, platform::WorkingSetBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  lResult.Run = PostAll(lReceiver.BoundPort(), lCount, lImageA, lImageB);
  lDone = true;
  lSampler.join();
  lResult.PeakRss = lPeak;
  lResult.Queued = lSignals.Count();
  return lResult;
}

void Report(const char* lWhere, const fs::path& lRoot, const TIntake& lIntake, const TRun& lBare, int lCount) {
  const double lIntakeRate = lIntake.Run.Ok / lIntake.Run.Seconds;
  const double lBareRate = lBare.Ok / lBare.Seconds;
  std::printf("  cache on %s (%s)\n", lWhere, lRoot.c_str());
  std::printf("    %-50s %8.1f events/s   (%d of %d answered 200, %d signals queued)\n",
              "receive port (TSignalIn_Thr, up to the .sig file)", lIntakeRate, lIntake.Run.Ok, lCount, lIntake.Queued);
  std::printf("    %-50s %8.1f requests/s (%d of %d answered 200)\n", "bare cpp-httplib server (reads, answers 200)",
              lBareRate, lBare.Ok, lCount);
  std::printf("    ratio receive port / bare server: %.2f (goal at least 0.70)\n", lIntakeRate / lBareRate);
}

double MiB(int64_t lBytes) { return static_cast<double>(lBytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  // The signal buffer holds at most 1000 signals and nothing takes them out here.
  const int lCount = argc > 1 ? std::clamp(std::atoi(argv[1]), 16, 990) : 400;
  const std::string lImageA = HundredKilobyteJpeg(1);
  const std::string lImageB = HundredKilobyteJpeg(2);
  std::printf("intake: %d requests from %d clients at once, each an XML event and two JPEGs (%zu and %zu bytes)\n",
              lCount, kClients, lImageA.size(), lImageB.size());

  // On the disk the driver would use, every event costs the durable writes of
  // its image files and its signal file; on a memory file system what is left
  // is the work of the port itself.
  std::random_device rd;
  const fs::path lDisk = fs::temp_directory_path() / ("kestrow_bench_intake_" + std::to_string(rd()));
  const fs::path lMemory = fs::path("/dev/shm") / ("kestrow_bench_intake_" + std::to_string(rd()));
  bool lAllGood = true;
  int64_t lIdleRss = 0, lPeakRss = 0;
  for (const auto& [lWhere, lRoot] : {std::pair{"disk", lDisk}, std::pair{"memory file system", lMemory}}) {
    std::error_code ec;
    if (lRoot.parent_path() == "/dev/shm" && !fs::is_directory("/dev/shm", ec)) continue;
    const TRun lBare = Bare(lCount, lImageA, lImageB);
    const TIntake lIntake = Intake(lRoot, lCount, lImageA, lImageB);
    fs::remove_all(lRoot, ec);
    Report(lWhere, lRoot, lIntake, lBare, lCount);
    lAllGood = lAllGood && lIntake.Run.Ok == lCount && lBare.Ok == lCount && lIntake.Queued == lCount;
    if (lIdleRss == 0) lIdleRss = lIntake.IdleRss;
    lPeakRss = std::max(lPeakRss, lIntake.PeakRss);
  }
  std::printf("  RSS of the process: idle %.1f MiB with the port open, peak %.1f MiB during the intake\n", MiB(lIdleRss),
              MiB(lPeakRss));
  return lAllGood ? 0 : 1;
}
