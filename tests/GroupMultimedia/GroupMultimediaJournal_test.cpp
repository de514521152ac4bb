#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "GroupMultimedia/GroupMultimediaJournal_Code.hpp"
#include "GroupMultimediaTestSupport.hpp"
#include "platform/fs.hpp"

using namespace gm_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

namespace {

class JournalTest : public GroupMultimediaTest {
 protected:
  // A committed group of port lPort with lImages images, written down.
  std::unique_ptr<TGroupMultimedia> JournaledGroup(int lPort, int lImages) {
    auto group = NewGroup(msatSaveAsImages, lImages, false);
    TSignal s = EventSignal();
    s.DriverPort = lPort;
    group->Commit(s);
    SaveGroupJournal(*group, fContext);
    return group;
  }

  std::vector<std::string> ImagePaths(TGroupMultimedia& lGroup) {
    std::vector<std::string> r;
    for (int i = 0; i < lGroup.Count(); ++i) r.push_back(lGroup.GetItem(i).fFilePath);
    return r;
  }

  std::vector<std::string> QueuedDataFiles() {
    std::vector<std::string> r = fBuffer->DataFilePaths();
    std::sort(r.begin(), r.end());
    return r;
  }
};

// The images are only written when they arrive; the journal must not reach
// the disk before their data has, or a crash could leave it naming images
// that never got there.
TEST_F(JournalTest, ImagesAreOnDiskBeforeTheirJournal) {
  auto group = NewGroup(msatSaveAsImages, 2, false);
  group->Commit(EventSignal());
  const std::string journal = GroupJournalPath(fContext, group->GetId());
  {
    platform::FileFaults faults;
    SaveGroupJournal(*group, fContext);
    std::vector<std::string> expected = ImagePaths(*group);
    expected.push_back(journal);
    EXPECT_EQ(faults.Paths(platform::FileStep::Sync), expected);
  }
  platform::RemoveFileDurable(journal);
  {
    platform::FileFaults faults;
    faults.FailNth(platform::FileStep::Sync, 2);
    EXPECT_THROW(SaveGroupJournal(*group, fContext), platform::FileError);
  }
  EXPECT_THAT(MediaFiles(".grp"), IsEmpty());
}

// A driver killed while a committed group waited for its processor: the
// processor of the same port, started again, queues the group's images and
// drops the journal; a journal of another port is left for its own processor.
TEST_F(JournalTest, AProcessorTakesUpTheGroupsItsPortLeft) {
  auto mine = JournaledGroup(2, 2);
  auto other = JournaledGroup(3, 1);
  std::vector<std::string> images = ImagePaths(*mine);
  std::sort(images.begin(), images.end());
  const std::string mineLog = mine->LogId();
  const fs::path otherJournal = GroupJournalPath(fContext, other->GetId());
  mine.reset();  // what a crash leaves: the journal and the images
  other.reset();
  ASSERT_THAT(MediaFiles(".grp"), SizeIs(2));

  TGroupMultimediaContext port2 = fContext;
  port2.DriverPort = 2;
  {
    TGroupMultimediaProcessor processor(15, port2);
    ASSERT_TRUE(WaitUntil([&] { return Logged(mineLog + " finish processed group multimedium."); }));
  }
  EXPECT_EQ(QueuedDataFiles(), images);
  EXPECT_THAT(MediaFiles(".grp"), ElementsAre(otherJournal.filename().string()));
  EXPECT_EQ(fBuffer->Count(), 2);  // not port 3's image
}

// An image the buffer already holds (queued before the kill) and an image
// that is gone (already sent) are not queued again.
TEST_F(JournalTest, ImagesAlreadyQueuedOrGoneAreLeftOut) {
  auto group = JournaledGroup(1, 3);
  const std::vector<std::string> images = ImagePaths(*group);
  TMultimediaRecord queued;
  queued.SetFilePath(images[0]);
  ASSERT_TRUE(fBuffer->AddMultiMediaRecord(queued));
  fs::remove(images[1]);
  group.reset();

  const auto groups = LoadGroupJournals(fContext, 1);
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_THAT(ImagePaths(*groups[0]), ElementsAre(images[2]));
  EXPECT_TRUE(groups[0]->IsCommited());
  EXPECT_EQ(groups[0]->Signal().HardwareNumber, EventSignal().HardwareNumber);
  EXPECT_EQ(groups[0]->GetSaveMultimediaAs(), msatSaveAsImages);
}

// The image's item was queued before the kill and then put out of the queue
// after refusals in the new run (its files wait for a later start): taking
// the group up must not queue it a second time.
TEST_F(JournalTest, AnImagePutAsideAfterRefusalsIsNotQueuedAgain) {
  auto group = JournaledGroup(1, 1);
  const std::string image = group->GetItem(0).fFilePath;
  group.reset();
  TMultimediaRecord queued;
  queued.SetFilePath(image);
  ASSERT_TRUE(fBuffer->AddMultiMediaRecord(queued));
  TMultimediaFramePart part;
  std::string bytes;
  for (int i = 0; i < 4 && fBuffer->Count() > 0; ++i) {
    if (fBuffer->Get(part, bytes)) fBuffer->MediaNack(part.fFrameGUID, part.fPartIndex);
  }
  ASSERT_EQ(fBuffer->Count(), 0) << "the refused item is still queued";
  ASSERT_TRUE(fs::exists(image));

  EXPECT_THAT(LoadGroupJournals(fContext, 1), IsEmpty());
  EXPECT_THAT(MediaFiles(".grp"), IsEmpty());
  EXPECT_THAT(MediaFiles(".mfh"), SizeIs(1));
}

// A reception time of the clock and a source time the device gave as an
// instant stay instants when the group is taken up after a start; a journal
// of an earlier version, without the marks, holds local times.
TEST_F(JournalTest, ASourceInstantOutlivesARestart) {
  auto group = NewGroup(msatSaveAsImages, 1, false);
  TSignal signal = EventSignal();
  signal.DriverPort = 1;
  signal.TimeIn = 1'729'992'601;
  signal.TimeInUtc = true;
  signal.TimeSource = 1'729'992'600;  // 2024-10-27 01:30 UTC, the second 02:30 in Warsaw
  signal.SourceTimeUtc = true;
  group->Commit(signal);
  SaveGroupJournal(*group, fContext);
  const std::string journal = GroupJournalPath(fContext, group->GetId());
  group.reset();

  auto groups = LoadGroupJournals(fContext, 1);
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_EQ(groups[0]->Signal(), signal);
  EXPECT_EQ(GroupResultRecord(*groups[0], fContext, kMediaTypeImage, "x.jpg").fEndTime, 1'729'992'600);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(journal.c_str()));
  ASSERT_TRUE(doc.child("GroupMultimedia").remove_child("TimeInUtc"));
  ASSERT_TRUE(doc.child("GroupMultimedia").remove_child("SourceTimeUtc"));
  ASSERT_TRUE(doc.save_file(journal.c_str()));
  groups = LoadGroupJournals(fContext, 1);
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_FALSE(groups[0]->Signal().TimeInUtc);
  EXPECT_FALSE(groups[0]->Signal().SourceTimeUtc);
  EXPECT_EQ(groups[0]->Signal().TimeSource, 1'729'992'600);
}

// Journals with nothing left are deleted; unreadable ones are set aside.
TEST_F(JournalTest, EmptyAndDamagedJournals) {
  auto group = JournaledGroup(1, 1);
  fs::remove(group->GetItem(0).fFilePath);
  group.reset();
  WriteText(fMediaDir / "0123456789ABCDEF0123456789ABCDEF.grp", "<GroupMultimedia><Sig");

  EXPECT_THAT(LoadGroupJournals(fContext, 1), IsEmpty());
  EXPECT_THAT(MediaFiles(""), ElementsAre("0123456789ABCDEF0123456789ABCDEF.grp.error"));
}

// A new group whose processing fails keeps its journal for the following
// start; the same group taken up again is not tried a third time.
TEST_F(JournalTest, AFailedGroupIsRetriedOnceAfterAStart) {
  TGroupMultimediaContext port1 = fContext;
  port1.DriverPort = 1;
  port1.MultimediaBuffer = nullptr;  // every image refused
  std::string logId;
  {
    TGroupMultimediaProcessor processor(15, port1);
    // Written while the processor runs, as the request handler does.
    auto group = JournaledGroup(1, 1);
    logId = group->LogId();
    ASSERT_TRUE(processor.StartProcess(group));
    ASSERT_TRUE(WaitUntil([&] { return Logged(logId + " Failed processed group multimedium."); }));
  }
  EXPECT_THAT(MediaFiles(".grp"), SizeIs(1));
  {
    TGroupMultimediaProcessor processor(15, port1);
    ASSERT_TRUE(WaitUntil([&] {
      const auto logs = Logs();
      return std::count(logs.begin(), logs.end(), logId + " Failed processed group multimedium.") == 2;
    }));
  }
  EXPECT_THAT(MediaFiles(".grp"), IsEmpty());
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(1));  // files stay after a failure
}

// Processors that wait until their processor thread is told to stop and then
// make the group's video: a video cut short by a stop.
class TVideoAtStopBuilder : public TGroupMultimediaProcessorBuilder {
 public:
  TVideoAtStopBuilder(const TGroupMultimediaContext& lContext, std::stop_token lStop,
                      std::atomic<int>& pEntered)
      : TGroupMultimediaProcessorBuilder(lContext, lStop), fEntered(pEntered) {}
  std::unique_ptr<IGroupMultimediaProcessor> Build(TGroupMultimedia&) override {
    return std::make_unique<TVideo>(*this);
  }

 private:
  class TVideo : public IGroupMultimediaProcessor {
   public:
    explicit TVideo(TVideoAtStopBuilder& lOwner) : fOwner(lOwner) {}
    bool Process(TGroupMultimedia& lGroup) override {
      ++fOwner.fEntered;
      std::mutex lock;
      std::condition_variable_any stopped;
      std::unique_lock<std::mutex> guard(lock);
      stopped.wait(guard, fOwner.fStop, [] { return false; });
      return TGroupMultimediaVideoProcessor(fOwner.fContext, fOwner.fStop).Process(lGroup);
    }

   private:
    TVideoAtStopBuilder& fOwner;
  };
  std::atomic<int>& fEntered;
};

// A group taken up after a start whose video a stop cuts short (the Kernel
// puts the driver to sleep, or the driver stops) was interrupted, not failed:
// its journal and images stay, and the following start makes the video.
TEST_F(JournalTest, ARecoveredGroupInterruptedByAStopIsTakenUpAgain) {
  auto group = std::make_unique<TGroupMultimedia>(NewGuid(), msatSaveAsVideo, fContext);
  for (int i = 0; i < 2; ++i)
    group->AddStreamToMultimedia(EncodeJpeg(std::vector<uint8_t>(32 * 16 * 3, 90), 32, 16, 90), 0);
  TSignal signal = EventSignal();
  signal.DriverPort = 1;
  group->Commit(signal);
  SaveGroupJournal(*group, fContext);
  const std::string logId = group->LogId();
  group.reset();  // a crash, or a stop before its turn

  TGroupMultimediaContext port1 = fContext;
  port1.DriverPort = 1;
  std::atomic<int> entered{0};
  {
    TGroupMultimediaProcessor processor(
        15, port1, [&](const TGroupMultimediaContext& lContext, std::stop_token lStop) {
          return std::make_unique<TVideoAtStopBuilder>(lContext, lStop, entered);
        });
    ASSERT_TRUE(WaitUntil([&] { return entered == 1; }));
    processor.Stop();
  }
  ASSERT_TRUE(Logged(logId + " Video recording abandoned after 0 of 20 frames: the processor is stopping"));
  EXPECT_TRUE(Logged(logId + " Group multimedia interrupted, taken up again at the next start."));
  EXPECT_FALSE(Logged(logId + " Failed processed group multimedium."));
  EXPECT_THAT(MediaFiles(".grp"), SizeIs(1));
  EXPECT_EQ(SweepMultimediaDirectory(port1), 0);
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(2));

  {
    TGroupMultimediaProcessor processor(15, port1);
    ASSERT_TRUE(WaitUntil([&] { return Logged(logId + " finish processed group multimedium."); }));
  }
  EXPECT_THAT(MediaFiles(".grp"), IsEmpty());
  EXPECT_THAT(MediaFiles(".jpg"), IsEmpty());
  EXPECT_THAT(MediaFiles(".avi"), SizeIs(1));
  EXPECT_EQ(fBuffer->Count(), 1);
}

// At start, files that no description and no journal names are removed;
// queued data, journaled images, descriptions and set-aside files stay.
TEST_F(JournalTest, TheSweepRemovesOnlyWhatNothingNames) {
  auto journaled = JournaledGroup(1, 1);
  auto queuedGroup = NewGroup(msatSaveAsImages, 1);
  TMultimediaRecord record;
  record.SetFilePath(queuedGroup->GetItem(0).fFilePath);
  ASSERT_TRUE(fBuffer->AddMultiMediaRecord(record));
  auto orphan = NewGroup(msatSaveAsImages, 1, false);  // never committed: killed mid-request
  const std::string orphanImage = orphan->GetItem(0).fFilePath;
  WriteText(fMediaDir / "ABC.avi", "half a video");
  WriteText(fMediaDir / "old.mfh.error", "set aside");
  const auto before = MediaFiles("");

  EXPECT_EQ(SweepMultimediaDirectory(fContext), 2);
  auto after = MediaFiles("");
  EXPECT_EQ(after.size(), before.size() - 2);
  EXPECT_FALSE(fs::exists(orphanImage));
  EXPECT_FALSE(fs::exists(fMediaDir / "ABC.avi"));
  EXPECT_TRUE(fs::exists(journaled->GetItem(0).fFilePath));
  EXPECT_TRUE(fs::exists(queuedGroup->GetItem(0).fFilePath));
  EXPECT_TRUE(fs::exists(fMediaDir / "old.mfh.error"));
  EXPECT_THAT(MediaFiles(".grp"), SizeIs(1));
  EXPECT_THAT(MediaFiles(".mfh"), SizeIs(1));
}

}  // namespace
