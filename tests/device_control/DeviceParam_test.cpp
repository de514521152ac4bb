#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "DevicesTestSupport.hpp"
#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "device_control/DeviceParam_Thr.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnv.hpp"
#include "support/Wait.hpp"

using namespace devices_test;

namespace {

// Blocks WaitForAllCommandsToBeExecuted while a command is "running" (and
// the device has not been told to terminate).
class TCommandGate {
 public:
  void Close() {
    std::lock_guard<std::mutex> g(fLock);
    fOpen = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> g(fLock);
      fOpen = true;
    }
    fChanged.notify_all();
  }
  void Pass(const std::atomic<bool>& lTerminated) {
    std::unique_lock<std::mutex> g(fLock);
    fChanged.wait(g, [&] { return fOpen || lTerminated; });
  }
  void Wake() {
    std::lock_guard<std::mutex> g(fLock);
    fChanged.notify_all();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = true;
};

class TFakeDeviceThread : public IDIVIdodorDeviceThread {
 public:
  TFakeDeviceThread(TLogLines& lJournal, TCommandGate& lGate, const TDIVIdodorDevice& lDevice)
      : fJournal(lJournal), fGate(lGate), fDevice(lDevice) {
    fJournal.Add("start " + fDevice.ObjectDevice.Id);
  }
  ~TFakeDeviceThread() override { fJournal.Add("destroy " + fDevice.ObjectDevice.Id); }
  void Terminate() override {
    fJournal.Add("terminate " + fDevice.ObjectDevice.Id);
    fTerminated = true;
    fGate.Wake();
  }
  void WaitForAllCommandsToBeExecuted() override {
    fJournal.Add("wait " + fDevice.ObjectDevice.Id);
    fGate.Pass(fTerminated);
    fJournal.Add("waited " + fDevice.ObjectDevice.Id);
  }

 private:
  TLogLines& fJournal;
  TCommandGate& fGate;
  std::atomic<bool> fTerminated{false};
  TDIVIdodorDevice fDevice;  // its own copy, as the real thread keeps
};

// One ObjectDeviceParam element.
struct TParam {
  std::string Identifier;
  std::string DeviceId;
  std::string Value;
  std::string HardwareNumber = "";  // default: "HN-" + device id
  std::string Daylight = "True";
  bool WithDaylight = true;
  std::string Port = "1";
  std::string ObjectName = "Sklep";

  std::string Xml() const {
    std::string x = "<ObjectDeviceParam><Identifier>" + Identifier + "</Identifier>";
    x += "<IdObject>OB-" + DeviceId + "</IdObject><ObjectSynonym>S-" + DeviceId +
         "</ObjectSynonym><ObjectName>" + ObjectName + "</ObjectName><TimeZone>Europe/Warsaw</TimeZone>";
    if (WithDaylight) x += "<CheckDaylightTime>" + Daylight + "</CheckDaylightTime>";
    x += "<ObjectDeviceId>" + DeviceId + "</ObjectDeviceId><HardwareNumber>" +
         (HardwareNumber.empty() ? "HN-" + DeviceId : HardwareNumber) + "</HardwareNumber><DriverPort>" +
         Port + "</DriverPort><CanalSlot>2</CanalSlot><Value>" + Value + "</Value></ObjectDeviceParam>";
    return x;
  }
};

std::vector<TParam> Device(const std::string& lId, const std::string& lAddress, const std::string& lUser,
                           const std::string& lPassword) {
  return {{"1", lId, lAddress}, {"2", lId, lUser}, {"3", lId, lPassword}};
}

std::string AnswerBody(int64_t lListTime, const std::vector<TParam>& lParams,
                       const std::string& lExtra = "") {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data ListTime=\"" + std::to_string(lListTime) + "\">";
  for (const TParam& p : lParams) x += p.Xml();
  return x + lExtra + "</Data>";
}

std::vector<TParam> Join(std::initializer_list<std::vector<TParam>> lLists) {
  std::vector<TParam> lOut;
  for (const auto& l : lLists) lOut.insert(lOut.end(), l.begin(), l.end());
  return lOut;
}

class DeviceParamThreadTest : public DevicesTest {
 protected:
  void TearDown() override {
    fGate.Open();
    fThread.reset();
    DevicesTest::TearDown();
  }

