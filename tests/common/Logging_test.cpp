/*
 * Runs the file loggers TLogging and TPluginLogging against a temporary directory and a fake
 * clock, then reads the files back and compares their text. A test builds a logger, writes through
 * calls such as Log, LtdLog or HourlyLog, moves the clock or changes files behind the logger's
 * back, and checks headers, closing blocks, warnings and names. The times in those blocks follow
 * fClock, so expected dates and durations are exact. What a logger writes on destruction can be
 * read only after its scope ends, which is why some tests put the logger in braces of its own.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Logging.hpp"
#include "common/PluginLogging.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"
#include "support/FakeClock.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kEquals(130, '=');
const std::string kDashes(130, '-');
// Sunday 13.12.2026 04:19:19.725, local time.
constexpr int64_t kStartMs = 1'797'135'559'725;

// Gives each test a new temporary directory and a clock that starts at kStartMs, so expected texts
// can hold fixed times. Members initialize in declaration order: fTemp must stay above fDir, which
// is taken from it. File content is handed on as UTF-8, the encoding of the literals in the tests.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    fClock.SetFixedOffsetMinutes(60);
    fDirText = fTemp.Dir();
    fName = fs::path(platform::ExecutableName()).stem().string();
  }

  // The local time stays where it is; UTC moves to keep it.
  void SetBias(int lBias) {
    // Must be read before the offset changes, since the local time follows from it. At a bias of
    // 300 the offset becomes -300 minutes and UTC is set 300 minutes ahead, which gives the same
    // local time again.
    const int64_t lLocal = platform::LocalNowMs();
    fClock.SetFixedOffsetMinutes(-lBias);
    fClock.SetUtcMs(lLocal + lBias * 60'000LL);
  }
  // Advances the wall clock and the tick count together.
  void Advance(int64_t lMs) { fClock.Advance(lMs); }
  // Moves the wall clock alone.
  void MoveWallClock(int64_t lMs) { fClock.SetUtcMs(fClock.UtcNowMs() + lMs); }
  // A missing file gives the text "<missing>" instead of ending the test. The bytes are turned
  // from the ANSI code page into UTF-8, so a length taken from the result can differ from the size
  // of the file.
  std::string Read(const std::string& lFile) {
    auto lData = platform::ReadWholeFile(fDirText + lFile);
    return lData ? platform::AnsiToUtf8(*lData) : std::string("<missing>");
  }
  std::string Ltd(int lNumber) {
    char lBuffer[16];
    std::snprintf(lBuffer, sizeof lBuffer, "_%04d", lNumber);
    return fName + lBuffer + ".txt";
  }
  // Splits at CRLF and keeps what follows the last one, so text that ends with CRLF yields a final
  // empty element: "a", CRLF, "b", CRLF gives "a", "b" and "". Indexes and counts in the tests
  // include that element.
  static std::vector<std::string> Lines(const std::string& lText) {
    std::vector<std::string> lLines;
    size_t lStart = 0;
    for (size_t lPos; (lPos = lText.find("\r\n", lStart)) != std::string::npos; lStart = lPos + 2)
      lLines.push_back(lText.substr(lStart, lPos - lStart));
    lLines.push_back(lText.substr(lStart));
    return lLines;
  }
  static int Count(const std::string& lText, const std::string& lPart) {
    int lCount = 0;
    for (size_t lPos = 0; (lPos = lText.find(lPart, lPos)) != std::string::npos; ++lPos) ++lCount;
    return lCount;
  }

  TTempDir fTemp{"kestrow_log"};
  const fs::path fDir = fTemp.Path();
  std::string fDirText;
  std::string fName;
  // Local time kStartMs at a bias of -60 minutes; tick count 5000.
  TFakeClock fClock{5000, kStartMs - 3'600'000};
};

TEST_F(Logging, FirstLineGetsHeaderWithNumberOne) {
  {
    // The arguments are the directory, whether existing files are overwritten, the size limit of
    // numbered files in units of 1024 bytes, and whether dated file names use the independent
    // clock.
    TLogging lLog(fDirText, false, 1024, true);
    EXPECT_EQ(lLog.DefaultFilePathName(), fDirText + fName + ".txt");
    Advance(1234);
    ASSERT_TRUE(lLog.LtdLog("Service start"));
    std::vector<std::string> lLines = Lines(Read(Ltd(1)));
    ASSERT_EQ(lLines.size(), 9u);
    EXPECT_EQ(lLines[0], "");
    EXPECT_EQ(lLines[1], kEquals);
    EXPECT_EQ(lLines[2],
              "> 13.12.2026 Nd 04:19:20.959 (= UTC + 60 min.) ROZPOCZĘCIE ZAPISU: PLIK "
              "OGRANICZONEJ WIELKOŚCI (~1024KB) NR 1 (" +
                  fDirText + Ltd(1) + " <\"<default>\">).");
    EXPECT_EQ(lLines[3],
              "> SESJA LOGOWANIA ROZPOCZĘŁA SIĘ 13.12.2026 Nd 04:19:19.725, TRWA 0 dni, "
              "00:00:01.234 [g:m:s.ms].");
    EXPECT_EQ(lLines[4].rfind("> LOG ZAPISYWANY PRZEZ " + platform::ExecutableName() +
                                  " (PID: " + std::to_string(platform::ProcessId()) + ") v. " +
                                  platform::ProgramVersionText() + ", ZMODYFIKOWANY: ",
                              0),
              0u)
        << lLines[4];
    EXPECT_NE(lLines[4].find(", WIELKOŚĆ: "), std::string::npos);
    EXPECT_EQ(lLines[4].substr(lLines[4].size() - platform::ExecutableDir().size() - 4),
              " (" + platform::ExecutableDir() + ").");
    EXPECT_EQ(lLines[5], kEquals);
    EXPECT_EQ(lLines[6], "");
    EXPECT_EQ(lLines[7], "13.12.2026 Nd 04:19:20.959 | Service start");
    EXPECT_EQ(lLines[8], "");
    // The file is in the ANSI code page (1250): "Ę" is one byte.
    std::string lRaw = *platform::ReadWholeFile(fDirText + Ltd(1));
    // The literal is cut in two because a hex escape takes in all hex digits that follow: unsplit,
    // the C of CIE would become part of the escape.
    EXPECT_NE(lRaw.find("ROZPOCZ\xCA"
                        "CIE"),
              std::string::npos);
  }
}

TEST_F(Logging, SecondLineInSameFileHasNoBlock) {
  TLogging lLog(fDirText, false, 1024, true);
  ASSERT_TRUE(lLog.LtdLog("one"));
  std::string lFirst = Read(Ltd(1));
  Advance(10);
  ASSERT_TRUE(lLog.LtdLog("two", false));
  EXPECT_EQ(Read(Ltd(1)), lFirst + "two\r\n");
  EXPECT_EQ(lLog.CreatedFiles(ltLimitedLog).at(0).AllCreatedFiles.at(0).WritingCount, 2u);
}

TEST_F(Logging, BiasSignInHeader) {
  // The bias is UTC minus local time in minutes, so the sign turns over in the text: -60 prints as
  // + 60 and 300 as - 300. Zero prints with a plus.
  const std::vector<std::pair<int, std::string>> lCases = {
      {-60, "(= UTC + 60 min.)"}, {300, "(= UTC - 300 min.)"}, {0, "(= UTC + 0 min.)"}};
  for (const auto& [lBias, lExpected] : lCases) {
    SetBias(lBias);
    TLogging lLog(fDirText, false, 1024, true);
    std::string lFile = "bias" + std::to_string(lBias + 1000) + ".log";
    ASSERT_TRUE(lLog.Log("x", true, lFile));
    EXPECT_EQ(Lines(Read(lFile)).at(2), "> 13.12.2026 Nd 04:19:19.725 " + lExpected +
                                            " ROZPOCZĘCIE ZAPISU: PLIK " + fDirText + lFile + " <\"" + lFile +
                                            "\">.");
  }
}

TEST_F(Logging, PlainFileRequestedByFullPathHasNoDisplayName) {
  TLogging lLog(fDirText, false, 1024, true);
  ASSERT_TRUE(lLog.Log("x", true, fDirText + "plain.txt"));
  EXPECT_EQ(
      Lines(Read("plain.txt")).at(2),
      "> 13.12.2026 Nd 04:19:19.725 (= UTC + 60 min.) ROZPOCZĘCIE ZAPISU: PLIK " + fDirText + "plain.txt.");
  ASSERT_TRUE(lLog.DailyLog("x", true, fDirText + "day.txt"));
  EXPECT_NE(Read("day_CN2026.12_13.txt")
                .find("PLIK DZIENNY NR 1 (" + fDirText + "day_CN2026.12_13.txt <day.txt>)."),
            std::string::npos);
}

TEST_F(Logging, SizeLimitedFileRotatesWithClosingBlock) {
  TLogging lLog(fDirText, false, 1, true);
  const std::string lText(200, 'x');
  int lLines = 0;
  while (!fs::exists(fDirText + Ltd(2))) {
    ASSERT_TRUE(lLog.LtdLog(lText));
    // One line takes 231 bytes: 29 for the time stamp, 200 of text and 2 for CRLF. Five of them
    // pass 1024 bytes even without a header, so the bound of 20 only stops an endless loop if no
    // second file appears.
    ASSERT_LT(++lLines, 20);
  }
  // The line that overflowed stays in file 1; the next one starts file 2.
  EXPECT_GT(fs::file_size(fDirText + Ltd(1)), 1024u);
  std::string lOld = Read(Ltd(1));
  std::vector<std::string> lTail = Lines(lOld);
  ASSERT_GE(lTail.size(), 10u);
  const size_t n = lTail.size();
  // Counted from the end, because the number of text lines before the block depends on the size of
  // the header, which contains the directory name.
  EXPECT_EQ(lTail[n - 10], "");
  EXPECT_EQ(lTail[n - 9], kEquals);
  EXPECT_EQ(lTail[n - 8],
            "> 13.12.2026 Nd 04:19:19.725 ZAKOŃCZENIE ZAPISU PLIKU OGRANICZONEJ "
            "WIELKOŚCI (~1KB) NR 1 (" +
                fDirText + Ltd(1) + " <\"<default>\">).");
  EXPECT_EQ(lTail[n - 7], "> KONTYNUACJA ZNAJDUJE SIĘ W PLIKU NR 2 (" + Ltd(2) + ").");
  EXPECT_EQ(lTail[n - 6], "> RZECZYWISTA KOLEJNOŚĆ ZAPISU PLIKÓW (WG ICH NUMERÓW): POPRAWNA.");
  // lLines includes the call that opened file 2, so the expected total is one more than the number
  // of text lines in file 1.
  EXPECT_EQ(lTail[n - 5],
            "> SUMA PRÓB ZAPISU DO TEGO PLIKU: " + std::to_string(lLines) + ", W TYM NIEUDANYCH: 0.");
  EXPECT_EQ(lTail[n - 4],
            "> SESJA LOGOWANIA ROZPOCZĘŁA SIĘ 13.12.2026 Nd 04:19:19.725, TRWA 0 "
            "dni, 00:00:00.000 [g:m:s.ms].");
  EXPECT_EQ(lTail[n - 3], kEquals);

  std::vector<std::string> lNew = Lines(Read(Ltd(2)));
  EXPECT_EQ(lNew.at(2).substr(lNew.at(2).find("PLIK OGRANICZONEJ")),
            "PLIK OGRANICZONEJ WIELKOŚCI (~1KB) NR 2 (" + fDirText + Ltd(2) + " <\"<default>\">).");
  // The continuation line stands before the session line and moves what follows down by one: the
  // text is at index 8 here and at index 7 in a first file.
  EXPECT_EQ(lNew.at(3),
            "> PLIK TEN STANOWI KONTYNUACJĘ DANYCH ZNAJDUJĄCYCH SIĘ W PLIKU NR 1 (" + Ltd(1) + ").");
  EXPECT_EQ(lNew.at(4).rfind("> SESJA LOGOWANIA", 0), 0u);
  EXPECT_EQ(lNew.at(8), "13.12.2026 Nd 04:19:19.725 | " + lText);
  // WritingOrder holds indexes that count from 0, whereas the numbers in the blocks count from 1.
  EXPECT_EQ(lLog.CreatedFiles(ltLimitedLog).at(0).WritingOrder, (std::vector<uint32_t>{0, 1}));
}

// Files 1 and 2 are one byte over the 1024-byte limit, so the search goes on to file 3, which has
// room and is appended to even though it was there before this session.
TEST_F(Logging, OverSizeFileOfEarlierSessionIsPassedOver) {
  { std::ofstream(fDirText + Ltd(1)) << std::string(1025, 'o'); }
  { std::ofstream(fDirText + Ltd(2)) << std::string(1025, 'o'); }
  { std::ofstream(fDirText + Ltd(3)) << "earlier session\r\n"; }
  TLogging lLog(fDirText, false, 1, true);
  ASSERT_TRUE(lLog.LtdLog("line"));
  EXPECT_EQ(fs::file_size(fDirText + Ltd(1)), 1025u);
  EXPECT_EQ(fs::file_size(fDirText + Ltd(2)), 1025u);
  std::string lThird = Read(Ltd(3));
  EXPECT_EQ(lThird.rfind("earlier session\r\n", 0), 0u);
  // Numbered 1 in this logging session, whatever the number in its name.
  EXPECT_NE(lThird.find("(~1KB) NR 1 (" + fDirText + Ltd(3)), std::string::npos);
  EXPECT_EQ(lThird.find("KONTYNUACJ"), std::string::npos);
}

TEST_F(Logging, ReadOnlyFileIsPassedOverButNotArchived) {
  { std::ofstream(fDirText + Ltd(1)) << "read only"; }
  fs::permissions(fDirText + Ltd(1),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Uses the plug-in variant because it is the one that packs full files: a file refused for its
  // missing write permission must keep its content and get no archive.
  TPluginLogging lLog(fDirText, false, 1, true);
  ASSERT_TRUE(lLog.LtdLog("x"));
  EXPECT_EQ(Read(Ltd(1)), "read only");
  EXPECT_FALSE(fs::exists(fDirText + fName + "_0001.zip"));
  EXPECT_NE(Read(Ltd(2)).find("| x"), std::string::npos);
}

// The logger notices changes by size. A file that is gone starts again with a full header, while
// one that is still there but shorter gets a warning block ahead of the next line.
TEST_F(Logging, DeletedFileStartsAgainWithHeaderAndTruncatedFileGetsWarning) {
  TLogging lLog(fDirText, false, 1024, true);
  ASSERT_TRUE(lLog.LtdLog("one"));
  fs::remove(fDirText + Ltd(1));
  ASSERT_TRUE(lLog.LtdLog("two"));
  std::string lRestarted = Read(Ltd(1));
  EXPECT_EQ(Count(lRestarted, "ROZPOCZĘCIE ZAPISU"), 1);
  EXPECT_EQ(lRestarted.rfind("\r\n" + kEquals + "\r\n> 13.12.2026", 0), 0u);
  EXPECT_EQ(lRestarted.find("| one"), std::string::npos);
  EXPECT_NE(lRestarted.find("| two"), std::string::npos);

  // Ten bytes leave CRLF and eight equals signs, so the header text is gone and the size no longer
  // matches what the logger wrote.
  fs::resize_file(fDirText + Ltd(1), 10);
  ASSERT_TRUE(lLog.LtdLog("three"));
  std::string lTruncated = Read(Ltd(1));
  const std::string lWarning =
      "\r\n" + kDashes + "\r\n> UWAGA! PLIK TEN (TYP: OGRANICZONEJ WIELKOŚCI (~1024KB), NR 1, " + fDirText +
      Ltd(1) + ") ZOSTAŁ ZMODYFIKOWANY LUB USUNIĘTY PODCZAS SESJI LOGOWANIA.\r\n" + kDashes +
      "\r\n\r\n13.12.2026 Nd 04:19:19.725 | three\r\n";
  ASSERT_GE(lTruncated.size(), lWarning.size());
  EXPECT_EQ(lTruncated.substr(lTruncated.size() - lWarning.size()), lWarning);
  EXPECT_EQ(Count(lTruncated, "ROZPOCZĘCIE ZAPISU"), 0);  // file still there: no new header
  EXPECT_TRUE(lLog.CreatedFiles(ltLimitedLog).at(0).AllCreatedFiles.at(0).WasModified);

  ASSERT_TRUE(lLog.LtdLog("four"));  // sizes agree again: plain line
  EXPECT_EQ(Count(Read(Ltd(1)), "ZMODYFIKOWANY LUB USUNIĘTY"), 1);
}

// The owner stands between two bars in the first framing line, and equals signs fill it up to 130
// bytes. Kestrow, 7 bytes, gets 60 signs on the left and 61 on the right; 200 letters are cut to
// 126, which leaves one sign on each side.
TEST_F(Logging, OwnerBannerIsCentredAndKeepsWidth) {
  const std::vector<std::string> lOwners = {"Kestrow", "Łódź", std::string(200, 'a')};
  for (size_t i = 0; i < lOwners.size(); ++i) {
    const std::string& lOwner = lOwners[i];
    TLogging lLog(fDirText, false, 1024, true);
    lLog.SetLogOwner(lOwner);
    std::string lFile = "owner" + std::to_string(i) + ".txt";
    ASSERT_TRUE(lLog.Log("x", true, lFile));
    std::string lBanner = platform::Utf8ToAnsi(Lines(Read(lFile)).at(1));
    std::string lAnsiOwner = platform::Utf8ToAnsi(lOwner).substr(0, 126);
    EXPECT_EQ(lBanner.size(), 130u);
    size_t lLeft = (130 - lAnsiOwner.size() - 2) / 2;
    EXPECT_EQ(lBanner, std::string(lLeft, '=') + "|" + lAnsiOwner + "|" +
                           std::string(130 - lLeft - lAnsiOwner.size() - 2, '='));
  }
}

TEST_F(Logging, SessionEndBlockInEveryFileOnDestruction) {
  {
    TLogging lLog(fDirText, false, 1024, true);
    ASSERT_TRUE(lLog.LtdLog("a"));
    ASSERT_TRUE(lLog.Log("b", true, "other.log"));
    Advance(90'061'005);  // 1 day, 01:01:01.005
  }
  // The end time is the start moved on by the same span: 04:19:19.725 plus 01:01:01.005 is
  // 05:20:20.730, one day later. The block names no file, so the same text is expected in both.
  const std::string lEnd = "\r\n" + kEquals +
                           "\r\n> 14.12.2026 Pn 05:20:20.730 ZAKOŃCZENIE SESJI LOGOWANIA ROZPOCZĘTEJ "
                           "13.12.2026 Nd 04:19:19.725, TRWAJĄCEJ 1 dni, 01:01:01.005 [g:m:s.ms].\r\n" +
                           kEquals + "\r\n\r\n\r\n";
  for (const std::string& lFile : {Ltd(1), std::string("other.log")}) {
    std::string lText = Read(lFile);
    ASSERT_GE(lText.size(), lEnd.size()) << lFile;
    EXPECT_EQ(lText.substr(lText.size() - lEnd.size()), lEnd) << lFile;
  }
}

TEST_F(Logging, DestroyWithoutSummaryAndSuspendedLoggerWriteNothing) {
  {
    TLogging lLog(fDirText, false, 1024, true);
    ASSERT_TRUE(lLog.LtdLog("a"));
    lLog.SetLoggingSuspended(true);
    EXPECT_FALSE(lLog.LtdLog("b"));
  }
  EXPECT_EQ(Count(Read(Ltd(1)), "ZAKOŃCZENIE SESJI"), 0);
  EXPECT_EQ(Count(Read(Ltd(1)), "| b"), 0);
  {
    TLogging lLog(fDirText, false, 1024, true);
    ASSERT_TRUE(lLog.Log("c", true, "d.txt"));
    // Ends the session before the destructor does. Later calls return false, and the destructor
    // must not write the session end block a second time, hence the count of 1 below.
    lLog.Destroy(true, true);
    EXPECT_FALSE(lLog.Log("after", true, "d.txt"));
  }
  std::string lDetailed = Read("d.txt");
  EXPECT_EQ(Count(lDetailed, "ZAKOŃCZENIE SESJI"), 1);
  EXPECT_NE(lDetailed.find(fDirText + "d.txt"), std::string::npos);
  EXPECT_EQ(lDetailed.find("after"), std::string::npos);
}

TEST_F(Logging, OverwriteFlagReplacesExistingFile) {
  { std::ofstream(fDirText + "old.txt") << "old content\r\n"; }
  { std::ofstream(fDirText + "kept.txt") << "old content\r\n"; }
  TLogging lOverwriting(fDirText, true, 1024, true);
  ASSERT_TRUE(lOverwriting.Log("new", true, "old.txt"));
  std::string lText = Read("old.txt");
  EXPECT_EQ(lText.find("old content"), std::string::npos);
  EXPECT_NE(lText.find("> UWAGA! ISTNIEJĄCY WCZEŚNIEJ PLIK O TEJ NAZWIE ZOSTAŁ NADPISANY.\r\n"),
            std::string::npos);

  TLogging lAppending(fDirText, false, 1024, true);
  ASSERT_TRUE(lAppending.Log("new", true, "kept.txt"));
  std::string lKept = Read("kept.txt");
  EXPECT_EQ(lKept.rfind("old content\r\n", 0), 0u);
  EXPECT_EQ(lKept.find("NADPISANY"), std::string::npos);
}

// The fourth constructor argument chooses the clock for dated names: with true the time runs on
// with the tick count and the name carries CN, with false it is the wall clock. After the tick
// count alone moves by an hour, one logger names hour 05 and the other still 04.
TEST_F(Logging, HourlyAndDailyNamesUseTheIndependentClockWhenAsked) {
  TLogging lIndependent(fDirText, false, 1024, true);
  TLogging lWallClock(fDirText, false, 1024, false);
  fClock.AdvanceMonotonic(3'600'000);  // only the tick count moves
  ASSERT_TRUE(lIndependent.HourlyLog("x", true, "h.txt"));
  ASSERT_TRUE(lWallClock.HourlyLog("x", true, "w.txt"));
  ASSERT_TRUE(lWallClock.DailyLog("x", true, "w.txt"));
  EXPECT_TRUE(fs::exists(fDirText + "h_CN2026.12.13_05.txt"));
  EXPECT_TRUE(fs::exists(fDirText + "w_2026.12.13_04.txt"));
  EXPECT_TRUE(fs::exists(fDirText + "w_2026.12_13.txt"));
  EXPECT_EQ(lIndependent.GetIndependentTime(false), kStartMs + 3'600'000);

  // The next hour moves the hourly file on, with closing and continuation.
  MoveWallClock(3'600'000);
  ASSERT_TRUE(lWallClock.HourlyLog("y", true, "w.txt"));
  EXPECT_NE(Read("w_2026.12.13_04.txt").find("ZAKOŃCZENIE ZAPISU PLIKU GODZINNEGO NR 1"), std::string::npos);
  EXPECT_NE(Read("w_2026.12.13_05.txt").find("PLIK GODZINNY NR 2"), std::string::npos);
  // Back to the first hour: order shows the repetition.
  MoveWallClock(-3'600'000);
  // Returning to hour 04 writes to file 1 again, and the block that then closes file 2 already
  // lists this return as its last entry.
  ASSERT_TRUE(lWallClock.HourlyLog("z", true, "w.txt"));
  EXPECT_NE(Read("w_2026.12.13_05.txt")
                .find("> RZECZYWISTA KOLEJNOŚĆ ZAPISU PLIKÓW (WG ICH "
                      "NUMERÓW): 1, 2, 1 (WYSTĘPUJĄ POWTÓRZENIA!)."),
            std::string::npos);
}

TEST_F(Logging, WriteToAllFilesAndValueLists) {
  TLogging lLog(fDirText, false, 1024, true);
  ASSERT_TRUE(lLog.Log(TVarValues{"n=", 5, " ok=", true, " c=", 'z', " f=", 2.5}, false, "a.txt"));
  ASSERT_TRUE(lLog.LtdLog("b", false, "b.log"));
  ASSERT_TRUE(lLog.WriteToAllFiles("everyone", false));
  EXPECT_NE(Read("a.txt").find("n=5 ok=True c=z f=2.5\r\neveryone\r\n"), std::string::npos);
  EXPECT_NE(Read("b_0001.log").find("b\r\neveryone\r\n"), std::string::npos);
}

TEST_F(Logging, UnwritableTargetCountsAnError) {
  TLogging lLog(fDirText, false, 1024, true);
  // A directory under the requested name makes opening the file fail. The file still gets an
  // entry, in which the failure is counted.
  fs::create_directories(fDirText + "dir.txt");
  EXPECT_FALSE(lLog.Log("x", true, "dir.txt"));
  EXPECT_EQ(lLog.CreatedFiles(ltLog).at(0).AllCreatedFiles.at(0).ErrorsCount, 1u);
}

// A write that raises (here: a code page without a conversion) fails with
// its reason kept; the logger writes again once the cause is gone.
TEST_F(Logging, RaisingWriteFailsAndKeepsItsReason) {
  const std::vector<std::pair<const char*, std::function<bool(TLogging&)>>> lWrites = {
      {"Log", [](TLogging& l) { return l.Log("x", false, "a.txt"); }},
      {"WriteToAllFiles", [](TLogging& l) { return l.WriteToAllFiles("x", false); }},
      {"WriteMemLogs", [](TLogging& l) { return l.WriteMemLogs(false, "a.txt"); }},
  };
  for (const auto& [lName, lWrite] : lWrites) {
    SCOPED_TRACE(lName);
    TLogging lLog(fDirText, false, 1024, true);
    // Puts a.txt among the logger's created files; WriteToAllFiles would otherwise have no file to
    // write to, and so no conversion that could fail.
    ASSERT_TRUE(lLog.Log("before", false, "a.txt"));
    lLog.AddMemLog("remembered");
    EXPECT_EQ(lLog.LastWriteError(), "");
    {
      TScopedEnv lCodePage("ORVANE_ACP", "99999");
      EXPECT_FALSE(lWrite(lLog));
    }
    EXPECT_NE(lLog.LastWriteError().find("Code page conversion"), std::string::npos) << lLog.LastWriteError();
    EXPECT_TRUE(lWrite(lLog));
  }
}

TEST_F(Logging, LinesOfManyThreadsNeverInterleave) {
  // The limit of 4 KB forces several files: 400 lines of 44 bytes make 17'600 bytes, so the
  // threads also meet while one file gives way to the next.
  TLogging lLog(fDirText, false, 4, true);
  std::vector<std::thread> lThreads;
  for (int t = 0; t < 4; ++t)
    lThreads.emplace_back([&lLog, t] {
      for (int i = 0; i < 100; ++i) lLog.LtdLog("T" + std::to_string(t) + std::string(40, '#'), false);
    });
  for (auto& lThread : lThreads) lThread.join();
  int lFound = 0;
  for (const auto& lEntry : fs::directory_iterator(fDir)) {
    // Lines of the logger's own blocks are empty or begin with an equals sign or '>', so a leading
    // T picks out the lines of the threads. A mixed line would have the wrong length or be missing
    // from the total of 400.
    for (const std::string& lLine : Lines(Read(lEntry.path().filename().string())))
      if (!lLine.empty() && lLine[0] == 'T') {
        EXPECT_EQ(lLine.size(), 42u);
        ++lFound;
      }
  }
  EXPECT_EQ(lFound, 400);
}

struct TResolveCase {
  std::string Requested;
  std::string Expected;  // relative to the temporary directory unless absolute
};

// The placeholder, in upper or lower case, and an empty request give the default file. A trailing
// slash puts the default's name into that directory, a name without an extension gets .txt, outer
// spaces are dropped and "a/.." cancels out. Absolute requests do not get the log directory in
// front.
TEST_F(Logging, ResolveLogPath) {
  const std::string lDefault = fDirText + "prog.txt";
  const std::vector<TResolveCase> lCases = {
      {"<default>", "prog.txt"},
      {"<DEFAULT>", "prog.txt"},
      {"", "prog.txt"},
      {"Multimedia.log", "Multimedia.log"},
      {"sub/", "sub/prog.txt"},
      {"sub/x", "sub/x.txt"},
      {"  a/../b.log ", "b.log"},
      {"/abs/dir/", "/abs/dir/prog.txt"},
      {"/abs/f.log", "/abs/f.log"},
  };
  for (const TResolveCase& lCase : lCases) {
    std::string lExpected = lCase.Expected[0] == '/' ? lCase.Expected : fDirText + lCase.Expected;
    EXPECT_EQ(TLogging::ResolveLogPath(lCase.Requested, lDefault), lExpected) << lCase.Requested;
  }
  EXPECT_EQ(TLogging::AppDriveDefaultPath(), "/[LOG]/" + fName + ".txt");
  TLogging lLog("<AppDrive\\[LOG]\\AppName.txt>", false, 1, true);
  EXPECT_EQ(lLog.DefaultFilePathName(), TLogging::AppDriveDefaultPath());
  // This path lies outside the temporary directory; a suspended logger writes nothing there when
  // it is destroyed.
  lLog.SetLoggingSuspended(true);
}

// ---- the plug-in's variant ----

std::string ZipEntry(const std::string& lArchive, std::string& pName) {
  // Returns the content of the archive's single entry and puts its name in pName. An archive that
  // cannot be opened gives "<no archive>"; one with no entry or several gives an empty text and
  // leaves pName as it was.
  int lError = 0;
  zip_t* lZip = zip_open(lArchive.c_str(), ZIP_RDONLY, &lError);
  if (!lZip) return "<no archive>";
  std::string lData;
  if (zip_get_num_entries(lZip, 0) == 1) {
    zip_stat_t lStat;
    zip_stat_index(lZip, 0, 0, &lStat);
    pName = lStat.name;
    EXPECT_EQ(lStat.comp_method, ZIP_CM_DEFLATE);
    zip_file_t* lFile = zip_fopen_index(lZip, 0, 0);
    lData.resize(lStat.size);
    zip_fread(lFile, lData.data(), lStat.size);
    zip_fclose(lFile);
  }
  zip_close(lZip);
  return lData;
}

TEST_F(Logging, PluginVariantWritesEnglishAndZipsFullFiles) {
  {
    TPluginLogging lLog(fDirText, false, 1, true);
    ASSERT_TRUE(lLog.LtdLog("DIVIdodor library API Created"));
    std::vector<std::string> lHeader = Lines(Read(Ltd(1)));
    EXPECT_EQ(lHeader.at(2),
              "> 13.12.2026 Su 04:19:19.725 (= UTC + 60 mins) WRITING STARTED: "
              "LIMITED SIZE FILE (~1KiB) NO 1 (" +
                  fDirText + Ltd(1) + " <\"<default>\">).");
    EXPECT_EQ(lHeader.at(3),
              "> LOGGING SESSION STARTED ON 13.12.2026 Su 04:19:19.725 AND LASTS "
              "0 days, 00:00:00.000 [h:m:s.ms].");
    EXPECT_EQ(lHeader.at(4).rfind("> LOG WRITTEN BY " + platform::ExecutableName() +
                                      " (PID: " + std::to_string(platform::ProcessId()) + ") v. " +
                                      platform::ProgramVersionText() + " (32 bit ANSI), MODIFIED: ",
                                  0),
              0u);
    EXPECT_NE(lHeader.at(4).find(", SIZE: "), std::string::npos);

    std::string lBefore;
    while (fs::file_size(fDirText + Ltd(1)) <= 1024) {
      ASSERT_TRUE(lLog.LtdLog(std::string(100, 'p')));
    }
    // Taken before the next write, since that one appends the closing block to file 1, packs it
    // and deletes the text file.
    lBefore = Read(Ltd(1));
    ASSERT_TRUE(lLog.LtdLog("next"));
    EXPECT_FALSE(fs::exists(fDirText + Ltd(1)));
    std::string lName;
    std::string lZipped = ZipEntry(fDirText + fName + "_0001.zip", lName);
    EXPECT_EQ(lName, Ltd(1));
    // The entry holds ANSI bytes, so the UTF-8 copy is turned back before comparing. The rest
    // after this common start is the closing block; lBefore.size() is the right offset for it as
    // long as lBefore is pure ASCII.
    ASSERT_EQ(lZipped.rfind(platform::Utf8ToAnsi(lBefore), 0), 0u);
    std::string lClosing = platform::AnsiToUtf8(lZipped.substr(lBefore.size()));
    EXPECT_NE(lClosing.find(" FILE WRITING END: LIMITED SIZE FILE (~1KiB) NO 1 (" + fDirText + Ltd(1)),
              std::string::npos);
    EXPECT_NE(lClosing.find("> WRITING CONTINUED IN FILE NO 2 (" + Ltd(2) + ")."), std::string::npos);
    EXPECT_NE(lClosing.find("> THE ACTUAL FILE WRITE ORDER IS (BASED ON THEIR NUMBERS): CORRECT."),
              std::string::npos);
    EXPECT_NE(lClosing.find("> TOTAL WRITE ATTEMPTS: "), std::string::npos);
    EXPECT_NE(lClosing.find(", INCLUDING UNSUCCESSFUL WRITE ATTEMPTS: 0."), std::string::npos);
    EXPECT_NE(
        Read(Ltd(2)).find("> THIS FILE IS A CONTINUATION OF DATA STORED IN FILE NO 1 (" + Ltd(1) + ")."),
        std::string::npos);
  }
  EXPECT_NE(Read(Ltd(2)).find(" LOGGING SESSION FINISHED. IT WAS STARTED ON 13.12.2026 Su "
                              "04:19:19.725 AND LASTED 0 days, "),
            std::string::npos);
}

// Number 1 counts as used when its archive exists, even though its text file is small enough to
// append to. The line goes to number 2 and the small file stays as it is.
TEST_F(Logging, PluginVariantPassesOverNumbersWithArchive) {
  { std::ofstream(fDirText + fName + "_0001.zip") << "archive"; }
  { std::ofstream(fDirText + Ltd(1)) << "small"; }
  TPluginLogging lLog(fDirText, false, 1, true);
  ASSERT_TRUE(lLog.LtdLog("x"));
  EXPECT_EQ(Read(Ltd(1)), "small");
  EXPECT_NE(Read(Ltd(2)).find("| x"), std::string::npos);
}

TEST_F(Logging, PluginVariantWarningAndOverwriteTexts) {
  { std::ofstream(fDirText + "p.txt") << "old"; }
  TPluginLogging lLog(fDirText, true, 1, true);
  ASSERT_TRUE(lLog.HourlyLog("a", true, "p.txt"));
  ASSERT_TRUE(lLog.Log("a", true, "p.txt"));
  EXPECT_NE(Read("p.txt").find("> ATTENTION! THIS FILE HAS BEEN OVERWRITTEN.\r\n"), std::string::npos);
  fs::resize_file(fDirText + "p_CN2026.12.13_04.txt", 5);
  ASSERT_TRUE(lLog.HourlyLog("b", true, "p.txt"));
  EXPECT_NE(Read("p_CN2026.12.13_04.txt")
                .find("> ATTENTION! THIS FILE (TYPE: HOUR, NO 1, " + fDirText +
                      "p_CN2026.12.13_04.txt) WAS MODIFIED OR DELETED DURING LOGGING SESSION."),
            std::string::npos);
}

}  // namespace
