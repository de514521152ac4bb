#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include "common/Logging.hpp"
#include "host/DriverLog.hpp"
#include "platform/clock.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/QueueTestSupport.hpp"
#include "support/WarsawSourceTimes.hpp"

using namespace queue_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A signal file as the buffer writes it, times already UTC.
std::string SignalFileText(const TSignal& lSignal) {
  pugi::xml_document doc;
  SignalToXml(lSignal, doc.append_child("Signal").append_child("Signal"));
  std::ostringstream out;
  doc.save(out);
  return out.str();
}

class SignalBufferTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    fQuestionDir = fDir / "q";
    fQuestions = std::make_unique<TQuestionBufferEx>(fQuestionDir.string(), TestSource());
  }
  void TearDown() override {
    fQuestions.reset();
    QueueTest::TearDown();
  }
  std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (const auto& e : DrainEvents(*fQuestions)) texts.push_back(e.Text);
    return texts;
  }
  // Writes lCount signal files directly (fast set-up of a full queue). A
  // prefix keeps the names clear of those the buffer draws.
  void WriteSignalFiles(int lCount, const char* lPrefix = "") {
    for (int i = 0; i < lCount; ++i) {
      char name[40];
      std::snprintf(name, sizeof(name), "%s%08X.sig", lPrefix, i);
      WriteText(fDir / name, SignalFileText(MakeSignal("C" + std::to_string(i), 1, 1000 + i)));
    }
  }

  fs::path fQuestionDir;
  std::unique_ptr<TQuestionBufferEx> fQuestions;
};

}  // namespace

TEST_F(SignalBufferTest, AddWritesUtcFileAndRemoveDeletesIt) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  ASSERT_TRUE(buffer.Add(MakeSignal("FIRE")));
  const auto files = Files(".sig");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9A-F]{8}\\.sig")));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(ReadText(fDir / files[0]).c_str()));
  const TSignal stored = SignalFromXml(doc.child("Signal").child("Signal"));
  EXPECT_EQ(stored.TimeIn, 1780308000);  // 10:00 UTC: Warsaw is two hours ahead in June
  EXPECT_EQ(stored.Code.str(), "FIRE");

  TSignal got;
  TGUID guid;
  ASSERT_TRUE(buffer.Get(got, guid));
  EXPECT_EQ(got, stored);
  EXPECT_TRUE(buffer.Remove(guid));
  EXPECT_FALSE(buffer.Remove(guid));
  EXPECT_TRUE(Files(".sig").empty());
  EXPECT_FALSE(buffer.Get(got, guid));
}

// The link takes an acknowledged signal out at once and deletes its file
// after it has sent its following frame; until then a restart brings the
// signal back (twice is allowed, lost is not).
TEST_F(SignalBufferTest, DeferredRemovalKeepsTheFileUntilItsDeletion) {
  std::string firstFile;
  {
    TSignalBuffer buffer(Dir(), fQuestions.get(), {});
    ASSERT_TRUE(buffer.Add(MakeSignal("A", 1, 1000)));
    firstFile = Files(".sig").at(0);
    ASSERT_TRUE(buffer.Add(MakeSignal("B", 1, 1001)));
    TSignal got;
    TGUID a, b;
    ASSERT_TRUE(buffer.Get(got, a));
    EXPECT_TRUE(buffer.RemoveDeferred(a));
    EXPECT_FALSE(buffer.RemoveDeferred(a));
    EXPECT_EQ(buffer.Count(), 1);
    ASSERT_TRUE(buffer.Get(got, b));
    EXPECT_EQ(got.Code.str(), "B");
    EXPECT_EQ(Files(".sig").size(), 2u);  // A's file is still there
    {
      // A start now (the process died) finds both.
      TQuestionBufferEx questions((fDir / "q2").string(), TestSource());
      TSignalBuffer restarted(Dir(), &questions, {});
      EXPECT_EQ(restarted.Count(), 2);
    }
    buffer.DeleteRemovedFiles();
    EXPECT_EQ(Files(".sig").size(), 1u);
    EXPECT_NE(Files(".sig").at(0), firstFile);
    EXPECT_FALSE(buffer.Remove(a));
    // B taken out and left for the buffer's end to delete.
    EXPECT_TRUE(buffer.RemoveDeferred(b));
    EXPECT_EQ(Files(".sig").size(), 1u);
  }
  EXPECT_TRUE(Files(".sig").empty());
}

