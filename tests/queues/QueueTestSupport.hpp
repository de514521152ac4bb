#pragma once
// Temporary directory, the fake clock and event inspection for the queue tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/Timers_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/QueueTypes.hpp"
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

inline TEventSource TestSource() {
  return TEventSource{[] { return std::string("Kestrow Test"); }, [] { return std::string("10.1.2.3"); }};
}

}  // namespace queue_test
