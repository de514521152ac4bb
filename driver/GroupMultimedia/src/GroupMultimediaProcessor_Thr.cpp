/*
 * Runs one thread that turns committed groups into buffer records. The constructor loads the
 * groups left from an earlier run and starts the thread; handlers pass new groups to StartProcess,
 * which can block until there is room. Execute takes the whole queue as a batch, and ProcessGroups
 * has the builder choose a processor per group and collects consecutive image groups into one add.
 * fQueueLock guards the queue, fTaken and fTerminated, and Stop ends the waits, a running video
 * and the thread.
 */
#include "GroupMultimedia/GroupMultimediaProcessor_Thr.hpp"

#include <exception>
#include <utility>

#include "GroupMultimedia/GroupMultimediaJournal_Code.hpp"
#include "common/CommonUtils.hpp"
#include "platform/clock.hpp"

TGroupMultimediaProcessorBuilder::TGroupMultimediaProcessorBuilder(const TGroupMultimediaContext& lContext,
                                                                   std::stop_token lStop)
    : fContext(lContext), fStop(std::move(lStop)) {}

// Each call for the automatic mode can move the stored times, so it must run once per group.
// Unknown modes count as msatDontSave.
TMultimediaSaveAsType TGroupMultimediaProcessorBuilder::ResolveSaveMode(TMultimediaSaveAsType lMode) {
  switch (lMode) {
    case msatSaveAsImages:
    case msatSaveAsVideo:
    case msatSaveAsPanorama: return lMode;
    case msatSaveAutomatically: {
      // The first event of a burst becomes a video, the next one within the
      // window single images, the rest panoramas until the window has passed.
      const int64_t now = FloorDiv(platform::UtcNowMs(), 1000);
      // The window is inclusive and counted in whole seconds: after a video at second 1000, a
      // group at 1000 + kAutomaticWindowSeconds is still inside it, and one a second later becomes
      // a video again. Images and panoramas do not extend it.
      if (now - fLastVideoMultimediaProcessedTime <= kAutomaticWindowSeconds) {
        if (now - fLastImagesMultimediaProcessedTime <= kAutomaticWindowSeconds) return msatSaveAsPanorama;
        fLastImagesMultimediaProcessedTime = now;
        return msatSaveAsImages;
      }
      fLastVideoMultimediaProcessedTime = now;
      return msatSaveAsVideo;
    }
    default: return msatDontSave;
  }
}

std::unique_ptr<IGroupMultimediaProcessor> TGroupMultimediaProcessorBuilder::Build(TGroupMultimedia& lGroup) {
  switch (ResolveSaveMode(lGroup.GetSaveMultimediaAs())) {
    case msatSaveAsImages: return std::make_unique<TGroupMultimediaImageProcessor>(fContext);
    case msatSaveAsVideo: return std::make_unique<TGroupMultimediaVideoProcessor>(fContext, fStop);
    case msatSaveAsPanorama: return std::make_unique<TGroupMultimediaPanoramaProcessor>(fContext);
    default: return std::make_unique<TGroupMultimediaNoneProcessor>();
  }
}

// ---------------------------------------------------------------------------

TGroupMultimediaProcessor::TGroupMultimediaProcessor(uint16_t lMaxMultimediaQueueSize,
                                                     const TGroupMultimediaContext& lContext,
                                                     TBuilderFactory lBuilderFactory)
    : fMaxMultimediaQueueSize(lMaxMultimediaQueueSize), fContext(lContext) {
  // Loaded before the object can accept groups through StartProcess, so the journals of its own
  // new groups are not mistaken for leftovers.
  if (fContext.DriverPort >= 0) fRecovered = LoadGroupJournals(fContext, fContext.DriverPort);
  // The builder shares the thread's stop token, so a stop cuts a video short.
  fThread = std::jthread([this, factory = std::move(lBuilderFactory)](std::stop_token lStop) {
    fBuilder = factory ? factory(fContext, lStop)
                       : std::make_unique<TGroupMultimediaProcessorBuilder>(fContext, lStop);
    Execute(lStop);
  });
}

TGroupMultimediaProcessor::~TGroupMultimediaProcessor() { Stop(); }

// The flag is set under the lock so that a waiter cannot test it and then miss the wake-up. Groups
// still queued stay unprocessed, with their files and any journals kept. A second call finds
// nothing to join.
void TGroupMultimediaProcessor::Stop() {
  {
    platform::MutexLock guard(fQueueLock);
    fTerminated = true;
  }
  fThread.request_stop();
  fNotEmpty.notify_all();
  fNotFull.notify_all();
  if (fThread.joinable()) fThread.join();
}

size_t TGroupMultimediaProcessor::QueueSize() {
  platform::MutexLock guard(fQueueLock);
  return Waiting();
}

int TGroupMultimediaProcessor::WaitingForRoom() { return fWaitingForRoom; }

bool TGroupMultimediaProcessor::StartProcess(std::unique_ptr<TGroupMultimedia>& lGroup) {
  if (!lGroup) return false;
  if (!lGroup->IsCommited()) {
    fContext.WriteLog(lGroup->LogId() + " Group media is not commited by any signal.");
    return false;
  }
  {
    platform::UniqueLock lock(fQueueLock);
    if (fTerminated) return false;
    // Tested once, before waiting, and a count equal to the maximum still passes: with a maximum
    // of 10, 10 goes on to wait for room and 11 is refused.
    if (Waiting() <= fMaxMultimediaQueueSize) {
      ++fWaitingForRoom;
      fNotFull.wait(lock, [this]() REQUIRES(fQueueLock) { return fTerminated || Waiting() < kQueueRoom; });
      --fWaitingForRoom;
      if (fTerminated) return false;
      fMultimediaQueue.push_back(std::move(lGroup));
      fNotEmpty.notify_one();
      return true;
    }
  }
  // Reached only for a full queue, and after the lock is released, so that deleting files does not
  // hold up other handlers or the thread.
  lGroup->DeleteFiles();
  fContext.WriteLog(lGroup->LogId() + " The multimedia queue has reached its maximum level." +
                    "The process being started will be skipped and the media data will be deleted.");
  return false;
}

