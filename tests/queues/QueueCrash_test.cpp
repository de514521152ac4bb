// A child process fills the three buffers and reports each accepted item;
// the test kills it with SIGKILL at random moments, reopens the buffers and
// checks that every reported item is there, whole, and that nothing else is.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "crash_child/CrashItems.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 25;
constexpr unsigned kMostItems = 40;        // reported before the kill, at most
constexpr unsigned kLongestWaitUs = 2000;  // after that report

// What the child said about one kind of item.
struct TReports {
  std::set<long> Added;     // accepted by the buffer
  std::set<long> Removing;  // removal begun
  std::set<long> Removed;   // removal returned
  long Highest = -1;        // highest number reported in any line
};

std::map<char, TReports> ParseReports(const std::vector<std::string>& lLines) {
  std::map<char, TReports> reports;
  for (const std::string& line : lLines) {
    if (line.size() < 4 || line[2] != ' ') continue;
    TReports& r = reports[line[0]];
    const long n = std::stol(line.substr(3));
    (line[1] == '+' ? r.Added : line[1] == '?' ? r.Removing : r.Removed).insert(n);
    r.Highest = std::max(r.Highest, n);
  }
  return reports;
}

// Numbers found in the reopened buffer must be exactly the reported ones that
// were not removed, give or take the one item in progress at the kill: one
// added but not yet reported, or one whose removal had begun.
void CheckKind(char lKind, const TReports& lReports, const std::multiset<long>& lFound, long lFirst) {
  SCOPED_TRACE(std::string("kind ") + lKind);
  for (long n : lFound) EXPECT_EQ(lFound.count(n), 1u) << "loaded twice: " << n;
  for (long n : lReports.Added) {
    if (lReports.Removing.count(n) == 0) {
      EXPECT_EQ(lFound.count(n), 1u) << "lost: " << n;
    }
  }
  for (long n : lReports.Removed) EXPECT_EQ(lFound.count(n), 0u) << "came back: " << n;
  int unreported = 0;
  for (long n : lFound) {
    if (lReports.Added.count(n) != 0) continue;
    ++unreported;
    EXPECT_GE(n, lFirst) << "not this round's: " << n;
    EXPECT_GT(n, lReports.Added.empty() ? lFirst - 1 : *lReports.Added.rbegin()) << "not the last one: " << n;
  }
  EXPECT_LE(unreported, 1);
}

// A directory in memory where there is one: a killed process leaves its
// files to the page cache, so flushes to the disk would only slow the rounds.
fs::path CrashTestParent() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

class QueueCrashTest : public ::testing::Test {
 protected:
  std::string Dir() const { return fTemp.Dir(); }
  // Takes every item out of the reopened buffers, checking each is whole.
  void TakeAll(std::map<char, std::multiset<long>>& pFound) {
    const std::string cache = Dir();
    TQuestionBufferEx questions(cache, crash_items::Source());
    {
      TSignalBuffer signals(cache, &questions, {});
      TSignal s;
      TGUID guid;
      while (signals.Get(s, guid)) {
        const long n = std::strtol(s.Code.str().c_str() + 1, nullptr, 10);
        const TSignal expected = crash_items::MakeSignal(n);
        EXPECT_EQ(s.HardwareNumber.str(), expected.HardwareNumber.str());
        EXPECT_EQ(s.Extension1.str(), expected.Extension1.str());
        EXPECT_EQ(s.Value, expected.Value);
        EXPECT_EQ(s.TimeIn, LocalToUtcSeconds(expected.TimeIn));
        pFound['S'].insert(n);
        ASSERT_TRUE(signals.Remove(guid));
      }
      TMultimediaBuffer media(cache + "MultiMedia/", "Crash", nullptr, &questions);
      TMultimediaFramePart part;
      std::string bytes;
      while (media.Get(part, bytes)) {
        const long n = std::strtol(part.fHardwareNumber.c_str() + 1, nullptr, 10);
        EXPECT_EQ(bytes, crash_items::MediaContent(n)) << n;
        EXPECT_EQ(part.fCameraName, "Kamera " + std::to_string(n));
        pFound['M'].insert(n);
        media.MediaAck(part.fFrameGUID, part.fPartIndex);
      }
      EXPECT_EQ(media.Count(), 0);
    }
    // Every message left is one of the child's events: a buffer that found a
    // damaged file would have queued its read-error event here.
    uint16_t type = 0, installation = 0;
    std::string body;
    TGUID guid, module;
    uint8_t direction = 0;
    while (questions.GetQuestion(type, body, guid, installation, module, direction)) {
      const long n = crash_items::EventNumber(body);
      EXPECT_GE(n, 0) << body;
      pFound['E'].insert(n);
      TQuestionAnswer ack;
      ack.FrameType = type;
      ack.FrameGUID = guid;
      ack.Direction = 2;
      questions.AddAnswer(ack);
    }
  }

  // No queue file was set aside and no interrupted write is left.
  void CheckNoDamage() {
    for (const fs::path& dir : {fTemp.Path(), fTemp.Path() / "MultiMedia"}) {
      for (const std::string& name : FileNames(dir)) {
        EXPECT_EQ(name.find(".error"), std::string::npos) << name;
        const bool queueTemp =
            name.find(platform::kTempSuffix) != std::string::npos &&
            (name.find(".sig.") != std::string::npos || name.find(".que.") != std::string::npos ||
             name.find(".mfh.") != std::string::npos);
        EXPECT_FALSE(queueTemp) << name;
      }
    }
  }

  TTempDir fTemp{"kestrow_crash", CrashTestParent()};
};

TEST_F(QueueCrashTest, KilledProducerLosesNothingItReportedAndLeavesNothingHalfWritten) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const long first = 100000L * (round + 1);
    TChildProcess child({QUEUE_CRASH_CHILD, Dir(), std::to_string(first)});
    ASSERT_TRUE(child.WaitForLineContaining("ready", 10000)) << child.Stderr();
    // Killed a few items in, at a random moment of the item in progress.
    const long until = first + static_cast<long>(random() % kMostItems);
    ASSERT_TRUE(child.WaitForLine(
        [until](const std::string& l) {
          return l.size() > 3 && l[2] == ' ' && std::stol(l.substr(3)) >= until;
        },
        10000))
        << child.Stderr();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % kLongestWaitUs));
    const int code = child.Kill();
    ASSERT_EQ(code, 128 + SIGKILL) << "the child ended on its own\n" << child.Stderr();

    const std::map<char, TReports> reports = ParseReports(child.StdoutLines());
    std::map<char, std::multiset<long>> found;
    TakeAll(found);
    CheckNoDamage();
    for (char kind : {'S', 'E', 'M'}) {
      const auto r = reports.find(kind);
      CheckKind(kind, r == reports.end() ? TReports{} : r->second, found[kind], first);
    }
  }
}

}  // namespace
