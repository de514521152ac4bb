/*
 * Checks the parser that hands command line arguments to handlers. TRecordingLine registers
 * handlers that write down their calls, and the tests compare that list with the result of Parse:
 * no value when the program should go on, or an exit code after help or Finish. Wrong usage
 * arrives as a TUsageError whose text is compared word for word. Settings such as
 * StopAtFirstArgument have to be made before Parse.
 */
#include "common/CommandLine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using command_line::TCommandLine;
using command_line::TUsageError;

const char* const kHelp = "tool - does things\n\nUsage: tool [--port N] [--quick] [FILE...]\n";

// A command line with two options, a flag and positionals; every handler
// call is recorded as "name=value".
class TRecordingLine {
 public:
  // Without positionals a plain argument is reported as an unknown option, unless the parse is
  // told to stop at the first argument.
  explicit TRecordingLine(bool lPositionals = true, bool lQuoteUnknown = false)
      : fLine(kHelp, command_line::ToolUsageTexts(lQuoteUnknown)) {
    // Both names lead to one handler, and error texts use the long one even when -p was typed. The
    // handlers keep this, so an object of this class must not be copied or moved after
    // construction.
    fLine.Option("-p,--port", [this](const std::string& v) { Calls.push_back("port=" + v); });
    fLine.Option("--dir", [this](const std::string& v) { Calls.push_back("dir=" + v); });
    fLine.Flag("--quick", [this] { Calls.push_back("quick"); });
    // The call is noted before Finish, so the list shows that the handler ran even though the
    // parse ends there.
    fLine.Flag("--stop", [this] {
      Calls.push_back("stop");
      fLine.Finish(7);
    });
    if (lPositionals) fLine.Positionals([this](const std::string& v) { Calls.push_back("file=" + v); });
  }

  std::optional<int> Parse(std::vector<std::string> lArgs) {
    // Parse expects the program's name first, as main gets it. It must be inserted before the
    // pointers are collected, because they point into the strings of lArgs.
    lArgs.insert(lArgs.begin(), "tool");
    std::vector<const char*> lArgv;
    for (const std::string& a : lArgs) lArgv.push_back(a.c_str());
    return fLine.Parse(static_cast<int>(lArgv.size()), lArgv.data());
  }

  TCommandLine& Line() { return fLine; }
  std::vector<std::string> Calls;

 private:
  TCommandLine fLine;
};

TEST(CommandLine, ValuesReachTheirHandlersInCommandLineOrder) {
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Calls;
  } kCases[] = {
      {{}, {}},
      {{"--port", "1", "a.txt", "--quick", "--dir", "d", "--port", "2", "b.txt"},
       {"port=1", "file=a.txt", "quick", "dir=d", "port=2", "file=b.txt"}},
      {{"--dir=x", "-p", "5", "--port=6"}, {"dir=x", "port=5", "port=6"}},
      // A value is taken as it is, also one that looks like an option or a
      // negative number, as the tools always took the next argument.
      {{"--dir", "--quick"}, {"dir=--quick"}},
      {{"--port", "-1"}, {"port=-1"}},
      {{"--dir", ""}, {"dir="}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    TRecordingLine lLine;
    EXPECT_EQ(lLine.Parse(c.Args), std::nullopt);
    EXPECT_EQ(lLine.Calls, c.Calls);
  }
}

TEST(CommandLine, HelpPrintsTheProgramsOwnTextAndEndsWithZero) {
  for (const char* lFlag : {"--help", "-h"}) {
    TRecordingLine lLine;
    ::testing::internal::CaptureStdout();
    const std::optional<int> lExit = lLine.Parse({"--quick", lFlag, "--port", "1"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kHelp) << lFlag;
    EXPECT_EQ(lExit, 0) << lFlag;
    // What came before the help was handled, nothing after it.
    EXPECT_EQ(lLine.Calls, std::vector<std::string>{"quick"}) << lFlag;
  }
}

TEST(CommandLine, FinishFromAHandlerStopsTheRest) {
  TRecordingLine lLine;
  // The 7 given to Finish comes back as the result of Parse, and --quick after it never reaches
  // its handler.
  EXPECT_EQ(lLine.Parse({"--port", "1", "--stop", "--quick"}), 7);
  EXPECT_EQ(lLine.Calls, (std::vector<std::string>{"port=1", "stop"}));
}

TEST(CommandLine, UsageErrorsInTheProgramsWords) {
  // Of several unknown options the first is named: -x, not --other. A flag given a value is
  // unknown as a whole, so the message keeps =yes.
  const struct {
    std::vector<std::string> Args;
    bool Positionals;
    bool Quote;
    std::string Text;
  } kCases[] = {
      {{"--port"}, true, false, "missing value for --port"},
      {{"--quick", "-p"}, true, false, "missing value for --port"},
      {{"--bogus"}, true, false, "unknown option --bogus"},
      {{"--port", "1", "-x", "--other"}, true, false, "unknown option -x"},
      {{"--bogus"}, true, true, "unknown option '--bogus'"},
      {{"file.txt"}, false, false, "unknown option file.txt"},
      {{"--quick=yes"}, true, false, "unknown option --quick=yes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    TRecordingLine lLine(c.Positionals, c.Quote);
    try {
      lLine.Parse(c.Args);
      ADD_FAILURE() << "no usage error";
    } catch (const TUsageError& e) {
      EXPECT_EQ(e.Text, c.Text);
    }
    // Holds even for --port 1 -x, where a valid option comes first: the whole line is checked for
    // such errors before the first handler runs.
    EXPECT_TRUE(lLine.Calls.empty());
  }
}

TEST(CommandLine, AHandlersUsageErrorStopsTheParse) {
  TCommandLine lLine(kHelp, command_line::ToolUsageTexts());
  std::vector<std::string> lSeen;
  lLine.Option("--port", [&](const std::string& v) {
    if (v != "80") throw TUsageError{"invalid value for --port: '" + v + "'"};
    lSeen.push_back(v);
  });
  // The program's name and three pairs make the 7 passed to Parse.
  const char* const kArgv[] = {"tool", "--port", "80", "--port", "x", "--port", "80"};
  try {
    lLine.Parse(7, kArgv);
    ADD_FAILURE() << "no usage error";
  } catch (const TUsageError& e) {
    EXPECT_EQ(e.Text, "invalid value for --port: 'x'");
  }
  // An error from inside a handler is different: the first 80 has already been taken, and only the
  // arguments after the bad x are dropped.
  EXPECT_EQ(lSeen, std::vector<std::string>{"80"});
}

TEST(CommandLine, AProgramOfCommandsLeavesTheCommandAndItsArgumentsAlone) {
  TRecordingLine lLine(false);
  lLine.Line().StopAtFirstArgument();
  // Parsing ends at post, the first argument that is not an option. What follows is kept unread
  // for Rest(), so --port does not call its handler and --bogus raises no error.
  EXPECT_EQ(lLine.Parse({"--quick", "post", "--port", "1", "--bogus"}), std::nullopt);
  EXPECT_EQ(lLine.Calls, std::vector<std::string>{"quick"});
  EXPECT_EQ(lLine.Line().Rest(), (std::vector<std::string>{"post", "--port", "1", "--bogus"}));
}

}  // namespace
