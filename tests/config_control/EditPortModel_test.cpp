// The port dialog's rules: added, edited and removed with the duplicate
// check, and the port number brought down to 10 on OK.
#include <gtest/gtest.h>

#include "ConfigFakes.hpp"
#include "config_model/EditPort_Code.hpp"

namespace {

using TRules = std::vector<TSaveMultimediaAsItem>;

// The step captures both arguments by value, so it can run after Enter has returned. It overwrites
// whatever the dialog was opened with, which TScriptedDialog has already recorded in Seen, and
// answers OK.
TScriptedRuleDialog::TStep Enter(std::string lCode, int lChoice) {
  return [=](TRuleEntry& e) {
    e.Code = lCode;
    e.Choice = lChoice;
    return true;
  };
}

class EditPortModel : public ::testing::Test {
 protected:
  // The two rules differ in how the dialog shows them: the first opens as choice 1, while the
  // second holds a number with no matching choice and opens as -1.
  EditPortModel() {
    fPort.SaveMultimediaAsList = {{"FIRE", msatSaveAsImages}, {"LINE", msatSaveAutomatically}};
  }
  TPortSettings fPort = NewPortSettings(3);
  TScriptedRuleDialog fDialog;
  TRecordingSink fSink;
};

TEST_F(EditPortModel, AddAppendsTheRuleAndAcceptsCodesDifferingInCase) {
  TEditPortModel m(fPort, fDialog, fSink);
  fDialog.Steps = {Enter("fire", 3), Enter("", 0)};
  ASSERT_TRUE(m.AddRule());
  ASSERT_TRUE(m.AddRule());  // an empty code too
  EXPECT_EQ(m.Rules(), (TRules{{"FIRE", msatSaveAsImages},
                               {"LINE", msatSaveAutomatically},
                               {"fire", msatSaveAsPanorama},
                               {"", msatDontSave}}));
  EXPECT_EQ(fDialog.Seen[0].Code, "");  // opened empty
  EXPECT_EQ(fDialog.Seen[0].Choice, 0);
  EXPECT_TRUE(fSink.Shown.empty());
}

TEST_F(EditPortModel, DuplicateCodeReopensWithWhatWasEntered) {
  TEditPortModel m(fPort, fDialog, fSink);
  // One AddRule call uses up both steps. "FIRE" is refused because the fixture already has it, and
  // "SMOKE" is accepted on the second run.
  fDialog.Steps = {Enter("FIRE", 2), Enter("SMOKE", 2)};
  ASSERT_TRUE(m.AddRule());
  ASSERT_EQ(fDialog.Seen.size(), 2u);
  EXPECT_EQ(fDialog.Seen[1].Code, "FIRE");
  EXPECT_EQ(fDialog.Seen[1].Choice, 2);
  EXPECT_EQ(fSink.Shown, (std::vector<TShownMessage>{{"Kod sygnału już występuje na liście!",
                                                      TMessageIcon::Warning, TMessageButtons::Ok}}));
  EXPECT_EQ(m.Rules().back(), (TSaveMultimediaAsItem{"SMOKE", msatSaveAsVideo}));
}

TEST_F(EditPortModel, EditComparesWithTheOtherRulesOnly) {
  TEditPortModel m(fPort, fDialog, fSink);
  fDialog.Steps = {[](TRuleEntry&) { return true; }};  // confirmed unchanged
  ASSERT_TRUE(m.EditRule(0));
  EXPECT_TRUE(fSink.Shown.empty());
  EXPECT_EQ(fDialog.Seen[0].Code, "FIRE");
  EXPECT_EQ(fDialog.Seen[0].Choice, 1);

  // "LINE" belongs to rule 1, so the first answer is refused with a message. The reopened dialog
  // is then cancelled, and rule 0 must keep both its old code and its old number.
  fDialog.Steps = {Enter("LINE", 0), [](TRuleEntry&) { return false; }};
  EXPECT_FALSE(m.EditRule(0));
  EXPECT_EQ(fSink.Shown.size(), 1u);
  EXPECT_EQ(m.Rules()[0], (TSaveMultimediaAsItem{"FIRE", msatSaveAsImages}));
}

TEST_F(EditPortModel, RuleWithANumberTheDialogLacksKeepsItWhenNoneIsChosen) {
  TEditPortModel m(fPort, fDialog, fSink);
  // Here -1 means that nothing was chosen, not a value to store: the code changes to "LINE2" while
  // the number stays 4.
  fDialog.Steps = {Enter("LINE2", -1)};
  ASSERT_TRUE(m.EditRule(1));
  EXPECT_EQ(fDialog.Seen[0].Choice, -1);  // nothing selected for 4
  EXPECT_EQ(m.Rules()[1], (TSaveMultimediaAsItem{"LINE2", msatSaveAutomatically}));
  fDialog.Steps = {Enter("LINE2", 3)};
  ASSERT_TRUE(m.EditRule(1));
  EXPECT_EQ(m.Rules()[1].Multimedia, msatSaveAsPanorama);
}

TEST_F(EditPortModel, CancelAndRemove) {
  TEditPortModel m(fPort, fDialog, fSink);
  // No steps are scripted, so Run answers false at once.
  EXPECT_FALSE(m.AddRule());  // cancelled (Escape)
  EXPECT_FALSE(m.EditRule(0));
  EXPECT_EQ(m.Rules(), fPort.SaveMultimediaAsList);
  // The list holds rules 0 and 1, so 2 is one past the end and -1 lies before the start. Both
  // calls give false and leave the two rules in place.
  EXPECT_FALSE(m.EditRule(2));
  EXPECT_FALSE(m.RemoveRule(-1));
  ASSERT_TRUE(m.RemoveRule(0));
  EXPECT_EQ(m.Rules(), (TRules{{"LINE", msatSaveAutomatically}}));
}

TEST_F(EditPortModel, AcceptBringsThePortNumberDownToTen) {
  // The limit is inclusive: 11 becomes 10, while 10 and 4 pass through as entered.
  for (const auto& [lEntered, lKept] : {std::pair{11, 10}, {10, 10}, {4, 4}}) {
    TEditPortModel m(fPort, fDialog, fSink);
    m.Port().DriverPort = lEntered;
    m.Accept();
    EXPECT_EQ(m.Port().DriverPort, lKept);
  }
}

}  // namespace
