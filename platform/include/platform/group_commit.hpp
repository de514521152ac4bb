#pragma once
// Group commit of one flush (the fsync of a directory, say). Callers that
// arrive while a flush runs wait for the next one, which covers them all: a
// flush that starts after a caller's change covers that change. A lone caller
// flushes at once, so single-threaded code sees one flush per call.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

class GroupCommit {
 public:
  // Runs, or waits for, a flush that starts after this call. Returns 0, or
  // the error of that flush; a later failed flush is reported as well.
  int Flush(const std::function<int()>& lFlush);
  // Callers waiting for a round to finish (for tests).
  int Waiting() const;

 private:
  mutable std::mutex fLock;
  std::condition_variable fDone;
  bool fRunning = false;        // guarded by fLock
  uint64_t fStarted = 0;        // guarded by fLock: rounds started
  uint64_t fFinished = 0;       // guarded by fLock: last round finished
  uint64_t fLastFailed = 0;     // guarded by fLock: last round that failed
  int fLastError = 0;           // guarded by fLock: its error
  int fWaiting = 0;             // guarded by fLock
};

}  // namespace platform
