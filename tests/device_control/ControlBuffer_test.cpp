/*
 * Exercises the buffer that keeps device controls received as XML, first directly and then through
 * the Kernel link. ControlXml builds an element, Body wraps it, and ControlAnalyzeFunction parses
 * and stores it; the tests then poll it with GetControl as a device would and finish it with
 * RemoveControl or ControlCommandRemove. Age decides when an entry goes, so the tests move the
 * clock with Advance, and TakeSent collects what was queued for the Kernel. The second fixture
 * builds on the first and pushes whole frames through TCommunicationData, whose hooks lead to the
 * same buffer and to a TModuleCommandsBuffer.
 */
#include <map>

#include "DevicesTestSupport.hpp"
#include "device_control/ControlLinkHooks_Code.hpp"
#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "device_control/ModuleCommandsBuffer_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "kernel_link/CommunicationData_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"

using namespace devices_test;

namespace {

// One ObjectDeviceControl element; lFields replace or (with an empty value
// under the key "-Name") remove elements.
std::string ControlXml(const std::map<std::string, std::string>& lFields,
                       const std::string& lParameters = "") {
  // Defaults that make a complete element. The map sorts its keys, so the XML starts with
  // CanalSlot and Command whatever the order written here.
  std::map<std::string, std::string> f = {
      {"HardwareNumber", "HN-1"}, {"DriverPort", "1"},     {"CanalSlot", "1"},       {"IdObject", "OB-7"},
      {"ObjectSynonym", "0007"},  {"ObjectName", "Sklep"}, {"ObjectGroup", "Grupa"}, {"IdObjectGroup", "G-1"},
      {"ModuleName", "Kestrow"},  {"Id", "C-1"},           {"Name", "Restart"},      {"Type", "1"},
      {"Command", "RESTART"},     {"IdControl", "IC-1"}};
  for (const auto& [k, v] : lFields) {
    // The value beside a "-" key is ignored: {"-Command", ""} takes Command out, while {"Command",
    // ""} would leave an empty Command element in.
    if (!k.empty() && k[0] == '-')
      f.erase(k.substr(1));
    else
      f[k] = v;
  }
  std::string x = "<ObjectDeviceControl>";
  // Values go in unescaped, so a field holding "<" or "&" would break the document. lParameters is
  // raw markup placed after the last field.
  for (const auto& [k, v] : f) x += "<" + k + ">" + v + "</" + k + ">";
  return x + lParameters + "</ObjectDeviceControl>";
}

// The same element named in lower case.
std::string LowerCaseTag(const std::string& lControl) {
  // The tags are cut by length and not searched for, so lControl must be exactly what ControlXml
  // returns.
  const size_t lOpen = std::string("<ObjectDeviceControl>").size();
  const size_t lClose = std::string("</ObjectDeviceControl>").size();
  return "<objectdevicecontrol>" + lControl.substr(lOpen, lControl.size() - lOpen - lClose) +
         "</objectdevicecontrol>";
}

std::string Body(const std::string& lControls) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data>" + lControls + "</Data>";
}

// The buffer gets a raw fQuestions pointer, so it is built after the base SetUp and dropped before
// the base TearDown.
class ControlBufferTest : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    fBuffer = std::make_unique<TDeviceParamControlBuffer>(fQuestions.get());
  }
  void TearDown() override {
    fBuffer.reset();
    DevicesTest::TearDown();
  }
  // Ids in storage order, so comparing the result checks positions as well as content.
  std::vector<std::string> IdControls() {
    std::vector<std::string> lIds;
    for (const auto& c : fBuffer->Controls()) lIds.push_back(c.IdControl);
    return lIds;
  }
  std::unique_ptr<TDeviceParamControlBuffer> fBuffer;
};