  void Create(bool lStartThread = false) {
    fThread = std::make_unique<TDeviceParamThread>(
        *fQuestions, "Kestrow Łódź",
        [this](const TDIVIdodorDevice& d) -> std::unique_ptr<IDIVIdodorDeviceThread> {
          ++fCreateCalls;
          if (fFailing.count(d.ObjectDevice.Id))
            throw Exception("device refused: " + d.Password + " at " + d.Address);
          return std::make_unique<TFakeDeviceThread>(fJournal, fGate, d);
        },
        TDeviceParamThreadOptions{5, lStartThread});
  }

  // Runs a pass and returns the question it sent.
  TSentMessage Ask() {
    fThread->Pass();
    const auto lQuestions = OfType(TakeSent(), 2502);
    EXPECT_EQ(lQuestions.size(), 1u);
    return lQuestions.empty() ? TSentMessage{} : lQuestions[0];
  }

  // Parts of an answer to lQuestion; the last one ends it. The events queued
  // meanwhile are returned.
  std::vector<TSentMessage> Reply(const TSentMessage& lQuestion, const std::vector<std::string>& lParts) {
    for (size_t i = 0; i < lParts.size(); ++i)
      Answer(2502, lQuestion.FrameGUID, i + 1 == lParts.size() ? 6 : 5, platform::Utf8ToAnsi(lParts[i]),
             static_cast<uint16_t>(i));
    return OfType(TakeSent(), 9);
  }

  // A full exchange: question, answer, reconciliation.
  std::vector<TSentMessage> Exchange(const std::vector<std::string>& lParts) {
    Advance(TDeviceParamThread::kRefreshSeconds);
    const TSentMessage q = Ask();
    auto lEvents = Reply(q, lParts);
    fThread->Pass();
    for (const auto& e : OfType(TakeSent(), 9)) lEvents.push_back(e);
    return lEvents;
  }

  std::map<std::string, TDIVIdodorDevice> Running() {
    std::map<std::string, TDIVIdodorDevice> lOut;
    for (const auto& d : fThread->RunningDevices()) lOut[d.ObjectDevice.Id] = d;
    return lOut;
  }

  TLogLines fJournal;
  TCommandGate fGate;
  std::set<std::string> fFailing;
  std::atomic<int> fCreateCalls{0};
  std::unique_ptr<TDeviceParamThread> fThread;
};

TEST_F(DeviceParamThreadTest, AsksAtOnceAndThenEvery30SecondsWithTheLastListTime) {
  Create();
  const TSentMessage q = Ask();
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(platform::AnsiToUtf8(q.Body).c_str()));
  const pugi::xml_node r = d.child("Data");
  EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"DriverName", "LastChangeTime", "Identifiers"}));
  EXPECT_STREQ(r.child_value("DriverName"), "Kestrow Łódź");
  EXPECT_STREQ(r.child_value("LastChangeTime"), "0");
  std::vector<std::string> lIds;
  for (const pugi::xml_node& i : r.child("Identifiers").children()) {
    EXPECT_STREQ(i.name(), "Identifier");
    lIds.push_back(i.text().get());
  }
  EXPECT_EQ(lIds, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_NE(q.Body.find("\xA3\xF3\x64\x9F"), std::string::npos);  // "Łódź" in code page 1250

  Reply(q, {AnswerBody(4711, Device("A", "10.0.0.1", "admin", "pw"))});
  Advance(29);
  fThread->Pass();
  EXPECT_TRUE(OfType(TakeSent(), 2502).empty());
  Advance(1);
  const TSentMessage q2 = Ask();
  ASSERT_TRUE(d.load_string(platform::AnsiToUtf8(q2.Body).c_str()));
  EXPECT_STREQ(d.child("Data").child_value("LastChangeTime"), "4711");
}

