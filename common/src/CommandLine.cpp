#include "common/CommandLine.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

namespace command_line {

namespace {

// The program's help text, whatever CLI11 knows of its options.
class TFixedHelp : public CLI::FormatterBase {
 public:
  explicit TFixedHelp(std::string lText) : fText(std::move(lText)) {}
  std::string make_help(const CLI::App*, std::string, CLI::AppFormatMode) const override { return fText; }

 private:
  std::string fText;
};

}  // namespace

TUsageTexts ToolUsageTexts(bool lQuoteUnknown) {
  return {[](const std::string& lOption) { return "missing value for " + lOption; },
          [lQuoteUnknown](const std::string& lArgument) {
            return "unknown option " + (lQuoteUnknown ? "'" + lArgument + "'" : lArgument);
          }};
}

TCommandLine::TCommandLine(std::string lHelp, TUsageTexts lTexts)
    : fApp(std::make_unique<CLI::App>()), fTexts(std::move(lTexts)) {
  fApp->set_help_flag();
  // Options begin with dashes on every system: a Windows build would take an
  // argument such as a path beginning with "/" for an option.
  fApp->allow_windows_style_options(false);
  fApp->formatter(std::make_shared<TFixedHelp>(std::move(lHelp)));
  Flag("-h,--help", [this] {
    std::cout << fApp->help() << std::flush;
    Finish(0);
  });
}

TCommandLine::~TCommandLine() = default;

void TCommandLine::Option(const std::string& lNames,
                          std::function<void(const std::string& lValue)> lHandler) {
  CLI::Option* lOption = fApp->add_option(lNames);
  // TakeAll keeps one result per occurrence; Parse looks values up by occurrence number.
  lOption->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  fHandlers[lOption] = std::move(lHandler);
}

void TCommandLine::Flag(const std::string& lNames, std::function<void()> lHandler) {
  CLI::Option* lOption = fApp->add_flag(lNames);
  // With overrides disabled, "--quick=5" is a parse error, which UsageErrorText turns into the
  // Unexpected text.
  lOption->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  fHandlers[lOption] = [lHandler = std::move(lHandler)](const std::string&) { lHandler(); };
}

void TCommandLine::Positionals(std::function<void(const std::string& lArgument)> lHandler) {
  CLI::Option* lOption = fApp->add_option("arguments");
  // Takes every argument that is not an option, one at a time.
  lOption->expected(0, CLI::detail::expected_max_vector_size)
      ->allow_extra_args()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  fHandlers[lOption] = std::move(lHandler);
}

// Parsing ends at the first argument CLI11 does not recognise; that one and all after it are left
// for Rest.
void TCommandLine::StopAtFirstArgument() { fApp->prefix_command(); }

void TCommandLine::Finish(int lExitCode) { fFinished = lExitCode; }

std::vector<std::string> TCommandLine::Rest() const { return fApp->remaining(); }

// CLI11 names the option at the start of its message, with or without its
// dashes ("--port: 1 required TEXT missing", "quick was given a disallowed
// flag override").
std::string TCommandLine::UsageErrorText(const std::string& lCliMessage) const {
  // "--port: 1 required" is cut to "--port" and then "port"; "quick was given" to "quick".
  std::string lName = lCliMessage.substr(0, lCliMessage.find_first_of(": "));
  lName.erase(0, lName.find_first_not_of('-'));
  for (const auto& [lOption, lHandler] : fHandlers) {
    if (!lOption->check_lname(lName) && !lOption->check_sname(lName)) continue;
    if (lOption->get_expected_max() > 0) return fTexts.MissingValue(lOption->get_name());
    // A flag given a value: the argument as it was written.
    for (const std::string& lArgument : fArguments) {
      const size_t lEquals = lArgument.find('=');
      if (lEquals != std::string::npos && lOption->check_name(lArgument.substr(0, lEquals)))
        return fTexts.Unexpected(lArgument);
    }
    return fTexts.Unexpected(lOption->get_name());
  }
  return lCliMessage;
}

std::optional<int> TCommandLine::Parse(int argc, const char* const* argv) {
  fArguments.assign(argv + 1, argv + argc);
  try {
    fApp->parse(argc, argv);
  } catch (const CLI::ExtrasError&) {
    // ExtrasError derives from ParseError, so it has to be caught first.
    throw TUsageError{fTexts.Unexpected(fApp->remaining().front())};
  } catch (const CLI::ParseError& e) {
    throw TUsageError{UsageErrorText(e.what())};
  }
  std::map<const CLI::Option*, size_t> lTaken;
  for (const CLI::Option* lOption : fApp->parse_order()) {
    // For "-a 1 -b 2 -a 3" the order is a, b, a and the results of a are {1, 3}: the second a gets
    // index 1, so its handler receives "3".
    const size_t lIndex = lTaken[lOption]++;
    fHandlers.at(lOption)(lOption->results().at(lIndex));
    if (fFinished) return fFinished;
  }
  return std::nullopt;
}

// Returns only when the line was valid and no handler called Finish; a usage error exits with code
// 2.
void TCommandLine::ParseOrExit(int argc, const char* const* argv,
                               const std::function<void(const std::string& lText)>& lUsageError) {
  std::optional<int> lExit;
  try {
    lExit = Parse(argc, argv);
  } catch (const TUsageError& e) {
    lUsageError(e.Text);
    std::exit(2);
  }
  if (lExit) std::exit(*lExit);
}

}  // namespace command_line
