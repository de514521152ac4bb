#include "platform/mutex.hpp"

#include <gtest/gtest.h>

// A lock let go inside its scope must not be let go again when the scope
// ends: by then the mutex may belong to another holder.
TEST(UniqueLock, AfterUnlockTheScopeLeavesTheMutexToItsNewHolder) {
  platform::Mutex m;
  {
    platform::UniqueLock l(m);
    l.Unlock();
    m.lock();  // another holder takes it before the scope ends
  }
  EXPECT_FALSE(m.try_lock());
  m.unlock();
  {
    platform::UniqueLock l(m);
    l.Unlock();
    l.Lock();
  }
  ASSERT_TRUE(m.try_lock());
  m.unlock();
}