TEST_F(DeviceParamThreadTest, AnswerPartsEndInTheRightRecordsAndStartEachDeviceOnce) {
  const auto a = Device("A", "http://10.0.0.1", "adminA", "pwA");
  const auto b = Device("B", "10.0.0.2:8080", "adminB", "pwB");
  // Identity elements of a later element do not change the record.
  TParam lLaterA = a[2];
  lLaterA.HardwareNumber = "HN-CHANGED";
  struct TCase {
    std::string Name;
    std::vector<std::string> Parts;
  };
  const std::vector<TCase> lCases = {
      {"one part, device by device", {AnswerBody(1, Join({a, b}))}},
      {"interleaved", {AnswerBody(1, {a[0], b[0], a[1], b[1], lLaterA, b[2]})}},
      {"three parts",
       {AnswerBody(1, {b[0], a[0]}), AnswerBody(2, {a[1], b[1]}), AnswerBody(3, {b[2], a[2]})}},
      {"empty middle part",
       {AnswerBody(1, Join({a, {b[0]}})), AnswerBody(2, {}), AnswerBody(3, {b[1], b[2]})}},
  };
  for (const TCase& t : lCases) {
    Create();
    const TSentMessage q = Ask();
    EXPECT_TRUE(Reply(q, t.Parts).empty()) << t.Name;
    EXPECT_TRUE(fThread->ReconciliationWaiting()) << t.Name;
    EXPECT_TRUE(fJournal.Lines().empty()) << t.Name;  // devices start on the thread's pass
    fThread->Pass();
    EXPECT_FALSE(fThread->ReconciliationWaiting());

    auto lRunning = Running();
    ASSERT_EQ(lRunning.size(), 2u) << t.Name;
    const TDIVIdodorDevice& A = lRunning["A"];
    EXPECT_EQ(A.Address, "http://10.0.0.1") << t.Name;
    EXPECT_EQ(A.UserName, "adminA");
    EXPECT_EQ(A.Password, "pwA");
    EXPECT_EQ(A.ObjectDevice.HardwareNumber, "HN-A") << t.Name;
    EXPECT_EQ(A.ObjectDevice.DriverPort, "1");
    EXPECT_EQ(A.ObjectDevice.CanalSlot, "2");
    EXPECT_EQ(A.ObjectDevice.ObjectData.Id, "OB-A");
    EXPECT_EQ(A.ObjectDevice.ObjectData.Synonym, "S-A");
    EXPECT_EQ(A.ObjectDevice.ObjectData.Name, "Sklep");
    EXPECT_EQ(A.ObjectDevice.ObjectData.TimeZone, "Europe/Warsaw");
    EXPECT_TRUE(A.ObjectDevice.ObjectData.CheckDaylightTime);
    const TDIVIdodorDevice& B = lRunning["B"];
    EXPECT_EQ(B.Address, "10.0.0.2:8080") << t.Name;
    EXPECT_EQ(B.UserName, "adminB");
    EXPECT_EQ(B.Password, "pwB");
    auto lLines = fJournal.Take();
    std::sort(lLines.begin(), lLines.end());
    EXPECT_EQ(lLines, (std::vector<std::string>{"start A", "start B"})) << t.Name;
    EXPECT_TRUE(fThread->PendingDevices().empty());
    fThread.reset();
    fJournal.Take();
  }
}

TEST_F(DeviceParamThreadTest, DaylightFlagIsReadFromItsFirstLetter) {
  const std::vector<std::pair<std::string, bool>> lCases = {{"True", true}, {"yes", true},    {"1", true},
                                                            {"-1", true},   {"False", false}, {"n", false},
                                                            {"0", false},   {"fAlSe", false}};
  Create();
  std::vector<TParam> lParams;
  for (size_t i = 0; i < lCases.size(); ++i) {
    TParam p{"1", "D" + std::to_string(i), "addr"};
    p.Daylight = lCases[i].first;
    lParams.push_back(p);
  }
  EXPECT_TRUE(Reply(Ask(), {AnswerBody(1, lParams)}).empty());
  fThread->Pass();
  auto lRunning = Running();
  for (size_t i = 0; i < lCases.size(); ++i)
    EXPECT_EQ(lRunning["D" + std::to_string(i)].ObjectDevice.ObjectData.CheckDaylightTime, lCases[i].second)
        << lCases[i].first;
}

TEST_F(DeviceParamThreadTest, ParametersOutsideTheThreeAreSkippedWithoutError) {
  Create();
  TParam lFour{"4", "A", "ignored"};
  lFour.WithDaylight = false;  // not even read
  TParam lText{"x", "C", "ignored"};
  TParam lZero{" 0 ", "C", "ignored"};
  const auto lEvents =
      Reply(Ask(), {AnswerBody(1, Join({{lFour, lText, lZero}, Device("A", "a", "u", "p")}))});
  EXPECT_TRUE(lEvents.empty());
  fThread->Pass();
  const auto lRunning = Running();
  ASSERT_EQ(lRunning.size(), 1u);
  EXPECT_EQ(lRunning.at("A").Address, "a");
  EXPECT_EQ(fJournal.Lines(), (std::vector<std::string>{"start A"}));
}

