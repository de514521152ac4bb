/*
 * Checks the echo of log lines to a console or to the system journal. ConsoleText turns any text
 * into one printable line, FormatLine puts a time or a priority in front, and the echo queues the
 * line for a writer, here a TConsole that collects the bytes. Ending an echo writes out what is
 * still queued, which is why the tests close its scope before they read the console.
 */
#include "common/LogEcho.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Logging.hpp"
#include "platform/clock.hpp"
#include "support/FakeClock.hpp"
#include "support/TempDir.hpp"

namespace {

// What an echo wrote, with a way to hold its writer back.
class TConsole {
 public:
  // The returned function keeps this, so the console has to outlive the echo that uses it.
  TLogEcho::TWriter Writer() {
    return [this](const std::string& lBytes) {
      std::unique_lock<std::mutex> lGuard(fLock);
      // Counted and announced before the wait below, so that WaitForWrites can return while the
      // writer is still held. The text itself is added only after the release.
      ++fWritesStarted;
      fChanged.notify_all();
      // Waiting gives up the lock, so Hold and Text can be called from the test's thread in the
      // meantime.
      fChanged.wait(lGuard, [this] { return !fHeld; });
      fText += lBytes;
      return true;
    };
  }

  void Hold(bool lHeld) {
    std::lock_guard<std::mutex> lGuard(fLock);
    fHeld = lHeld;
    fChanged.notify_all();
  }

  // Waits (bounded, for a thread of the test's own) until lCount writes began.
  bool WaitForWrites(int lCount) {
    // Returns false after 20 seconds, so a writer that never starts fails the test instead of
    // hanging it.
    std::unique_lock<std::mutex> lGuard(fLock);
    return fChanged.wait_for(lGuard, std::chrono::seconds(20), [&] { return fWritesStarted >= lCount; });
  }

  std::string Text() {
    std::lock_guard<std::mutex> lGuard(fLock);
    return fText;
  }

