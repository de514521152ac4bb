#include "platform/group_commit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "support/TempDir.hpp"

TEST(GroupCommit, LoneCallerFlushesAtOnceAndGetsItsError) {
  platform::GroupCommit commit;
  int flushes = 0;
  EXPECT_EQ(commit.Flush([&] {
    ++flushes;
    return 0;
  }),
            0);
  EXPECT_EQ(commit.Flush([&] {
    ++flushes;
    return EIO;
  }),
            EIO);
  EXPECT_EQ(commit.Flush([&] {
    ++flushes;
    return 0;
  }),
            0);
  EXPECT_EQ(flushes, 3);
}

// Callers that arrive while a flush runs must not count that flush (it may
// have started before their change): they share the next one, and its error.
TEST(GroupCommit, CallersArrivingDuringAFlushShareTheNextOne) {
  platform::GroupCommit commit;
  std::promise<void> releaseFirst;
  std::shared_future<void> released = releaseFirst.get_future().share();
  std::atomic<int> flushes{0};
  std::atomic<bool> secondDone{false};
  auto flush = [&] {
    const int n = ++flushes;
    if (n == 1) {
      released.wait();
      return 0;
    }
    secondDone = true;
    return EIO;
  };

  std::future<int> first = std::async(std::launch::async, [&] { return commit.Flush(flush); });
  while (flushes.load() == 0) std::this_thread::yield();
  std::future<int> second = std::async(std::launch::async, [&] { return commit.Flush(flush); });
  std::future<int> third = std::async(std::launch::async, [&] { return commit.Flush(flush); });
  while (commit.Waiting() < 2) std::this_thread::yield();
  EXPECT_EQ(flushes.load(), 1);

  releaseFirst.set_value();
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), EIO);
  EXPECT_EQ(third.get(), EIO);
  EXPECT_TRUE(secondDone.load());
  EXPECT_EQ(flushes.load(), 2);
}

// Many threads writing durably into one directory share its flushes; every
// file lands and no writer is left waiting.
TEST(GroupCommit, ConcurrentDurableWritesIntoOneDirectoryAllLand) {
  TTempDir dir;
  constexpr int kThreads = 8;
  constexpr int kFiles = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&dir, t] {
      for (int i = 0; i < kFiles; ++i)
        platform::WriteFileDurable(dir.File(std::to_string(t) + "-" + std::to_string(i) + ".sig"), "x");
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(dir.Entries().size(), static_cast<size_t>(kThreads * kFiles));
}
