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
#include "support/GatedProcessor.hpp"
#include "support/LogCapture.hpp"
#include "support/MediaPictures.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

namespace gm_test {

namespace fs = std::filesystem;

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
    fContext.Log = fLog.Sink();
  }
  void TearDown() override { fBuffer.reset(); }

  std::vector<std::string> Logs() const { return fLog.Lines(); }
  // Whether exactly lText was logged.
  bool Logged(const std::string& lText) const { return fLog.HasLine(lText); }

  // Names of the files in the multimedia directory ending with lSuffix.
  std::vector<std::string> MediaFiles(const std::string& lSuffix) const {
    return FileNames(fMediaDir, lSuffix);
  }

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
  TLogLines fLog;
};

}  // namespace gm_test