TEST_F(SignalBufferTest, WinterTimeIsOneHourAhead) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  ASSERT_TRUE(buffer.Add(MakeSignal("X", 1, 1768478400)));  // 2026-01-15 12:00 local
  TSignal got;
  TGUID guid;
  ASSERT_TRUE(buffer.Get(got, guid));
  EXPECT_EQ(got.TimeIn, 1768474800);
  EXPECT_EQ(got.TimeSource, 1768474800);
}

TEST_F(SignalBufferTest, OverflowAtExactlyOneThousandAndNormalisationBelowNineHundred) {
  WriteSignalFiles(1000);
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  ASSERT_EQ(buffer.Count(), 1000);
  EXPECT_FALSE(buffer.Add(MakeSignal("over")));
  EXPECT_FALSE(buffer.Add(MakeSignal("over")));
  EXPECT_THAT(EventTexts(), ElementsAre("Bufor zdarzeń przepełniony!"));

  TSignal s;
  TGUID guid;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(buffer.Get(s, guid));
    ASSERT_TRUE(buffer.Remove(guid));
  }
  EXPECT_EQ(buffer.Count(), 900);
  EXPECT_TRUE(EventTexts().empty());  // 900 is not below 900
  ASSERT_TRUE(buffer.Get(s, guid));
  ASSERT_TRUE(buffer.Remove(guid));
  EXPECT_THAT(EventTexts(), ElementsAre("Bufor zdarzeń znormalizowany."));

  // Full again: warned again.
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(buffer.Add(MakeSignal("again")));
  EXPECT_FALSE(buffer.Add(MakeSignal("over")));
  EXPECT_THAT(EventTexts(), ElementsAre("Bufor zdarzeń przepełniony!"));
  EXPECT_EQ(Files(".sig").size(), 1000u);
}

// The link deletes acknowledged files at once but flushes their directory
// only every few deletions and when the queue runs empty: a power failure may
// bring back a few acknowledged signals, never lose one.
TEST_F(SignalBufferTest, AcknowledgedFilesGoAtOnceTheirDirectoryIsFlushedInTurns) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  const int count = TSignalBuffer::kDeletionsPerFlush + 4;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(buffer.Add(MakeSignal("S" + std::to_string(i), 1, 1000 + i)));
  platform::FileFaults faults;
  auto flushes = [&] {
    int n = 0;
    for (const std::string& p : faults.Paths(platform::FileStep::SyncDirectory))
      n += fs::equivalent(p, fDir) ? 1 : 0;
    return n;
  };
  TSignal got;
  TGUID guid;
  for (int i = 1; i <= count; ++i) {
    ASSERT_TRUE(buffer.Get(got, guid));
    ASSERT_TRUE(buffer.RemoveDeferred(guid));
    buffer.DeleteRemovedFiles();
    EXPECT_EQ(Files(".sig").size(), static_cast<size_t>(count - i));
    const int expected = i < TSignalBuffer::kDeletionsPerFlush ? 0 : (i < count ? 1 : 2);
    EXPECT_EQ(flushes(), expected) << "after deletion " << i;
  }
  ASSERT_TRUE(buffer.Add(MakeSignal("late")));
  ASSERT_TRUE(buffer.Get(got, guid));
  ASSERT_TRUE(buffer.RemoveDeferred(guid));
  const int before = flushes();
  buffer.DeleteRemovedFiles(TSignalBuffer::TDeletionFlush::Now);
  EXPECT_EQ(flushes(), before + 1);
  EXPECT_TRUE(Files(".sig").empty());
}

