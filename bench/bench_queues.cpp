// Cost of the durable signal queue against the raw cost of one fsync'd
// small-file write on the same disk. Prints figures; checks nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "BenchMetrics.hpp"
#include "BenchSignal.hpp"
#include "platform/fs.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times adding to, reloading and draining the queue, and sets the results beside plain durable
// writes and deletes of a file with the same bytes. One throwaway signal supplies those bytes. Raw
// runs then bracket the queue run, which adds count signals, rebuilds the buffer from the files
// they left and takes them out again. The timings stay in seconds per operation until they are
// printed or handed to the metrics.
double SecondsSince(Clock::time_point lStart) {
  return std::chrono::duration<double>(Clock::now() - lStart).count();
}

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics metrics(argc, argv);
  // Text that is not a number makes atoi return 0, which the lower bound turns into 10 signals.
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  std::random_device rd;
  const fs::path root = fs::temp_directory_path() / ("kestrow_bench_queues_" + std::to_string(rd()));
  fs::create_directories(root / "raw");
  const std::string cache = (root / "cache").string() + "/";

  // Reference: one durable write of a signal-sized file.
  std::string sample;
  {
    TQuestionsBuffer questions(cache);
    TSignalBuffer signals(cache, &questions, {});
    signals.Add(BenchSignal(0));
    TSignal s;
    TGUID g;
    signals.Get(s, g);
    // The scan has to come before Remove, while the signal is still queued and its .sig file can
    // be read.
    for (const auto& e : fs::directory_iterator(cache)) {
      if (e.path().extension() == ".sig") sample = *platform::ReadWholeFile(e.path().string());
    }
    signals.Remove(g);
  }
  // Measured before and after the queue run; the disk is shared, so the mean
  // of both is the reference.
  auto rawRun = [&](double& pWrite, double& pRemove) {
    auto t = Clock::now();
    for (int i = 0; i < count; ++i) {
      platform::WriteFileDurable((root / "raw" / (std::to_string(i) + ".sig")).string(), sample);
    }
    pWrite = SecondsSince(t) / count;
    t = Clock::now();
    // Deletes the same names the first loop wrote, so the second raw run again creates new files.
    for (int i = 0; i < count; ++i)
      platform::RemoveFileDurable((root / "raw" / (std::to_string(i) + ".sig")).string());
    pRemove = SecondsSince(t) / count;
  };
  double rawWrite1 = 0, rawRemove1 = 0, rawWrite2 = 0, rawRemove2 = 0;
  rawRun(rawWrite1, rawRemove1);
  Clock::time_point start;

  double addEach = 0, removeEach = 0, load = 0;
  {
    TQuestionsBuffer questions(cache);
    // Held by pointer so that it can be destroyed and built again while questions, which it points
    // to, stays alive.
    auto signals = std::make_unique<TSignalBuffer>(cache, &questions, std::vector<TSignalPortLimits>{});
    start = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (!signals->Add(BenchSignal(i))) {
        std::fprintf(stderr, "Add failed at %d\n", i);
        return 1;
      }
    }
    addEach = SecondsSince(start) / count;

    // Start-up with the queue full.
    signals.reset();
    // The old buffer is gone before the clock starts, so its destruction is not counted and two
    // buffers never share the directory.
    start = Clock::now();
    signals = std::make_unique<TSignalBuffer>(cache, &questions, std::vector<TSignalPortLimits>{});
    load = SecondsSince(start);
    const int loaded = signals->Count();

    start = Clock::now();
    TSignal s;
    TGUID g;
    int removed = 0;
    while (signals->Get(s, g) && signals->Remove(g)) removed++;
    // The loop stops at the first Get or Remove that fails, so the mean is taken over the signals
    // really removed; the lower bound of 1 avoids a division by zero when there were none.
    removeEach = SecondsSince(start) / std::max(1, removed);
    std::printf("signals loaded at start: %d, removed: %d\n", loaded, removed);
  }
  rawRun(rawWrite2, rawRemove2);
  fs::remove_all(root);
  const double rawWrite = (rawWrite1 + rawWrite2) / 2;
  const double rawRemove = (rawRemove1 + rawRemove2) / 2;

  std::printf(
      "raw fsync'd write of a %zu-byte file: %.3f ms (%.0f/s; before %.3f, after %.3f); durable delete: %.3f "
      "ms\n",
      sample.size(), rawWrite * 1e3, 1 / rawWrite, rawWrite1 * 1e3, rawWrite2 * 1e3, rawRemove * 1e3);
  std::printf("TSignalBuffer.Add (durable):          %.3f ms (%.0f signals/s), %.2f x raw write\n",
              addEach * 1e3, 1 / addEach, addEach / rawWrite);
  std::printf("TSignalBuffer.Get+Remove (durable):   %.3f ms (%.0f signals/s), %.2f x raw delete\n",
              removeEach * 1e3, 1 / removeEach, removeEach / rawRemove);
  std::printf("add and remove, per signal:           %.3f ms (%.0f signals/s through the queue)\n",
              (addEach + removeEach) * 1e3, 1 / (addEach + removeEach));
  // Divides by count, not by loaded: 0.05 s for 1000 signals prints as 50.0 ms and 0.050 ms per
  // signal.
  std::printf("load of %d queued signals at start:  %.1f ms (%.3f ms per signal, %.3f x raw write)\n", count,
              load * 1e3, load * 1e3 / count, load / count / rawWrite);
  metrics.Add("queue_add_per_s", 1 / addEach);
  metrics.Add("queue_raw_write_per_s", 1 / rawWrite);
  metrics.Add("queue_getremove_per_s", 1 / removeEach);
  metrics.Add("queue_raw_delete_per_s", 1 / rawRemove);
  metrics.Add("queue_load_ms_per_signal", load * 1e3 / count);
  metrics.Add("queue_raw_write_ms", rawWrite * 1e3);
  return 0;
}
