// Link messages: registration, status both ways, signal wrapper, clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "host/Signal_Code.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "kernel_link/LinkTestSupport.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "support/FakeClock.hpp"

namespace {

// Builds link frames and applies Kernel status against real settings and buffers, then reads the
// outcome back as XML, header fields, recorded clock settings or queued events. A fixture test
// gets its own TLinkBuffers and changes Settings or Context before calling the function under
// test, which reads both through the context. Parse returns a node that points into the caller's
// document, so that document has to outlive the node.
pugi::xml_node Parse(pugi::xml_document& d, const std::string& lText) {
  EXPECT_TRUE(d.load_string(lText.c_str()));
  return d.child("Data");
}

class MessagesTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the fake clock is already there
  // when the buffers are made and still there when they go.
  TFakeClock fClock;
  TLinkBuffers fBuffers;
};

TEST_F(MessagesTest, RegistrationBody) {
  bool lHookCalled = false;
  // The lambda holds the local flag by reference while the hook stays in the fixture's context, so
  // it may run only during this test body. What it appends must come after the standard elements,
  // as the expected list ends with Parameters.
  fBuffers.Context.Hooks.AddRegistrationDefinitions = [&](pugi::xml_node d) {
    lHookCalled = true;
    d.append_child("Parameters");
  };
  auto f = BuildRegistrationFrame(fBuffers.Context);
  EXPECT_EQ(f.Header.FrameType, ftRegistration);
  EXPECT_EQ(f.Header.Direction, fdData);
  EXPECT_TRUE(f.Header.DestinationModuleGUID.IsNull());
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(f.Data.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  pugi::xml_document d;
  auto root = Parse(d, f.Data);
  std::vector<std::string> lNames;
  for (auto c : root.children()) lNames.push_back(c.name());
  EXPECT_EQ(lNames, (std::vector<std::string>{"Name", "Password", "IP", "ModuleType", "ModuleGuid",
                                              "ModuleGroupGuid", "ModuleFileInfo", "Parameters"}));
  EXPECT_TRUE(lHookCalled);
  EXPECT_STREQ(root.child_value("Name"), "Test Driver");
  EXPECT_STREQ(root.child_value("ModuleType"), "8");
  EXPECT_STREQ(root.child_value("ModuleGuid"), "{E9636E47-D653-436D-9FD1-011FBCA37556}");
  auto v = root.child("ModuleFileInfo").child("Version");
  auto lVersion = platform::ProgramVersion();
  EXPECT_EQ(std::string(v.child_value()),
            std::to_string(lVersion.major) + "." + std::to_string(lVersion.minor) + "." +
                std::to_string(lVersion.release) + "." + std::to_string(lVersion.build));
  EXPECT_STREQ(v.attribute("Valid").value(), "1");
  auto fi = root.child("ModuleFileInfo").child("FileInfo");
  // Valid is 0 here although size and times are filled in; the two Valid attributes are
  // independent.
  EXPECT_STREQ(fi.attribute("Valid").value(), "0");
  EXPECT_GT(fi.attribute("Size").as_llong(), 0);
  EXPECT_GT(fi.attribute("LastWriteTime").as_llong(), 1600000000);

  // An executable that cannot be read makes the build throw, so no registration goes out with
  // empty file details.
  fBuffers.Context.ExecutablePath = (fBuffers.Dir / "missing").string();
  EXPECT_THROW(BuildRegistrationFrame(fBuffers.Context), std::exception);
}

// The registration reports the executable's creation, last access and last
// write, each as local seconds (the tests run on Europe/Warsaw time).
TEST_F(MessagesTest, RegistrationCarriesTheThreeFileTimes) {
  const std::string lExe = (fBuffers.Dir / "prog.exe").string();
  platform::WriteFileDurable(lExe, "MZ");
  // The two instants lie on either side of a change to winter time, so the offset must be found
  // for each one: 1000000000 + 7200 in summer, 1100000000 + 3600 in winter. One current offset for
  // both would get one of them wrong.
  const struct timespec lTimes[2] = {{1000000000, 0}, {1100000000, 0}};  // access, write (UTC)
  ASSERT_EQ(utimensat(AT_FDCWD, lExe.c_str(), lTimes, 0), 0);
  fBuffers.Context.ExecutablePath = lExe;
  // The file system's clock, not the test's fake one.
  const int64_t lNowUtcMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  const int64_t lNowLocal = platform::UtcToLocalMs(lNowUtcMs) / 1000;
  pugi::xml_document d;
  auto fi = Parse(d, BuildRegistrationFrame(fBuffers.Context).Data).child("ModuleFileInfo").child("FileInfo");
  EXPECT_EQ(fi.attribute("LastAccessTime").as_llong(), 1000007200);  // 2001-09-09 03:46:40 CEST
  EXPECT_EQ(fi.attribute("LastWriteTime").as_llong(), 1100003600);   // 2004-11-09 12:33:20 CET
  // Made just now: its birth time, or the change of its times above.
  EXPECT_NEAR(static_cast<double>(fi.attribute("CreationTime").as_llong()), static_cast<double>(lNowLocal),
              60.0);
  EXPECT_EQ(fi.attribute("Size").as_llong(), 2);
}

TEST_F(MessagesTest, StatusFrameReflectsSettings) {
  struct Case {
    bool sleep, error;
    const char* mode;
    const char* status;
  } lCases[] = {{true, true, "Inactive", "Error"}, {false, false, "Active", "OK"}};
  for (auto c : lCases) {
    fBuffers.Settings.SetSleepMode(c.sleep);
    fBuffers.Settings.SetIsSystemError(c.error);
    // The status frame is given no destination of its own, so the module's number 12 must show up
    // there.
    fBuffers.Settings.SetInstallationNumber(12);
    auto f = BuildStatusFrame(fBuffers.Context);
    EXPECT_EQ(f.Header.FrameType, ftStatus);
    EXPECT_EQ(f.Header.DestinationInstallationNumber, 12);
    pugi::xml_document d;
    auto root = Parse(d, f.Data);
    EXPECT_STREQ(root.child_value("Mode"), c.mode);
    EXPECT_STREQ(root.child_value("Status"), c.status);
    // UTC seconds, unlike the local seconds of the file times in the registration.
    EXPECT_EQ(root.child("SystemTime").text().as_llong(), fClock.UtcNowMs() / 1000);
  }
}

TEST_F(MessagesTest, ApplyKernelStatus) {
  // Names and values match in any letter case. A missing element keeps its setting, but an empty
  // Mode counts as not active and puts the module to sleep. Where a change is expected, the value
  // before is the opposite, so a call that does nothing cannot pass.
  struct Case {
    const char* body;
    bool sleepBefore, sleepAfter;
    bool errorBefore, errorAfter;
  } lCases[] = {
      {"<Data><Mode>active</Mode></Data>", true, false, true, true},
      {"<Data><mode>AcTiVe</mode><STATUS>ok</STATUS></Data>", true, false, true, false},
      {"<Data><Mode>Sleep</Mode><Status>error</Status></Data>", false, true, false, true},
      {"<Data><Mode></Mode></Data>", false, true, false, false},
      {"<Data><Other>x</Other></Data>", false, false, true, true},  // nothing changes
  };
  for (auto c : lCases) {
    fBuffers.Settings.SetSleepMode(c.sleepBefore);
    fBuffers.Settings.SetIsSystemError(c.errorBefore);
    ApplyKernelStatus(fBuffers.Context, c.body);
    EXPECT_EQ(fBuffers.Settings.GetSleepMode(), c.sleepAfter) << c.body;
    EXPECT_EQ(fBuffers.Settings.GetIsSystemError(), c.errorAfter) << c.body;
  }
  EXPECT_TRUE(fClock.ClockSettings().empty());
}

TEST_F(MessagesTest, TimeDifferenceSetsTheClock) {
  // Zero is a value like any other and still sets the clock. The number is an absolute time in
  // seconds, handed on in milliseconds: 1700000000 becomes 1700000000000.
  ApplyKernelStatus(fBuffers.Context, "<Data><TimeDifference>0</TimeDifference></Data>");
  ApplyKernelStatus(fBuffers.Context, "<Data><TimeDifference>1700000000</TimeDifference></Data>");
  EXPECT_EQ(fClock.ClockSettings(), (std::vector<int64_t>{0, 1700000000000}));
  // Trailing characters spoil the whole number; 12x is not read as 12, and the clock is left
  // alone.
  EXPECT_THROW(ApplyKernelStatus(fBuffers.Context, "<Data><TimeDifference>12x</TimeDifference></Data>"),
               std::exception);
  EXPECT_EQ(fClock.ClockSettings().size(), 2u);
  // Empties the queue so that the single event counted below can come only from SetModuleTime.
  DrainEvents(*fBuffers.Questions);
  // Outside the calendar: an error event, the clock stays.
  SetModuleTime(fBuffers.Context, 400000000000LL);
  EXPECT_EQ(fClock.ClockSettings().size(), 2u);
  auto lEvents = DrainEvents(*fBuffers.Questions);
  ASSERT_EQ(lEvents.size(), 1u);
  EXPECT_EQ(lEvents[0].Text, "Błąd w trakcie ustawiania czasu modułu");
  EXPECT_NE(lEvents[0].Details, "");
}

TEST_F(MessagesTest, SignalWrapper) {
  TSignal s;
  s.Code = "FIRE";
  s.DriverPort = 3;
  auto f = BuildSignalFrame(fBuffers.Context, s);
  EXPECT_EQ(f.Header.FrameType, ftSignal);
  pugi::xml_document d;
  auto root = Parse(d, f.Data);
  auto sig = root.child("ObjectSignal");
  ASSERT_TRUE(sig);
  // Only two fields were set, yet 17 elements are written: fields left at their defaults are sent
  // too. A new element in the signal has to raise this number.
  EXPECT_EQ(std::distance(sig.children().begin(), sig.children().end()), 17);
  EXPECT_TRUE(SignalFromXml(sig) == s);
}

TEST_F(MessagesTest, UnregistrationFrame) {
  fBuffers.Settings.SetInstallationNumber(9);
  auto f = BuildUnregistrationFrame(fBuffers.Context);
  EXPECT_EQ(f.Header.FrameType, ftUnregistration);
  EXPECT_TRUE(f.Data.empty());
  EXPECT_EQ(f.Header.SourceInstallationNumber, 9);
  EXPECT_EQ(f.Header.DestinationInstallationNumber, 9);
  EXPECT_TRUE(f.Header.SourceModuleGUID == fBuffers.Settings.ModuleGUID());
}

TEST(LinkHelpers, LocalIPAddress) {
  EXPECT_EQ(GetLocalIPAddress("localhost"), "127.0.0.1");
  // A failed lookup gives an empty string, not an exception. The invalid top-level domain is
  // reserved, so the name cannot resolve in public DNS.
  EXPECT_EQ(GetLocalIPAddress("no-such-host.invalid"), "");
  EXPECT_EQ(GetLocalIPAddress(""), "");
  int64_t t = UnixTimeNowUTC();
  EXPECT_NEAR(static_cast<double>(t), static_cast<double>(platform::UtcNowMs() / 1000), 2);
}

}  // namespace