TEST_F(DeviceParamThreadTest, UnreadablePartIsReportedAndKeepsWhatCameBefore) {
  TParam lNoDaylight{"1", "B", "b"};
  lNoDaylight.WithDaylight = false;
  TParam lBadDaylight{"1", "B", "b"};
  lBadDaylight.Daylight = "maybe";
  const auto a = Device("A", "a", "u", "p");
  struct TCase {
    std::string Name, Body, DetailsHas;
    int64_t ListTime;  // after the part
  };
  const std::vector<TCase> lCases = {
      {"missing CheckDaylightTime", AnswerBody(5, Join({a, {lNoDaylight}, Device("C", "c", "u", "p")})),
       "\"CheckDaylightTime\"", 5},
      {"unreadable CheckDaylightTime", AnswerBody(5, Join({a, {lBadDaylight}})), "'maybe'", 5},
      {"missing identity element",
       AnswerBody(5, a,
                  "<ObjectDeviceParam><Identifier>1</Identifier><IdObject>x</IdObject></ObjectDeviceParam>"),
       "\"ObjectSynonym\"", 5},
      {"no ListTime", "<Data>" + a[0].Xml() + "</Data>", "ListTime", 0},
      {"ListTime not a number", "<Data ListTime=\"12a\">" + a[0].Xml() + "</Data>", "'12a'", 0},
      {"not XML", "<Data ListTime=\"1\"><ObjectDeviceParam>", "EXmlError", 0},
  };
  for (const TCase& t : lCases) {
    Create();
    const auto lEvents = Reply(Ask(), {t.Body});
    ASSERT_EQ(lEvents.size(), 1u) << t.Name;
    EXPECT_EQ(lEvents[0].Text, "Błąd podczas przetwarzania parametrów urządzenia.");
    EXPECT_EQ(lEvents[0].EventType, "Error");
    EXPECT_NE(lEvents[0].Details.find(t.DetailsHas), std::string::npos)
        << t.Name << ": " << lEvents[0].Details;
    EXPECT_EQ(fThread->ParamListTime(), t.ListTime) << t.Name;
    EXPECT_FALSE(fThread->ReconciliationWaiting()) << t.Name;
    fThread->Pass();
    EXPECT_TRUE(fJournal.Lines().empty()) << t.Name;
    if (t.ListTime == 5) {
      // The elements before the failing one stay pending, the failing one leaves nothing.
      const auto lPending = fThread->PendingDevices();
      ASSERT_EQ(lPending.size(), 1u) << t.Name;
      EXPECT_EQ(lPending[0].ObjectDevice.Id, "A");
      EXPECT_EQ(lPending[0].Password, "p");
    }
    fThread.reset();
  }
}

TEST_F(DeviceParamThreadTest, FinalPartWithoutParametersChangesNothing) {
  Create();
  Reply(Ask(), {AnswerBody(1, Join({Device("A", "a", "u", "p"), Device("B", "b", "u", "p")}))});
  fThread->Pass();
  fJournal.Take();

  TParam lFour{"4", "B", "x"};
  for (const std::string& lFinal : {AnswerBody(77, {}), AnswerBody(77, {lFour}, "<Other/>")}) {
    const auto lEvents = Exchange({AnswerBody(76, Device("A", "a2", "u", "p")), lFinal});
    EXPECT_TRUE(lEvents.empty());
    EXPECT_EQ(fThread->ParamListTime(), 77);
    EXPECT_TRUE(fJournal.Lines().empty());  // B keeps running, A keeps its address
    EXPECT_EQ(Running().size(), 2u);
    EXPECT_EQ(Running()["A"].Address, "a");
  }
}

