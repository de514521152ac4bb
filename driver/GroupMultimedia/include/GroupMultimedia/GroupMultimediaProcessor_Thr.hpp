#pragma once
// One receive port's processor thread: committed groups wait in a bounded
// queue and are turned, one at a time, into what their save mode asks for;
// image groups found waiting together are queued in the buffer together.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "GroupMultimedia/GroupMultimediaProcessorType_Code.hpp"
#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"
#include "platform/mutex.hpp"

// Chooses the processor of a group by its save mode. Used by the processor
// thread only (no lock).
class TGroupMultimediaProcessorBuilder {
 public:
  // Automatic mode: a video when the last automatic video is more than this
  // many seconds old, else single images when the last automatic images are,
  // else a panorama.
  static constexpr int64_t kAutomaticWindowSeconds = 60;

  // lContext must outlive the builder and the processors it builds.
  explicit TGroupMultimediaProcessorBuilder(const TGroupMultimediaContext& lContext,
                                            std::stop_token lStop = {});
  virtual ~TGroupMultimediaProcessorBuilder() = default;

  virtual std::unique_ptr<IGroupMultimediaProcessor> Build(TGroupMultimedia& lGroup);
  // The mode a group of lMode is processed in (images, video, panorama or
  // nothing); the automatic choice reads the platform's UTC clock and
  // remembers it.
  TMultimediaSaveAsType ResolveSaveMode(TMultimediaSaveAsType lMode);

  int64_t LastVideoMultimediaProcessedTime() const { return fLastVideoMultimediaProcessedTime; }
  int64_t LastImagesMultimediaProcessedTime() const { return fLastImagesMultimediaProcessedTime; }

 protected:
  const TGroupMultimediaContext& fContext;
  std::stop_token fStop;

 private:
  int64_t fLastVideoMultimediaProcessedTime = 0;   // UTC seconds
  int64_t fLastImagesMultimediaProcessedTime = 0;  // UTC seconds
};

class TGroupMultimediaProcessor {
 public:
  // Groups that can wait at once; a producer finding it full waits for room.
  static constexpr size_t kQueueRoom = 10;

  using TBuilderFactory = std::function<std::unique_ptr<TGroupMultimediaProcessorBuilder>(
      const TGroupMultimediaContext& lContext, std::stop_token lStop)>;

  // Copies the context and starts the thread. A given factory replaces the
  // standard builder. With a DriverPort in the context, the groups that an
  // earlier run of that port left unprocessed (their journals) go first.
  TGroupMultimediaProcessor(uint16_t lMaxMultimediaQueueSize, const TGroupMultimediaContext& lContext,
                            TBuilderFactory lBuilderFactory = {});
  // Stop(); groups still waiting are freed unprocessed, their files stay.
  ~TGroupMultimediaProcessor();
  TGroupMultimediaProcessor(const TGroupMultimediaProcessor&) = delete;
  TGroupMultimediaProcessor& operator=(const TGroupMultimediaProcessor&) = delete;

  // Queues a committed group and takes it over (lGroup becomes null): true.
  // An uncommitted group, or any group once the processor is stopping, stays
  // with the caller: false. When more than MaxMultimediaQueueSize groups
  // are waiting, the group's files are deleted and it stays with the caller:
  // false. Waits while the queue is full, until room or Stop.
  bool StartProcess(std::unique_ptr<TGroupMultimedia>& lGroup);

  // Ends the thread after the group in hand (a video in the making is cut
  // short) and releases every producer waiting for room. Idempotent.
  void Stop();

  size_t QueueSize();
  // Producers waiting for room right now.
  int WaitingForRoom();

 private:
  // Image groups in a row, queued in the buffer together.
  struct TImageRun {
    std::vector<TGroupMultimedia*> Groups;
    std::vector<TMultimediaRecord> Records;
  };

  void Execute(std::stop_token lStop);
  // The groups in order, until lStop is requested.
  void ProcessGroups(std::vector<std::unique_ptr<TGroupMultimedia>>& pGroups, const std::stop_token& lStop);
  void QueueRun(TImageRun& pRun, const std::stop_token& lStop);
  // A group whose processing fails while lStop is requested was interrupted:
  // it keeps its journal.
  void Finish(TGroupMultimedia& lGroup, bool lProcessed, const std::stop_token& lStop);
  void Failed(TGroupMultimedia& lGroup, const std::string& lError);
  // Groups waiting, those taken but not yet done included; with fQueueLock.
  size_t Waiting() const REQUIRES(fQueueLock) { return fMultimediaQueue.size() + fTaken; }

  const uint16_t fMaxMultimediaQueueSize;
  const TGroupMultimediaContext fContext;                      // a copy: the caller's may go away
  std::unique_ptr<TGroupMultimediaProcessorBuilder> fBuilder;  // thread only

  platform::Mutex fQueueLock;
  platform::CondVar fNotEmpty;  // with fQueueLock
  platform::CondVar fNotFull;   // with fQueueLock
  std::deque<std::unique_ptr<TGroupMultimedia>> fMultimediaQueue GUARDED_BY(fQueueLock);
  std::vector<std::unique_ptr<TGroupMultimedia>> fRecovered;  // set before the thread starts; thread only
  // Groups the thread has taken from the queue beyond the one in hand; they
  // count as waiting until done.
  size_t fTaken GUARDED_BY(fQueueLock) = 0;
  bool fTerminated GUARDED_BY(fQueueLock) = false;
  std::atomic<int> fWaitingForRoom{0};  // changed under fQueueLock

  std::jthread fThread;  // last: starts once everything above exists
};
