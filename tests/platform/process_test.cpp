// Programs started through the platform layer: pipes, files, environment,
// exit codes, stopping, and the process group of their own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/process.hpp"
#include "support/TempDir.hpp"

namespace {

// Everything a piped stream gives until it ends (at most 10 s).
std::string ReadAll(platform::Process& p, platform::Process::Stream lStream) {
  std::string r;
  char lBuffer[256];
  for (int i = 0; i < 400; ++i) {
    const auto n = p.Read(lStream, lBuffer, sizeof lBuffer, 25);
    if (!n) return r;
    r.append(lBuffer, *n);
  }
  ADD_FAILURE() << "output did not end";
  return r;
}

platform::ProcessLaunch Shell(const std::string& lScript) {
  platform::ProcessLaunch s;
  s.Argv = {"/bin/sh", "-c", lScript};
  s.StdoutPipe = true;
  return s;
}

TEST(Process, StandardInputAndOutputArePipes) {
  platform::ProcessLaunch s;
  s.Argv = {"/bin/cat"};
  s.StdinPipe = true;
  s.StdoutPipe = true;
  platform::Process p(s);
  ASSERT_TRUE(p.WriteStdin("first line\nsecond"));
  p.CloseStdin();
  EXPECT_EQ(ReadAll(p, platform::Process::Stream::Stdout), "first line\nsecond");
  EXPECT_EQ(p.Wait(5000), 0);
}

TEST(Process, ExitCodesAndSignals) {
  struct {
    const char* Script;
    int Code;
  } const lCases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -KILL $$", 128 + 9}};
  for (const auto& c : lCases) {
    platform::Process p(Shell(c.Script));
    EXPECT_EQ(p.Wait(5000), c.Code) << c.Script;
  }
}

TEST(Process, TerminateStopsARunningProgram) {
  platform::ProcessLaunch s;
  s.Argv = {"/bin/sleep", "30"};
  platform::Process p(s);
  EXPECT_FALSE(p.Wait(0));
  p.Terminate();
  EXPECT_EQ(p.Wait(5000), 128 + 15);
  p.Terminate();  // once it has ended, nothing happens
  EXPECT_EQ(p.Wait(0), 128 + 15);
}

TEST(Process, AMissingProgramIsAnError) {
  platform::ProcessLaunch s;
  s.Argv = {"/nonexistent/kestrow_program"};
  try {
    platform::Process p(s);
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/kestrow_program"), std::string::npos) << e.what();
  }
}

TEST(Process, EnvironmentIsSetAndRemoved) {
  platform::ProcessLaunch s = Shell("echo \"${KESTROW_DEMO_A-unset}:${HOME-unset}:${PATH:+path}\"");
  s.Env = {"KESTROW_DEMO_A=a b", "HOME"};
  platform::Process p(s);
  EXPECT_EQ(ReadAll(p, platform::Process::Stream::Stdout), "a b:unset:path\n");
  EXPECT_EQ(p.Wait(5000), 0);
}

TEST(Process, OutputGoesToFilesAndStderrToItsOwnPipe) {
  TTempDir lDir("kestrow_process");
  platform::ProcessLaunch s;
  s.Argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
  s.StdoutFile = lDir.File("out.txt");
  s.StderrPipe = true;
  platform::Process p(s);
  EXPECT_EQ(ReadAll(p, platform::Process::Stream::Stderr), "err\n");
  EXPECT_EQ(p.Wait(5000), 0);
  EXPECT_EQ(ReadText(lDir.File("out.txt")), "out\n");
  // Not a pipe: nothing to read.
  char c;
  EXPECT_FALSE(p.Read(platform::Process::Stream::Stdout, &c, 1, 0));
}

TEST(Process, TheChildLeadsItsOwnProcessGroup) {
  // Field 5 of /proc/<pid>/stat is the process group; the shell reads its own
  // with a built-in, so no other process is involved.
  platform::Process p(Shell("read a b c d e rest < /proc/$$/stat; echo $e"));
  EXPECT_EQ(ReadAll(p, platform::Process::Stream::Stdout), std::to_string(p.Pid()) + "\n");
  EXPECT_EQ(p.Wait(5000), 0);
}

TEST(Process, WritingToAProgramThatHasGoneFailsQuietly) {
  platform::ProcessLaunch s;
  s.Argv = {"/bin/true"};
  s.StdinPipe = true;
  platform::Process p(s);
  ASSERT_EQ(p.Wait(5000), 0);
  // Without care this would end the test program with SIGPIPE.
  EXPECT_FALSE(p.WriteStdin(std::string(1 << 20, 'x')));
}

TEST(Process, TheDestructorKillsARunningProgram) {
  int lPid = 0;
  {
    platform::ProcessLaunch s;
    s.Argv = {"/bin/sleep", "30"};
    platform::Process p(s);
    lPid = p.Pid();
  }
  // Reaped: its /proc entry is gone.
  EXPECT_TRUE(ReadText("/proc/" + std::to_string(lPid) + "/stat").empty());
}

}  // namespace