TEST_F(DeviceParamThreadTest, OnlyAChangeOfAComparedFieldRestartsTheDevice) {
  struct TCase {
    std::string Name;
    std::vector<TParam> Answer;
    bool Restarted;
  };
  auto lWith = [](auto lChange) {
    auto d = Device("A", "http://10.0.0.1", "admin", "Secret");
    for (auto& p : d) lChange(p);
    return d;
  };
  const std::vector<TCase> lCases = {
      {"same", Device("A", "http://10.0.0.1", "admin", "Secret"), false},
      {"password letter case", Device("A", "http://10.0.0.1", "admin", "SECRET"), false},
      {"address letter case", Device("A", "HTTP://10.0.0.1", "ADMIN", "Secret"), false},
      {"object name", lWith([](TParam& p) { p.ObjectName = "Inny"; }), false},
      {"daylight flag", lWith([](TParam& p) { p.Daylight = "False"; }), false},
      {"password", Device("A", "http://10.0.0.1", "admin", "Secret2"), true},
      {"user name", Device("A", "http://10.0.0.1", "admin2", "Secret"), true},
      {"address", Device("A", "http://10.0.0.2", "admin", "Secret"), true},
      {"hardware number", lWith([](TParam& p) { p.HardwareNumber = "HN-X"; }), true},
      {"driver port", lWith([](TParam& p) { p.Port = "2"; }), true},
      {"device id in letter case", Device("a", "http://10.0.0.1", "admin", "Secret"), false},
  };
  for (const TCase& t : lCases) {
    Create();
    Reply(Ask(), {AnswerBody(1, Device("A", "http://10.0.0.1", "admin", "Secret"))});
    fThread->Pass();
    fJournal.Take();
    Exchange({AnswerBody(2, t.Answer)});
    const std::string lId = t.Answer[0].DeviceId;
    if (t.Restarted) {
      EXPECT_EQ(fJournal.Take(),
                (std::vector<std::string>{"wait A", "waited A", "destroy A", "start " + lId}))
          << t.Name;
      EXPECT_EQ(Running().at(lId).Password, t.Answer[2].Value) << t.Name;
    } else {
      EXPECT_TRUE(fJournal.Take().empty()) << t.Name;
      // The running device keeps the values it was started with.
      EXPECT_EQ(Running().at("A").Password, "Secret") << t.Name;
      EXPECT_EQ(Running().at("A").UserName, "admin") << t.Name;
    }
    EXPECT_EQ(Running().size(), 1u) << t.Name;
    fThread.reset();
    fJournal.Take();
  }
}

TEST_F(DeviceParamThreadTest, DeviceMissingFromACompleteAnswerIsStoppedAfterItsCommand) {
  Create();
  Reply(Ask(), {AnswerBody(1, Join({Device("A", "a", "u", "p"), Device("B", "b", "u", "p")}))});
  fThread->Pass();
  fJournal.Take();
  Exchange({AnswerBody(2, Device("B", "b", "u", "p"))});
  EXPECT_EQ(fJournal.Take(), (std::vector<std::string>{"wait A", "waited A", "destroy A"}));
  EXPECT_EQ(Running().size(), 1u);
  EXPECT_EQ(Running().count("B"), 1u);
}

TEST_F(DeviceParamThreadTest, DeviceThreadThatCannotStartIsReportedAndTriedAgain) {
  StartLog();
  fFailing = {"B"};
  Create();
  TParam lAddress{"1", "B", "http://admin:Tajne-77@10.9.9.9/"};
  const auto lEvents = Exchange({AnswerBody(
      1, Join({Device("A", "a", "u", "p"), {lAddress}, {{"2", "B", "operator"}, {"3", "B", "Tajne-77"}}}))});
  ASSERT_EQ(lEvents.size(), 1u);
  EXPECT_EQ(lEvents[0].Text,
            "Urządzenie HN-B zawiera jakieś nieprawidłowe parametry. Nie można nawiązać połączenia do DVR. "
            "Obiekt S-B - Sklep. Adres urządzenia: http://admin:***@10.9.9.9/.");
  EXPECT_EQ(lEvents[0].Details, "Exception - device refused: *** at http://admin:***@10.9.9.9/");
  EXPECT_EQ(Running().count("B"), 0u);
  EXPECT_EQ(Running().count("A"), 1u);
  EXPECT_EQ(fCreateCalls.load(), 2);

  // Any later answer that carries it tries again.
  fFailing.clear();
  Exchange({AnswerBody(2, Join({Device("A", "a", "u", "p"), Device("B", "b", "operator", "Tajne-77")}))});
  EXPECT_EQ(Running().count("B"), 1u);
  EXPECT_EQ(fCreateCalls.load(), 3);
  StopLog();
  const std::string lLog = LogText();
  EXPECT_NE(lLog.find("Device HN-B contains some invalid parameters. Connection to Bridge can not be "
                      "established. Account S-B - Sklep. Device address: http://admin:***@10.9.9.9/. "
                      "Exception: Exception - device refused: *** at http://admin:***@10.9.9.9/"),
            std::string::npos)
      << lLog;
}

