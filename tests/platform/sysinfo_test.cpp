/*
 * Queries the platform layer about the test process itself and its host, and checks most answers
 * against each other or against loose bounds, since memory sizes and ids differ from run to run.
 */
#include "platform/sysinfo.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

TEST(SysInfo, ExecutableAndProcess) {
  // This is the name of the test binary; renaming its build target breaks the check.
  EXPECT_EQ(platform::ExecutableName(), "test_platform");
  const std::string dir = platform::ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), platform::PathSeparator());
  EXPECT_EQ(dir + platform::ExecutableName(), platform::ExecutablePath());
  EXPECT_GT(platform::WorkingSetBytes(), 1024 * 1024);
  EXPECT_FALSE(platform::HostName().empty());
  EXPECT_TRUE(std::regex_match(platform::FirstIPv4Address(), std::regex(R"(\d{1,3}(\.\d{1,3}){3})")));
}

TEST(SysInfo, WorkingSetOfAProcessByItsId) {
  const uint32_t self = platform::ProcessId();
  const int64_t before = platform::WorkingSetBytesOf(self);
  ASSERT_GT(before, 1024 * 1024);
  // Sixty-four touched megabytes show in the peak, and stay there after they go.
  {
    std::vector<char> block(64u * 1024 * 1024);
    // One write per 4096 bytes makes the pages resident. The bound of 60 MiB leaves 4 MiB of slack
    // for memory the process gives back meanwhile.
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
    EXPECT_GT(platform::WorkingSetBytesOf(self), before + 60 * 1024 * 1024);
  }
  EXPECT_GT(platform::PeakWorkingSetBytesOf(self), before + 60 * 1024 * 1024);
  // Id 0 gives no size to report, and the answer is then -1 and not 0.
  EXPECT_EQ(platform::WorkingSetBytesOf(0), -1);
  EXPECT_EQ(platform::PeakWorkingSetBytesOf(0), -1);
}

TEST(SysInfo, ThreadIdsDifferPerThread) {
  const uint64_t mine = platform::CurrentThreadId();
  EXPECT_EQ(mine, platform::CurrentThreadId());
  EXPECT_EQ(mine, platform::ProcessId());  // the main thread's id is the process id
  uint64_t other = 0;
  // join() ends the thread before its result is read.
  std::thread([&] { other = platform::CurrentThreadId(); }).join();
  EXPECT_NE(other, mine);
  EXPECT_NE(other, 0u);
}

TEST(SysInfo, VersionText) {
  const platform::FileVersion v = platform::ProgramVersion();
  EXPECT_EQ(platform::ProgramVersionText(), std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                                std::to_string(v.release) + "." + std::to_string(v.build));
}
