#pragma once
// Temporary directory, the fake clock and event inspection for the tests of
// the queues and of what fills them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/Logging.hpp"
#include "common/Timers_Code.hpp"
#include "host/DriverLog.hpp"
#include "host/Signal_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/QueueTypes.hpp"
#include "support/DriverLogCapture.hpp"
#include "support/FakeClock.hpp"
#include "support/QueueEvents.hpp"
#include "support/TempDir.hpp"

namespace queue_test {

namespace fs = std::filesystem;

class QueueTest : public ::testing::Test {
 protected:
  void Advance(int64_t lSeconds) { fClock.AdvanceSeconds(lSeconds); }
  std::string Dir() const { return fTemp.Dir(); }

  // Names of the files in lDir (the test directory by default) ending with lSuffix.
  std::vector<std::string> Files(const std::string& lSuffix, const fs::path& lDir = {}) const {
    return FileNames(lDir.empty() ? fDir : lDir, lSuffix);
  }

  TFakeClock fClock{5'000'000, 1'780'000'000'000};
  TTempDir fTemp{"kestrow_queues"};
  const fs::path fDir = fTemp.Path();
};

// Names of the element children of lNode, in document order.
inline std::vector<std::string> ChildNames(const pugi::xml_node& lNode) {
  std::vector<std::string> names;
  for (pugi::xml_node n : lNode.children()) names.push_back(n.name());
  return names;
}

inline constexpr int64_t kJuneNoonLocal = 1780315200;  // 2026-06-01 12:00:00 as a local count

inline TSignal MakeSignal(const std::string& lCode, int32_t lPort = 1, int64_t lTimeIn = kJuneNoonLocal) {
  TSignal s;
  s.TimeIn = lTimeIn;
  s.TimeSource = lTimeIn;
  s.HardwareNumber = "HN1";
  s.DriverName = "Kestrow";
  s.DriverPort = lPort;
  s.SignalType = stExternal;
  s.CanalType = "N";
  s.Code = lCode;
  s.DriverPortName = "Port";
  return s;
}

inline TEventSource TestSource() {
  return TEventSource{[] { return std::string("Kestrow Test"); }, [] { return std::string("10.1.2.3"); }};
}

// A queue test whose buffers report their events to a question buffer of its
// own (in "events" below the test directory).
class QueueTestWithEvents : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    fEvents = std::make_unique<TQuestionBufferEx>((fDir / "events").string(), TestSource());
  }
  void TearDown() override {
    fEvents.reset();
    QueueTest::TearDown();
  }

  std::unique_ptr<TQuestionBufferEx> fEvents;
};

}  // namespace queue_test