TEST_F(DeviceParamThreadTest, ManyDevicesWarnOnceUntilTheCountFallsTo1000) {
  Create();
  auto lDevices = [](int lCount) {
    std::vector<TParam> lParams;
    for (int i = 0; i < lCount; ++i) lParams.push_back({"1", "D" + std::to_string(i), "a"});
    return AnswerBody(1, lParams);
  };
  const std::string lWarning =
      "Uwaga! Liczba aktywnych połączeń z DVR jest wysoka (1001). Sterownik może działać niestabilnie.";
  struct TStep {
    int Count;
    std::vector<std::string> Events;
  };
  const std::vector<TStep> lSteps = {{1000, {}}, {1001, {lWarning}}, {1001, {}},
                                     {1002, {}}, {1000, {}},         {1001, {lWarning}}};
  for (const TStep& s : lSteps) {
    Reply(Ask(), {lDevices(s.Count)});
    fThread->Pass();
    std::vector<std::string> lTexts;
    for (const auto& e : OfType(TakeSent(), 9)) lTexts.push_back(e.Text);
    EXPECT_EQ(lTexts, s.Events) << s.Count;
    EXPECT_EQ(Running().size(), static_cast<size_t>(s.Count));
    Advance(TDeviceParamThread::kRefreshSeconds);
  }
}

TEST_F(DeviceParamThreadTest, RefusalsAndTimeOutsAreReported) {
  Create();
  struct TCase {
    TQuestionBufferInfo Direction;
    std::string Event;
  };
  const std::vector<TCase> lCases = {
      {aifdQuestionNACK, "Kernel odrzucił pytanie o parametry urządzenia."},
      {aifdInvalidFrame, "Zapytanie o parametry urządzenia nie jest obsługiwane w tej wersji Kernela."},
      {aifdAnswerTimeout, "Nie można otrzymać parametrów urządzenia. Kernel nie odpowiada."},
  };
  for (const TCase& t : lCases) {
    fThread->OnParamListAnswer(2502, 0, -1, t.Direction, "");
    const auto lEvents = OfType(TakeSent(), 9);
    ASSERT_EQ(lEvents.size(), 1u);
    EXPECT_EQ(lEvents[0].Text, t.Event);
    EXPECT_EQ(lEvents[0].EventType, "Error");
    EXPECT_EQ(lEvents[0].Details, "");
  }
  fThread->OnParamListAnswer(2502, 0, 0, aifdQuestionACK, "");
  EXPECT_TRUE(TakeSent().empty());

  // Through the question buffer: a question left unanswered times out.
  const TSentMessage q = Ask();
  Advance(61);
  fQuestions->RemoveTimedOut();
  const auto lEvents = OfType(TakeSent(), 9);
  ASSERT_EQ(lEvents.size(), 1u);
  EXPECT_EQ(lEvents[0].Text, "Nie można otrzymać parametrów urządzenia. Kernel nie odpowiada.");
}

TEST_F(DeviceParamThreadTest, LoopErrorsAreReportedOnceAMinuteWithTheExceptionText) {
  Create();
  std::vector<std::string> lSeen;
  {
    // A code page iconv does not know: the question cannot be built.
    TScopedEnv lCodePage("ORVANE_ACP", "99999");
    const int64_t lStart = fClock.MonotonicMs();
    for (int lSecond : {0, 1, 59, 60, 61}) {
      fClock.SetMonotonicMs(lStart + lSecond * 1000);
      fThread->Pass();
      for (const auto& e : OfType(TakeSent(), 9)) {
        lSeen.push_back(std::to_string(lSecond) + " " + e.Text);
        EXPECT_NE(e.Details.find("CP99999"), std::string::npos) << e.Details;
        EXPECT_EQ(e.EventType, "Error");
      }
    }
  }
  EXPECT_EQ(lSeen, (std::vector<std::string>{"0 Błąd wątku kontroli DVR.", "60 Błąd wątku kontroli DVR."}));
  // The question goes out at the following pass once it can be built.
  fThread->Pass();
  EXPECT_EQ(OfType(TakeSent(), 2502).size(), 1u);
}

