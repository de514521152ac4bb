/*
 * Drives one TKernelSettings object through connection attempts, losses and status changes, and
 * TDoSAttackControl through frames placed on a fake clock. The kernel tests depend on call order:
 * each connection attempt may move the current kernel, and the error marks and the connection flag
 * then apply to whichever kernel is current. The limiter tests set the time first and then ask, so
 * a verdict depends only on the frames and times before it. The last tests run both classes from
 * four threads and check what must hold in any interleaving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/Timers_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "support/FakeClock.hpp"

namespace {

// Each round is a real attempt and changes k, so callers also use this just to move the current
// kernel on. A refused attempt is reported but does not stop the loop.
std::vector<std::string> Attempts(TKernelSettings& k, int n) {
  std::vector<std::string> lResult;
  for (int i = 0; i < n; ++i) {
    std::string lIP;
    int32_t lPort = 0;
    EXPECT_TRUE(k.GetKernelToConnectTo(lIP, lPort));
    lResult.push_back(lIP + ":" + std::to_string(lPort));
  }
  return lResult;
}

TEST(KernelSettings, OneKernelGetsEveryAttempt) {
  TKernelSettings k;
  ASSERT_TRUE(k.AddKernel("K1", "10.0.0.1", 9000));
  EXPECT_EQ(Attempts(k, 4), (std::vector<std::string>(4, "10.0.0.1:9000")));
}

TEST(KernelSettings, WithoutRegistrationTheListIsWalkedRoundRobin) {
  TKernelSettings k;
  k.AddKernel("A", "a", 1);
  k.AddKernel("B", "b", 2);
  EXPECT_EQ(Attempts(k, 5), (std::vector<std::string>{"a:1", "b:2", "a:1", "b:2", "a:1"}));
}

TEST(KernelSettings, RegisteredKernelGetsThreeAttemptsAfterLoss) {
  TKernelSettings k;
  k.AddKernel("A", "a", 1);
  k.AddKernel("B", "b", 2);
  EXPECT_EQ(Attempts(k, 1), (std::vector<std::string>{"a:1"}));
  k.SetIsConnectionToKernel(true);
  EXPECT_TRUE(k.GetIsConnectionToKernel());
  // A kernel that was connected is tried three times before the list moves on; without the flag,
  // as in the test above, one attempt is enough to move from A to B.
  EXPECT_EQ(Attempts(k, 4), (std::vector<std::string>{"a:1", "a:1", "a:1", "b:2"}));
  // Moving on clears the connection flag.
  EXPECT_FALSE(k.GetIsConnectionToKernel());
  std::string lName, lIP;
  int32_t lPort = 0;
  // Reports the kernel handed out last and does not advance the list.
  ASSERT_TRUE(k.GetCurrentKernelInfo(lName, lIP, lPort));
  EXPECT_EQ(lName, "B");
  EXPECT_EQ(lIP, "b");
  EXPECT_EQ(lPort, 2);
}

TEST(KernelSettings, EmptyList) {
  TKernelSettings k;
  // Filled with junk so that the empty strings and the zero port below prove that
  // GetCurrentKernelInfo clears its outputs when it fails.
  std::string lIP = "x", lName = "y";
  int32_t lPort = 5;
  EXPECT_FALSE(k.GetKernelToConnectTo(lIP, lPort));
  EXPECT_FALSE(k.GetWasConnectionError());
  EXPECT_FALSE(k.GetCurrentKernelInfo(lName, lIP, lPort));
  EXPECT_EQ(lName, "");
  EXPECT_EQ(lIP, "");
  EXPECT_EQ(lPort, 0);
  EXPECT_EQ(k.KernelsCount(), 0);
}

TEST(KernelSettings, WasConnectionErrorMarksCurrentAndClearsAll) {
  TKernelSettings k;
  k.AddKernel("A", "a", 1);
  k.AddKernel("B", "b", 2);
  k.SetWasConnectionError(true);  // marks A
  EXPECT_TRUE(k.GetWasConnectionError());
  // Nothing was handed out before, so the first attempt returns A itself and only the second
  // reaches B.
  Attempts(k, 2);  // current is now B
  EXPECT_FALSE(k.GetWasConnectionError());
  k.SetWasConnectionError(true);
  Attempts(k, 1);  // back to A, still marked
  EXPECT_TRUE(k.GetWasConnectionError());
  // Called while A is current, yet it must also clear the mark on B, which the next attempt makes
  // current.
  k.SetWasConnectionError(false);
  EXPECT_FALSE(k.GetWasConnectionError());
  Attempts(k, 1);
  EXPECT_FALSE(k.GetWasConnectionError());
}

TEST(KernelSettings, FaceStatusAndFlags) {
  TKernelSettings k;
  EXPECT_TRUE(k.GetSleepMode());
  EXPECT_TRUE(k.GetIsSystemError());
  // Status 2 wins while there is a system error or no connection. Only with both out of the way
  // does sleep mode choose between 0 (asleep) and 1 (active).
  EXPECT_EQ(k.GetFaceStatus(), 2);
  k.SetIsConnectionToKernel(true);
  EXPECT_EQ(k.GetFaceStatus(), 2);  // system error still set
  k.SetIsSystemError(false);
  EXPECT_EQ(k.GetFaceStatus(), 0);  // connected, asleep
  k.SetSleepMode(false);
  EXPECT_EQ(k.GetFaceStatus(), 1);  // active
  k.SetIsConnectionToKernel(false);
  EXPECT_EQ(k.GetFaceStatus(), 2);
  k.SetInstallationNumber(4711);
  EXPECT_EQ(k.GetInstallationNumber(), 4711);
}

TEST(KernelSettings, ModuleGuidIsRandomAndStable) {
  TKernelSettings a, b;
  EXPECT_FALSE(a.ModuleGUID().IsNull());
  EXPECT_EQ(a.ModuleGUID(), a.ModuleGUID());
  EXPECT_FALSE(a.ModuleGUID() == b.ModuleGUID());
}

TEST(Guid, TextAndBytesRoundTrip) {
  const TGUID g = NewGuid();
  const std::string s = GuidToString(g);
  // 32 hex digits, 4 hyphens and 2 braces make 38. Index 15 is the first digit of the third group:
  // brace, 8 digits, hyphen, 4 digits, hyphen.
  ASSERT_EQ(s.size(), 38u);
  EXPECT_EQ(s[15], '4');  // version 4
  TGUID lBack;
  ASSERT_TRUE(StringToGuid(s, lBack));
  EXPECT_EQ(lBack, g);
  EXPECT_EQ(GuidFromBytes(GuidToBytes(g).data()), g);
  TGUID lKnown;
  // Text without braces is accepted too. The first three groups are stored with their bytes
  // reversed, so 01020304 begins with 04 and 0506 with 06, while the bytes from index 8 on keep
  // the order of the text.
  ASSERT_TRUE(StringToGuid("01020304-0506-0708-090a-0b0c0d0e0f10", lKnown));
  const auto b = GuidToBytes(lKnown);
  EXPECT_EQ(b[0], 0x04);  // Data1 little-endian
  EXPECT_EQ(b[4], 0x06);
  EXPECT_EQ(b[8], 0x09);
  EXPECT_FALSE(StringToGuid("{0102}", lKnown));
}

class DoSAttackControlTest : public ::testing::Test {
 protected:
  // Takes seconds to keep the step table readable; the clock itself counts milliseconds.
  void At(int64_t lSeconds) { fClock.SetMonotonicMs(lSeconds * 1000); }

  TFakeClock fClock{0};
};

struct FrameStep {
  int64_t atSeconds;
  bool allowed;
  bool sendError;
  int32_t ignored;
};

// The quiet time runs from the last frame of any kind, refused ones included: at 70 the last
// allowed frame is 68 s old, but the one refused at 40 is only 30 s old, so the answer is still
// no.
TEST_F(DoSAttackControlTest, Sequence) {
  const FrameStep kSteps[] = {
      {0, true, false, 0},   {1, true, false, 0},
      {2, true, false, 0},   {10, false, true, 1},  // fourth within 60 s: refused, first error message
      {40, false, false, 2},                        // error message only once per 60 s
      {70, false, false, 3},                        // 60 s after the message: not yet "more than 60"
      {71, false, true, 4},                         // more than 60 s since the last message
      {132, true, false, 0},                        // 61 s of quiet: allowed again, count restarts
      {133, true, false, 0}, {134, true, false, 0},
      {135, false, true, 1},  // message time was reset when frames were allowed
  };
  TDoSAttackControl c;
  for (const auto& s : kSteps) {
    At(s.atSeconds);
    // Starts as the opposite of the expected value, and the counter starts at -1, so a call that
    // leaves an output unwritten fails the step.
    bool lSend = !s.sendError;
    int32_t lIgnored = -1;
    EXPECT_EQ(c.AllowInvalidFrame(lSend, lIgnored), s.allowed) << "at " << s.atSeconds;
    EXPECT_EQ(lSend, s.sendError) << "at " << s.atSeconds;
    EXPECT_EQ(lIgnored, s.ignored) << "at " << s.atSeconds;
  }
}

TEST_F(DoSAttackControlTest, NegativeTickTimesDoNotOverflow) {
  TDoSAttackControl c;
  bool lSend = true;
  int32_t lIgnored = -1;
  // Minus 1,000,000 s is -1,000,000,000 ms. The first frame of a new control must pass even when
  // the clock is below zero.
  At(-1000000);
  EXPECT_TRUE(c.AllowInvalidFrame(lSend, lIgnored));
  EXPECT_FALSE(lSend);
  EXPECT_EQ(lIgnored, 0);
}

}  // namespace

namespace {

// Link thread, supervision thread and status builders use one object at once.
TEST(KernelSettings, ConcurrentUseStaysConsistent) {
  TKernelSettings k;
  k.AddKernel("A", "a", 1);
  k.AddKernel("B", "b", 2);
  std::atomic<int> lBad{0};
  std::vector<std::thread> lThreads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running.
    lThreads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string lIP;
        int32_t lPort = 0;
        // Address and port must come from the same entry; a mix such as "a" with 2 would show that
        // the pair was not read as one unit.
        if (!k.GetKernelToConnectTo(lIP, lPort) ||
            !((lIP == "a" && lPort == 1) || (lIP == "b" && lPort == 2)))
          ++lBad;
        k.SetIsConnectionToKernel((i + t) % 3 == 0);
        k.SetSleepMode(i % 2 == 0);
        if (k.GetFaceStatus() > 2) ++lBad;
        k.SetWasConnectionError(i % 5 == 0);
      }
    });
  }
  for (auto& th : lThreads) th.join();
  EXPECT_EQ(lBad.load(), 0);
}

TEST(DoSAttackControl, ConcurrentFramesAreCountedOnce) {
  // The clock stays at 5000 ms, so no 60 s period can run out: of the 2000 calls, 1997 must be
  // refused.
  TFakeClock lClock(5000);
  TDoSAttackControl c;
  std::atomic<int> lAllowed{0}, lErrorMessages{0};
  std::vector<std::thread> lThreads;
  for (int t = 0; t < 4; ++t) {
    lThreads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        bool lSend = false;
        int32_t lIgnored = 0;
        if (c.AllowInvalidFrame(lSend, lIgnored)) ++lAllowed;
        if (lSend) ++lErrorMessages;
      }
    });
  }
  for (auto& th : lThreads) th.join();
  // At one instant only the first three frames pass and one message is permitted.
  EXPECT_EQ(lAllowed.load(), 3);
  EXPECT_EQ(lErrorMessages.load(), 1);
}

}  // namespace
