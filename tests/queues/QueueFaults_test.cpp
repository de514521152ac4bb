// What each buffer does when a step of its durable file operations fails:
// the producer's answer, the buffer's memory and the files on disk agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/QueueTestSupport.hpp"

using namespace queue_test;
using platform::FileStep;
using ::testing::HasSubstr;

namespace {

constexpr const char* kDeleteFailed = "Nie można usunąć pliku kolejki z dysku.";

class QueueFaultsTest : public QueueTestWithEvents {
 protected:
  std::vector<TQueuedEvent> Events(TQuestionsBuffer& lBuffer) { return DrainEvents(lBuffer); }
};

// One buffer as its producer and the link see it; items are named by a code.
class TBufferUnderTest {
 public:
  virtual ~TBufferUnderTest() = default;
  virtual bool Add(const std::string& lCode) = 0;
  virtual int Count() = 0;
  // Code of the item the link would send now ("" when none).
  virtual std::string Head() = 0;
  // Takes the head and acknowledges it as the Kernel does.
  virtual void AcknowledgeHead() = 0;
  // Codes of every item, sorted, each taken and acknowledged.
  std::vector<std::string> TakeAll() {
    std::vector<std::string> codes;
    for (std::string code; !(code = Head()).empty() && codes.size() < 100;) {
      codes.push_back(code);
      AcknowledgeHead();
    }
    std::sort(codes.begin(), codes.end());
    return codes;
  }
  // Where its events go.
  virtual TQuestionsBuffer& Events() = 0;
};

class TSignals : public TBufferUnderTest {
 public:
  TSignals(const fs::path& lDir, TQuestionsBuffer& lEvents)
      : fEvents(lEvents), fBuffer(lDir.string(), &lEvents, {}) {}
  bool Add(const std::string& lCode) override { return fBuffer.Add(MakeSignal(lCode)); }
  int Count() override { return fBuffer.Count(); }
  std::string Head() override {
    TSignal s;
    return fBuffer.Get(s, fGuid) ? s.Code.str() : "";
  }
  void AcknowledgeHead() override {
    Head();
    EXPECT_TRUE(fBuffer.Remove(fGuid));
  }
  TQuestionsBuffer& Events() override { return fEvents; }

 private:
  TQuestionsBuffer& fEvents;
  TSignalBuffer fBuffer;
  TGUID fGuid;
};

// System events: the question buffer reports its own failures to itself.
class TEvents : public TBufferUnderTest {
 public:
  explicit TEvents(const fs::path& lDir) : fBuffer(lDir.string(), TestSource()) {}
  bool Add(const std::string& lCode) override { return fBuffer.AddEvent(lCode, "", false); }
  int Count() override { return fBuffer.Count(); }
  std::string Head() override {
    uint16_t type = 0, installation = 0;
    std::string body;
    TGUID module;
    uint8_t direction = 0;
    if (!fBuffer.GetQuestion(type, body, fGuid, installation, module, direction)) return "";
    pugi::xml_document doc;
    doc.load_string(body.c_str());
    return doc.child("Data").child("SystemEvent").child_value("Text");
  }
  void AcknowledgeHead() override {
    Head();
    TQuestionAnswer ack;
    ack.FrameType = 9;
    ack.FrameGUID = fGuid;
    ack.Direction = 2;
    EXPECT_TRUE(fBuffer.AddAnswer(ack));
  }
  TQuestionsBuffer& Events() override { return fBuffer; }

 private:
  TQuestionBufferEx fBuffer;
  TGUID fGuid;
};

class TMedia : public TBufferUnderTest {
 public:
  TMedia(const fs::path& lDir, TQuestionsBuffer& lEvents, TLogging* lLogger)
      : fDir(lDir), fEvents(lEvents), fBuffer(lDir.string(), "Kestrow Driver", lLogger, &lEvents) {}
  bool Add(const std::string& lCode) override {
    std::error_code ec;
    fs::create_directories(fDir, ec);
    std::ofstream(fDir / (lCode + ".jpg"), std::ios::binary) << "JPEG " << lCode;
    TMultimediaRecord r;
    r.fExtension = ".jpeg";
    r.SetFilePath((fDir / (lCode + ".jpg")).string());
    r.fHardwareNumber = lCode;
    return fBuffer.AddMultiMediaRecord(r);
  }
  int Count() override { return fBuffer.Count(); }
  // The part in flight until it is acknowledged (Get serves the following
  // file meanwhile).
  std::string Head() override {
    if (fInFlight) return fPart.fHardwareNumber;
    std::string bytes;
    if (!fBuffer.Get(fPart, bytes)) return "";
    EXPECT_EQ(bytes, "JPEG " + fPart.fHardwareNumber);
    fInFlight = true;
    return fPart.fHardwareNumber;
  }
  void AcknowledgeHead() override {
    Head();
    fBuffer.MediaAck(fPart.fFrameGUID, fPart.fPartIndex);
    fInFlight = false;
  }
  TQuestionsBuffer& Events() override { return fEvents; }