// Three siblings go in and two controls come out: the Other element is skipped although it holds
// an IdControl, and the lower-case tag still counts as a control.
TEST_F(ControlBufferTest, StoresEveryControlOfTheBodyWithItsFieldsAndArrivalTime) {
  fBuffer->ControlAnalyzeFunction(Body(
      ControlXml({{"Command", "ARM_DISARM"}, {"Type", " 7 "}},
                 "<Parameters><Parameter Id=\" 5 \"> Arm </Parameter><P>no id</P>"
                 "<Parameter Id=\"x\">bad id</Parameter></Parameters>") +
      "<Other><IdControl>skipped</IdControl></Other>" + LowerCaseTag(ControlXml({{"IdControl", "IC-2"}}))));
  const auto lControls = fBuffer->Controls();
  ASSERT_EQ(lControls.size(), 2u);
  const TDeviceControl& c = lControls[0];
  EXPECT_EQ(c.HardwareNumber, "HN-1");
  EXPECT_EQ(c.DriverPort, "1");
  EXPECT_EQ(c.CanalSlot, "1");
  EXPECT_EQ(c.Id, "C-1");
  EXPECT_EQ(c.Name, "Restart");
  EXPECT_EQ(c.ControlType, 7);
  EXPECT_EQ(c.Command, "ARM_DISARM");
  EXPECT_EQ(c.ObjectId, "OB-7");
  EXPECT_EQ(c.ObjectSynonym, "0007");
  EXPECT_EQ(c.ObjectName, "Sklep");
  EXPECT_EQ(c.ObjectGroup, "Grupa");
  EXPECT_EQ(c.ObjectGroupId, "G-1");
  EXPECT_EQ(c.ModuleName, "Kestrow");
  EXPECT_EQ(c.IdControl, "IC-1");
  // The clock runs in milliseconds while AddTime is in whole seconds; the expiry limit of 1800 is
  // in seconds too.
  EXPECT_EQ(c.AddTime, fClock.UtcNowMs() / 1000);
  ASSERT_EQ(c.Parameters.size(), 3u);
  EXPECT_EQ(c.Parameters[0].Id, 5);
  EXPECT_EQ(c.Parameters[0].Value, "Arm");
  EXPECT_EQ(c.Parameters[1].Id, -1);  // no Id attribute
  EXPECT_EQ(c.Parameters[1].Value, "no id");
  // An Id that is not a number ends up the same as a missing one, and the parameter is still kept.
  EXPECT_EQ(c.Parameters[2].Id, -1);
  EXPECT_EQ(ControlParamValue(5, c.Parameters), "Arm");
  // Parameters 1 and 2 both carry -1, and the lookup returns the first of them.
  EXPECT_EQ(ControlParamValue(-1, c.Parameters), "no id");
  // An Id that is not there gives an empty string, which a caller cannot tell from a parameter
  // with an empty value.
  EXPECT_EQ(ControlParamValue(4, c.Parameters), "");
  EXPECT_EQ(lControls[1].IdControl, "IC-2");
  EXPECT_TRUE(lControls[1].Parameters.empty());
  EXPECT_TRUE(TakeSent().empty());
}

// Type is trimmed before conversion, and text that does not convert changes only ControlType: the
// control is stored all the same and no error stops the body.
TEST_F(ControlBufferTest, TypeThatIsNotAnIntegerIsKeptAs65535) {
  const std::vector<std::pair<std::string, uint16_t>> lCases = {
      {"1", 1}, {" 12 ", 12}, {"+3", 3}, {"abc", 65535}, {"", 65535}, {"-1", 65535}, {"1.5", 65535}};
  for (const auto& [lText, lExpected] : lCases) {
    // Each pass sends the same default IdControl, so the entry is replaced and index 0 shows the
    // current case.
    fBuffer->ControlAnalyzeFunction(Body(ControlXml({{"Type", lText}})));
    EXPECT_EQ(fBuffer->Controls().at(0).ControlType, lExpected) << "'" << lText << "'";
  }
}

TEST_F(ControlBufferTest, RepeatedIdControlReplacesTheEntryInPlaceAndRestartsItsLife) {
  fBuffer->ControlAnalyzeFunction(Body(ControlXml({{"IdControl", "A"}}) + ControlXml({{"IdControl", "B"}})));
  Advance(1000);
  // A keeps index 0 when replaced, while "a" differs in letter case and is appended as an entry of
  // its own.
  fBuffer->ControlAnalyzeFunction(
      Body(ControlXml({{"IdControl", "A"}, {"Command", "SNAPSHOT"}}) + ControlXml({{"IdControl", "a"}})));
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"A", "B", "a"}));  // exact match only
  EXPECT_EQ(fBuffer->Controls()[0].Command, "SNAPSHOT");

  // B (first arrival) outlives 1800 s and goes; the replaced A is younger.
  Advance(801);
  TDeviceControl c;
  // Expiry runs inside GetControl, even when no device matches. B arrived at 0 s and is now 1801 s
  // old, so it goes; A was replaced at 1000 s and is only 801 s old.
  fBuffer->GetControl("nobody", "1", "1", c);
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"A", "a"}));
  fBuffer->GetControl("nobody", "1", "1", c);
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"A", "a"}));
}

