// The child process helper: ready line, exit codes, SIGTERM then SIGKILL,
// environment.
#include "support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/ScopedEnv.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Shell(const std::string& lScript) { return {"/bin/sh", "-c", lScript}; }

TEST(ChildProcess, WaitsForTheReadyLineAndKeepsBothOutputs) {
  // The script's read holds the child until WriteStdin, so the ready line has to be found while
  // the program still runs.
  TChildProcess lChild(
      Shell("echo starting; echo ready 42; echo oops >&2; read line; echo \"got $line\"; exit 3"));
  EXPECT_EQ(lChild.WaitForLineContaining("ready", 5000), "ready 42");
  lChild.WriteStdin("hello\n");
  // Wait also lets the reader reach the end of the output, which the exact comparisons below
  // depend on.
  EXPECT_EQ(lChild.Wait(5000), 3);
  EXPECT_EQ(lChild.StdoutLines(), (std::vector<std::string>{"starting", "ready 42", "got hello"}));
  EXPECT_EQ(lChild.Stderr(), "oops\n");
  // Output that ended without the line answers at once.
  EXPECT_EQ(lChild.WaitForLineContaining("never", 60000), std::nullopt);
}

TEST(ChildProcess, ReadyLineWaitEndsAtItsDeadline) {
  // exec puts sleep in the shell's place, so the destructor's SIGTERM reaches it directly and no
  // grandchild is left holding the pipes.
  TChildProcess lChild(Shell("echo other; exec sleep 30"));
  const auto lStart = Clock::now();
  EXPECT_EQ(lChild.WaitForLineContaining("ready", 200), std::nullopt);
  EXPECT_GE(Clock::now() - lStart, std::chrono::milliseconds(200));
  EXPECT_TRUE(lChild.Running());
}

TEST(ChildProcess, StopSendsSigtermThenSigkill) {
  struct Case {
    const char* script;
    int code;
  } lCases[] = {
      {"echo ready; exec sleep 30", 128 + 15},                              // ends on SIGTERM
      {"trap '' TERM; echo ready; while :; do sleep 0.05; done", 128 + 9},  // needs SIGKILL
  };
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.script);
    TChildProcess lChild(Shell(c.script));
    // In the second case the trap is set before "ready" is printed, so waiting for the line makes
    // sure that SIGTERM is already ignored when Stop sends it.
    ASSERT_TRUE(lChild.WaitForLineContaining("ready", 5000));
    EXPECT_EQ(lChild.Stop(300), c.code);
    EXPECT_FALSE(lChild.Running());
    EXPECT_EQ(lChild.Stop(300), c.code);  // stopping again only tells the code
  }
}

TEST(ChildProcess, EnvironmentChangesApplyToTheChildOnly) {
  TScopedEnv lInherited("KESTROW_TEST_B", "inherited");
  TScopedEnv lKept("KESTROW_TEST_C", "kept");
  // The form ${NAME-unset} gives "unset" just when the variable does not exist, so the result
  // shows that B was removed and not merely emptied, while C passed through unchanged.
  const auto lRun =
      TChildProcess::Run(Shell("echo \"$KESTROW_TEST_A/${KESTROW_TEST_B-unset}/$KESTROW_TEST_C\""),
                         {"KESTROW_TEST_A=set", "KESTROW_TEST_B"});
  EXPECT_EQ(lRun.ExitCode, 0);
  EXPECT_EQ(lRun.Stdout, "set/unset/kept\n");
}

TEST(ChildProcess, ProgramThatCannotStartRaises) {
  EXPECT_THROW(TChildProcess({"/nonexistent/program"}), std::runtime_error);
  // An empty vector is refused before any pipe or process is made, hence the different exception
  // type.
  EXPECT_THROW(TChildProcess(std::vector<std::string>{}), std::invalid_argument);
}

}  // namespace
