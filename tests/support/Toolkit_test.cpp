/*
 * Exercises the helpers that other tests lean on: polling with a limit, picking a free port,
 * collecting log lines in memory and reading log files back. The log tests feed known lines or
 * files in and compare the exact text or count that comes out. The file cases work inside a
 * TTempDir, which takes its files along when the test ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/Logging.hpp"
#include "platform/net.hpp"
#include "support/LogCapture.hpp"
#include "support/Ports.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, ReturnsOnceTheConditionHolds) {
  int lCalls = 0;
  // The condition is false on calls 1 and 2 and true on call 3, after which it is not asked again.
  EXPECT_TRUE(WaitUntil([&] { return ++lCalls == 3; }, 10s, 1ms));
  EXPECT_EQ(lCalls, 3);
}

TEST(WaitUntil, GivesUpAfterItsLimit) {
  int lCalls = 0;
  const auto lStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil([&] { return ++lCalls < 0; }, 30ms, 1ms));
  EXPECT_GE(std::chrono::steady_clock::now() - lStart, 30ms);
  EXPECT_GT(lCalls, 1);
}

TEST(WaitUntil, SeesWhatAnotherThreadDoes) {
  std::atomic<bool> lDone{false};
  std::thread lOther([&] { lDone = true; });
  EXPECT_TRUE(WaitUntil([&] { return lDone.load(); }));
  // A std::thread destroyed while still joinable ends the program, so the join is needed even
  // after the flag was seen.
  lOther.join();
}

TEST(FreeTcpPort, NobodyListensThere) {
  const int lPort = FreeTcpPort();
  EXPECT_GT(lPort, 0);
  EXPECT_THROW(platform::Socket::ConnectTcp("127.0.0.1", lPort, 1000), platform::NetError);
}

TEST(LogLines, FindsCountsAndTakesLines) {
  TLogLines lLog;
  auto lSink = lLog.Sink();
  lSink("wait A");
  lSink("waited A");
  lLog.Add("start B");
  EXPECT_EQ(lLog.Find("wait"), (std::vector<std::string>{"wait A", "waited A"}));
  EXPECT_TRUE(lLog.Has("ited"));
  EXPECT_FALSE(lLog.Has("stop"));
  EXPECT_TRUE(lLog.HasLine("wait A"));
  // HasLine compares whole lines; Find and Has above also match inside a line.
  EXPECT_FALSE(lLog.HasLine("wait"));
  EXPECT_EQ(lLog.All(), "wait A\nwaited A\nstart B\n");
  EXPECT_EQ(lLog.Take().size(), 3u);
  EXPECT_TRUE(lLog.Lines().empty());
}

TEST(LogLines, TakesLinesFromManyThreads) {
  TLogLines lLog;
  std::vector<std::thread> lThreads;
  for (int t = 0; t < 4; ++t)
    lThreads.emplace_back([&lLog, t] {
      for (int i = 0; i < 100; ++i) lLog.Add(std::to_string(t));
    });
  for (auto& t : lThreads) t.join();
  EXPECT_EQ(lLog.Lines().size(), 400u);
  // Each line is a single digit from 0 to 3, so only the last thread's 100 lines match.
  EXPECT_EQ(lLog.Find("3").size(), 100u);
}

TEST(LogFiles, ReadsEveryFileOrThoseNamedInPathOrder) {
  TTempDir lDir("kestrow_logs");
  std::filesystem::create_directories(lDir.Path() / "sub");
  WriteText(lDir.File("b.txt"), "B");
  WriteText(lDir.File("a_Multimedia.txt"), "A");
  WriteText(lDir.Path() / "sub" / "c_Multimedia.txt", "C");
  // b.txt was written first, yet A leads: path order counts, with the subdirectory's file last.
  EXPECT_EQ(LogFilesText(lDir.Path()), "ABC");
  EXPECT_EQ(LogFilesText(lDir.Path(), "Multimedia"), "AC");
  EXPECT_EQ(LogFilesText(lDir.Path() / "missing"), "");
}

TEST(LogFiles, ReadsBackWhatItsLoggerWroteInUtf8) {
  TTempDir lDir("kestrow_logs");
  TLogFiles lLog(lDir.Path() / "log");
  lLog.Logger()->Log("Kanał 1");
  lLog.Close();
  EXPECT_EQ(lLog.Logger(), nullptr);
  // The file holds code page 1250; the text read back is UTF-8 again.
  EXPECT_NE(LogFilesText(lDir.Path() / "log").find("Kana\xB3 1"), std::string::npos);
  EXPECT_NE(lLog.Text().find("Kanał 1"), std::string::npos) << lLog.Text();
}

}  // namespace