 private:
  fs::path fDir;
  TQuestionsBuffer& fEvents;
  TMultimediaBuffer fBuffer;
  TMultimediaFramePart fPart;
  bool fInFlight = false;
};

struct TKind {
  const char* Name;
  const char* Extension;
  const char* ReadErrorEvent;
};
const TKind kKinds[] = {
    {"signals", ".sig", "Błąd odczytu sygnału z dysku!"},
    {"events", ".que", "Błąd odczytu danych."},
    {"multimedia", ".mfh", "Błąd odczytu danych."},
};

}  // namespace

class BufferFaults : public QueueFaultsTest, public ::testing::WithParamInterface<TKind> {
 protected:
  fs::path BufferDir() const { return fDir / "cache"; }
  std::unique_ptr<TBufferUnderTest> Open(TLogging* lLogger = nullptr) {
    const std::string kind = GetParam().Name;
    if (kind == "signals") return std::make_unique<TSignals>(BufferDir(), *fEvents);
    if (kind == "events") return std::make_unique<TEvents>(BufferDir());
    return std::make_unique<TMedia>(BufferDir(), *fEvents, lLogger);
  }
  size_t FilesOnDisk() { return Files(GetParam().Extension, BufferDir()).size(); }
};

INSTANTIATE_TEST_SUITE_P(Queues, BufferFaults, ::testing::ValuesIn(kKinds),
                         [](const auto& lInfo) { return std::string(lInfo.param.Name); });

// A step that fails before the rename: the producer hears "not added" and
// nothing is queued, in memory or on disk. A failed directory flush after the
// rename: the file is in place, so the item counts as added and the failure
// is logged.
TEST_P(BufferFaults, AnswerMemoryAndDiskAgreeWhenAWriteStepFails) {
  const FileStep steps[] = {FileStep::Write, FileStep::Sync, FileStep::Rename, FileStep::SyncDirectory};
  for (FileStep step : steps) {
    SCOPED_TRACE(platform::FileStepName(step));
    fs::remove_all(BufferDir());
    TDriverLogCapture log(fDir / ("log_" + std::to_string(static_cast<int>(step))));
    const bool added = step == FileStep::SyncDirectory;
    {
      auto buffer = Open(log.Logger());
      ASSERT_TRUE(buffer->Add("kept"));
      platform::FileFaults faults;
      faults.FailNth(step, 1, ENOSPC);
      EXPECT_EQ(buffer->Add("new"), added);
      EXPECT_EQ(buffer->Count(), added ? 2 : 1);
      EXPECT_EQ(FilesOnDisk(), added ? 2u : 1u);
      EXPECT_TRUE(Files(platform::kTempSuffix, BufferDir()).empty());
    }
    if (added) {
      EXPECT_THAT(log.Text(), HasSubstr("Cannot sync directory " + BufferDir().string()));
    }
    auto reopened = Open();
    EXPECT_EQ(reopened->Count(), added ? 2 : 1);
    const std::vector<std::string> expected =
        added ? std::vector<std::string>{"kept", "new"} : std::vector<std::string>{"kept"};
    EXPECT_EQ(reopened->TakeAll(), expected);
    Events(*fEvents);
  }
}

// A file that cannot be deleted after its acknowledgement: the item leaves
// the queue (it was delivered), the failure is logged, and one error event per
// minute says so.
TEST_P(BufferFaults, UndeletableFileIsLoggedAndReportedOncePerMinute) {
  TDriverLogCapture log(fDir / "log");
  auto buffer = Open(log.Logger());
  for (const char* code : {"A", "B", "C"}) ASSERT_TRUE(buffer->Add(code));
  {
    platform::FileFaults faults;
    faults.FailAll(FileStep::Delete, EACCES);
    buffer->AcknowledgeHead();
    EXPECT_EQ(buffer->Head(), "B");
    buffer->AcknowledgeHead();  // within the minute: logged, no second event
    Advance(60);
    buffer->AcknowledgeHead();
  }
  const auto events = Events(buffer->Events());
  std::vector<std::string> texts;
  for (const auto& e : events) {
    texts.push_back(e.Text);
    if (e.Text == kDeleteFailed) {
      EXPECT_EQ(e.EventType, "Error");
      EXPECT_THAT(e.Details, HasSubstr(BufferDir().string()));
      EXPECT_THAT(e.Details, HasSubstr("Permission denied"));
    }
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kDeleteFailed), 2);
  EXPECT_EQ(buffer->Count(), 0);
  EXPECT_EQ(buffer->Head(), "");
  EXPECT_EQ(FilesOnDisk(), 3u);  // still there; nothing silently lost
  EXPECT_THAT(log.Text(), HasSubstr("Cannot delete"));
}

