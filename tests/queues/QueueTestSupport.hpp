#pragma once
// Temporary directory, injected clocks and event inspection for the queue tests.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/Timers_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/QueueTypes.hpp"

namespace queue_test {

namespace fs = std::filesystem;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    fDir = fs::temp_directory_path() / ("kestrow_queues_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(fDir);
    SetTickSource([this] { return fTickMs.load(); });
    SetQueueUtcClock([this] { return fUtcSeconds.load(); });
  }
  void TearDown() override {
    SetTickSource({});
    SetQueueUtcClock({});
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }

  void Advance(int64_t lSeconds) {
    fTickMs += lSeconds * 1000;
    fUtcSeconds += lSeconds;
  }
  std::string Dir() const { return fDir.string() + "/"; }

  // Names of the files in lDir (the test directory by default) ending with lSuffix.
  std::vector<std::string> Files(const std::string& lSuffix, const fs::path& lDir = {}) const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(lDir.empty() ? fDir : lDir)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= lSuffix.size() && name.compare(name.size() - lSuffix.size(), lSuffix.size(), lSuffix) == 0)
        result.push_back(name);
    }
    return result;
  }

  static void WriteText(const fs::path& lPath, const std::string& lText) {
    std::ofstream out(lPath, std::ios::binary);
    out << lText;
  }
  static std::string ReadText(const fs::path& lPath) {
    std::ifstream in(lPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path fDir;
  std::atomic<int64_t> fTickMs{5'000'000};
  std::atomic<int64_t> fUtcSeconds{1'780'000'000};
};

// Names of the element children of lNode, in document order.
inline std::vector<std::string> ChildNames(const pugi::xml_node& lNode) {
  std::vector<std::string> names;
  for (pugi::xml_node n : lNode.children()) names.push_back(n.name());
  return names;
}

struct TEventSeen {
  std::string Text;
  std::string Details;
  std::string EventType;
};

// Takes every due message of the buffer, acknowledging each, and returns the
// system events among them in the order they were queued.
inline std::vector<TEventSeen> DrainEvents(TQuestionsBuffer& lBuffer) {
  std::vector<TEventSeen> result;
  uint16_t type = 0, installation = 0;
  std::string body;
  TGUID guid, module;
  uint8_t direction = 0;
  while (lBuffer.GetQuestion(type, body, guid, installation, module, direction)) {
    if (type == 9) {
      pugi::xml_document doc;
      doc.load_string(body.c_str());
      const pugi::xml_node ev = doc.child("Data").child("SystemEvent");
      result.push_back({ev.child("Text").text().get(), ev.child("Details").text().get(),
                        ev.child("EventType").text().get()});
    }
    TQuestionAnswer ack;
    ack.FrameType = type;
    ack.FrameGUID = guid;
    ack.Direction = 2;
    lBuffer.AddAnswer(ack);
  }
  return result;
}

inline TEventSource TestSource() {
  return TEventSource{[] { return std::string("Kestrow Test"); }, [] { return std::string("10.1.2.3"); }};
}

}  // namespace queue_test
