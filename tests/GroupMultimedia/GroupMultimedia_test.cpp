/*
 * Follows camera event groups from the arrival of their images to the records queued in the
 * multimedia buffer. Images are written to disk as they are added, a commit attaches the event's
 * signal, and StartProcess hands the group to a processor thread, where a builder picks the
 * processor that fits the save mode. StartProcess empties the caller's pointer when it takes a
 * group, so paths and log ids needed later are read beforehand. Tests that check the thread's work
 * wait for its log lines or gate entries first. A closed gate holds the thread inside one group,
 * which keeps the queue behind it still, and it has to open before the processor can end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <regex>

#include "GroupMultimediaTestSupport.hpp"
#include "platform/fs.hpp"
#include "support/WarsawSourceTimes.hpp"

using namespace gm_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

class GroupTest : public GroupMultimediaTest {};

TEST_F(GroupTest, ImagesAreStoredUnderGuidNamesInArrivalOrder) {
  const TGUID id = NewGuid();
  TGroupMultimedia group(id, msatSaveAsImages, fContext);
  // The explicit length keeps the bytes after the embedded zero, which a plain literal would lose.
  // The text has 2 + 1 + 5 + 1 + 5 = 14 bytes, and the fifteenth is the literal's own terminator,
  // so a writer that stopped at a zero would fail the comparison below.
  group.AddStreamToMultimedia(std::string("\xFF\xD8 first\0image", 15), 1782907200123);
  // Neither the content nor the time is checked on arrival: bytes that are no JPEG and a negative
  // time are stored as given.
  group.AddStreamToMultimedia("second", -5);

  ASSERT_EQ(group.Count(), 2);
  const TMultimediaItem first = group.GetItem(0);
  const TMultimediaItem second = group.GetItem(1);
  EXPECT_EQ(first.fFileAddedTime, 1782907200123);
  EXPECT_EQ(second.fFileAddedTime, -5);
  EXPECT_EQ(ReadText(first.fFilePath), std::string("\xFF\xD8 first\0image", 15));
  EXPECT_EQ(ReadText(second.fFilePath), "second");
  const std::regex guidName(R"([0-9A-F]{32}\.jpg)");
  for (const auto& item : {first, second}) {
    EXPECT_EQ(fs::path(item.fFilePath).parent_path(), fMediaDir);
    EXPECT_TRUE(std::regex_match(fs::path(item.fFilePath).filename().string(), guidName)) << item.fFilePath;
  }
  EXPECT_NE(first.fFilePath, second.fFilePath);
  EXPECT_TRUE(Logged("[" + GuidToString(id) + "] Saved multimedia item to file - " + first.fFilePath));
  // Valid indexes run from 0 to Count() - 1, so with two images both 2 and -1 must raise instead
  // of reading outside the list.
  EXPECT_THROW(group.GetItem(2), EAssertionFailed);
  EXPECT_THROW(group.GetItem(-1), EAssertionFailed);
}

TEST_F(GroupTest, AnImageThatCannotBeWrittenRaisesAndIsNotKept) {
  TGroupMultimediaContext context = fContext;
  // This directory is never created, so the write itself fails. The item may be counted only after
  // its file is written, otherwise the group would name an image that does not exist.
  context.MultimediaDirectory = (fRoot.Path() / "missing").string() + "/";
  TGroupMultimedia group(NewGuid(), msatSaveAsImages, context);
  EXPECT_THROW(group.AddStreamToMultimedia("data", 0), std::exception);
  EXPECT_EQ(group.Count(), 0);
}

TEST_F(GroupTest, CommitKeepsTheLastSignal) {
  const TGUID id = NewGuid();
  TGroupMultimedia group(id, msatSaveAsVideo, fContext);
  EXPECT_FALSE(group.IsCommited());
  TSignal first = EventSignal();
  // The differing code makes the two signals unequal, so the comparison below can only hold if the
  // second commit replaced the first.
  first.Code = "FIRST";
  group.Commit(first);
  group.Commit(EventSignal());
  EXPECT_TRUE(group.IsCommited());
  EXPECT_EQ(group.Signal(), EventSignal());
  EXPECT_TRUE(Logged("[" + GuidToString(id) + "] Finished commiting group multimedia"));
  // The save mode stays changeable after the commit.
  group.SetSaveMultimediaAs(msatSaveAsPanorama);
  EXPECT_EQ(group.GetSaveMultimediaAs(), msatSaveAsPanorama);
}

// The group empties its own list along with the files, so it cannot go on naming images that are
// gone.
TEST_F(GroupTest, DeleteFilesRemovesEveryImageAndEmptiesTheGroup) {
  auto group = NewGroup(msatSaveAsImages, 3);
  ASSERT_THAT(MediaFiles(".jpg"), SizeIs(3));
  group->DeleteFiles();
  EXPECT_EQ(group->Count(), 0);
  EXPECT_THAT(MediaFiles(""), IsEmpty());
  EXPECT_TRUE(Logged(group->LogId() + " Finish deleting group multimedia"));
}

// ---------------------------------------------------------------------------

class BuilderTest : public GroupMultimediaTest {};

// A mode outside the known ones, here 7, must resolve to msatDontSave and get the processor that
// sends nothing. The enum value is kept as an int in the table so that such a number can be
// listed.
TEST_F(BuilderTest, SaveModeChoosesTheProcessor) {
  struct TCase {
    int Mode;
    TMultimediaSaveAsType Resolved;
    const char* Kind;
  };
  const TCase cases[] = {
      {msatDontSave, msatDontSave, "none"},
      {msatSaveAsImages, msatSaveAsImages, "images"},
      {msatSaveAsVideo, msatSaveAsVideo, "video"},
      {msatSaveAsPanorama, msatSaveAsPanorama, "panorama"},
      {7, msatDontSave, "none"},
  };
  // Returns a std::string so that EXPECT_EQ compares text; two const char pointers would be
  // compared by address. The answer also no longer depends on the processor, which is a temporary
  // at the call. A null processor passes every cast and ends as "?", which matches no case.
  auto kind = [](IGroupMultimediaProcessor* lProcessor) -> std::string {
    if (dynamic_cast<TGroupMultimediaNoneProcessor*>(lProcessor)) return "none";
    if (dynamic_cast<TGroupMultimediaImageProcessor*>(lProcessor)) return "images";
    if (dynamic_cast<TGroupMultimediaVideoProcessor*>(lProcessor)) return "video";
    if (dynamic_cast<TGroupMultimediaPanoramaProcessor*>(lProcessor)) return "panorama";
    return "?";
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    TGroupMultimediaProcessorBuilder builder(fContext);
    EXPECT_EQ(builder.ResolveSaveMode(static_cast<TMultimediaSaveAsType>(c.Mode)), c.Resolved);
    TGroupMultimedia group(NewGuid(), static_cast<TMultimediaSaveAsType>(c.Mode), fContext);
    EXPECT_EQ(kind(builder.Build(group).get()), c.Kind);
  }
}

TEST_F(BuilderTest, AutomaticModeFollowsTheBurstOnTheUtcClock) {
  struct TStep {
    int64_t At;  // seconds after the first event
    TMultimediaSaveAsType Expected;
  };
  // Video is chosen when the last one is more than 60 s old, else images when the last images are
  // more than 60 s old, else a panorama. At 61 the video of 0 is 61 s old, so a new video is due.
  // At 71 that video is only 10 s old but the images of 10 are 61 s old, so images are due. At 72
  // both are recent again.
  const TStep steps[] = {
      {0, msatSaveAsVideo},     {10, msatSaveAsImages},
      {20, msatSaveAsPanorama}, {60, msatSaveAsPanorama},  // 60 s after the video is still within its window
      {61, msatSaveAsVideo},    {62, msatSaveAsPanorama},  // the images of 10 s are 52 s old
      {71, msatSaveAsImages},   {72, msatSaveAsPanorama},
  };
  TGroupMultimediaProcessorBuilder builder(fContext);
  const int64_t start = fClock.UtcSeconds();
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.At);
    // Each step is set from the common start, not added to the previous step, so the table's
    // seconds are absolute.
    fClock.SetUtcSeconds(start + step.At);
    EXPECT_EQ(builder.ResolveSaveMode(msatSaveAutomatically), step.Expected);
  }
}

TEST_F(BuilderTest, AutomaticModeGivesVideoImagesPanoramaVideo) {
  TGroupMultimediaProcessorBuilder builder(fContext);
  const int64_t start = fClock.UtcSeconds();
  std::vector<TMultimediaSaveAsType> chosen;
  for (int64_t at : {0, 10, 20, 70}) {
    fClock.SetUtcSeconds(start + at);
    chosen.push_back(builder.ResolveSaveMode(msatSaveAutomatically));
  }
  EXPECT_THAT(chosen, ElementsAre(msatSaveAsVideo, msatSaveAsImages, msatSaveAsPanorama, msatSaveAsVideo));
  // Choosing a mode is what records its time; no group is processed here. The panorama at 20
  // changes neither time. At 70 the video of 0 is 70 s old and gives way to a new one, while the
  // images time stays at 10.
  EXPECT_EQ(builder.LastVideoMultimediaProcessedTime(), start + 70);
  EXPECT_EQ(builder.LastImagesMultimediaProcessedTime(), start + 10);
}

// ---------------------------------------------------------------------------

class ProcessorTest : public GroupMultimediaTest {
 protected:
  // One group held at the gate and ten waiting behind it.
  void FillWhileBusy(TGroupMultimediaProcessor& lProcessor, TGate& lGate) {
    auto busy = NewGroup(msatSaveAsImages, 1);
    ASSERT_TRUE(lProcessor.StartProcess(busy));
    // Entering the gate shows that the busy group has left the queue, so the ten groups added next
    // are exactly what QueueSize counts.
    ASSERT_TRUE(WaitUntil([&] { return lGate.Entered() == 1; }));
    for (int i = 0; i < 10; ++i) {
      auto group = NewGroup(msatSaveAsImages, 1);
      ASSERT_TRUE(lProcessor.StartProcess(group));
    }
    ASSERT_EQ(lProcessor.QueueSize(), TGroupMultimediaProcessor::kQueueRoom);
  }
  // Reads the description files the buffer wrote, keyed by data file.
  std::vector<pugi::xml_document> Descriptions() {
    std::vector<pugi::xml_document> docs;
    for (const auto& name : MediaFiles(".mfh")) {
      // The document is created in place and then loaded because an xml_document cannot be copied.
      // A file that fails to load is reported and leaves an empty document, so the checks on its
      // fields fail as well.
      docs.emplace_back();
      EXPECT_TRUE(docs.back().load_file((fMediaDir / name).c_str()));
    }
    return docs;
  }
};

TEST_F(ProcessorTest, AnUncommittedGroupStaysWithTheCaller) {
  TGroupMultimediaProcessor processor(15, fContext);
  auto group = NewGroup(msatSaveAsImages, 2, false);
  const std::string logId = group->LogId();
  // A group without a signal is refused with its pointer and images untouched, unlike one refused
  // for a full queue, whose images are deleted before the call returns.
  EXPECT_FALSE(processor.StartProcess(group));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Count(), 2);
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(2));
  EXPECT_TRUE(Logged(logId + " Group media is not commited by any signal."));
  // What the request handler then does with it.
  group->DeleteFiles();
  EXPECT_THAT(MediaFiles(""), IsEmpty());
}

TEST_F(ProcessorTest, DontSaveDeletesTheImagesAndSendsNothing) {
  std::string logId;
  {
    TGroupMultimediaProcessor processor(15, fContext);
    // Creating a group logs its saved images. Without this wait those lines could come before the
    // thread's start line, and the check on the first log line would depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return Logged("Group multimedia processor thread started"); }));
    auto group = NewGroup(msatDontSave, 3);
    logId = group->LogId();
    ASSERT_TRUE(processor.StartProcess(group));
    EXPECT_EQ(group, nullptr);
    // The block ends after this wait, and destroying the processor there lets the thread write its
    // stop line, which must be the last one in the log.
    ASSERT_TRUE(WaitUntil([&] { return Logged(logId + " finish processed group multimedium."); }));
  }
  EXPECT_THAT(MediaFiles(""), IsEmpty());
  EXPECT_EQ(fBuffer->Count(), 0);
  const auto logs = Logs();
  EXPECT_EQ(logs.front(), "Group multimedia processor thread started");
  EXPECT_EQ(logs.back(), "Group multimedia processor thread stopped");
  EXPECT_TRUE(Logged("Queue size - 1"));
}

TEST_F(ProcessorTest, ImagesModeQueuesOneRecordPerImage) {
  auto group = NewGroup(msatSaveAsImages, 3);
  std::vector<std::string> images;
  // The paths are collected now because the pointer is null once the group has been taken.
  for (int i = 0; i < 3; ++i) images.push_back(group->GetItem(i).fFilePath);
  const std::string logId = group->LogId();
  {
    TGroupMultimediaProcessor processor(15, fContext);
    ASSERT_TRUE(processor.StartProcess(group));
    ASSERT_TRUE(WaitUntil([&] { return Logged(logId + " finish processed group multimedium."); }));
  }
  ASSERT_EQ(fBuffer->Count(), 3);
  // The images are now the buffer's data files.
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(3));
  std::vector<std::string> queued;
  for (const auto& doc : Descriptions()) {
    const pugi::xml_node data = doc.child("Data");
    queued.push_back(data.child("DataFileName").text().get());
    EXPECT_STREQ(data.child("MediaType").text().get(), "1");
    EXPECT_STREQ(data.child("MediaExtension").text().get(), ".jpeg");
    EXPECT_STREQ(data.child("HardwareNumber").text().get(), "HN-42");
    EXPECT_STREQ(data.child("IdObject").text().get(), "");
    // 12:00 summer time in Warsaw is 10:00 UTC.
    EXPECT_STREQ(data.child("EndTime").text().get(), "1782900000");
    // The signal carries the name in code page 1250, with bytes B3 and F3 for the last two
    // letters. The description must hold the same letters in UTF-8, so the text is converted on
    // the way.
    EXPECT_STREQ(data.child("CameraName").text().get(), "Kamera łó");
  }
  // Both lists are sorted because the descriptions are read in directory order, which need not be
  // the order in which the images arrived.
  std::sort(queued.begin(), queued.end());
  std::sort(images.begin(), images.end());
  EXPECT_EQ(queued, images);
  TMultimediaFramePart part;
  std::string bytes;
  ASSERT_TRUE(fBuffer->Get(part, bytes));
  EXPECT_EQ(part.fDriverName, "Kestrow Driver");
  // A prefix test: rfind from position 0 can match only at the start. Which of the three images
  // comes first is left open.
  EXPECT_EQ(bytes.rfind("image ", 0), 0u);
}

// The record's end time is the event's instant: a source time the device gave
// as an instant is kept, a local one goes through the zone rules of its date.
TEST_F(ProcessorTest, TheEndTimeIsTheSourceInstant) {
  for (const TSourceTimeCase& c : WarsawSourceTimes()) {
    SCOPED_TRACE(c.Name);
    TSignal signal = EventSignal();
    signal.TimeSource = c.TimeSource;
    signal.SourceTimeUtc = c.Utc;
    TGroupMultimedia group(NewGuid(), msatSaveAsImages, fContext);
    group.Commit(signal);
    // The group has no images and x.jpg is never created, so the end time has to come from the
    // signal without touching a file.
    EXPECT_EQ(GroupResultRecord(group, fContext, kMediaTypeImage, "x.jpg").fEndTime, c.Instant);
  }
}

TEST_F(ProcessorTest, AnImageTheBufferRefusesIsLoggedAndTheRestGoOn) {
  TGroupMultimediaContext noBuffer = fContext;
  noBuffer.MultimediaBuffer = nullptr;
  auto group = NewGroup(msatSaveAsImages, 2);
  // The processor is called directly, without a thread. Two refusal lines for two images show that
  // the first refusal does not end the loop.
  TGroupMultimediaImageProcessor processor(noBuffer);
  // The group counts as failed, so that a journal of it stays.
  EXPECT_FALSE(processor.Process(*group));
  const auto logs = Logs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), group->LogId() + " Cannot add multimedia tu buffer"), 2);
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(2));
}

TEST_F(ProcessorTest, QueueSizeZeroTakesAGroupOnlyWhenNoneIsWaiting) {
  TGate gate;
  TGroupMultimediaProcessor processor(0, fContext, GatedFactory(gate));
  // Declared after the processor and so destroyed before it. When a failed ASSERT leaves the test
  // early, the gate opens first, and the processor's destructor does not wait for a thread still
  // held there.
  TOpenOnExit openOnExit{gate};
  auto busy = NewGroup(msatSaveAsImages, 1);
  ASSERT_TRUE(processor.StartProcess(busy));
  ASSERT_TRUE(WaitUntil([&] { return gate.Entered() == 1; }));

  auto waiting = NewGroup(msatSaveAsImages, 1);
  // With a limit of 0 a group is taken while none is waiting; the one held at the gate does not
  // count. This group makes one waiting, which is more than 0, so the next is refused.
  ASSERT_TRUE(processor.StartProcess(waiting));
  EXPECT_EQ(processor.QueueSize(), 1u);

  auto refused = NewGroup(msatSaveAsImages, 2);
  const std::string refusedFile = refused->GetItem(0).fFilePath;
  EXPECT_FALSE(processor.StartProcess(refused));
  ASSERT_NE(refused, nullptr);
  // The refused group comes back to the caller, but already emptied and with its files deleted.
  // The two images left on disk are those of the busy and the waiting group.
  EXPECT_EQ(refused->Count(), 0);
  EXPECT_FALSE(fs::exists(refusedFile));
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(2));
  EXPECT_TRUE(Logged(refused->LogId() +
                     " The multimedia queue has reached its maximum level."
                     "The process being started will be skipped and the media data will be deleted."));
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return gate.Entered() == 2 && processor.QueueSize() == 0; }));
}

TEST_F(ProcessorTest, AProducerWaitsWhileTenGroupsWait) {
  TGate gate;
  TGroupMultimediaProcessor processor(15, fContext, GatedFactory(gate));
  TOpenOnExit openOnExit{gate};
  // An ASSERT inside a helper returns only from the helper. This wrapper makes its failure end the
  // test too.
  ASSERT_NO_FATAL_FAILURE(FillWhileBusy(processor, gate));

  auto eleventh = NewGroup(msatSaveAsImages, 1);
  std::atomic<int> result{-1};
  // The limit of 15 is not reached: the eleventh group meets the room for ten first, so
  // StartProcess blocks instead of refusing. It runs on its own thread so that the test can go on
  // and open the gate.
  std::thread producer([&] { result = processor.StartProcess(eleventh) ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] { return processor.WaitingForRoom() == 1; }));
  // Still -1 means that StartProcess has not returned. It would be 0 after a refusal and 1 after
  // acceptance.
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(processor.QueueSize(), 10u);

  gate.Open();
  producer.join();
  EXPECT_EQ(result.load(), 1);
  // The join above makes it safe to read the pointer, which the producer thread changed.
  EXPECT_EQ(eleventh, nullptr);
  // One busy group, ten waiting and the late one make 12 entries, so none was lost while the
  // producer waited.
  ASSERT_TRUE(WaitUntil([&] { return gate.Entered() == 12; }));
}

TEST_F(ProcessorTest, StopReleasesAWaitingProducerWithItsGroup) {
  TGate gate;
  auto processor = std::make_unique<TGroupMultimediaProcessor>(10, fContext, GatedFactory(gate));
  TOpenOnExit openOnExit{gate};
  ASSERT_NO_FATAL_FAILURE(FillWhileBusy(*processor, gate));
  auto blocked = NewGroup(msatSaveAsImages, 1);
  std::atomic<int> result{-1};
  std::thread producer([&] { result = processor->StartProcess(blocked) ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] { return processor->WaitingForRoom() == 1; }));

  // Stop may have to wait for the group held at the gate, so it gets a thread of its own. The
  // producer must be released while the gate is still closed; waiting for its result before
  // opening the gate proves that.
  std::thread stopper([&] { processor->Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return result.load() == 0; }));
  producer.join();
  ASSERT_NE(blocked, nullptr);
  // A stop is no reason to delete: the caller gets the group back with its image, which is one of
  // the 12 files counted at the end, beside the busy group's and the ten waiting.
  EXPECT_EQ(blocked->Count(), 1);
  gate.Open();  // the group in hand finishes, the waiting ten are not processed
  stopper.join();
  EXPECT_EQ(gate.Entered(), 1);
  // A stopped processor refuses at once and does not block, even though nothing will take groups
  // from its queue any more.
  EXPECT_FALSE(processor->StartProcess(blocked));
  processor.reset();
  EXPECT_TRUE(Logged("Group multimedia processor thread stopped"));
  // Files of the groups left unprocessed stay on disk.
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(12));
}

TEST_F(ProcessorTest, AnErrorInOneGroupIsLoggedAndTheNextIsProcessed) {
  TGate gate;
  gate.Open();
  // Declared before the processor, so the counter outlives the thread that changes it through the
  // lambda.
  int calls = 0;
  auto failFirst = [&calls](TGroupMultimedia&) -> bool {
    // The first group ends by an exception and the second by returning false, so both ways of
    // failing pass through one thread. The thread has to survive the exception to reach the second
    // group.
    if (++calls == 1) throw EInOutError("disk gone");
    return false;
  };
  TGroupMultimediaProcessor processor(15, fContext, GatedFactory(gate, failFirst));
  auto first = NewGroup(msatSaveAsImages, 1);
  auto second = NewGroup(msatSaveAsImages, 1);
  const std::string firstId = first->LogId();
  const std::string secondId = second->LogId();
  ASSERT_TRUE(processor.StartProcess(first));
  ASSERT_TRUE(processor.StartProcess(second));
  // Groups are handled in order, so the second group's line also means that the first group's
  // error has been logged.
  ASSERT_TRUE(WaitUntil([&] { return Logged(secondId + " Failed processed group multimedium."); }));
  EXPECT_TRUE(Logged(firstId + " Critical error during processing group multimedia\r\n Error: disk gone"));
  // The failed groups keep their files.
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(2));
}

// Holds the first group at the gate and builds the standard processors for
// the rest, so that groups pile up behind a busy thread.
class TFirstGatedBuilder : public TGroupMultimediaProcessorBuilder {
 public:
  TFirstGatedBuilder(const TGroupMultimediaContext& lContext, TGate& lGate)
      : TGroupMultimediaProcessorBuilder(lContext), fGate(lGate) {}
  std::unique_ptr<IGroupMultimediaProcessor> Build(TGroupMultimedia& lGroup) override {
    // The first call gets a gated processor without an action of its own, and later calls get the
    // standard ones. This relies on one builder serving all groups of the processor, since the
    // count is kept in the builder.
    if (fBuilt++ == 0) return std::make_unique<TGatedProcessor>(fGate, nullptr);
    return TGroupMultimediaProcessorBuilder::Build(lGroup);
  }

 private:
  TGate& fGate;
  int fBuilt = 0;
};

class ProcessorRunTest : public ProcessorTest {
 protected:
  // A processor thread held at the gate by a first group, with lCount groups
  // of two images waiting behind it; their log ids.
  std::vector<std::string> QueueBehindABusyGroup(int lCount) {
    fProcessor = std::make_unique<TGroupMultimediaProcessor>(
        15, fContext, [this](const TGroupMultimediaContext& lContext, std::stop_token) {
          return std::make_unique<TFirstGatedBuilder>(lContext, fGate);
        });
    std::vector<std::string> ids;
    auto busy = NewGroup(msatSaveAsImages, 1);
    // EXPECT is used here because ASSERT can only stand in a function that returns void, and this
    // one returns the log ids.
    EXPECT_TRUE(fProcessor->StartProcess(busy));
    EXPECT_TRUE(WaitUntil([&] { return fGate.Entered() == 1; }));
    for (int i = 0; i < lCount; ++i) {
      auto group = NewGroup(msatSaveAsImages, 2);
      ids.push_back(group->LogId());
      EXPECT_TRUE(fProcessor->StartProcess(group));
    }
    return ids;
  }
  void TearDown() override {
    // The order matters: the gate opens so that the thread can finish, then the processor goes,
    // and only then does the base class release the buffer, to which the processor's context holds
    // a plain pointer.
    fGate.Open();
    fProcessor.reset();
    ProcessorTest::TearDown();
  }

  TGate fGate;
  std::unique_ptr<TGroupMultimediaProcessor> fProcessor;
};

// Image groups that waited together reach the buffer in one add: every
// description is flushed, and one directory flush covers all their names.
TEST_F(ProcessorRunTest, ImageGroupsWaitingTogetherShareOneDirectoryFlush) {
  const std::vector<std::string> ids = QueueBehindABusyGroup(5);
  // Counting starts while the thread is held at the gate, after all images are written, so only
  // the file steps of the shared add are seen.
  platform::FileFaults faults;
  fGate.Open();
  ASSERT_TRUE(WaitUntil([&] { return Logged(ids.back() + " finish processed group multimedium."); }));
  for (const std::string& id : ids) EXPECT_TRUE(Logged(id + " finish processed group multimedium.")) << id;
  EXPECT_EQ(fBuffer->Count(), 10);
  // Five groups of two images give ten descriptions and ten flushes. The busy group adds none, as
  // its gated processor queues nothing. Adding group by group would show up as more than one
  // directory flush below.
  EXPECT_EQ(faults.Count(platform::FileStep::Sync), 10);
  EXPECT_EQ(faults.Count(platform::FileStep::SyncDirectory), 1);
}

// Refused together, every group of the add fails and keeps its images.
TEST_F(ProcessorRunTest, ImageGroupsRefusedTogetherAllFail) {
  const std::vector<std::string> ids = QueueBehindABusyGroup(3);
  platform::FileFaults faults;
  // Three groups make six descriptions, and the fourth flush fails after three have succeeded. The
  // add is all or nothing: no description may remain, and each group reports both of its images as
  // refused.
  faults.FailNth(platform::FileStep::Sync, 4);
  fGate.Open();
  ASSERT_TRUE(WaitUntil([&] { return Logged(ids.back() + " Failed processed group multimedium."); }));
  const auto logs = Logs();
  for (const std::string& id : ids) {
    EXPECT_TRUE(Logged(id + " Failed processed group multimedium.")) << id;
    EXPECT_EQ(std::count(logs.begin(), logs.end(), id + " Cannot add multimedia tu buffer"), 2) << id;
  }
  EXPECT_EQ(fBuffer->Count(), 0);
  // Seven images are left: two for each of the three refused groups and one for the busy group.
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(7));
  EXPECT_THAT(MediaFiles(".mfh"), IsEmpty());
}

TEST_F(ProcessorTest, AGroupWithoutImagesIsNotProcessed) {
  TGate gate;
  gate.Open();
  TGroupMultimediaProcessor processor(15, fContext, GatedFactory(gate));
  auto empty = NewGroup(msatSaveAsImages, 0);
  auto next = NewGroup(msatSaveAsImages, 1);
  const std::string nextId = next->LogId();
  // An empty group is accepted like any other, since it is committed, and is passed over later on
  // the thread. Once the next group has finished, a single gate entry shows that the empty one
  // never reached a processor.
  ASSERT_TRUE(processor.StartProcess(empty));
  ASSERT_TRUE(processor.StartProcess(next));
  ASSERT_TRUE(WaitUntil([&] { return Logged(nextId + " finish processed group multimedium."); }));
  EXPECT_EQ(gate.Entered(), 1);
}

}  // namespace

namespace {

TEST_F(ProcessorTest, AutomaticEventsBecomeVideoImagesAndPanorama) {
  // The video and the panorama need images that can be decoded, so this is a real JPEG, not the
  // short texts used elsewhere: 64 x 48 pixels of three bytes, 9216 bytes of even grey.
  const std::string jpeg = EncodeJpeg(std::vector<uint8_t>(64 * 48 * 3, 128), 64, 48, 90);
  TGroupMultimediaProcessor processor(15, fContext);
  const int64_t start = fClock.UtcSeconds();
  for (int64_t at : {0, 10, 20}) {
    fClock.SetUtcSeconds(start + at);
    auto group = std::make_unique<TGroupMultimedia>(NewGuid(), msatSaveAutomatically, fContext);
    for (int k = 0; k < 3; ++k) group->AddStreamToMultimedia(jpeg, k);
    group->Commit(EventSignal());
    const std::string logId = group->LogId();
    ASSERT_TRUE(processor.StartProcess(group));
    // Each group has to finish before the clock moves on, because the automatic mode depends on
    // the time at which it is resolved. With 0, 10 and 20 s the choices are video, images and
    // panorama.
    ASSERT_TRUE(WaitUntil([&] { return Logged(logId + " finish processed group multimedium."); })) << at;
  }
  // One video, three single images, one panorama; the panorama's and the
  // video's images are gone.
  EXPECT_EQ(fBuffer->Count(), 5);
  EXPECT_THAT(MediaFiles(".avi"), SizeIs(1));
  // Nine images came in. The video and the panorama used up three each, which leaves three single
  // images and the panorama's own picture.
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(4));
  std::map<std::string, int> mediaTypes;
  for (const auto& doc : Descriptions()) mediaTypes[doc.child("Data").child("MediaType").text().get()]++;
  // The panorama is sent with the media type of an image, so type 1 counts 3 + 1 records, and only
  // the video has type 2.
  EXPECT_EQ(mediaTypes["1"], 4);
  EXPECT_EQ(mediaTypes["2"], 1);
}

}  // namespace
