#pragma once
// The port dialog's decisions: a copy of one port, its save-as rules added,
// edited and removed with the duplicate check, and what OK makes of it.
#include <optional>
#include <string>
#include <vector>

#include "config_model/MessageSink.hpp"
#include "settings/ReceivePortSettings_Code.hpp"

// One receive port as the control edits it: the port key's values.
using TPortSettings = TReceivePortSettings;
using TPortDataList = std::vector<TPortSettings>;

// A new port: active, HTTP port 2000, both limits 0, queue size 0,
// "Nie zapisuj" by default, no rules.
TPortSettings NewPortSettings(int lPortNumber);

// What the rule dialog shows and gives back: the code and the position of
// the chosen save-as entry (-1 when none is chosen).
struct TRuleEntry {
  std::string Code;
  int Choice = 0;
};

// The rule dialog, modal: false on Cancel or Escape.
class IRuleDialog {
 public:
  virtual ~IRuleDialog() = default;
  virtual bool Run(TRuleEntry& pEntry) = 0;
};

class TEditPortModel {
 public:
  TEditPortModel(TPortSettings lPort, IRuleDialog& lDialog, IMessageSink& lMessages)
      : fPort(std::move(lPort)), fDialog(lDialog), fMessages(lMessages) {}

  const TPortSettings& Port() const { return fPort; }
  TPortSettings& Port() { return fPort; }
  const std::vector<TSaveMultimediaAsItem>& Rules() const { return fPort.SaveMultimediaAsList; }

  // The rule dialog, empty; on OK the rule is appended unless another rule
  // has exactly the same code (letter case counts), in which case the
  // warning is shown and the dialog opens again with what was entered.
  // True when a rule was added.
  bool AddRule();
  // The same for rule lIndex, compared with the other rules only. A rule
  // whose number the dialog does not offer keeps it when none is chosen.
  bool EditRule(int lIndex);
  bool RemoveRule(int lIndex);

  // OK: a port number above 10 comes down to 10.
  void Accept();

 private:
  bool RunUntilUnique(TRuleEntry& pEntry, int lSelf);

  TPortSettings fPort;
  IRuleDialog& fDialog;
  IMessageSink& fMessages;
};