// Receive threads write their signal files at the same time: the capacity
// still holds with writes in flight, every answered signal has its own file,
// and memory and disk agree after a restart.
TEST_F(SignalBufferTest, ConcurrentAddsKeepTheCapacityAndOneFileEach) {
  WriteSignalFiles(990, "Z");
  std::atomic<int> taken{0};
  {
    TSignalBuffer buffer(Dir(), fQuestions.get(), {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&buffer, &taken, t] {
        for (int i = 0; i < 5; ++i)
          if (buffer.Add(MakeSignal("T" + std::to_string(t) + "-" + std::to_string(i)))) ++taken;
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(taken.load(), 10);
    EXPECT_EQ(buffer.Count(), 1000);
    EXPECT_EQ(Files(".sig").size(), 1000u);
    EXPECT_THAT(EventTexts(), ElementsAre("Bufor zdarzeń przepełniony!"));
  }
  TSignalBuffer reopened(Dir(), fQuestions.get(), {});
  EXPECT_EQ(reopened.Count(), 1000);
}

// The fake clock stands, so every name is drawn from the 255 of one tick;
// all but one are taken by files the buffer never wrote. The new signal goes
// to the free name and nothing of the others changes.
TEST_F(SignalBufferTest, ANameTakenOnDiskIsDrawnAgainNeverReplaced) {
  const auto Hex = [](uint32_t lValue, int lDigits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", lDigits, lValue);
    return std::string(text);
  };
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  const std::string tick = Hex(static_cast<uint32_t>(platform::TickCount32() % 1000000u), 6);
  for (uint32_t r = 0; r < 254; ++r) WriteText(fDir / (tick + Hex(r, 2) + ".sig"), "foreign " + Hex(r, 2));

  ASSERT_TRUE(buffer.Add(MakeSignal("FIRE")));
  for (uint32_t r = 0; r < 254; ++r)
    ASSERT_EQ(ReadText(fDir / (tick + Hex(r, 2) + ".sig")), "foreign " + Hex(r, 2));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(ReadText(fDir / (tick + "FE.sig")).c_str()));
  EXPECT_EQ(SignalFromXml(doc.child("Signal").child("Signal")).Code.str(), "FIRE");
  EXPECT_EQ(buffer.Count(), 1);
  EXPECT_EQ(Files(".sig").size(), 255u);
  EXPECT_TRUE(Files(".tmp~").empty());
}

TEST_F(SignalBufferTest, MoreThanOneThousandFilesAtStartRefuseWithoutOverflowEvent) {
  WriteSignalFiles(1001);
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  EXPECT_EQ(buffer.Count(), 1001);
  EXPECT_FALSE(buffer.Add(MakeSignal("over")));
  EXPECT_TRUE(EventTexts().empty());
  EXPECT_EQ(Files(".sig").size(), 1001u);
}

TEST_F(SignalBufferTest, LoadSortsByTimeInAndSetsDamagedFilesAside) {
  WriteText(fDir / "00000001.sig", SignalFileText(MakeSignal("late", 1, 3000)));
  WriteText(fDir / "00000002.sig", SignalFileText(MakeSignal("early", 1, 1000)));
  WriteText(fDir / "00000003.SIG", SignalFileText(MakeSignal("middle", 1, 2000)));
  WriteText(fDir / "00000004.sig", "<Signal><Signal><TimeIn>1</TimeIn></Signal></Signal>");
  WriteText(fDir / "00000005.sig", "not xml at all <");
  WriteText(fDir / "00000006.sigx", SignalFileText(MakeSignal("other", 1, 1)));
  {
    TSignalBuffer buffer(Dir(), fQuestions.get(), {});
    EXPECT_EQ(buffer.Count(), 3);
    std::vector<std::string> codes;
    TSignal s;
    TGUID guid;
    while (buffer.Get(s, guid)) {
      codes.push_back(s.Code.str());
      EXPECT_EQ(s.TimeIn, static_cast<int64_t>(codes.size()) * 1000);  // not converted again
      ASSERT_TRUE(buffer.Delay(guid, 1000));
    }
    EXPECT_THAT(codes, ElementsAre("early", "middle", "late"));
  }
  EXPECT_TRUE(fs::exists(fDir / "00000004.sig.error"));
  EXPECT_TRUE(fs::exists(fDir / "00000005.sig.error"));
  const auto events = DrainEvents(*fQuestions);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.Text, "Błąd odczytu sygnału z dysku!");
    EXPECT_EQ(e.EventType, "Error");
    EXPECT_FALSE(e.Details.empty());
  }
  // A later start does not read them again.
  TSignalBuffer again(Dir(), fQuestions.get(), {});
  EXPECT_EQ(again.Count(), 3);
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(SignalBufferTest, InterruptedWriteLeavesThePreviousFileLoadable) {
  WriteText(fDir / "0000AA01.sig", SignalFileText(MakeSignal("old", 1, 1000)));
  // A crash after writing the temporary file and before its rename.
  const fs::path stray = fDir / "0000AA01.sig.777-3.tmp~";
  WriteText(stray, SignalFileText(MakeSignal("new", 1, 1000)));
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  EXPECT_FALSE(fs::exists(stray));
  ASSERT_EQ(buffer.Count(), 1);
  TSignal s;
  TGUID guid;
  ASSERT_TRUE(buffer.Get(s, guid));
  EXPECT_EQ(s.Code.str(), "old");
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(SignalBufferTest, RateEventAtTheTenthSignalOfAWindow) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {{7, 10, 0}, {8, 0, 0}});
  const std::string warning = "Osiągnięto limit odebranych sygnałów na minutę (10) na porcie 7 .";
  for (int i = 1; i <= 15; ++i) {
    ASSERT_TRUE(buffer.Add(MakeSignal("S", 7)));
    ASSERT_TRUE(buffer.Add(MakeSignal("other port", 8)));  // no limit there
    EXPECT_EQ(EventTexts().size(), i == 10 ? 1u : 0u) << "signal " << i;
  }
  EXPECT_EQ(buffer.Count(), 30);
  // A new window opens 60 s after the first signal of the previous one.
  Advance(60);
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(buffer.Add(MakeSignal("S", 7)));
  EXPECT_THAT(EventTexts(), ElementsAre(warning));
}

