/*
 * Sends lines through the driver's global log functions and checks where they arrive: in the log
 * file, on the console echo, in both or in neither. Logger and echo are set as plain pointers, so
 * each test clears them before the object goes out of scope. The file is read only after the
 * logger is destroyed, and a fixed clock and time offset make the time stamps exact.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/LogEcho.hpp"
#include "common/Logging.hpp"
#include "host/DriverLog.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"
#include "support/FakeClock.hpp"
#include "support/TempDir.hpp"

namespace {

// Sunday 13.12.2026 04:19:19.725, local time.
constexpr int64_t kStartMs = 1'797'135'559'725;

// The driver's log file of the test's session, line by line.
class DriverLogTest : public ::testing::Test {
 protected:
  void SetUp() override { fClock.SetFixedOffsetMinutes(60); }
  std::string Read() {
    // The logger names its file after the running executable, so the test binary's own name is
    // used. The content is in the ANSI code page and is converted for comparison with UTF-8
    // literals.
    const std::string lName = std::filesystem::path(platform::ExecutableName()).stem().string() + "_0001.txt";
    auto lData = platform::ReadWholeFile(fDirText + lName);
    return lData ? platform::AnsiToUtf8(*lData) : std::string("<missing>");
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lLines;
    std::istringstream lIn(Read());
    for (std::string lLine; std::getline(lIn, lLine);) {
      // Lines end with CR LF and getline removes only the LF.
      if (!lLine.empty() && lLine.back() == '\r') lLine.pop_back();
      lLines.push_back(lLine);
    }
    return lLines;
  }

  // Declared before fDirText, which is initialised from it.
  TTempDir fTemp{"kestrow_log"};
  const std::string fDirText = fTemp.Dir();
  // Local time kStartMs at a bias of -60 minutes; tick count 5000.
  TFakeClock fClock{5000, kStartMs - 3'600'000};
};

// What an echo wrote.
class TConsole {
 public:
  TLogEcho::TWriter Writer() {
    // The writer captures this, so the console has to outlive the echo that uses it. The lock
    // allows writing and reading from different threads.
    return [this](const std::string& lBytes) {
      std::lock_guard<std::mutex> lGuard(fLock);
      fText += lBytes;
      return true;
    };
  }
  std::string Text() {
    std::lock_guard<std::mutex> lGuard(fLock);
    return fText;
  }

 private:
  std::mutex fLock;
  std::string fText;
};

TEST_F(DriverLogTest, DriverLogWritesThroughTheProcessLogger) {
  DriverLog("nobody listens");  // no logger set: nothing, no failure
  {
    TLogging lLog(fDirText, false, 1024, true);
    // Must be reset to null before lLog is destroyed, or a later DriverLog would use a dead
    // object.
    SetDriverLogger(&lLog);
    DriverLog("Service start");
    DriverThreadLog("ftDriverObjectDeviceControl: x");
    SetDriverLogger(nullptr);
    DriverLog("after");
  }
  std::vector<std::string> lLines = Lines();
  // The first seven lines were not written by this test, so its own text begins at index 7. Nd is
  // the Polish short form of Sunday.
  EXPECT_EQ(lLines.at(7), "13.12.2026 Nd 04:19:19.725 | Service start");
  char lId[32];
  std::snprintf(lId, sizeof lId, "[%04llX] ", static_cast<unsigned long long>(platform::CurrentThreadId()));
  EXPECT_EQ(lLines.at(8),
            "13.12.2026 Nd 04:19:19.725 | " + std::string(lId) + "ftDriverObjectDeviceControl: x");
  EXPECT_EQ(Read().find("after"), std::string::npos);
}

// A text of any length makes one line of bounded length: the cut is marked
// with what was left out, and a character is never split.
TEST_F(DriverLogTest, DriverLogCutsLongTextsAtTheDocumentedLength) {
  // The two-byte ł begins on the last byte that still fits, so it has to go as a whole. One byte
  // less than the limit is kept and 50,000,002 bytes are reported as left out.
  const std::string lLong = std::string(kDriverLogMaxLineBytes - 1, 'a') + "ł" + std::string(50'000'000, 'b');
  {
    TLogging lLog(fDirText, false, 1024 * 1024, true);
    SetDriverLogger(&lLog);
    DriverLog(lLong);
    DriverThreadLog(lLong);
    // Exactly at the limit, so it must come through uncut and unmarked.
    DriverLog(std::string(kDriverLogMaxLineBytes, 'c'));
    SetDriverLogger(nullptr);
  }
  const std::vector<std::string> lLines = Lines();
  const std::string lCut = std::string(kDriverLogMaxLineBytes - 1, 'a') + " … (" +
                           std::to_string(lLong.size() - (kDriverLogMaxLineBytes - 1)) + " more bytes)";
  ASSERT_GE(lLines.size(), 10u);
  // Compared as a bool so that a failure prints 100 bytes and not the whole line.
  EXPECT_TRUE(lLines.at(7) == "13.12.2026 Nd 04:19:19.725 | " + lCut) << lLines.at(7).substr(0, 100);
  EXPECT_NE(lLines.at(8).find("] " + lCut), std::string::npos);
  EXPECT_EQ(lLines.at(9), "13.12.2026 Nd 04:19:19.725 | " + std::string(kDriverLogMaxLineBytes, 'c'));
}

// The driver's lines reach the echo whether or not a log file is written; the
// console's own lines never reach the file.
TEST(DriverLogEcho, LinesReachTheConsoleWithAndWithoutLogFiles) {
  TFakeClock lClock;
  TTempDir lTemp;
  TConsole lConsole;
  TLogEcho::TOptions lJournal;
  // In journal mode each line starts with a syslog priority: <6> for information, <3> for errors.
  lJournal.Journal = true;
  {
    TLogEcho lEcho(lConsole.Writer(), lJournal);
    SetDriverLogEcho(&lEcho);
    DriverLog("without log file");
    {
      TLogging lLogger(lTemp.File("driver.txt"), false, 1024, true);
      SetDriverLogger(&lLogger);
      DriverLog("line of both");
      DriverThreadLog("thread line of both");
      DriverConsoleLog("console only");
      DriverEventEcho("Rejestracja w Kernelu.", "127.0.0.1:9000", false);
      // An empty detail leaves out the brackets, and the flag turns the event into an error.
      DriverEventEcho("Błąd wątku systemu.", "", true);
      // Nothing of this line may appear in the expected console text, which is compared as a
      // whole.
      DriverSystemLogEcho("[event log] Service started", false);
      SetDriverLogger(nullptr);
    }
    SetDriverLogEcho(nullptr);
    DriverLog("after the echo");
  }
  EXPECT_EQ(lConsole.Text(),
            "<6>without log file\n<6>line of both\n<6>thread line of both\n<6>console only\n"
            "<6>[event] Rejestracja w Kernelu. (127.0.0.1:9000)\n<3>[error] Błąd wątku systemu.\n");

  std::string lFiles;
  for (const std::string& lName : lTemp.Entries(".txt")) lFiles += ReadText(lTemp.File(lName));
  EXPECT_NE(lFiles.find("line of both"), std::string::npos) << lFiles;
  // The thread number is written only to the file; the console shows the same line without it.
  EXPECT_NE(lFiles.find("] thread line of both"), std::string::npos) << lFiles;
  for (const char* lAbsent : {"without log file", "console only", "Rejestracja", "Service started"})
    EXPECT_EQ(lFiles.find(lAbsent), std::string::npos) << lAbsent;
}

}  // namespace
