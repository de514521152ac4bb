/*
 * Edits a private copy of one port, so the caller's port stays as it was until it takes Port()
 * back. AddRule and EditRule both pass through RunUntilUnique, which repeats the dialog until the
 * code is unique or the user cancels; the rule list changes only after that.
 */
#include "config_model/EditPort_Code.hpp"

#include <algorithm>

#include "config_model/ConfigTexts_Code.hpp"

TPortSettings NewPortSettings(int lPortNumber) {
  TPortSettings p;
  p.IsActive = true;
  p.DriverPort = lPortNumber;
  p.Port = 2000;
  p.MaxSignalsPerMinute = 0;
  p.MaxSilencePeriod = 0;
  p.MaxMultimediaQueueSize = 0;
  p.DefaultSaveMultimediaAs = msatDontSave;
  return p;
}

// lSelf is the index of the rule being edited, or -1 for a new rule, which matches no index.
// pEntry lives across the rounds, so the dialog reopens with the rejected input.
bool TEditPortModel::RunUntilUnique(TRuleEntry& pEntry, int lSelf) {
  const auto& lRules = fPort.SaveMultimediaAsList;
  for (;;) {
    if (!fDialog.Run(pEntry)) return false;
    bool lDuplicate = false;
    for (size_t i = 0; i < lRules.size(); ++i)
      if (static_cast<int>(i) != lSelf && lRules[i].Code == pEntry.Code) lDuplicate = true;
    if (!lDuplicate) return true;
    fMessages.Show(config_texts::kDuplicateCode, TMessageIcon::Warning);
  }
}

bool TEditPortModel::AddRule() {
  TRuleEntry lEntry;
  if (!RunUntilUnique(lEntry, -1)) return false;
  // No choice (-1) becomes 0, the first save-as entry.
  const int lChoice = std::clamp(lEntry.Choice, 0, config_texts::kRuleDialogChoices - 1);
  fPort.SaveMultimediaAsList.push_back({lEntry.Code, static_cast<TMultimediaSaveAsType>(lChoice)});
  return true;
}

bool TEditPortModel::EditRule(int lIndex) {
  auto& lRules = fPort.SaveMultimediaAsList;
  if (lIndex < 0 || lIndex >= static_cast<int>(lRules.size())) return false;
  TSaveMultimediaAsItem& lRule = lRules[static_cast<size_t>(lIndex)];
  // The dialog offers the first four numbers only; a 4 shows no choice.
  TRuleEntry lEntry{lRule.Code, lRule.Multimedia < config_texts::kRuleDialogChoices ? lRule.Multimedia : -1};
  if (!RunUntilUnique(lEntry, lIndex)) return false;
  lRule.Code = lEntry.Code;
  // With -1 the old number stays: a rule holding 4 is shown without a choice and keeps 4 unless
  // one is picked.
  if (lEntry.Choice >= 0 && lEntry.Choice < config_texts::kRuleDialogChoices)
    lRule.Multimedia = static_cast<TMultimediaSaveAsType>(lEntry.Choice);
  return true;
}

bool TEditPortModel::RemoveRule(int lIndex) {
  auto& lRules = fPort.SaveMultimediaAsList;
  if (lIndex < 0 || lIndex >= static_cast<int>(lRules.size())) return false;
  lRules.erase(lRules.begin() + lIndex);
  return true;
}

void TEditPortModel::Accept() { fPort.DriverPort = std::min(fPort.DriverPort, config_texts::kMaxPorts); }