TEST_F(SignalBufferTest, SilenceEventsPerSilentPeriod) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {{3, 0, 60}, {4, 0, 0}});
  const std::string silence = "Na porcie 3 nie odebrano żadnego zdarzenia przez dany okres czasu (60 sek.).";
  Advance(60);
  ASSERT_TRUE(buffer.CheckSilenceTime());
  EXPECT_TRUE(EventTexts().empty());
  Advance(1);
  ASSERT_TRUE(buffer.CheckSilenceTime());
  EXPECT_THAT(EventTexts(), ElementsAre(silence));
  Advance(60);
  ASSERT_TRUE(buffer.CheckSilenceTime());
  EXPECT_TRUE(EventTexts().empty());
  Advance(1);
  ASSERT_TRUE(buffer.CheckSilenceTime());
  EXPECT_THAT(EventTexts(), ElementsAre(silence));
  // A signal of the port restarts the silent period.
  Advance(50);
  ASSERT_TRUE(buffer.Add(MakeSignal("S", 3)));
  EventTexts();
  Advance(60);
  ASSERT_TRUE(buffer.CheckSilenceTime());
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(SignalBufferTest, TestSignalReplacesTheQueuedOneOfTheSameChannel) {
  struct TCase {
    const char* Name;
    void (*Change)(TSignal&);
    int ExpectedCount;
  };
  const TCase cases[] = {
      {"same channel", [](TSignal&) {}, 1},
      {"other CanalSlot", [](TSignal& s) { s.CanalSlot = "2"; }, 2},
      {"other CanalType", [](TSignal& s) { s.CanalType = "A"; }, 2},
      {"other hardware", [](TSignal& s) { s.HardwareNumber = "HN2"; }, 2},
      {"other port", [](TSignal& s) { s.DriverPort = 9; }, 2},
      {"not a test signal", [](TSignal& s) { s.SignalType = stExternal; }, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& f : Files(".sig")) fs::remove(fDir / f);
    TSignalBuffer buffer(Dir(), fQuestions.get(), {});
    TSignal first = MakeSignal("T1");
    first.SignalType = stTest;
    ASSERT_TRUE(buffer.Add(MakeSignal("ext")));  // ahead in the queue
    ASSERT_TRUE(buffer.Add(first));
    TSignal second = first;
    second.Code = "T2";
    c.Change(second);
    ASSERT_TRUE(buffer.Add(second));
    EXPECT_EQ(buffer.Count(), c.ExpectedCount + 1);
    EXPECT_EQ(Files(".sig").size(), static_cast<size_t>(c.ExpectedCount + 1));
    TSignal s;
    TGUID guid;
    ASSERT_TRUE(buffer.Get(s, guid));
    ASSERT_TRUE(buffer.Remove(guid));
    ASSERT_TRUE(buffer.Get(s, guid));
    // The replaced signal keeps its place in the queue.
    EXPECT_EQ(s.Code.str(), c.ExpectedCount == 1 ? "T2" : "T1");
  }
}

