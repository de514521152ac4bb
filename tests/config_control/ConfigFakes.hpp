#pragma once
// Stand-ins for what the control's model is given: the message boxes, the
// compressor list and the modal dialogs, each scripted by the test.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config_model/OrvaneConfig_Code.hpp"

struct TShownMessage {
  std::string Text;
  TMessageIcon Icon;
  TMessageButtons Buttons;

  friend bool operator==(const TShownMessage&, const TShownMessage&) = default;
};

class TRecordingSink : public IMessageSink {
 public:
  TMessageAnswer Show(const std::string& lText, TMessageIcon lIcon, TMessageButtons lButtons) override {
    Shown.push_back({lText, lIcon, lButtons});
    return Answer;
  }
  std::vector<TShownMessage> Shown;
  TMessageAnswer Answer = TMessageAnswer::Ok;
};

class TFixedCompressors : public ICompressorList {
 public:
  explicit TFixedCompressors(std::vector<std::string> lNames) : fNames(std::move(lNames)) {}
  std::vector<std::string> InstalledCompressors() const override { return fNames; }

 private:
  std::vector<std::string> fNames;
};

// Each Run takes the next step: it sees what the dialog shows, may change
// it, and answers OK (true) or Cancel (false). Runs past the script cancel.
template <typename TDialog, typename TValue>
class TScriptedDialog : public TDialog {
 public:
  using TStep = std::function<bool(TValue&)>;
  bool Run(TValue& pValue) override {
    Seen.push_back(pValue);
    if (Steps.empty()) return false;
    TStep lStep = std::move(Steps.front());
    Steps.pop_front();
    return lStep(pValue);
  }
  std::deque<TStep> Steps;
  std::vector<TValue> Seen;  // what each run was opened with
};
using TScriptedPortDialog = TScriptedDialog<IPortDialog, TPortSettings>;
using TScriptedRuleDialog = TScriptedDialog<IRuleDialog, TRuleEntry>;
