#pragma once
// Group commit of one flush (the fsync of a directory, say). Callers that
// arrive while a flush runs wait for the next one, which covers them all: a
// flush that starts after a caller's change covers that change. A lone caller
// flushes at once, so single-threaded code sees one flush per call.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/mutex.hpp"

namespace platform {

class GroupCommit {
 public:
  // Runs, or waits for, a flush that starts after this call. Returns 0, or
  // the error of that flush; a later failed flush is reported as well.
  int Flush(const std::function<int()>& lFlush);
  // Callers waiting for a round to finish (for tests).
  int Waiting() const;

 private:
  mutable platform::Mutex fLock;
  platform::CondVar fDone;
  bool fRunning GUARDED_BY(fLock) = false;
  uint64_t fStarted GUARDED_BY(fLock) = 0;     // rounds started
  uint64_t fFinished GUARDED_BY(fLock) = 0;    // last round finished
  uint64_t fLastFailed GUARDED_BY(fLock) = 0;  // last round that failed
  int fLastError GUARDED_BY(fLock) = 0;        // its error
  int fWaiting GUARDED_BY(fLock) = 0;
};

}  // namespace platform