TEST_F(ControlBufferTest, GetControlMatchesTheDeviceWithWildcardPortAndSlot) {
  struct TCase {
    std::string Port, Slot;               // of the control
    std::string QHardware, QPort, QSlot;  // of the polling device
    bool Match;
  };
  // Hardware number and port compare without letter case. A "*" in the control frees just its own
  // field: port "*" with slot 1 accepts port 9 slot 1 but refuses slot 2, and HN-9 is refused even
  // when both fields are "*".
  const std::vector<TCase> lCases = {
      {"1", "1", "HN-1", "1", "1", true},   {"1", "1", "hn-1", "1", "1", true},
      {"1", "1", "HN-2", "1", "1", false},  {"1", "1", "HN-1", "2", "1", false},
      {"1", "1", "HN-1", "1", "2", false},  {"*", "1", "HN-1", "9", "1", true},
      {"*", "1", "HN-1", "9", "2", false},  {"1", "*", "HN-1", "1", "5", true},
      {"*", "*", "HN-1", "3", "4", true},   {"*", "*", "HN-9", "3", "4", false},
      {"1", "1", "HN-1", "*", "*", false},  // the wildcard belongs to the control only
      {"Ab", "1", "HN-1", "aB", "1", true},
  };
  for (const TCase& t : lCases) {
    // A new buffer for each case, so that a match can come only from the control just stored.
    TDeviceParamControlBuffer lBuffer(fQuestions.get());
    lBuffer.ControlAnalyzeFunction(Body(ControlXml({{"DriverPort", t.Port}, {"CanalSlot", t.Slot}})));
    TDeviceControl c;
    EXPECT_EQ(lBuffer.GetControl(t.QHardware, t.QPort, t.QSlot, c), t.Match)
        << t.Port << "/" << t.Slot << " polled by " << t.QHardware << " " << t.QPort << "/" << t.QSlot;
    if (t.Match) {
      EXPECT_EQ(c.IdControl, "IC-1");
    }
  }
}

// X is stored first but belongs to HN-2, so the search passes over it. Polling only copies the
// entry; it stays until RemoveControl is called.
TEST_F(ControlBufferTest, GetControlHandsOutTheFirstMatchUntilItIsRemoved) {
  fBuffer->ControlAnalyzeFunction(Body(ControlXml({{"IdControl", "X"}, {"HardwareNumber", "HN-2"}}) +
                                       ControlXml({{"IdControl", "First"}}) +
                                       ControlXml({{"IdControl", "Second"}})));
  TDeviceControl c;
  ASSERT_TRUE(fBuffer->GetControl("HN-1", "1", "1", c));
  EXPECT_EQ(c.IdControl, "First");
  ASSERT_TRUE(fBuffer->GetControl("HN-1", "1", "1", c));
  EXPECT_EQ(c.IdControl, "First");  // not reserved: a second device gets it too

  TDeviceControl lOther = c;
  // Removal ignores the letter case of IdControl, so "FIRST" removes "First". Arrival is stricter
  // and keeps "A" and "a" apart.
  lOther.IdControl = "FIRST";
  EXPECT_TRUE(fBuffer->RemoveControl(lOther));
  EXPECT_FALSE(fBuffer->RemoveControl(lOther));
  ASSERT_TRUE(fBuffer->GetControl("HN-1", "1", "1", c));
  EXPECT_EQ(c.IdControl, "Second");
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"X", "Second"}));
}

// A and B arrive at 0 s and C at 10 s. The limit is strict, so an entry of exactly 1800 s stays,
// and one call drops no more than one expired entry.
TEST_F(ControlBufferTest, UntakenControlsExpireOneAtATimeAfter1800Seconds) {
  fBuffer->ControlAnalyzeFunction(Body(ControlXml({{"IdControl", "A"}}) + ControlXml({{"IdControl", "B"}})));
  Advance(10);
  fBuffer->ControlAnalyzeFunction(Body(ControlXml({{"IdControl", "C"}})));
  TDeviceControl c;

  Advance(1790);  // A and B are exactly 1800 s old
  EXPECT_TRUE(fBuffer->GetControl("HN-1", "1", "1", c));
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"A", "B", "C"}));

  // At 1801 s both A and B are over the limit, yet this poll drops only A; B needs another call.
  Advance(1);
  EXPECT_TRUE(fBuffer->GetControl("HN-1", "1", "1", c));
  EXPECT_EQ(c.IdControl, "A");  // matched before the drop
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(fBuffer->GetControl("other", "1", "1", c) == false);
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"C"}));
  // C is 1791 s old here, so the extra call must leave it alone.
  fBuffer->GetControl("other", "1", "1", c);
  EXPECT_EQ(IdControls(), (std::vector<std::string>{"C"}));
  // This brings C to 1801 s, and the next poll empties the buffer.
  Advance(10);
  fBuffer->GetControl("other", "1", "1", c);
  EXPECT_TRUE(IdControls().empty());
}

