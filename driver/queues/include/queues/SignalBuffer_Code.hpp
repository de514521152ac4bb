#pragma once
// Persistent first-in-first-out queue of signals waiting for the Kernel; one
// ".sig" file per queued signal. Also watches each receive port's rate and
// silence and reports both as system events.
#include <cstdint>
#include <exception>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/Config_Code.hpp"
#include "host/Signal_Code.hpp"
#include "platform/mutex.hpp"
#include "queues/QueueTypes.hpp"

class TQuestionsBuffer;

// What the buffer needs of one receive port.
struct TSignalPortLimits {
  int32_t DriverPort = 0;
  int32_t MaxSignalsPerMinute = 0;  // 0 or less: no rate warning
  int32_t MaxSilencePeriod = 0;     // seconds; 0 or less: no silence check
};

// The limits of the configured receive ports, in their order.
std::vector<TSignalPortLimits> SignalPortLimits(const std::vector<TReceivePort>& lPorts);

struct TSignalMem {
  TGUID GUID;
  TSignal Signal;
  std::string FileName;
  uint32_t ThreadID = 0;
  int64_t DelayedTill = -1;
  // Handed to the link by Get: it may be at the Kernel, so it is never
  // replaced by a newer test signal.
  bool Sent = false;
};

struct TSignalIntensity {
  int32_t DriverPort = 0;
  int64_t LastsignalTime = 0;
  int64_t IntensityCheckPeriodStart = 0;
  uint32_t Counter = 0;
  int32_t InactivityMessageTimeout = 0;
  int32_t MaxReceiveSignals = 0;
};

// Replaces every character below 32 or equal to 127 with "[" + two upper-case
// hexadecimal digits + "]"; the result is cut to lCapacity characters.
std::string CleanSignalText(const std::string& lText, size_t lCapacity);

class TSignalBuffer {
 public:
  static constexpr int kCapacity = 1000;
  static constexpr int kNormalLevel = 900;
  static constexpr int64_t kRateWindowSeconds = 60;
  static constexpr int64_t kWaitingLimitSeconds = 300;

  // lBufferPath: the cache directory (created when missing); its ".sig" files
  // are loaded and sorted by TimeIn. lQuestions receives the system events
  // (may be null: then events are dropped). lPorts: one entry per receive port.
  TSignalBuffer(const std::string& lBufferPath, TQuestionsBuffer* lQuestions,
                const std::vector<TSignalPortLimits>& lPorts);
  ~TSignalBuffer();
  TSignalBuffer(const TSignalBuffer&) = delete;
  TSignalBuffer& operator=(const TSignalBuffer&) = delete;

  // lSignal carries local times; the queued copy carries UTC times. True only
  // once the signal's file is on disk.
  bool Add(const TSignal& lSignal);
  bool Get(TSignal& pSignal, TGUID& pSignalFrameGUID);
  // Takes the signal out of the queue and deletes its file.
  bool Remove(const TGUID& lSignalGUID);
  // Takes the signal out of the queue at once and leaves the durable deletion
  // of its file to DeleteRemovedFiles: the link sends its following frame
  // first and deletes while the Kernel answers that one. A file whose
  // deletion never came (the process died) brings its signal back at the
  // following start: delivered twice, never lost.
  bool RemoveDeferred(const TGUID& lSignalGUID);
  // Deletes the files of the signals RemoveDeferred took out; also done when
  // the buffer goes. The directory is flushed every kDeletionsPerFlush
  // deletions, when the queue has run empty, or at once with Now: a power
  // failure can bring back at most that many acknowledged signals (sent
  // twice, never lost); a crash of the process brings back none.
  enum class TDeletionFlush { WhenDue, Now };
  static constexpr int kDeletionsPerFlush = 16;
  void DeleteRemovedFiles(TDeletionFlush lFlush = TDeletionFlush::WhenDue);
  bool Delay(const TGUID& lSignalGUID, int64_t lDelayBy);
  int Count();
  bool CheckSilenceTime();
  bool GetSignalsTimeoutCount(int& pAmount, int& pSignalsCount);

 private:
  void LoadDirectory() REQUIRES(gLock);
  void OverflowCheck() REQUIRES(gLock);
  void NormalisationCheck() REQUIRES(gLock);
  void RateStatistics(int32_t lDriverPort) REQUIRES(gLock);
  void Event(const std::string& lText, const std::string& lDetails, bool lIsError);
  void SaveFailed(const std::exception& lError);
  void NewSignalFailed(const std::exception& lError);
  // A file name of the buffer's form that no Add in progress holds; it is
  // held from now on (gAddsInFlight).
  std::string DrawFileName() REQUIRES(gLock);
  bool TakeOut(const TGUID& lSignalGUID) REQUIRES(gLock);
  void DeleteFiles(bool lFlushEach = true) REQUIRES(gLock);

  platform::Mutex gLock;
  std::list<std::unique_ptr<TSignalMem>> gSignalList GUARDED_BY(gLock);
  std::list<std::unique_ptr<TSignalMem>> gSignalListDelayed GUARDED_BY(gLock);
  std::string gBufferPath;
  std::vector<TSignalIntensity> gSignalIntensity GUARDED_BY(gLock);
  bool gBufferSizeExceed GUARDED_BY(gLock) = false;
  int64_t gLastDeleteErrorEvent = std::numeric_limits<int64_t>::min();
  std::vector<std::string> gRemovedFiles GUARDED_BY(gLock);  // taken out, files not deleted yet
  int gUnflushedDeletions GUARDED_BY(gLock) = 0;             // deleted since the directory's last flush
  // Files of new entries being written without the lock; they count towards
  // the capacity and their names are taken.
  std::set<std::string> gAddsInFlight GUARDED_BY(gLock);
  TQuestionsBuffer* gQuestions = nullptr;
};