// The test signal the link has sent is never replaced: the Kernel's
// acknowledgement of its content would otherwise remove the newer one, which
// Add had reported as queued.
TEST_F(SignalBufferTest, TestSignalOnItsWayToTheKernelIsNotReplaced) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  TSignal first = MakeSignal("T1");
  first.SignalType = stTest;
  ASSERT_TRUE(buffer.Add(first));
  TSignal s;
  TGUID sent;
  ASSERT_TRUE(buffer.Get(s, sent));
  TSignal second = first;
  second.Code = "T2";
  ASSERT_TRUE(buffer.Add(second));
  EXPECT_EQ(buffer.Count(), 2);
  EXPECT_EQ(Files(".sig").size(), 2u);

  ASSERT_TRUE(buffer.Remove(sent));  // the Kernel acknowledges T1
  TSignal third = first;
  third.Code = "T3";
  ASSERT_TRUE(buffer.Add(third));  // T2 has not gone out yet: replaced
  EXPECT_EQ(buffer.Count(), 1);
  TGUID next;
  ASSERT_TRUE(buffer.Get(s, next));
  EXPECT_EQ(s.Code.str(), "T3");
  EXPECT_FALSE(next == sent);
  ASSERT_EQ(Files(".sig").size(), 1u);
  TSignalBuffer reopened(Dir(), fQuestions.get(), {});
  ASSERT_TRUE(reopened.Get(s, next));
  EXPECT_EQ(s.Code.str(), "T3");
}

TEST_F(SignalBufferTest, ControlCharactersAreWrittenAsHexCodes) {
  const struct {
    std::string In;
    size_t Capacity;
    std::string Out;
  } cases[] = {
      {"A\tB", 20, "A[09]B"},
      {std::string("x\x7Fy\x01", 4), 100, "x[7F]y[01]"},
      {"ąż", 100, "ąż"},  // bytes of 128 and above stay
      {"\t\t\t\t\t\t", 20, "[09][09][09][09][09]"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanSignalText(c.In, c.Capacity), c.Out);

  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  TSignal in = MakeSignal("C\r");
  in.HardwareNumber = "HN\t1";
  in.CanalSlot = "\t";  // not cleaned
  ASSERT_TRUE(buffer.Add(in));
  TSignal s;
  TGUID guid;
  ASSERT_TRUE(buffer.Get(s, guid));
  EXPECT_EQ(s.HardwareNumber.str(), "HN[09]1");
  EXPECT_EQ(s.Code.str(), "C[0D]");
  EXPECT_EQ(s.CanalSlot.str(), "\t");
}

TEST_F(SignalBufferTest, DelayedSignalReturnsBehindEverythingQueuedWhenDue) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  for (const char* code : {"A", "B", "C"}) ASSERT_TRUE(buffer.Add(MakeSignal(code)));
  TSignal s;
  TGUID a;
  ASSERT_TRUE(buffer.Get(s, a));
  ASSERT_EQ(s.Code.str(), "A");
  ASSERT_TRUE(buffer.Delay(a, 15));
  EXPECT_FALSE(buffer.Delay(a, 15));
  EXPECT_FALSE(buffer.Remove(a));  // delayed signals are not in the main list
  EXPECT_EQ(buffer.Count(), 2);

  TGUID g;
  Advance(14);
  ASSERT_TRUE(buffer.Get(s, g));
  EXPECT_EQ(s.Code.str(), "B");
  ASSERT_TRUE(buffer.Add(MakeSignal("D")));
  Advance(1);
  std::vector<std::string> order;
  while (buffer.Get(s, g)) {
    order.push_back(s.Code.str());
    ASSERT_TRUE(buffer.Remove(g));
  }
  EXPECT_THAT(order, ElementsAre("B", "C", "D", "A"));
  EXPECT_TRUE(Files(".sig").empty());
}

