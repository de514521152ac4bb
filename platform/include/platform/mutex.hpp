#pragma once
// Locks the thread-safety check understands. libstdc++'s std::mutex carries
// no annotations, so the production code holds these thin wrappers and names
// them in GUARDED_BY and REQUIRES. They cost nothing over the standard types.
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/thread_annotations.hpp"

namespace platform {

// A standard mutex the check knows as a lock.
template <typename TStdMutex>
class CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() ACQUIRE() { fMutex.lock(); }
  void unlock() RELEASE() { fMutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return fMutex.try_lock(); }

 protected:
  TStdMutex fMutex;
};

using Mutex = BasicMutex<std::mutex>;
// May be taken again by the thread that holds it. The check sees each taking
// as its own: a function that takes it must not be called with it held
// unless that function is marked REQUIRES instead.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

class CAPABILITY("mutex") SharedMutex : public BasicMutex<std::shared_mutex> {
 public:
  void lock_shared() ACQUIRE_SHARED() { fMutex.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { fMutex.unlock_shared(); }
};

// Holds a lock for its scope, like std::lock_guard.
template <typename TMutex>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(TMutex& lMutex) ACQUIRE(lMutex) : fMutex(lMutex) { fMutex.lock(); }
  ~ScopedLock() RELEASE() { fMutex.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  TMutex& fMutex;
};
using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;
using WriterLock = ScopedLock<SharedMutex>;

// Holds a shared mutex for reading for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& lMutex) ACQUIRE_SHARED(lMutex) : fMutex(lMutex) { fMutex.lock_shared(); }
  ~ReaderLock() RELEASE() { fMutex.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& fMutex;
};

// Holds a Mutex for its scope and lets a condition variable release and take
// it again while it waits: for the check the lock is held throughout, which
// is what the code after the wait sees.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& lMutex) ACQUIRE(lMutex) : fMutex(lMutex) { fMutex.lock(); }
  // Only a lock still held is let go: after Unlock() the mutex may be another's.
  ~UniqueLock() RELEASE() {
    if (fOwned) fMutex.unlock();
  }
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  // Lets the lock go for a while inside its scope, and takes it back.
  void Unlock() RELEASE() { unlock(); }
  void Lock() ACQUIRE() { lock(); }
  // For std::condition_variable_any, which unlocks and locks it around a
  // wait; the check keeps seeing the lock held, as the code after a wait does.
  void lock() NO_THREAD_SAFETY_ANALYSIS {
    fMutex.lock();
    fOwned = true;
  }
  void unlock() NO_THREAD_SAFETY_ANALYSIS {
    fOwned = false;
    fMutex.unlock();
  }

 private:
  Mutex& fMutex;
  bool fOwned = true;
};

// The condition variable that waits with a UniqueLock.
using CondVar = std::condition_variable_any;

}  // namespace platform