void TGroupMultimediaProcessor::Execute(std::stop_token lStop) {
  fContext.WriteLog("Group multimedia processor thread started");
  ProcessGroups(fRecovered, lStop);
  fRecovered.clear();
  while (!lStop.stop_requested()) {
    std::vector<std::unique_ptr<TGroupMultimedia>> groups;
    size_t waiting = 0;
    {
      platform::UniqueLock lock(fQueueLock);
      fNotEmpty.wait(lock,
                     [this]() REQUIRES(fQueueLock) { return fTerminated || !fMultimediaQueue.empty(); });
      if (fTerminated) break;
      waiting = fMultimediaQueue.size();
      for (auto& group : fMultimediaQueue) groups.push_back(std::move(group));
      fMultimediaQueue.clear();
      // One less than the batch, in step with the single handler woken below; the others are woken
      // when the batch is done. The queue cannot be empty here, so the subtraction does not wrap.
      fTaken = groups.size() - 1;
    }
    fNotFull.notify_one();
    fContext.WriteLog("Queue size - " + std::to_string(waiting));
    ProcessGroups(groups, lStop);
    {
      platform::MutexLock guard(fQueueLock);
      fTaken = 0;
    }
    fNotFull.notify_all();
  }
  fContext.WriteLog("Group multimedia processor thread stopped");
}

// Image groups A and B, video C and image group D give one add for A and B, then C, then one add
// for D. The run holds plain pointers, so pGroups must keep its groups until the last QueueRun.
void TGroupMultimediaProcessor::ProcessGroups(std::vector<std::unique_ptr<TGroupMultimedia>>& pGroups,
                                              const std::stop_token& lStop) {
  TImageRun run;
  for (auto& group : pGroups) {
    // Groups not reached keep their files and journals for the next start; those already collected
    // are still queued below.
    if (lStop.stop_requested()) break;
    try {
      std::unique_ptr<IGroupMultimediaProcessor> processor = fBuilder->Build(*group);
      if (group->Count() < 1) {
        RemoveGroupJournal(*group, fContext);
        continue;
      }
      if (auto records = processor->Records(*group)) {
        run.Groups.push_back(group.get());
        run.Records.insert(run.Records.end(), records->begin(), records->end());
        continue;
      }
      // What went before this group is queued before it.
      QueueRun(run, lStop);
      Finish(*group, processor->Process(*group), lStop);
    } catch (const std::exception& e) {
      Failed(*group, e.what());
    } catch (...) {
      // The thread must outlive whatever one group throws.
      Failed(*group, "Unknown exception");
    }
  }
  QueueRun(run, lStop);
}

void TGroupMultimediaProcessor::QueueRun(TImageRun& pRun, const std::stop_token& lStop) {
  if (pRun.Groups.empty()) return;
  TImageRun run;
  // Empties the caller's run before queueing, so a failure here cannot lead to the same records
  // being queued twice.
  std::swap(run, pRun);
  // One add, one wait for the disk: refused, none of them is sent.
  bool queued = false;
  try {
    queued =
        fContext.MultimediaBuffer != nullptr && fContext.MultimediaBuffer->AddMultiMediaRecords(run.Records);
  } catch (const std::exception& e) {
    for (TGroupMultimedia* group : run.Groups) Failed(*group, e.what());
    return;
  }
  for (TGroupMultimedia* group : run.Groups) {
    if (!queued)
      for (int i = 0; i < group->Count(); ++i)
        fContext.WriteLog(group->LogId() + " Cannot add multimedia tu buffer");
    Finish(*group, queued, lStop);
  }
}

// Success removes the journal even during a stop. A failed group keeps a Written journal for its
// retry, while a Recovered one loses it; the image files are not touched here.
void TGroupMultimediaProcessor::Finish(TGroupMultimedia& lGroup, bool lProcessed,
                                       const std::stop_token& lStop) {
  if (lProcessed) {
    fContext.WriteLog(lGroup.LogId() + " finish processed group multimedium.");
    RemoveGroupJournal(lGroup, fContext);
  } else if (lStop.stop_requested()) {
    // Cut short by a stop or a sleep change: not a failure, so the group
    // keeps its journal and its one retry for the following start.
    fContext.WriteLog(lGroup.LogId() + " Group multimedia interrupted, taken up again at the next start.");
    return;
  } else {
    fContext.WriteLog(lGroup.LogId() + " Failed processed group multimedium.");
  }
  // A failed new group is tried once more after the following start; one
  // taken up again is not tried a third time.
  if (lGroup.Journal() == TGroupMultimedia::TJournal::Recovered) RemoveGroupJournal(lGroup, fContext);
}

// Applies the retry rule of Finish to exceptions: only a Recovered group loses its journal, and
// the images stay on disk.
void TGroupMultimediaProcessor::Failed(TGroupMultimedia& lGroup, const std::string& lError) {
  fContext.WriteLog(lGroup.LogId() +
                    " Critical error during processing group multimedia\r\n Error: " + lError);
  if (lGroup.Journal() == TGroupMultimedia::TJournal::Recovered) RemoveGroupJournal(lGroup, fContext);
}
