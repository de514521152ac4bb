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
#include <tuple>
#include <vector>

#include <httplib.h>

#include "BenchMetrics.hpp"
#include "IntakeBench.hpp"
#include "intake/SignalIn_Thr.hpp"
#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "platform/sysinfo.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace intake_bench;

namespace {

TRun Bare(int lCount, const std::string& lImageA, const std::string& lImageB) {
  httplib::Server lServer;
  lServer.Post(".*", [](const httplib::Request&, httplib::Response& pResponse) { pResponse.status = 200; });
  const int lPort = lServer.bind_to_any_port("127.0.0.1");
  std::thread lListen([&] { lServer.listen_after_bind(); });
  while (!lServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const TRun lRun = PostAll({lPort}, lCount, lImageA, lImageB);
  lServer.stop();
  lListen.join();
  return lRun;
}

double Median(std::vector<double> lValues) {
  std::sort(lValues.begin(), lValues.end());
  return lValues[lValues.size() / 2];
}

// The disk's flush time varies from minute to minute on a shared machine, so
// the two servers run in turns and the medians are compared.
void Report(const char* lWhere, const char* lKey, const fs::path& lRoot, const std::vector<double>& lPortRates,
            const std::vector<double>& lBareRates, const TBenchMetrics& pMetrics) {
  const double lIntakeRate = Median(lPortRates);
  const double lBareRate = Median(lBareRates);
  std::printf("  cache on %s (%s), median of %zu rounds\n", lWhere, lRoot.c_str(), lPortRates.size());
  std::printf("    %-50s %8.1f events/s  \n", "receive port (TSignalIn_Thr, up to the .sig file)", lIntakeRate);
  std::printf("    %-50s %8.1f requests/s\n", "bare cpp-httplib server (reads, answers 200)", lBareRate);
  std::string lRounds;
  for (size_t i = 0; i < lPortRates.size(); ++i) {
    char lText[64];
    std::snprintf(lText, sizeof lText, "%s%.0f/%.0f", i == 0 ? "" : ", ", lPortRates[i], lBareRates[i]);
    lRounds += lText;
  }
  std::printf("    rounds (port/bare per second): %s\n", lRounds.c_str());
  std::printf("    ratio receive port / bare server: %.2f (goal at least 0.70)\n", lIntakeRate / lBareRate);
  pMetrics.Add(std::string("intake_") + lKey + "_port_per_s", lIntakeRate);
  pMetrics.Add(std::string("intake_") + lKey + "_bare_per_s", lBareRate);
}

double MiB(int64_t lBytes) { return static_cast<double>(lBytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics lMetrics(argc, argv);
  // The signal buffer holds at most 1000 signals and nothing takes them out here.
  const int lCount = argc > 1 ? std::clamp(std::atoi(argv[1]), 16, 990) : 400;
  const int lRounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 15) : 5;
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
  for (const auto& [lWhere, lKey, lRoot] :
       {std::tuple{"disk", "disk", lDisk}, std::tuple{"memory file system", "memory", lMemory}}) {
    std::error_code ec;
    if (lRoot.parent_path() == "/dev/shm" && !fs::is_directory("/dev/shm", ec)) continue;
    std::vector<double> lPortRates, lBareRates;
    for (int r = 0; r < lRounds; ++r) {
      const TRun lBare = Bare(lCount, lImageA, lImageB);
      const TIntake lIntake = Intake(lRoot, 1, lCount, lImageA, lImageB);
      fs::remove_all(lRoot, ec);
      const bool lGood = lIntake.Run.Ok == lCount && lBare.Ok == lCount && lIntake.Queued == lCount;
      if (!lGood)
        std::printf("    round %d: %d of %d answered 200 by the port (%d queued), %d by the bare server\n", r + 1,
                    lIntake.Run.Ok, lCount, lIntake.Queued, lBare.Ok);
      lAllGood = lAllGood && lGood;
      lPortRates.push_back(lIntake.Run.Ok / lIntake.Run.Seconds);
      lBareRates.push_back(lBare.Ok / lBare.Seconds);
      if (lIdleRss == 0) lIdleRss = lIntake.IdleRss;
      lPeakRss = std::max(lPeakRss, lIntake.PeakRss);
    }
    Report(lWhere, lKey, lRoot, lPortRates, lBareRates, lMetrics);
  }
  std::printf("  RSS of the process: idle %.1f MiB with the port open, peak %.1f MiB during the intake\n", MiB(lIdleRss),
              MiB(lPeakRss));
  lMetrics.Add("intake_idle_rss_mib", MiB(lIdleRss));
  lMetrics.Add("intake_peak_rss_mib", MiB(lPeakRss));
  return lAllGood ? 0 : 1;
}
