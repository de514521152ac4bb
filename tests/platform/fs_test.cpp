#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/TempDir.hpp"
#include "platform/clock.hpp"

namespace fs = std::filesystem;

TEST(Files, WriteDurableReplacesContentAndLeavesNoTemporaryFile) {
  TTempDir dir;
  const std::string file = dir.File("queue.sig");
  platform::WriteFileDurable(file, "first version, longer");
  platform::WriteFileDurable(file, std::string("second\0binary", 13));
  EXPECT_EQ(*platform::ReadWholeFile(file), std::string("second\0binary", 13));
  EXPECT_EQ(platform::FileSize(file), 13);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"queue.sig"});

  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(platform::IsReadOnly(file));
  platform::WriteFileDurable(file, "kept permissions");
  EXPECT_TRUE(platform::IsReadOnly(file));
  EXPECT_EQ(*platform::ReadWholeFile(file), "kept permissions");
}

TEST(Files, WriteDurableIntoMissingDirectoryRaises) {
  TTempDir dir;
  EXPECT_THROW(platform::WriteFileDurable(dir.File("no/such/file"), "x"), std::runtime_error);
  EXPECT_FALSE(dir.HasTempFile());
}

TEST(Files, AppendRemoveRenameAndTimes) {
  TTempDir dir;
  const std::string a = dir.File("a.log");
  const std::string b = dir.File("b.log");
  EXPECT_FALSE(platform::ReadWholeFile(a).has_value());
  EXPECT_FALSE(platform::FileSize(a).has_value());
  EXPECT_FALSE(platform::FileLastWriteUtcMs(a).has_value());
  EXPECT_TRUE(platform::AppendToFile(a, "one\n"));
  EXPECT_TRUE(platform::AppendToFile(a, "two\n"));
  EXPECT_EQ(*platform::ReadWholeFile(a), "one\ntwo\n");
  EXPECT_FALSE(platform::IsReadOnly(a));
  EXPECT_NEAR(static_cast<double>(*platform::FileLastWriteUtcMs(a)), static_cast<double>(platform::UtcNowMs()), 60000.0);

  EXPECT_TRUE(platform::RenameFileDurable(a, b));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(*platform::ReadWholeFile(b), "one\ntwo\n");
  EXPECT_FALSE(platform::RenameFileDurable(a, b));
  EXPECT_TRUE(platform::RemoveFileDurable(b));
  EXPECT_FALSE(platform::RemoveFileDurable(b));
  EXPECT_FALSE(platform::AppendToFile(dir.File("no/such/file"), "x"));
}

TEST(Files, LockExcludesSecondHolder) {
  TTempDir dir;
  const std::string lockFile = dir.File("x.lock");
  std::atomic<bool> secondHasLock{false};
  std::thread second;
  {
    platform::FileLock first(lockFile);
    second = std::thread([&] {
      platform::FileLock lock(lockFile);
      secondHasLock = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondHasLock.load());
  }
  second.join();
  EXPECT_TRUE(secondHasLock.load());
}
