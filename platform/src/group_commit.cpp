#include "platform/group_commit.hpp"

namespace platform {

int GroupCommit::Flush(const std::function<int()>& lFlush) {
  platform::UniqueLock lock(fLock);
  // The first round that starts from now on covers this caller.
  const uint64_t mine = fStarted + 1;
  while (fFinished < mine) {
    if (fRunning) {
      ++fWaiting;
      fDone.wait(lock);
      --fWaiting;
      continue;
    }
    fRunning = true;
    const uint64_t round = ++fStarted;
    lock.Unlock();
    const int err = lFlush();
    lock.Lock();
    fRunning = false;
    fFinished = round;
    if (err != 0) {
      fLastFailed = round;
      fLastError = err;
    }
    fDone.notify_all();
  }
  // Too cautious when a later round failed, never wrong.
  return fLastFailed >= mine ? fLastError : 0;
}

int GroupCommit::Waiting() const {
  platform::MutexLock guard(fLock);
  return fWaiting;
}

}  // namespace platform