// A cache directory that cannot be read is reported, not taken for an empty
// queue.
TEST_P(BufferFaults, UnreadableDirectoryIsReportedNotTakenForAnEmptyQueue) {
  {
    auto buffer = Open();
    ASSERT_TRUE(buffer->Add("A"));
  }
  Events(*fEvents);
  TDriverLogCapture log(fDir / "log");
  std::unique_ptr<TBufferUnderTest> buffer;
  {
    platform::FileFaults faults;
    faults.FailAll(FileStep::List, EIO);
    buffer = Open(log.Logger());
  }
  EXPECT_EQ(buffer->Count(), std::string(GetParam().Name) == "events" ? 1 : 0);  // the report itself
  const auto events = Events(buffer->Events());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Text, GetParam().ReadErrorEvent);
  EXPECT_EQ(events[0].EventType, "Error");
  EXPECT_THAT(events[0].Details, HasSubstr("Cannot list " + BufferDir().string()));
  EXPECT_THAT(log.Text(), HasSubstr("Cannot list " + BufferDir().string()));
  EXPECT_EQ(FilesOnDisk(), 1u);  // the queued item waits for a start that can read it
}

// The cache path is taken by a file: the queue cannot exist, and says so.
TEST_P(BufferFaults, CachePathThatIsNoDirectoryIsReported) {
  const bool events = std::string(GetParam().Name) == "events";
  fs::create_directories(fDir);
  WriteText(BufferDir(), "not a directory");
  TDriverLogCapture log(fDir / "log");
  auto buffer = Open(log.Logger());
  EXPECT_FALSE(buffer->Add("A"));
  // The event buffer's report would need that very directory: it is logged.
  const auto reported = Events(buffer->Events());
  std::vector<std::string> texts;
  for (const auto& e : reported) {
    texts.push_back(e.Text);
    EXPECT_THAT(e.Details, HasSubstr(BufferDir().string()));
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), GetParam().ReadErrorEvent), events ? 0 : 1);
  EXPECT_THAT(log.Text(), HasSubstr("Cannot create directory " + BufferDir().string()));
}

// A new queue directory outlives a power failure: each new level is flushed
// into its parent.
TEST_P(BufferFaults, NewDirectoriesAreFlushedIntoTheirParents) {
  platform::FileFaults faults;
  auto buffer = Open();
  EXPECT_TRUE(fs::is_directory(BufferDir()));
  EXPECT_EQ(faults.Paths(FileStep::MakeDirectory), std::vector<std::string>{BufferDir().string()});
  const std::vector<std::string> flushed = faults.Paths(FileStep::SyncDirectory);
  EXPECT_NE(std::find(flushed.begin(), flushed.end(), fDir.string()), flushed.end());
}

// Replacing a queued test signal: when its file is in place, memory and disk
// hold the new signal; when it is not, both keep the old one.
TEST_F(QueueFaultsTest, TestSignalReplacementAgreesWithItsFile) {
  for (FileStep step : {FileStep::Rename, FileStep::SyncDirectory}) {
    SCOPED_TRACE(platform::FileStepName(step));
    const fs::path dir = fDir / ("s" + std::to_string(static_cast<int>(step)));
    TSignal first = MakeSignal("T1");
    first.SignalType = stTest;
    TSignal second = first;
    second.Code = "T2";
    const bool replaced = step == FileStep::SyncDirectory;
    {
      TSignalBuffer buffer(dir.string(), fEvents.get(), {});
      ASSERT_TRUE(buffer.Add(first));
      platform::FileFaults faults;
      faults.FailNth(step, 1);
      EXPECT_EQ(buffer.Add(second), replaced);
      TSignal s;
      TGUID guid;
      ASSERT_TRUE(buffer.Get(s, guid));
      EXPECT_EQ(s.Code.str(), replaced ? "T2" : "T1");
    }
    TSignalBuffer reopened(dir.string(), fEvents.get(), {});
    EXPECT_EQ(reopened.Count(), 1);
    TSignal s;
    TGUID guid;
    ASSERT_TRUE(reopened.Get(s, guid));
    EXPECT_EQ(s.Code.str(), replaced ? "T2" : "T1");
    Events(*fEvents);
  }
}

// The description goes first: when it cannot be deleted the data file stays
// too, so the disk never holds a description without its data.
TEST_F(QueueFaultsTest, MultimediaKeepsItsDataWhileItsDescriptionCannotBeDeleted) {
  const fs::path dir = fDir / "MultiMedia";
  {
    TMedia media(dir, *fEvents, nullptr);
    ASSERT_TRUE(media.Add("A"));
    platform::FileFaults faults;
    faults.FailNth(FileStep::Delete, 1);
    media.AcknowledgeHead();
    EXPECT_EQ(media.Count(), 0);
  }
  // Reported, not ignored: the description that stays names its file.
  const auto events = Events(*fEvents);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Text, kDeleteFailed);
  EXPECT_EQ(events[0].EventType, "Error");
  EXPECT_THAT(events[0].Details, HasSubstr(".mfh"));
  EXPECT_EQ(Files(".mfh", dir).size(), 1u);
  EXPECT_TRUE(fs::exists(dir / "A.jpg"));
  TMedia reopened(dir, *fEvents, nullptr);
  EXPECT_EQ(reopened.TakeAll(), std::vector<std::string>{"A"});
}