// One outcome gives a status frame, an event if there is a description, and a removal if CanRemove
// is set. The three are independent: the last row reports success and still keeps its entry.
TEST_F(ControlBufferTest, OutcomeQueuesTheStatusAndTheEventAndRemovesTheEntry) {
  struct TCase {
    std::string Description;
    bool Error;
    bool CanRemove;
    std::string Status;
  };
  const std::vector<TCase> lCases = {
      {"RESTART OK", false, true, "1"},
      {"SNAPSHOT ERROR", true, true, "0"},
      {"", false, true, "1"},  // no event without a description
      {"ARM/DISARM OK", false, false, "1"},
  };
  for (const TCase& t : lCases) {
    // The "ł" in the module name is there for the encoding check below: its UTF-8 bytes C5 82 must
    // not appear in the status body.
    fBuffer->ControlAnalyzeFunction(Body(ControlXml({{"ModuleName", "Moduł łączności"}})));
    TDeviceControl c;
    ASSERT_TRUE(fBuffer->GetControl("HN-1", "1", "1", c));
    // Statuses from earlier cases may still be waiting, so growth by one is checked and not a
    // fixed total.
    const int lWaitingBefore = fQuestions->Count();
    fBuffer->ControlCommandRemove(c, t.Description, t.Error, t.CanRemove);

    const auto lSent = TakeSent();
    const auto lStatus = OfType(lSent, 2504);
    ASSERT_EQ(lStatus.size(), 1u) << t.Description;
    // Sent in the ANSI code page.
    EXPECT_EQ(lStatus[0].Body.find("\xC5\x82"), std::string::npos);
    pugi::xml_document d;
    // The body has to be turned back into UTF-8 before parsing, or the module name would not
    // compare equal.
    ASSERT_TRUE(d.load_string(platform::AnsiToUtf8(lStatus[0].Body).c_str()));
    const pugi::xml_node r = d.child("Data");
    // Compares the order of the elements too, not just their presence.
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"Id", "Name", "Status", "ModuleName", "IdControl"}));
    EXPECT_STREQ(r.child_value("Id"), "C-1");
    EXPECT_STREQ(r.child_value("Name"), "Restart");
    EXPECT_EQ(r.child_value("Status"), t.Status);
    EXPECT_STREQ(r.child_value("ModuleName"), "Moduł łączności");
    EXPECT_STREQ(r.child_value("IdControl"), "IC-1");
    // The status waits for the Kernel's answer after its acknowledgement.
    EXPECT_EQ(fQuestions->Count(), lWaitingBefore + 1);

    const auto lEvents = OfType(lSent, 9);
    if (t.Description.empty()) {
      EXPECT_TRUE(lEvents.empty());
    } else {
      ASSERT_EQ(lEvents.size(), 1u);
      EXPECT_EQ(lEvents[0].Text, t.Description);
      // The event type does not follow the Error flag: "SNAPSHOT ERROR" also goes out as Info, and
      // only the text and the status "0" show the failure.
      EXPECT_EQ(lEvents[0].EventType, "Info");
      EXPECT_EQ(lEvents[0].Details, "");
    }
    EXPECT_EQ(fBuffer->Controls().empty(), t.CanRemove) << t.Description;
    // Clears the entry that a false CanRemove leaves behind, so the next case starts from an empty
    // buffer.
    fBuffer->RemoveControl(c);
  }
}