// A source time that names an instant is stored as it is; a local one goes
// through the zone rules of its date. In the autumn's repeated hour only the
// instant can tell the second pass from the first. The file keeps its 17
// elements.
TEST_F(SignalBufferTest, ASourceTimeGivenAsAnInstantIsStoredAsThatInstant) {
  int n = 0;
  for (const TSourceTimeCase& c : WarsawSourceTimes()) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = fDir / std::to_string(++n);
    TSignalBuffer buffer(dir.string(), fQuestions.get(), {});
    TSignal signal = MakeSignal(c.Name);
    signal.TimeSource = c.TimeSource;
    signal.SourceTimeUtc = c.Utc;
    ASSERT_TRUE(buffer.Add(signal));
    TSignal got;
    TGUID guid;
    ASSERT_TRUE(buffer.Get(got, guid));
    EXPECT_EQ(got.TimeSource, c.Instant);
    EXPECT_FALSE(got.SourceTimeUtc);
    EXPECT_EQ(got.TimeIn, LocalToUtcSeconds(signal.TimeIn));
    const auto files = FileNames(dir, ".sig");
    ASSERT_EQ(files.size(), 1u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(ReadText(dir / files[0]).c_str()));
    const pugi::xml_node stored = doc.child("Signal").child("Signal");
    EXPECT_EQ(std::distance(stored.begin(), stored.end()), 17);
    EXPECT_EQ(SignalFromXml(stored), got);
  }
}

// Times a producer takes from the clock are instants: they are stored as they
// are, so that a signal of the autumn's second 02:30 is not sent an hour
// early. The log shows them as local times.
TEST_F(SignalBufferTest, TimesTakenFromTheClockAreStoredAsThatInstant) {
  int n = 0;
  for (const TClockInstantCase& c : WarsawClockInstants()) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = fDir / ("clock" + std::to_string(++n));
    TDriverLogCapture log(dir / "log");
    fClock.SetUtcMs(c.UtcSeconds * 1000 + 500);
    TSignal signal = MakeSignal(c.Name);
    SetSignalTimesToNow(signal);
    {
      TSignalBuffer buffer(dir.string(), fQuestions.get(), {});
      ASSERT_TRUE(buffer.Add(signal));
      TSignal got;
      TGUID guid;
      ASSERT_TRUE(buffer.Get(got, guid));
      EXPECT_EQ(got.TimeIn, c.UtcSeconds);
      EXPECT_EQ(got.TimeSource, c.UtcSeconds);
      EXPECT_FALSE(got.TimeInUtc);
      EXPECT_FALSE(got.SourceTimeUtc);
    }
    // After a restart the file reads back as it was stored.
    const auto files = FileNames(dir, ".sig");
    ASSERT_EQ(files.size(), 1u);
    TSignalBuffer reloaded(dir.string(), fQuestions.get(), {});
    TSignal got;
    TGUID guid;
    ASSERT_TRUE(reloaded.Get(got, guid));
    EXPECT_EQ(got.TimeIn, c.UtcSeconds);
    EXPECT_EQ(got.TimeSource, c.UtcSeconds);
    const std::string local = FormatDriverDateTime(c.LocalSeconds);
    EXPECT_THAT(log.Text(), HasSubstr("Source time: " + local + " Reception time: " + local));
  }
}

