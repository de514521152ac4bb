#pragma once
// Temporary multimedia directory, buffer, captured log lines and an injected
// UTC clock for the group multimedia tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GroupMultimedia/GroupMultimediaProcessor_Thr.hpp"
#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "support/FakeClock.hpp"
#include "support/MediaPictures.hpp"
#include "support/TempDir.hpp"

namespace gm_test {

namespace fs = std::filesystem;

// Polls lCondition until it holds; false after ten seconds. Used to see
// another thread reach a state, never to wait out a time-out.
inline bool WaitUntil(const std::function<bool()>& lCondition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lCondition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The fake clock, whose monotonic count can also move by a step at every
// reading, as if each took that long.
class TSteppingClock : public TFakeClock {
 public:
  void SetReadingStep(int64_t lMs) { fStep = lMs; }
  int64_t MonotonicMs() override {
    const int64_t now = TFakeClock::MonotonicMs();
    AdvanceMonotonic(fStep);
    return now;
  }
  int64_t UtcSeconds() { return UtcNowMs() / 1000; }
  void SetUtcSeconds(int64_t lSeconds) { SetUtcMs(lSeconds * 1000); }

 private:
  std::atomic<int64_t> fStep{0};
};

class GroupMultimediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fMediaDir = fRoot.Path() / "MultiMedia";
    fs::create_directories(fMediaDir);
    fBuffer = std::make_unique<TMultimediaBuffer>(fMediaDir.string(), "Kestrow Driver", nullptr, nullptr);
    fContext.MultimediaDirectory = fMediaDir.string();  // without the separator, which is added
    fContext.MultimediaBuffer = fBuffer.get();
    fContext.DriverName = "Kestrow Driver";
    fContext.Log = [this](const std::string& lText) {
      std::lock_guard<std::mutex> guard(fLogLock);
      fLogs.push_back(lText);
    };
  }
  void TearDown() override { fBuffer.reset(); }

  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> guard(fLogLock);
    return fLogs;
  }
  bool Logged(const std::string& lText) {
    std::lock_guard<std::mutex> guard(fLogLock);
    for (const auto& line : fLogs) {
      if (line == lText) return true;
    }
    return false;
  }

  // Names of the files in the multimedia directory ending with lSuffix.
  std::vector<std::string> MediaFiles(const std::string& lSuffix) const { return FileNames(fMediaDir, lSuffix); }

  // A committed signal of a camera event.
  static TSignal EventSignal() {
    TSignal s;
    s.TimeIn = 1782907205;
    s.TimeSource = 1782907200;  // 2026-07-01 12:00:00 local
    s.SourceTimeValid = true;
    s.HardwareNumber = "HN-42";
    s.Code = "LINE";
    s.Extension1 = "Kamera \xB3\xF3";  // "Kamera łó" in code page 1250
    return s;
  }

  std::unique_ptr<TGroupMultimedia> NewGroup(TMultimediaSaveAsType lMode, int lImages, bool lCommit = true) {
    auto group = std::make_unique<TGroupMultimedia>(NewGuid(), lMode, fContext);
    for (int i = 0; i < lImages; ++i) group->AddStreamToMultimedia("image " + std::to_string(i), 1000 * i);
    if (lCommit) group->Commit(EventSignal());
    return group;
  }

  TSteppingClock fClock;
  TTempDir fRoot{"kestrow_gm"};
  fs::path fMediaDir;
  std::unique_ptr<TMultimediaBuffer> fBuffer;
  TGroupMultimediaContext fContext;
  std::mutex fLogLock;
  std::vector<std::string> fLogs;
};

// A processor that holds the group until the test opens the gate, so that
// the processor thread is known to be busy.
class TGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(fLock);
    ++fEntered;
    fChanged.notify_all();
    fChanged.wait(lock, [this] { return fOpen; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  int Entered() {
    std::lock_guard<std::mutex> guard(fLock);
    return fEntered;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
  int fEntered = 0;
};

// Opens the gate when a test leaves early, so that the processor can stop.
struct TOpenOnExit {
  TGate& Gate;
  ~TOpenOnExit() { Gate.Open(); }
};

class TGatedProcessor : public IGroupMultimediaProcessor {
 public:
  TGatedProcessor(TGate& lGate, std::function<bool(TGroupMultimedia&)> lThen)
      : fGate(lGate), fThen(std::move(lThen)) {}
  bool Process(TGroupMultimedia& lGroup) override {
    fGate.Enter();
    return fThen ? fThen(lGroup) : true;
  }

 private:
  TGate& fGate;
  std::function<bool(TGroupMultimedia&)> fThen;
};

class TGatedBuilder : public TGroupMultimediaProcessorBuilder {
 public:
  TGatedBuilder(const TGroupMultimediaContext& lContext, TGate& lGate,
                std::function<bool(TGroupMultimedia&)> lThen)
      : TGroupMultimediaProcessorBuilder(lContext), fGate(lGate), fThen(std::move(lThen)) {}
  std::unique_ptr<IGroupMultimediaProcessor> Build(TGroupMultimedia&) override {
    return std::make_unique<TGatedProcessor>(fGate, fThen);
  }

 private:
  TGate& fGate;
  std::function<bool(TGroupMultimedia&)> fThen;
};

inline TGroupMultimediaProcessor::TBuilderFactory GatedFactory(
    TGate& lGate, std::function<bool(TGroupMultimedia&)> lThen = {}) {
  return [&lGate, lThen](const TGroupMultimediaContext& lContext, std::stop_token) {
    return std::make_unique<TGatedBuilder>(lContext, lGate, lThen);
  };
}

}  // namespace gm_test