// Controls are stored one by one while the body is read. In the third case "kept" is already in
// when the missing Command stops the analysis, and "never" is not reached. ControlAnalyzeFunction
// turns the failure into one Error event and does not throw.
TEST_F(ControlBufferTest, UnreadableBodyIsReportedAndKeepsTheControlsBeforeTheFailure) {
  struct TCase {
    std::string Body;
    std::vector<std::string> Stored;
    std::string DetailsStart;
  };
  // The first two bodies fail as documents; the other two are well formed but lack a mandatory
  // node, whose name must appear in the details.
  const std::vector<TCase> lCases = {
      {"not xml at all", {}, "EXmlError - "},
      {"", {}, "EXmlError - "},
      {Body(ControlXml({{"IdControl", "kept"}}) + ControlXml({{"-Command", ""}}) +
            ControlXml({{"IdControl", "never"}})),
       {"kept"},
       "EXmlError - Węzeł XML o nazwie \"Command\" nie istnieje!"},
      {Body(ControlXml({{"-IdObjectGroup", ""}})), {}, "EXmlError - Węzeł XML o nazwie \"IdObjectGroup\""},
  };
  for (const TCase& t : lCases) {
    TDeviceParamControlBuffer lBuffer(fQuestions.get());
    lBuffer.ControlAnalyzeFunction(t.Body);
    std::vector<std::string> lIds;
    for (const auto& c : lBuffer.Controls()) lIds.push_back(c.IdControl);
    EXPECT_EQ(lIds, t.Stored) << t.Body;
    const auto lEvents = OfType(TakeSent(), 9);
    ASSERT_EQ(lEvents.size(), 1u) << t.Body;
    EXPECT_EQ(lEvents[0].Text, "Bład podczas analizy komend sterujących");
    EXPECT_EQ(lEvents[0].EventType, "Error");
    // rfind with position 0 is a prefix test, which leaves the parser's own wording after
    // "EXmlError - " open.
    EXPECT_EQ(lEvents[0].Details.rfind(t.DetailsStart, 0), 0u) << lEvents[0].Details;
  }
}

TEST_F(ControlBufferTest, ControlBodyIsWrittenToTheThreadTaggedLog) {
  StartLog();
  fBuffer->ControlAnalyzeFunction(Body(ControlXml({{"IdControl", "logged-IC"}})));
  StopLog();
  const std::string lLog = LogText();
  const size_t lAt = lLog.find("<IdControl>logged-IC</IdControl>");
  ASSERT_NE(lAt, std::string::npos) << lLog;
  // Searches backwards from the control, so the "]" found closes a tag written in front of this
  // XML body.
  EXPECT_NE(lLog.rfind("] <?xml", lAt), std::string::npos);
}

// ---- the Kernel link's hooks ----

class ControlHooksTest : public ControlBufferTest {
 protected:
  // The order matters: the base creates the buffer the hooks are wired to, then the context is
  // filled, and only then is TCommunicationData built from it. TearDown goes the other way round.
  void SetUp() override {
    ControlBufferTest::SetUp();
    ConnectKernelLinkHooks(fContext.Hooks, *fBuffer, fCommands, DefaultDriverDefinitions());
    fContext.KernelSettings = &fSettings;
    fContext.Questions = fQuestions.get();
    fCommunication = std::make_unique<TCommunicationData>(15, 5, fContext);
  }
  void TearDown() override {
    fCommunication.reset();
    ControlBufferTest::TearDown();
  }
  // Frame as the Kernel sends it (body in the ANSI code page); true when the
  // link acknowledged it.
  bool Receive(uint16_t lType, const std::string& lUtf8Body, const TGUID& lGuid) {
    // The identity is new on each call, so two calls with the same lGuid share only the frame
    // GUID, and that is what marks a repeat.
    TZentraFrame f = MakeFrame(lType, lGuid, platform::Utf8ToAnsi(lUtf8Body), fdKernelData, TGUID{}, 1,
                               TFrameIdentity{NewGuid(), 0});
    bool lAcked = false;
    // The first callback gets the acknowledgement, recognised by carrying the GUID of the received
    // frame. An exception from the analysis passes through to the test.
    fCommunication->AnalyseFrame(
        f, [&](const TZentraFrame& r) { lAcked = r.Header.FrameGUID == lGuid; }, [](const TZentraFrame&) {},
        [](const TZentraFrame&) {});
    return lAcked;
  }

  TKernelSettings fSettings;
  TModuleCommandsBuffer fCommands;
  TKernelLinkContext fContext;
  std::unique_ptr<TCommunicationData> fCommunication;
};