  std::vector<std::string> Lines() {
    std::vector<std::string> lLines;
    std::istringstream lIn(Text());
    for (std::string lLine; std::getline(lIn, lLine);) lLines.push_back(lLine);
    return lLines;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fText;
  int fWritesStarted = 0;
  bool fHeld = false;
};

TLogEcho::TOptions JournalOptions() {
  TLogEcho::TOptions lOptions;
  lOptions.Journal = true;
  return lOptions;
}

TEST(ConsoleText, EveryTextBecomesOneHarmlessLine) {
  // A line break of \r\n gives one space; with the space already before Error that makes two.
  // Controls at the ends disappear. Every byte that is not valid UTF-8 becomes its own question
  // mark, so the three bytes of a surrogate give three.
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } kCases[] = {
      {"plain", "Service start", "Service start"},
      {"Polish letters stay", "Zatrzymano usługę", "Zatrzymano usługę"},
      {"line breaks inside", "[1] Critical error during processing group multimedia\r\n Error: disk",
       "[1] Critical error during processing group multimedia  Error: disk"},
      {"controls at the ends", "\r\n\tText\r\n", "Text"},
      {"terminal escapes", "name\x1b[2J\x1b]0;title\x07!", "name [2J ]0;title !"},
      {"C1 control as UTF-8",
       "a\xC2\x9B"
       "31mb",
       "a 31mb"},
      {"delete",
       "a\x7F"
       "b",
       "a b"},
      {"bytes that are not UTF-8", "caf\xE9 \xFF", "caf? ?"},
      {"overlong form", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"sequence cut at the end", "ab\xE2\x82", "ab??"},
      {"empty", "", ""},
  };
  // The limit of 1024 bytes is larger than every row, so cutting plays no part here.
  for (const auto& c : kCases) EXPECT_EQ(ConsoleText(c.text, 1024), c.line) << c.name;
}

TEST(ConsoleText, LongTextIsCutAtACharacterBoundary) {
  // The limit counts bytes of the text, and the note about the rest comes on top of it. For the
  // five letters, 10 bytes in all, 4 are kept and 6 reported; a text of exactly the limit gets no
  // note.
  EXPECT_EQ(ConsoleText(std::string(20, 'a'), 10), "aaaaaaaaaa … (10 more bytes)");
  EXPECT_EQ(ConsoleText(std::string(10, 'a'), 10), "aaaaaaaaaa");
  // Five two-byte letters; a cut after 5 bytes would split the third.
  EXPECT_EQ(ConsoleText("ąąąąą", 5), "ąą … (6 more bytes)");
}

TEST(LogEcho, LinesCarryTheLocalTimeOrTheJournalPriority) {
  TFakeClock lClock;
  // Two hours ahead of UTC, so 10:00 set below must show as 12:00.
  lClock.SetFixedOffsetMinutes(120);
  lClock.SetUtcMs(platform::JoinMs({2026, 6, 1, 10, 0, 0, 123, 0}));
  TConsole lConsole;
  const TLogEcho lTerminal(lConsole.Writer(), {});
  EXPECT_EQ(lTerminal.FormatLine("Service start", false), "2026-06-01 12:00:00.123 Service start\n");
  EXPECT_EQ(lTerminal.FormatLine("a\nb", true), "2026-06-01 12:00:00.123 a b\n");

  const TLogEcho lJournal(lConsole.Writer(), JournalOptions());
  // Journal lines carry no time. The number is the syslog priority, 6 for information and 3 for an
  // error; on the terminal the error flag changes nothing.
  EXPECT_EQ(lJournal.FormatLine("Service start", false), "<6>Service start\n");
  EXPECT_EQ(lJournal.FormatLine("[error] x", true), "<3>[error] x\n");
  // A text that looks like a priority stays text.
  EXPECT_EQ(lJournal.FormatLine("<0>device text", false), "<6><0>device text\n");
}

TEST(LogEcho, SystemLogEntriesAreLeftOutOnTheJournal) {
  TConsole lTerminal;
  TConsole lJournal;
  {
    TLogEcho lToTerminal(lTerminal.Writer(), {});
    TLogEcho lToJournal(lJournal.Writer(), JournalOptions());
    for (TLogEcho* lEcho : {&lToTerminal, &lToJournal}) {
      lEcho->EchoSystemLogEntry("[event log] Service started", false);
      lEcho->Echo("Service start");
    }
  }
  const auto lTerminalLines = lTerminal.Lines();
  ASSERT_EQ(lTerminalLines.size(), 2u) << lTerminal.Text();
  EXPECT_NE(lTerminalLines[0].find("[event log] Service started"), std::string::npos);
  // The whole text is compared, so a system log entry that slipped through would fail the test.
  EXPECT_EQ(lJournal.Text(), "<6>Service start\n");
}

TEST(LogEcho, EveryLineIsWrittenWholeAndInOrderBeforeTheEchoEnds) {
  constexpr int kThreads = 3;
  constexpr int kLines = 400;
  TConsole lConsole;
  {
    TLogEcho lEcho(lConsole.Writer(), JournalOptions());
    std::vector<std::thread> lThreads;
    for (int t = 0; t < kThreads; ++t) {
      lThreads.emplace_back([&lEcho, t] {
        for (int i = 0; i < kLines; ++i)
          lEcho.Echo("thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    }
    for (auto& lThread : lThreads) lThread.join();
  }
  const auto lLines = lConsole.Lines();
  // All 1200 lines must arrive; a single one left out would fail here.
  ASSERT_EQ(lLines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> lNext(kThreads, 0);
  for (const std::string& lLine : lLines) {
    int t = -1;
    int i = -1;
    // A line torn apart or mixed with another would not match this pattern.
    ASSERT_EQ(std::sscanf(lLine.c_str(), "<6>thread %d line %d", &t, &i), 2) << lLine;
    ASSERT_TRUE(t >= 0 && t < kThreads) << lLine;
    // Lines of different threads may alternate, so the order is checked by a counter for each
    // thread.
    EXPECT_EQ(i, lNext[t]++) << lLine;
  }
}

TEST(LogEcho, ConsoleThatDoesNotKeepUpNeverHoldsTheCaller) {
  TConsole lConsole;
  TLogEcho::TOptions lOptions = JournalOptions();
  lOptions.MaxQueuedLines = 3;
  {
    TLogEcho lEcho(lConsole.Writer(), lOptions);
    // The hold has to come before the first echo, or the writer could finish it and go on emptying
    // the queue.
    lConsole.Hold(true);
    lEcho.Echo("first");
    ASSERT_TRUE(lConsole.WaitForWrites(1));  // the writer holds "first"
    // Three wait in the queue, five find it full; none of these calls waits.
    for (int i = 1; i <= 8; ++i) lEcho.Echo("line " + std::to_string(i));
    // Must happen inside the scope: the end of the echo waits for its writer, which would
    // otherwise be held forever.
    lConsole.Hold(false);
  }
  // Of eight lines three fit, so five are counted, and one notice after the queued lines stands
  // for them all.
  EXPECT_EQ(lConsole.Text(),
            "<6>first\n<6>line 1\n<6>line 2\n<6>line 3\n"
            "<6>(5 console lines left out: the console did not keep up)\n");
}

}  // namespace
