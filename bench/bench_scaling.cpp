// How the driver's costs grow: with the number of receive ports open (1..10:
// memory with the ports open, events per second spread over them) and with
// the number of signals queued (10..10,000: start-up load, memory, and the
// cost of Get+Remove and of Add with that many queued). The queue is 1000
// signals; more than that is what a start finds after a long outage, when
// every Add is refused. Runs on a memory file system when there is one, so
// that what grows is the driver's own work and not the disk's.
// Options: [--metrics FILE].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchMetrics.hpp"
#include "BenchSignal.hpp"
#include "IntakeBench.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point lStart) {
  return std::chrono::duration<double>(Clock::now() - lStart).count();
}

double MiB(int64_t lBytes) { return static_cast<double>(lBytes) / (1024.0 * 1024.0); }

// lCount signal files in lDir: the first 1000 through the buffer, the rest
// copies of them under other names (the buffer itself takes no more).
void MakeSignalFiles(const fs::path& lDir, int lCount) {
  fs::create_directories(lDir);
  {
    TQuestionsBuffer lQuestions(lDir.string() + "/");
    TSignalBuffer lSignals(lDir.string() + "/", &lQuestions, {});
    for (int i = 0; i < std::min(lCount, 1000); ++i) lSignals.Add(BenchSignal(i));
  }
  std::vector<fs::path> lOriginals;
  for (const auto& e : fs::directory_iterator(lDir)) {
    if (e.path().extension() == ".sig") lOriginals.push_back(e.path());
  }
  for (int i = static_cast<int>(lOriginals.size()); i < lCount; ++i) {
    const fs::path& lFrom = lOriginals[static_cast<size_t>(i) % lOriginals.size()];
    fs::copy_file(lFrom, lDir / ("copy" + std::to_string(i) + ".sig"));
  }
}

struct TQueueScaling {
  double LoadMsPerSignal = 0;
  double RssKiBPerSignal = 0;
  double GetRemoveUs = 0;
  double AddUs = -1;  // -1: refused, the queue is full
};

TQueueScaling QueueScaling(const fs::path& lRoot, int lQueued) {
  const fs::path lDir = lRoot / ("queued" + std::to_string(lQueued));
  MakeSignalFiles(lDir, lQueued);
  const std::string lPath = lDir.string() + "/";
  TQueueScaling r;
  TQuestionsBuffer lQuestions(lPath);
  const int64_t lRssBefore = platform::WorkingSetBytes();
  auto lStart = Clock::now();
  TSignalBuffer lSignals(lPath, &lQuestions, {});
  r.LoadMsPerSignal = SecondsSince(lStart) * 1e3 / lQueued;
  r.RssKiBPerSignal = static_cast<double>(platform::WorkingSetBytes() - lRssBefore) / 1024.0 / lQueued;
  // Get+Remove of a few signals at the head of a queue this long.
  const int lTaken = std::min(lQueued, 100);
  lStart = Clock::now();
  TSignal s;
  TGUID g;
  for (int i = 0; i < lTaken && lSignals.Get(s, g); ++i) lSignals.Remove(g);
  r.GetRemoveUs = SecondsSince(lStart) * 1e6 / lTaken;
  // Add to a queue this long (after the removals above it is below 1000
  // only when it was below 1100).
  const int lAdded = 20;
  lStart = Clock::now();
  int lAccepted = 0;
  for (int i = 0; i < lAdded; ++i) lAccepted += lSignals.Add(BenchSignal(100000 + i)) ? 1 : 0;
  if (lAccepted == lAdded) r.AddUs = SecondsSince(lStart) * 1e6 / lAdded;
  std::error_code ec;
  fs::remove_all(lDir, ec);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics lMetrics(argc, argv);
  std::random_device rd;
  std::error_code ec;
  const bool lMemory = fs::is_directory("/dev/shm", ec);
  const fs::path lRoot = (lMemory ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                         ("kestrow_bench_scaling_" + std::to_string(rd()));
  fs::create_directories(lRoot);
  std::printf("scaling, on %s (%s)\n", lMemory ? "a memory file system" : "disk", lRoot.c_str());
  lMetrics.Add("scaling_on_memory_fs", lMemory ? 1 : 0);

  const std::string lImageA = intake_bench::HundredKilobyteJpeg(1);
  const std::string lImageB = intake_bench::HundredKilobyteJpeg(2);
  // As many events as the queue holds (less a margin), so that a row lasts
  // long enough to measure; nothing takes them out.
  const int kEvents = 800;
  // The first port of the process warms what every row uses (the page cache
  // of the pictures, the allocator's arenas); it is not a row.
  {
    const fs::path lDir = lRoot / "warm-up";
    intake_bench::Intake(lDir, 1, kEvents, lImageA, lImageB);
    fs::remove_all(lDir, ec);
  }
  std::printf("  %-6s %16s %16s %14s\n", "ports", "RSS open (MiB)", "RSS peak (MiB)", "events/s");
  for (int lPorts = 1; lPorts <= 10; ++lPorts) {
    const fs::path lDir = lRoot / ("ports" + std::to_string(lPorts));
    const intake_bench::TIntake r = intake_bench::Intake(lDir, lPorts, kEvents, lImageA, lImageB);
    fs::remove_all(lDir, ec);
    const double lRate = r.Run.Ok / r.Run.Seconds;
    std::printf("  %-6d %16.1f %16.1f %14.1f%s\n", lPorts, MiB(r.IdleRss), MiB(r.PeakRss), lRate,
                r.Queued == kEvents ? "" : "  (not every event queued)");
    const std::string lKey = "scaling_ports_" + std::to_string(lPorts);
    lMetrics.Add(lKey + "_idle_rss_mib", MiB(r.IdleRss));
    lMetrics.Add(lKey + "_peak_rss_mib", MiB(r.PeakRss));
    lMetrics.Add(lKey + "_events_per_s", lRate);
  }

  std::printf("  %-8s %18s %18s %18s %14s\n", "queued", "load (ms/signal)", "RSS (KiB/signal)",
              "Get+Remove (us)", "Add (us)");
  for (int lQueued : {10, 100, 1000, 10000}) {
    const TQueueScaling r = QueueScaling(lRoot, lQueued);
    char lAdd[32];
    if (r.AddUs < 0) {
      std::snprintf(lAdd, sizeof lAdd, "refused");
    } else {
      std::snprintf(lAdd, sizeof lAdd, "%.1f", r.AddUs);
    }
    std::printf("  %-8d %18.3f %18.2f %18.1f %14s\n", lQueued, r.LoadMsPerSignal, r.RssKiBPerSignal,
                r.GetRemoveUs, lAdd);
    const std::string lKey = "scaling_queued_" + std::to_string(lQueued);
    lMetrics.Add(lKey + "_load_ms_per_signal", r.LoadMsPerSignal);
    lMetrics.Add(lKey + "_rss_kib_per_signal", r.RssKiBPerSignal);
    lMetrics.Add(lKey + "_getremove_us", r.GetRemoveUs);
    lMetrics.Add(lKey + "_add_us", r.AddUs);
  }
  fs::remove_all(lRoot, ec);
  return 0;
}