// Receive sends ANSI bytes although the XML declaration says UTF-8, so the link must convert the
// body before the buffer parses it; otherwise the Polish name would not survive.
TEST_F(ControlHooksTest, ControlFrameReachesTheBufferOnceConvertedFromAnsi) {
  const TGUID lGuid = NewGuid();
  ASSERT_TRUE(Receive(ftDriverObjectDeviceControl, Body(ControlXml({{"ObjectName", "Łódź Żabka"}})), lGuid));
  ASSERT_EQ(fBuffer->Controls().size(), 1u);
  EXPECT_EQ(fBuffer->Controls()[0].ObjectName, "Łódź Żabka");
  const int64_t lFirst = fBuffer->Controls()[0].AddTime;

  // The same frame again is acknowledged but not stored again.
  Advance(20);
  // AddTime is the witness here. Storing the control again would replace the entry and move its
  // time by 20 s, which is just what the same body under a new GUID does next.
  ASSERT_TRUE(Receive(ftDriverObjectDeviceControl, Body(ControlXml({{"ObjectName", "Łódź Żabka"}})), lGuid));
  EXPECT_EQ(fBuffer->Controls()[0].AddTime, lFirst);
  ASSERT_TRUE(
      Receive(ftDriverObjectDeviceControl, Body(ControlXml({{"ObjectName", "Łódź Żabka"}})), NewGuid()));
  EXPECT_EQ(fBuffer->Controls()[0].AddTime, lFirst + 20);
}

TEST_F(ControlHooksTest, ConfirmationSettlesOnlyARegisteredCommand) {
  // The last two values are WaitForSteering and SteeringSuccess; the confirmation has to flip
  // both.
  fCommands.AddCommand("M-1", TCommand{"1", "{AB-cd}", true, false});
  const std::string lConfirm =
      "<Data><ObjectDeviceControl><Id>1</Id><IdControl>{ab-CD}</IdControl><Status>True</Status>"
      "</ObjectDeviceControl><ObjectDeviceControl><Id>2</Id><IdControl>unknown</IdControl>"
      "<Status>False</Status></ObjectDeviceControl></Data>";
  ASSERT_TRUE(Receive(ftCommandConfirmAnswer, lConfirm, NewGuid()));
  TCommand c;
  // Looked up in a third spelling, as command ids compare without letter case.
  ASSERT_TRUE(fCommands.FindCommand("{AB-CD}", c));
  EXPECT_TRUE(c.SteeringSuccess);
  EXPECT_FALSE(c.WaitForSteering);
  // A confirmation for an id that was never added is ignored and creates no command.
  EXPECT_FALSE(fCommands.FindCommand("unknown", c));
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ControlHooksTest, ConfirmationStatusIsReadAsABoolean) {
  const std::vector<std::pair<std::string, bool>> lCases = {
      {"true", true}, {"FALSE", false}, {"1", true}, {"0", false}, {"-1", true}};
  for (const auto& [lText, lExpected] : lCases) {
    TModuleCommandsBuffer lCommands;
    // Starts from the opposite result, so the case passes only if Status was really read.
    lCommands.AddCommand("M", TCommand{"1", "G", true, !lExpected});
    lCommands.AddCommandConfirmAnswer(
        "<Data><ObjectDeviceControl><Id>1</Id><IdControl>G</IdControl><Status>" + lText +
        "</Status></ObjectDeviceControl></Data>");
    TCommand c;
    ASSERT_TRUE(lCommands.FindCommand("G", c));
    EXPECT_EQ(c.SteeringSuccess, lExpected) << lText;
  }
}

// The three bodies fail in turn on a cut-off document, a missing Status and a Status that is no
// Boolean. Unlike a bad control body, which becomes an event, these failures leave AnalyseFrame as
// exceptions.
TEST_F(ControlHooksTest, UnreadableConfirmationFailsTheFrame) {
  fCommands.AddCommand("M", TCommand{"1", "G", true, false});
  StartLog();
  const std::vector<std::string> lCases = {
      "<Data><ObjectDeviceControl>",
      "<Data><ObjectDeviceControl><Id>1</Id><IdControl>G</IdControl></ObjectDeviceControl></Data>",
      "<Data><ObjectDeviceControl><Id>1</Id><IdControl>G</IdControl><Status>maybe</Status>"
      "</ObjectDeviceControl></Data>",
  };
  for (const std::string& lBody : lCases) {
    EXPECT_THROW(Receive(ftCommandConfirmAnswer, lBody, NewGuid()), std::exception) << lBody;
  }
  StopLog();
  const std::string lLog = LogText();
  // These two messages belong to the second and third bodies.
  EXPECT_NE(lLog.find("Węzeł XML o nazwie \"Status\" nie istnieje!"), std::string::npos) << lLog;
  EXPECT_NE(lLog.find("'maybe' is not a valid boolean value"), std::string::npos) << lLog;
  TCommand c;
  ASSERT_TRUE(fCommands.FindCommand("G", c));
  // The last two bodies name G correctly, so a still waiting command proves that Status is read
  // before the entry is changed.
  EXPECT_TRUE(c.WaitForSteering);
}

}  // namespace
