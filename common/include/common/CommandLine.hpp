#pragma once
// Command lines of the driver and the tools, parsed with CLI11. The programs
// keep their own help texts and messages: CLI11 splits the arguments and
// matches the options (also in the --name=value form), and every value goes
// to its option's handler in command-line order, as a loop over argv would
// hand it, so the first bad argument is the one reported.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace command_line {

// A command line that cannot be used; Text is the program's own message.
struct TUsageError {
  std::string Text;
};

// The program's messages for what CLI11 itself finds wrong.
struct TUsageTexts {
  // An option given without its value, by its name ("--port").
  std::function<std::string(const std::string& lOption)> MissingValue;
  // An argument that is no option of the program (nor one of its
  // positionals), as given.
  std::function<std::string(const std::string& lArgument)> Unexpected;
};

// The tools' wording: "missing value for --x" and "unknown option --x", or
// "unknown option '--x'" with lQuoteUnknown.
TUsageTexts ToolUsageTexts(bool lQuoteUnknown = false);

class TCommandLine {
 public:
  // -h and --help print lHelp to standard output as it is and end the parse
  // with exit code 0.
  TCommandLine(std::string lHelp, TUsageTexts lTexts);
  ~TCommandLine();
  TCommandLine(const TCommandLine&) = delete;
  TCommandLine& operator=(const TCommandLine&) = delete;

  // An option with one value for each time it is given; lNames as CLI11
  // takes them ("--port", "-v,--verbose").
  void Option(const std::string& lNames, std::function<void(const std::string& lValue)> lHandler);
  void Flag(const std::string& lNames, std::function<void()> lHandler);
  // Arguments that are not options go to lHandler; without it they are
  // unexpected.
  void Positionals(std::function<void(const std::string& lArgument)> lHandler);
  // Stops at the first argument that is not an option and leaves it and the
  // rest to Rest() (a program of subcommands).
  void StopAtFirstArgument();

  // Ends the parse from a handler (help, version) with an exit code.
  void Finish(int lExitCode);

  // Parses and runs the handlers. An exit code when the program should end
  // at once (help, Finish); nothing when it should run. Raises TUsageError,
  // also from the handlers.
  std::optional<int> Parse(int argc, const char* const* argv);
  // Parse for a program that ends here: exits with the code of help or
  // Finish, and after lUsageError (which prints the message) with 2.
  void ParseOrExit(int argc, const char* const* argv,
                   const std::function<void(const std::string& lText)>& lUsageError);
  // After StopAtFirstArgument: the arguments from the first non-option on.
  std::vector<std::string> Rest() const;

 private:
  std::string UsageErrorText(const std::string& lCliMessage) const;

  std::unique_ptr<CLI::App> fApp;
  std::map<const CLI::Option*, std::function<void(const std::string&)>> fHandlers;
  TUsageTexts fTexts;
  std::vector<std::string> fArguments;  // as given, for the messages
  std::optional<int> fFinished;
};

}  // namespace command_line