TEST_F(SignalBufferTest, SignalsWaitingLongerThanFiveMinutesAreCounted) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {});
  // UTC now is the fake clock's; the buffer converts the local counts to UTC.
  const int64_t now = fClock.UtcNowMs() / 1000;
  const int64_t bias = LocalToUtcSeconds(now) - now;
  ASSERT_TRUE(buffer.Add(MakeSignal("old", 1, now - 301 - bias)));
  ASSERT_TRUE(buffer.Add(MakeSignal("edge", 1, now - 300 - bias)));
  ASSERT_TRUE(buffer.Add(MakeSignal("new", 1, now - bias)));
  int amount = -1, count = -1;
  EXPECT_TRUE(buffer.GetSignalsTimeoutCount(amount, count));
  EXPECT_EQ(amount, 1);
  EXPECT_EQ(count, 3);
}

TEST_F(SignalBufferTest, ProducersAndConsumerRunConcurrently) {
  TSignalBuffer buffer(Dir(), fQuestions.get(), {{1, 5, 1}});
  std::atomic<bool> stop{false};
  std::atomic<int> removed{0};
  std::thread consumer([&] {
    TSignal s;
    TGUID g;
    while (!stop || buffer.Count() > 0) {
      if (buffer.Get(s, g) && buffer.Remove(g)) removed++;
      fQuestions->RemoveTimedOut();
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < 3; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(buffer.Add(MakeSignal("P")));
        buffer.CheckSilenceTime();
        Advance(1);
      }
    });
  }
  for (auto& p : producers) p.join();
  stop = true;
  consumer.join();
  EXPECT_EQ(removed, 60);
  EXPECT_TRUE(Files(".sig").empty());
}

TEST_F(SignalBufferTest, AddWritesItsLogLine) {
  TDriverLogCapture log(fDir / "logs");
  {
    TSignalBuffer buffer(Dir(), fQuestions.get(), {});
    TSignal s = MakeSignal("FIRE");
    s.HardwareNumber = "HN\t1";
    s.Extension1 = platform::Utf8ToAnsi("Kanał 1");  // signal texts are ANSI
    s.Value = 2.5;
    s.TimeSource = kJuneNoonLocal - 60;
    ASSERT_TRUE(buffer.Add(s));
  }
  log.Close();
  const std::string all = log.Text();
  EXPECT_THAT(
      all, HasSubstr("] New signal added: HN: HN[09]1 Code: FIRE Ext1: Kanał 1 Ext2:  Ext3:  Ext4:  Ext5:  "
                     "Value: 2.5 Driver port: 1 Driver port name: Port Canal slot:  Canal type: N "
                     "Signal type: stExternal Source time: 2026-06-01 11:59:00 "
                     "Reception time: 2026-06-01 12:00:00"));
}

TEST_F(SignalBufferTest, NothingCountsAsQueuedWhenItsFileCannotBeWritten) {
  const fs::path dir = fDir / "s";
  TSignalBuffer buffer(dir.string(), fQuestions.get(), {});
  TSignal test = MakeSignal("T1");
  test.SignalType = stTest;
  ASSERT_TRUE(buffer.Add(test));
  EventTexts();
  // The directory disappears and a file takes its name: every write fails.
  fs::remove_all(dir);
  WriteText(dir, "not a directory");

  EXPECT_FALSE(buffer.Add(MakeSignal("lost")));
  TSignal replacement = test;
  replacement.Code = "T2";
  EXPECT_FALSE(buffer.Add(replacement));
  const auto events = DrainEvents(*fQuestions);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.Text, "Błąd zapisu sygnału na dysku.");
    EXPECT_FALSE(e.Details.empty());
  }
  EXPECT_EQ(buffer.Count(), 1);
  TSignal s;
  TGUID guid;
  ASSERT_TRUE(buffer.Get(s, guid));
  EXPECT_EQ(s.Code.str(), "T1");  // what its file still holds
}