TEST_F(DeviceParamThreadTest, DestroyTerminatesEveryDeviceFirstAndWithdrawsTheQuestion) {
  Create();
  Reply(Ask(), {AnswerBody(1, Join({Device("A", "a", "u", "p"), Device("B", "b", "u", "p")}))});
  fThread->Pass();
  Advance(TDeviceParamThread::kRefreshSeconds);
  const TSentMessage q = Ask();
  fJournal.Take();
  const int lBefore = fQuestions->Count();
  fThread.reset();
  EXPECT_EQ(fQuestions->Count(), lBefore - 1);
  const auto lLines = fJournal.Take();
  ASSERT_EQ(lLines.size(), 4u);
  EXPECT_EQ(std::set<std::string>(lLines.begin(), lLines.begin() + 2),
            (std::set<std::string>{"terminate A", "terminate B"}));
  EXPECT_EQ(std::set<std::string>(lLines.begin() + 2, lLines.end()),
            (std::set<std::string>{"destroy A", "destroy B"}));
  // A late answer finds no handler any more.
  Answer(2502, q.FrameGUID, 6, AnswerBody(3, Device("C", "c", "u", "p")));
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(DeviceParamThreadTest, NoPasswordInAnyLogLineOrEvent) {
  StartLog();
  Create();
  const std::string lPassword = "Hasło-Tajne-9000";
  TParam lBad{"1", "X", "x"};
  lBad.Daylight = "?";
  // Accepted, refused part, failing device thread, changed device.
  Exchange({AnswerBody(1, Device("A", "http://10.0.0.1", "admin", lPassword))});
  Exchange({AnswerBody(2, Join({Device("A", "http://10.0.0.1", "admin", lPassword), {lBad}}))});
  fFailing = {"F"};
  const auto lEvents = Exchange(
      {AnswerBody(3, Join({Device("A", "http://10.0.0.1", "admin2", lPassword),
                           Device("F", "https://admin:" + lPassword + "@f/", "admin", lPassword)}))});
  StopLog();
  const std::string lLog = LogText();
  EXPECT_NE(lLog.find("TDeviceParamThread.SetParams: HN-A"), std::string::npos);
  EXPECT_NE(lLog.find("Device HN-F contains some invalid parameters"), std::string::npos);
  EXPECT_EQ(lLog.find(lPassword), std::string::npos) << lLog;
  EXPECT_EQ(lLog.find("Tajne"), std::string::npos);
  ASSERT_FALSE(lEvents.empty());
  for (const auto& e : lEvents) {
    EXPECT_EQ(e.Text.find(lPassword), std::string::npos) << e.Text;
    EXPECT_EQ(e.Details.find(lPassword), std::string::npos) << e.Details;
  }
  // No queue file holds it either: questions and answers live in memory.
  for (const auto& f : fs::directory_iterator(fDir)) {
    if (f.is_regular_file()) {
      EXPECT_EQ(ReadText(f.path()).find("Tajne"), std::string::npos) << f.path();
    }
  }
}

// ---- the running thread ----

// The Kernel link's side: takes the question with its frame GUID.
TSentMessage NextQuestion(TQuestionsBuffer& lQuestions) {
  TSentMessage m;
  WaitUntil([&] {
    uint16_t lType = 0, lDestination = 0;
    std::string lBody;
    TGUID lGuid, lModule;
    uint8_t lDirection = 0;
    while (lQuestions.GetQuestion(lType, lBody, lGuid, lDestination, lModule, lDirection)) {
      TQuestionAnswer a;
      a.FrameType = lType;
      a.FrameGUID = lGuid;
      a.Direction = 2;
      lQuestions.AddAnswer(a);
      if (lType == 2502) {
        m = TSentMessage{lType, lBody, lGuid, "", "", ""};
        return true;
      }
    }
    return false;
  });
  return m;
}

TEST_F(DeviceParamThreadTest, AnswerHandlerNeverWaitsForADeviceFinishingItsCommand) {
  Create(true);
  TDeviceParamControlBuffer lControls(fQuestions.get());
  const TSentMessage q1 = NextQuestion(*fQuestions);
  ASSERT_EQ(q1.FrameType, 2502);
  Answer(2502, q1.FrameGUID, 6, AnswerBody(1, Device("A", "a", "u", "p")));
  ASSERT_TRUE(WaitUntil([&] { return fJournal.HasLine("start A"); }));

  // Two questions out: the first one's answer drops A, the second's comes later.
  Advance(TDeviceParamThread::kRefreshSeconds);
  const TSentMessage q2 = NextQuestion(*fQuestions);
  Advance(TDeviceParamThread::kRefreshSeconds);
  const TSentMessage q3 = NextQuestion(*fQuestions);
  ASSERT_EQ(q3.FrameType, 2502);

  // A is executing a command when its stop comes.
  fGate.Close();
  Answer(2502, q2.FrameGUID, 6, AnswerBody(2, Device("B", "b", "u", "p")));
  ASSERT_TRUE(WaitUntil([&] { return fJournal.HasLine("wait A"); }));

  // The link delivers a part of the following answer meanwhile, with the
  // question buffer's lock held: it must not wait for the stopping device.
  auto lDelivered = std::async(
      std::launch::async, [&] { Answer(2502, q3.FrameGUID, 5, AnswerBody(3, Device("C", "c", "u", "p"))); });
  const bool lNotBlocked = lDelivered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // A reports its command through the question buffer and finishes.
  lControls.ControlAnalyzeFunction(
      "<Data><ObjectDeviceControl><HardwareNumber>HN-A</HardwareNumber><DriverPort>1</DriverPort>"
      "<CanalSlot>2</CanalSlot><IdObject>o</IdObject><ObjectSynonym>s</ObjectSynonym><ObjectName>n</"
      "ObjectName>"
      "<ObjectGroup>g</ObjectGroup><IdObjectGroup>gi</IdObjectGroup><ModuleName>m</ModuleName><Id>1</Id>"
      "<Name>r</Name><Type>1</Type><Command>RESTART</Command><IdControl>IC</IdControl>"
      "</ObjectDeviceControl></Data>");
  TDeviceControl c;
  ASSERT_TRUE(lControls.GetControl("HN-A", "1", "2", c));
  auto lReported = std::async(std::launch::async, [&] {
    lControls.ControlCommandRemove(c, "RESTART OK", false, true);
    fGate.Open();
  });
  EXPECT_TRUE(lNotBlocked);
  fGate.Open();  // unblocks the other order too, so that a failure ends
  lDelivered.wait();
  lReported.wait();

  ASSERT_TRUE(WaitUntil([&] { return fJournal.HasLine("start B"); }));
  const auto lLines = fJournal.Lines();
  EXPECT_EQ(lLines, (std::vector<std::string>{"start A", "wait A", "waited A", "destroy A", "start B"}));
  const auto lPending = fThread->PendingDevices();
  ASSERT_EQ(lPending.size(), 1u);
  EXPECT_EQ(lPending[0].ObjectDevice.Id, "C");
  fThread.reset();
  EXPECT_EQ(fJournal.Lines().back(), "destroy B");
}

// A device whose command never ends holds the reconciliation; the stop does
// not wait for it: the device is told to end first and the stop completes.
TEST_F(DeviceParamThreadTest, StopEndsWhileTheLoopWaitsForADevicesCommand) {
  Create(true);
  const TSentMessage q1 = NextQuestion(*fQuestions);
  Answer(2502, q1.FrameGUID, 6, AnswerBody(1, Device("A", "a", "u", "p")));
  ASSERT_TRUE(WaitUntil([&] { return fJournal.HasLine("start A"); }));
  Advance(TDeviceParamThread::kRefreshSeconds);
  const TSentMessage q2 = NextQuestion(*fQuestions);
  fGate.Close();  // A's command does not end by itself
  Answer(2502, q2.FrameGUID, 6, AnswerBody(2, Device("B", "b", "u", "p")));
  ASSERT_TRUE(WaitUntil([&] { return fJournal.HasLine("wait A"); }));

  auto lStopped = std::async(std::launch::async, [&] { fThread.reset(); });
  const bool lEnded = lStopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  fGate.Open();  // a stop that waits for the command ends now: a failure does not hang
  lStopped.wait();
  EXPECT_TRUE(lEnded) << "the stop waited for a device's command";
  EXPECT_EQ(fJournal.Lines(),
            (std::vector<std::string>{"start A", "wait A", "terminate A", "waited A", "destroy A"}))
      << "no device starts once the stop has begun";
}

}  // namespace
