// Events one receive port takes in (an XML event and two 100 KB JPEGs per
// request, 8 clients at once) up to the durable signal file, beside a bare
// cpp-httplib server that reads the same requests and answers 200 (on disk:
// after one durable write of each, with group commit); and the process's
// memory while the port works. Prints figures with their spread over the
// rounds; checks that every request was answered 200 and every event queued.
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

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "BenchMetrics.hpp"
#include "BenchRounds.hpp"
#include "IntakeBench.hpp"
#include "intake/SignalIn_Thr.hpp"
#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "platform/group_commit.hpp"
#include "platform/net.hpp"
#include "platform/sysinfo.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace intake_bench;

namespace {

// The library's server with the socket settings of the receive port (accept
// queue, TCP_NODELAY), so that the two differ only in the work per request.
// With a journal, each request's body is appended to it and made durable
// before the answer, concurrent requests sharing one flush: the least any
// durable intake must do.
class TBareServer : public httplib::Server {
 public:
  explicit TBareServer(const fs::path& lJournal = {}) {
    if (!lJournal.empty())
      fJournal = ::open(lJournal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Post(".*", [this](const httplib::Request& lRequest, httplib::Response& pResponse) {
      pResponse.status = Store(lRequest.body) ? 200 : 500;
    });
  }
  ~TBareServer() override {
    if (fJournal >= 0) ::close(fJournal);
  }
  int Bind() {
    set_tcp_nodelay(true);
    const int lPort = bind_to_any_port("127.0.0.1");
    platform::SetListenBacklog(svr_sock_, 128);
    return lPort;
  }

 private:
  bool Store(const std::string& lBody) {
    if (fJournal < 0) return true;
    {
      std::lock_guard<std::mutex> lGuard(fAppend);
      if (::write(fJournal, lBody.data(), lBody.size()) != static_cast<ssize_t>(lBody.size())) return false;
    }
    return fCommit.Flush([this] { return ::fdatasync(fJournal) == 0 ? 0 : errno; }) == 0;
  }

  int fJournal = -1;
  std::mutex fAppend;
  platform::GroupCommit fCommit;
};

TRun Bare(int lCount, const std::string& lImageA, const std::string& lImageB, const fs::path& lJournal) {
  TBareServer lServer(lJournal);
  const int lPort = lServer.Bind();
  std::thread lListen([&] { lServer.listen_after_bind(); });
  while (!lServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const TRun lRun = PostAll({lPort}, lCount, lImageA, lImageB);
  lServer.stop();
  lListen.join();
  return lRun;
}

// The load of the machine varies from minute to minute, so the two servers
// run in turns and the medians are compared.
void Report(const char* lWhere, const char* lKey, const char* lBareName, const fs::path& lRoot,
            const std::vector<double>& lPortRates, const std::vector<double>& lBareRates,
            const TBenchMetrics& pMetrics) {
  const double lIntakeRate = Median(lPortRates);
  const double lBareRate = Median(lBareRates);
  std::printf("  cache on %s (%s), median (min-max) of %zu rounds\n", lWhere, lRoot.c_str(),
              lPortRates.size());
  std::printf("    %-58s %s events/s\n", "receive port (TSignalIn_Thr, up to the .sig file)",
              Spread(lPortRates).c_str());
  std::printf("    %-58s %s requests/s\n", lBareName, Spread(lBareRates).c_str());
  std::printf("    ratio receive port / bare server: %.2f (goal at least 0.70)\n", lIntakeRate / lBareRate);
  auto lAdd = [&](const std::string& lName, const std::vector<double>& lValues) {
    const auto [lMin, lMax] = std::minmax_element(lValues.begin(), lValues.end());
    pMetrics.Add("intake_" + std::string(lKey) + "_" + lName + "_per_s", Median(lValues));
    pMetrics.Add("intake_" + std::string(lKey) + "_" + lName + "_min_per_s", *lMin);
    pMetrics.Add("intake_" + std::string(lKey) + "_" + lName + "_max_per_s", *lMax);
  };
  lAdd("port", lPortRates);
  lAdd("bare", lBareRates);
}

double MiB(int64_t lBytes) { return static_cast<double>(lBytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics lMetrics(argc, argv);
  // The signal buffer holds at most 1000 signals and nothing takes them out here.
  const int lCount = argc > 1 ? std::clamp(std::atoi(argv[1]), 16, 990) : 990;
  const int lRounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 15) : 5;
  // "disk" or "memory" runs that one alone (for profiling either).
  const std::string lOnly = argc > 3 && argv[3][0] != '-' ? argv[3] : "";
  const std::string lImageA = HundredKilobyteJpeg(1);
  const std::string lImageB = HundredKilobyteJpeg(2);
  std::printf(
      "intake: %d requests from %d clients at once, each an XML event and two JPEGs (%zu and %zu bytes)\n",
      lCount, kClients, lImageA.size(), lImageB.size());

  // On the disk the driver would use, every event costs the durable writes of
  // its image files and its signal file; on a memory file system what is left
  // is the work of the port itself.
  std::random_device rd;
  const fs::path lDisk = fs::temp_directory_path() / ("kestrow_bench_intake_" + std::to_string(rd()));
  const fs::path lMemory = fs::path("/dev/shm") / ("kestrow_bench_intake_" + std::to_string(rd()));
  bool lAllGood = true;
  int64_t lIdleRss = 0, lPeakRss = 0;
  // On disk the reference makes each request durable; on a memory file system
  // it only reads the request.
  for (const auto& [lWhere, lKey, lRoot, lBareName] :
       {std::tuple{"disk", "disk", lDisk, "bare cpp-httplib server, one durable write (group commit)"},
        std::tuple{"memory file system", "memory", lMemory,
                   "bare cpp-httplib server (reads, answers 200)"}}) {
    std::error_code ec;
    if (lRoot.parent_path() == "/dev/shm" && !fs::is_directory("/dev/shm", ec)) continue;
    if (!lOnly.empty() && lOnly != lKey) continue;
    std::vector<double> lPortRates, lBareRates;
    for (int r = 0; r < lRounds; ++r) {
      fs::create_directories(lRoot, ec);
      const bool lDurable = std::string(lKey) == "disk";
      const TRun lBare = Bare(lCount, lImageA, lImageB, lDurable ? lRoot / "journal" : fs::path());
      fs::remove_all(lRoot, ec);
      const TIntake lIntake = Intake(lRoot, 1, lCount, lImageA, lImageB);
      fs::remove_all(lRoot, ec);
      const bool lGood = lIntake.Run.Ok == lCount && lBare.Ok == lCount && lIntake.Queued == lCount;
      if (!lGood)
        std::printf("    round %d: %d of %d answered 200 by the port (%d queued), %d by the bare server\n",
                    r + 1, lIntake.Run.Ok, lCount, lIntake.Queued, lBare.Ok);
      lAllGood = lAllGood && lGood;
      lPortRates.push_back(lIntake.Run.Ok / lIntake.Run.Seconds);
      lBareRates.push_back(lBare.Ok / lBare.Seconds);
      if (lIdleRss == 0) lIdleRss = lIntake.IdleRss;
      lPeakRss = std::max(lPeakRss, lIntake.PeakRss);
    }
    Report(lWhere, lKey, lBareName, lRoot, lPortRates, lBareRates, lMetrics);
  }
  std::printf("  RSS of the process: idle %.1f MiB with the port open, peak %.1f MiB during the intake\n",
              MiB(lIdleRss), MiB(lPeakRss));
  lMetrics.Add("intake_idle_rss_mib", MiB(lIdleRss));
  lMetrics.Add("intake_peak_rss_mib", MiB(lPeakRss));
  return lAllGood ? 0 : 1;
}
