// Device commands carried out against device_sim: requests, success rules,
// snapshots, signals, answer checks, error reports, certificates, passwords,
// and the thread around them.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "DevicesTestSupport.hpp"
#include "device_control/DIVIdodorDevice_Thr.hpp"
#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "host/Config_Code.hpp"
#include "http/DeviceCertificates_Code.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/DeviceSimTestSupport.hpp"
#include "support/QueueEvents.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

using namespace devices_test;

namespace {

constexpr const char* kUser = kDeviceUser;
constexpr const char* kPassword = kDevicePassword;
// UTC seconds of the fixture's clock. SetUp multiplies them by 1000 because the clock takes
// milliseconds, and the snapshot tests expect this same value as the picture's fEndTime.
constexpr int64_t kUtcSeconds = 1700000000;

// Filled by position: {"SNAPSHOT", {{4, "1"}}, "A"} sets the command, parameter 4 and IdControl,
// and leaves DriverPort at "3", the port that Device() uses by default. Keep the field order,
// because the tables below rely on it.
struct TCommandCase {
  std::string Command;
  std::vector<std::pair<int, std::string>> Params;  // id, value
  std::string IdControl = "IC-1";
  std::string DriverPort = "3";
};

// Commands enter as XML through AddControl, run in the test's own thread through RunAll or
// ExecuteNext against a simulated device, and their effects are read back with Outcome, Signals
// and fMultimedia. Time comes from the fixture's clock, so a test moves it itself instead of
// waiting.
class DeviceThreadTest : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    StartLog();
    fConfig.Name = "Kestrow Test";
    fConfig.Path = Dir();
    TReceivePort lPort;
    lPort.DriverPort = 3;
    lPort.Name = "Brama";
    fConfig.ReceivePorts.push_back(lPort);
    // The base SetUp must have run by now: all three buffers take the raw pointer of its
    // fQuestions.
    fControls = std::make_unique<TDeviceParamControlBuffer>(fQuestions.get());
    fSignals = std::make_unique<TSignalBuffer>(Dir(), fQuestions.get(), std::vector<TSignalPortLimits>{});
    fMultimedia = std::make_unique<TMultimediaBuffer>(MediaDir(), fConfig.Name, nullptr, fQuestions.get());
    // The clock stands still at this instant until a test moves it, so times can be compared for
    // equality.
    fClock.SetUtcMs(kUtcSeconds * 1000);
  }
  void TearDown() override {
    // The buffers hold the raw pointer of fQuestions, so they are destroyed before the base class
    // tears down.
    fMultimedia.reset();
    fSignals.reset();
    fControls.reset();
    DevicesTest::TearDown();
  }

  std::string MediaDir() const { return Dir() + "MultiMedia/"; }

  // Holds plain pointers into the fixture, so commands and threads built from it must end before
  // TearDown. Limits in fConfig are set before the commands are built. A null lPins turns
  // certificate pinning off.
  TDeviceThreadContext Context(TDeviceCertificatePins* lPins = nullptr) {
    TDeviceThreadContext c;
    c.Controls = fControls.get();
    c.Questions = fQuestions.get();
    c.Signals = fSignals.get();
    c.Multimedia = fMultimedia.get();
    c.MultimediaDirectory = MediaDir();
    c.Config = &fConfig;
    c.Pins = lPins;
    return c;
  }

  // HardwareNumber, DriverPort and CanalSlot match what AddControl writes, which is how a queued
  // command finds this device. Change them in both places together.
  static TDIVIdodorDevice Device(const std::string& lAddress, const std::string& lDriverPort = "3",
                                 const std::string& lPassword = kPassword) {
    TDIVIdodorDevice d;
    d.ObjectDevice.Id = "OD-1";
    d.ObjectDevice.HardwareNumber = "HN-1";
    d.ObjectDevice.DriverPort = lDriverPort;
    d.ObjectDevice.CanalSlot = "1";
    d.Address = lAddress;
    d.UserName = kUser;
    d.Password = lPassword;
    return d;
  }

  static TDeviceSimOptions SimOptions(TSimAuth lAuth = TSimAuth::Digest, bool lTls = false) {
    return DeviceSimOptions(lAuth, lTls);
  }

  // Queues one control command for HN-1 as the link would hand it over.
  void AddControl(const TCommandCase& lCase) {
    // The command is built as XML text and goes through the buffer's own parser, so the tests also
    // depend on these element names.
    pugi::xml_document d;
    pugi::xml_node c = d.append_child("Data").append_child("ObjectDeviceControl");
    // HN-1 and slot 1 address the device from Device(). IdObject comes back in the snapshot tests
    // as the picture's fObjectId, and IdControl tells queued commands apart.
    const std::pair<const char*, std::string> kFields[] = {
        {"HardwareNumber", "HN-1"}, {"DriverPort", lCase.DriverPort},
        {"CanalSlot", "1"},         {"IdObject", "OB-77"},
        {"ObjectSynonym", "0077"},  {"ObjectName", "Magazyn"},
        {"ObjectGroup", "G"},       {"IdObjectGroup", "G-1"},
        {"ModuleName", "Kestrow"},  {"Id", "C-1"},
        {"Name", "Command"},        {"Type", "1"},
        {"Command", lCase.Command}, {"IdControl", lCase.IdControl}};
    for (const auto& [lName, lValue] : kFields) c.append_child(lName).text().set(lValue.c_str());
    pugi::xml_node p = c.append_child("Parameters");
    // A pair {5, "Arm"} becomes a Parameter element with the Id attribute 5 and the text Arm. The
    // tests use 4 for the channel, 5 for the action and 6 for the output number, and the order of
    // the pairs is kept.
    for (const auto& [lId, lValue] : lCase.Params) {
      pugi::xml_node e = p.append_child("Parameter");
      e.append_attribute("Id").set_value(lId);
      e.text().set(lValue.c_str());
    }
    std::ostringstream lOut;
    d.save(lOut);
    fControls->ControlAnalyzeFunction(lOut.str());
  }

  // Executes every queued command of the device, one after another.
  void RunAll(const TDIVIdodorDevice& lDevice, TDeviceCertificatePins* lPins = nullptr) {
    // ExecuteNext returns true for a command it finished, whether that succeeded or failed, and
    // false when none is left. An exception from it leaves the loop with the command still queued,
    // so tests that expect one call ExecuteNext themselves.
    TDIVIdodorDeviceCommands lCommands(lDevice, Context(lPins));
    while (lCommands.ExecuteNext()) {
    }
  }

  struct TOutcome {
    std::vector<std::string> Statuses;  // "1" / "0" of each 2504 message
    std::vector<std::string> Infos;     // information events
    std::vector<std::string> Errors;    // error events: text + " | " + details
  };
  // Takes the sent messages out of the queue, so a second call sees just what was sent since the
  // first. Call it once per step and keep the result if several checks need it.
  TOutcome Outcome() {
    TOutcome o;
    for (const TSentMessage& m : TakeSent()) {
      if (m.FrameType == 2504) {
        pugi::xml_document d;
        // The body is in the ANSI code page while pugixml reads UTF-8 by default, so it is
        // converted before parsing.
        d.load_string(platform::AnsiToUtf8(m.Body).c_str());
        o.Statuses.push_back(d.child("Data").child_value("Status"));
      } else if (m.FrameType == 9 && m.EventType == "Info") {
        o.Infos.push_back(m.Text);
      } else if (m.FrameType == 9) {
        o.Errors.push_back(m.Text + " | " + m.Details);
      }
    }
    return o;
  }

  // Drains the queue as well: signals returned here are gone for the next call.
  std::vector<TSignal> Signals() { return DrainSignals(*fSignals); }

  // The context points at this object, so a test changes a limit here and the commands built
  // afterwards see it.
  TDriverConfig fConfig;
  std::unique_ptr<TDeviceParamControlBuffer> fControls;
  std::unique_ptr<TSignalBuffer> fSignals;
  std::unique_ptr<TMultimediaBuffer> fMultimedia;
};

// What the device must have received for one command: every request of it
// the same (the POST probes and the command, or the GET/PUT and its repeat
// after the challenge).
struct TExpectedRequest {
  const char* Method;
  const char* Target;
  const char* Body;
  const char* ContentType;  // "" for none
  const char* Accept;
  const char* UserAgent;  // "" for none
  // With Digest a POST counts 3: the probe refused with 401, the probe repeated with credentials,
  // and the command itself. A GET or PUT counts 2: the refused request and its repeat.
  size_t Count;
};

// Each row gives a command, the answer codes forced on the device, the request expected on the
// wire and the outcome. The rows that force a code show that a 2xx is not enough by itself:
// SET_OUTPUT fails on 200, and SET_AI-BOX_OUTPUT fails on 204.
TEST_F(DeviceThreadTest, EachCommandsRequestAndSuccessRule) {
  const char* kHtml = "text/html, */*";
  const char* kJson = "application/json";
  const char* kIndy = "Mozilla/3.0 (compatible; Indy Library)";
  struct Case {
    TCommandCase Case;
    // Keyed by endpoint without the leading slash and without the variable rest:
    // "api/settings/digital/outputs" also covers /api/settings/digital/outputs/0/toggle. An empty
    // map leaves the simulator's own codes, which lead to success.
    std::map<std::string, int> Status;  // device answers
    TExpectedRequest Request;
    // Expected both as the text of the one information event and somewhere in the log.
    const char* StatusText;
    const char* Status2504;
  } kCases[] = {
      {{"RESTART", {}},
       {},
       {"POST", "/api/reboot", "", "text/plain; charset=utf-8", kJson, "", 3},
       "RESTART OK",
       "1"},
      // 200 is not the answer a restart must get.
      {{"RESTART", {}},
       {{"api/reboot", 200}},
       {"POST", "/api/reboot", "", "text/plain; charset=utf-8", kJson, "", 3},
       "RESTART ERROR",
       "0"},
      {{"ARM_DISARM", {{5, "Arm"}}},
       {},
       {"POST", "/api/arm", "true", "text/plain; charset=utf-8", kHtml, "", 3},
       "ARM/DISARM OK",
       "1"},
      {{"arm_disarm", {{5, " Disarm "}}},
       {},
       {"POST", "/api/arm", "false", "text/plain; charset=utf-8", kHtml, "", 3},
       "ARM/DISARM OK",
       "1"},
      {{"ARM_DISARM", {{5, "Arm"}}},
       {{"api/arm", 200}},
       {"POST", "/api/arm", "true", "text/plain; charset=utf-8", kHtml, "", 3},
       "ARM/DISARM ERROR",
       "0"},
      {{"AI-BOX_ARM_DISARM", {{5, "Disarm"}}},
       {},
       {"POST", "/api/rule/es/disarm/", R"({"is_disarm_req": true})", "application/json; charset=utf-8",
        kJson, "", 3},
       "AI ARM/DISARM OK",
       "1"},
      {{"AI-BOX_ARM_DISARM", {{5, "Arm"}}},
       {},
       {"POST", "/api/rule/es/disarm/", R"({"is_disarm_req": false})", "application/json; charset=utf-8",
        kJson, "", 3},
       "AI ARM/DISARM OK",
       "1"},
      // The answer check follows only a 200.
      {{"AI-BOX_ARM_DISARM", {{5, "Arm"}}},
       {{"api/rule/es/disarm", 204}},
       {"POST", "/api/rule/es/disarm/", R"({"is_disarm_req": false})", "application/json; charset=utf-8",
        kJson, "", 3},
       "AI ARM/DISARM ERROR",
       "0"},
      {{"SET_AI-BOX_OUTPUT", {{5, "Set High"}}},
       {},
       {"POST", "/api/board/io/relay/", R"({"flag": true})", "application/json; charset=utf-8", kJson, "", 3},
       "SET_OUTPUT AI-BOX OK",
       "1"},
      {{"SET_AI-BOX_OUTPUT", {{5, "Set Low"}}},
       {{"api/board/io/relay", 204}},
       {"POST", "/api/board/io/relay/", R"({"flag": false})", "application/json; charset=utf-8", kJson, "",
        3},
       "SET_OUTPUT AI-BOX ERROR",
       "0"},
      {{"SET_OUTPUT", {{6, "7"}, {5, "Set High"}}},
       {},
       {"PUT", "/api/settings/digital/outputs/7/toggle", "true", "application/json; charset=utf-8", kHtml,
        kIndy, 2},
       "SET_OUTPUT OK",
       "1"},
      {{"SET_OUTPUT", {{6, "x"}, {5, "Set Low"}}},
       {{"api/settings/digital/outputs", 200}},
       {"PUT", "/api/settings/digital/outputs/0/toggle", "false", "application/json; charset=utf-8", kHtml,
        kIndy, 2},
       "SET_OUTPUT ERROR",
       "0"},
      {{"AI-BOX_SNAPSHOT", {{4, "5"}}},
       {},
       {"GET", "/api/snapshot/jpeg/?ch=5", "", "", kHtml, kIndy, 2},
       "SNAPSHOT OK",
       "1"},
      {{"AI-BOX_SNAPSHOT", {{4, "5"}}},
       {{"api/snapshot/jpeg", 404}},
       {"GET", "/api/snapshot/jpeg/?ch=5", "", "", kHtml, kIndy, 2},
       "SNAPSHOT ERROR",
       "0"},
  };
  // A new simulator per row keeps its request list and its forced codes apart from those of the
  // other rows.
  for (const Case& c : kCases) {
    TDeviceSimOptions o = SimOptions();
    o.Status = c.Status;
    TDeviceSim lSim(o);
    lSim.Start();
    AddControl(c.Case);
    RunAll(Device(lSim.BaseAddress()));

    const std::string lWhat = c.Case.Command + " -> " + c.StatusText;
    const auto lSeen = lSim.Requests();
    ASSERT_EQ(lSeen.size(), c.Request.Count) << lWhat;
    // The first request goes out without credentials and draws the challenge; the last one must
    // have answered it with Digest.
    EXPECT_EQ(lSeen.front().Status, 401) << lWhat;
    EXPECT_EQ(lSeen.back().Auth, "digest") << lWhat;
    // The probes are compared too, so they must carry the same body and headers as the command
    // itself.
    for (const TSimRequest& r : lSeen) {
      EXPECT_EQ(r.Method, c.Request.Method) << lWhat;
      EXPECT_EQ(r.Target, c.Request.Target) << lWhat;
      EXPECT_EQ(r.Body, c.Request.Body) << lWhat;
      EXPECT_EQ(r.Header("Content-Type"), c.Request.ContentType) << lWhat;
      EXPECT_EQ(r.Header("Accept"), c.Request.Accept) << lWhat;
      EXPECT_EQ(r.Header("User-Agent"), c.Request.UserAgent) << lWhat;
    }
    const TOutcome lOutcome = Outcome();
    EXPECT_EQ(lOutcome.Statuses, std::vector<std::string>{c.Status2504}) << lWhat;
    EXPECT_EQ(lOutcome.Infos, std::vector<std::string>{c.StatusText}) << lWhat;
    EXPECT_TRUE(lOutcome.Errors.empty()) << lWhat << ": a wrong answer code is no connection error";
    // A command leaves the buffer after a failure as well as after a success; a wrong answer code
    // does not cause a retry.
    EXPECT_TRUE(fControls->Controls().empty()) << lWhat;
    EXPECT_NE(LogText().find(c.StatusText), std::string::npos) << lWhat;
    // Throws away the signals that the successful arm rows queued, so they do not pile up from row
    // to row.
    Signals();
  }
}

// Checks that the lines are present, not their order. The probe and the request each log their
// address and their answer code.
TEST_F(DeviceThreadTest, PostLogsItsProbeAndItsRequest) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  AddControl({"RESTART", {}});
  RunAll(Device(lSim.BaseAddress()));
  const std::string lLog = LogText();
  // BaseAddress ends with a slash, so the path is appended without one. The log puts "with
  // parameters" straight after the address with no space between, and the expected lines copy
  // that.
  const std::string lWhere = lSim.BaseAddress() + "api/reboot";
  // The user name is written out here as operator, so these lines must change along with
  // kDeviceUser.
  for (const std::string& lLine :
       {std::string("Received action on device HN: HN-1 action: RESTART"),
        "Try DigestAuthentication with user operator to address " + lWhere + "with parameters ",
        std::string("DigestAuthentication response code: 202"),
        "Try Post to address " + lWhere + "with parameters ", std::string("Post Response code: 202"),
        std::string("RESTART OK")})
    EXPECT_NE(lLog.find(lLine), std::string::npos) << lLine;
}

// The signal carries the clock's instant: on the second pass of the autumn's
// repeated hour too, and across the spring's change.
TEST_F(DeviceThreadTest, ArmDisarmQueuesItsSignal) {
  struct Case {
    const char* Action;
    const char* DriverPort;
    int32_t SignalPort;
    const char* PortName;
    const char* Code;
    // 1729992600 is 01:30 UTC, half an hour after the clocks went back at 01:00 UTC; the first
    // pass of 02:30 was 3600 seconds earlier, at 1729989000. 1711846800 is 01:00 UTC, the first
    // second of summer time. A detour through local time could miss either by an hour.
    int64_t UtcSeconds;
  } kCases[] = {// 2024-10-27 02:30 winter time.
                {"Arm", "3", 3, "Brama", "ARM", 1'729'992'600},
                // Not a number: port 1, named after the first port. 2024-03-31 03:00 summer time.
                {"Disarm", "x", 1, "Brama", "DISARM", 1'711'846'800}};
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  for (const Case& c : kCases) {
    fClock.SetUtcMs(c.UtcSeconds * 1000);
    // The port "*" lets the same command reach both devices, the one on port 3 and the one whose
    // port is "x".
    AddControl({"ARM_DISARM", {{5, c.Action}}, "IC-1", "*"});
    RunAll(Device(lSim.BaseAddress(), c.DriverPort));
    const auto lSignals = Signals();
    // Signals() empties the queue, so exactly one signal per pass means this command queued it.
    ASSERT_EQ(lSignals.size(), 1u) << c.Action;
    const TSignal& s = lSignals[0];
    EXPECT_EQ(s.Code, c.Code);
    EXPECT_EQ(s.CanalType, "N");
    EXPECT_EQ(s.HardwareNumber, "HN-1");
    EXPECT_EQ(s.SignalType, 1);
    EXPECT_EQ(s.DriverPort, c.SignalPort);
    EXPECT_EQ(s.DriverName, "Kestrow Test");
    EXPECT_EQ(s.DriverPortName, c.PortName);
    // Both times are the clock's UTC seconds, unconverted, and the flag below says that the source
    // time is not the device's own.
    EXPECT_EQ(s.TimeIn, c.UtcSeconds);
    EXPECT_EQ(s.TimeSource, c.UtcSeconds);
    EXPECT_FALSE(s.SourceTimeValid);
    EXPECT_EQ(Outcome().Statuses, std::vector<std::string>{"1"});
  }
}

// An action in the wrong letter case has no body: the device refuses it.
TEST_F(DeviceThreadTest, ArmInLowerCaseSendsAnEmptyBody) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  // The command name may be in any case and the action may have spaces around it, as the rows
  // "arm_disarm" and " Disarm " above show, but the action's letter case counts: "arm" is neither
  // Arm nor Disarm.
  AddControl({"ARM_DISARM", {{5, "arm"}}});
  RunAll(Device(lSim.BaseAddress()));
  const auto lSeen = lSim.Requests();
  ASSERT_FALSE(lSeen.empty());
  for (const TSimRequest& r : lSeen) {
    EXPECT_EQ(r.Target, "/api/arm");
    EXPECT_EQ(r.Body, "");
    // The empty body is announced with an explicit length of 0 instead of a missing header, on the
    // probe as well.
    EXPECT_EQ(r.Header("Content-Length"), "0");
  }
  const TOutcome o = Outcome();
  EXPECT_EQ(o.Statuses, std::vector<std::string>{"0"});
  EXPECT_EQ(o.Infos, std::vector<std::string>{"ARM/DISARM ERROR"});
  // A signal follows a successful command alone, so the refused one must leave the queue empty.
  EXPECT_TRUE(Signals().empty());
}

// After a 200 the flag in the answer must agree with the action: Disarm answered with is_disarmed
// false is an error, answered with true it succeeds and queues DISARM. An answer that is no JSON,
// such as "done", passes as OK but queues no signal. The output command queues no signal in any of
// its rows.
TEST_F(DeviceThreadTest, AiBoxAnswerChecksAndSignals) {
  struct Case {
    const char* Command;
    const char* Action;
    const char* Answer;  // nullptr: the device's own
    const char* StatusText;
    const char* Signal;  // "" none
  } kCases[] = {
      {"AI-BOX_ARM_DISARM", "Disarm", R"({"is_disarmed": false})", "AI ARM/DISARM ERROR", ""},
      {"AI-BOX_ARM_DISARM", "Disarm", R"({"is_disarmed": true})", "AI ARM/DISARM OK", "DISARM"},
      {"AI-BOX_ARM_DISARM", "Arm", nullptr, "AI ARM/DISARM OK", "ARM"},
      {"AI-BOX_ARM_DISARM", "Arm", R"({"is_disarmed": true})", "AI ARM/DISARM ERROR", ""},
      {"AI-BOX_ARM_DISARM", "Arm", "done", "AI ARM/DISARM OK", ""},
      {"SET_AI-BOX_OUTPUT", "Set High", R"({"flag": false})", "SET_OUTPUT AI-BOX ERROR", ""},
      {"SET_AI-BOX_OUTPUT", "Set High", "done", "SET_OUTPUT AI-BOX OK", ""},
      {"SET_AI-BOX_OUTPUT", "Set Low", nullptr, "SET_OUTPUT AI-BOX OK", ""},
  };
  for (const Case& c : kCases) {
    TDeviceSimOptions o = SimOptions();
    // The answer is set for both endpoints, so a row need not say which one its command calls.
    if (c.Answer) {
      o.Body["api/rule/es/disarm"] = c.Answer;
      o.Body["api/board/io/relay"] = c.Answer;
    }
    TDeviceSim lSim(o);
    lSim.Start();
    AddControl({c.Command, {{5, c.Action}}});
    RunAll(Device(lSim.BaseAddress()));
    const std::string lWhat = std::string(c.Command) + " " + c.Action + " " + (c.Answer ? c.Answer : "");
    const TOutcome lOutcome = Outcome();
    EXPECT_EQ(lOutcome.Infos, std::vector<std::string>{c.StatusText}) << lWhat;
    // The status is derived from the text: a StatusText ending in "OK" must go with "1", anything
    // else with "0".
    EXPECT_EQ(lOutcome.Statuses,
              std::vector<std::string>{std::string(c.StatusText).ends_with("OK") ? "1" : "0"})
        << lWhat;
    const auto lSignals = Signals();
    // Tests the first character, so the empty string stands for no signal expected.
    if (*c.Signal) {
      ASSERT_EQ(lSignals.size(), 1u) << lWhat;
      EXPECT_EQ(lSignals[0].Code, c.Signal) << lWhat;
    } else {
      EXPECT_TRUE(lSignals.empty()) << lWhat;
    }
    if (std::string(c.Command) == "AI-BOX_ARM_DISARM") {
      // The simulator writes its own answer without a space after the colon, unlike the answers in
      // the table. The fixed false fits Arm, the one row of this command with a null Answer.
      const std::string lAnswer = c.Answer ? c.Answer : std::string(R"({"is_disarmed":)") + "false}";
      EXPECT_NE(LogText().find("Execute disarm response: " + lAnswer), std::string::npos) << lWhat;
    }
  }
}

// The snapshot of channel 2, with Digest authentication: stored under the
// requested name and queued as an object's picture (frame type 1154).
TEST_F(DeviceThreadTest, SnapshotIsStoredAndQueued) {
  // The second pass, without authentication, shows that a GET is sent once when no challenge
  // comes: 1 request instead of 2.
  for (TSimAuth lAuth : {TSimAuth::Digest, TSimAuth::None}) {
    TDeviceSim lSim(SimOptions(lAuth));
    lSim.Start();
    AddControl({"SNAPSHOT", {{4, "2"}}});
    RunAll(Device(lSim.BaseAddress()));

    const auto lSeen = lSim.Requests();
    ASSERT_EQ(lSeen.size(), lAuth == TSimAuth::None ? 1u : 2u);
    EXPECT_EQ(lSeen.back().Auth, lAuth == TSimAuth::None ? "" : "digest");
    for (const TSimRequest& r : lSeen) {
      EXPECT_EQ(r.Method, "GET");
      // The repeat after the challenge asks for the same path, so the drawn file name is chosen
      // once per command and not once per request.
      EXPECT_EQ(r.Target, lSeen.back().Target);
      EXPECT_EQ(r.Header("Accept"), "text/html, */*");
      EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
      EXPECT_FALSE(r.HasHeader("Content-Type"));
    }
    const std::string lTarget = lSeen.back().Target;
    // The name is eight upper-case hexadecimal digits, different from run to run, so it is matched
    // by pattern and then cut out of the path to find the stored file.
    ASSERT_TRUE(std::regex_match(lTarget, std::regex("/snapshot/2/[0-9A-F]{8}\\.jpeg"))) << lTarget;
    const std::string lName = lTarget.substr(std::string("/snapshot/2/").size());
    // The stored file must equal the simulator's picture for channel 2 byte for byte, which also
    // proves that the right channel was asked.
    EXPECT_EQ(ReadText(MediaDir() + lName), lSim.SnapshotJpeg(2));

    TMultimediaFramePart lPart;
    std::string lData;
    ASSERT_TRUE(fMultimedia->Get(lPart, lData));
    EXPECT_EQ(MultimediaPartFrameType(lPart), 1154);
    EXPECT_EQ(lPart.fObjectId, "OB-77");
    EXPECT_EQ(lPart.fCameraName, "2");
    // The picture is tied to the object through fObjectId, and the hardware number stays empty.
    EXPECT_EQ(lPart.fHardwareNumber, "");
    EXPECT_EQ(lPart.fDriverName, "Kestrow Test");
    // The capture time is the fixture's clock, which this test does not move.
    EXPECT_EQ(lPart.fEndTime, kUtcSeconds);
    EXPECT_EQ(lPart.fMediaType, 1);
    EXPECT_EQ(lPart.fDirection, 1);  // one part holds it all
    EXPECT_EQ(lData, lSim.SnapshotJpeg(2));
    // Acknowledges the part so that the second pass finds its own picture in the queue and not
    // this one.
    fMultimedia->MediaAck(lPart.fFrameGUID, lPart.fPartIndex);

    const TOutcome o = Outcome();
    EXPECT_EQ(o.Statuses, std::vector<std::string>{"1"});
    EXPECT_EQ(o.Infos, std::vector<std::string>{"SNAPSHOT OK"});
  }
}

// The AI-BOX picture has no name in its path: it is stored under a drawn one.
TEST_F(DeviceThreadTest, AiBoxSnapshotIsStoredAndQueuedUnderTheChannel) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  // The channel is trimmed and read as a number: " 07 " becomes 7 in the request's address and in
  // fCameraName.
  AddControl({"AI-BOX_SNAPSHOT", {{4, " 07 "}}});
  RunAll(Device(lSim.BaseAddress()));
  ASSERT_EQ(lSim.Requests().back().Target, "/api/snapshot/jpeg/?ch=7");
  // The name is not in the request here, so the file is found by listing the directory, which must
  // hold exactly one picture.
  const auto lFiles = FileNames(MediaDir(), ".jpeg");
  ASSERT_EQ(lFiles.size(), 1u);
  EXPECT_TRUE(std::regex_match(lFiles[0], std::regex("[0-9A-F]{8}\\.jpeg"))) << lFiles[0];
  EXPECT_EQ(ReadText(MediaDir() + lFiles[0]), lSim.SnapshotJpeg(7));
  TMultimediaFramePart lPart;
  std::string lData;
  ASSERT_TRUE(fMultimedia->Get(lPart, lData));
  EXPECT_EQ(lPart.fCameraName, "7");
  EXPECT_EQ(lPart.fObjectId, "OB-77");
  EXPECT_EQ(lPart.fEndTime, kUtcSeconds);
  EXPECT_EQ(lData, lSim.SnapshotJpeg(7));
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"SNAPSHOT OK"});
}

TEST_F(DeviceThreadTest, FailedSnapshotStoresNothing) {
  TDeviceSimOptions o = SimOptions();
  // The device answers, but with 500, so whatever body comes with it must reach neither the
  // directory nor the queue.
  o.Status["snapshot"] = 500;
  TDeviceSim lSim(o);
  lSim.Start();
  AddControl({"SNAPSHOT", {{4, "1"}}});
  RunAll(Device(lSim.BaseAddress()));
  EXPECT_TRUE(FileNames(MediaDir(), ".jpeg").empty());
  EXPECT_EQ(fMultimedia->Count(), 0);
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"SNAPSHOT ERROR"});
}

// Saving the picture fails: nothing is reported and the command stays to be
// taken again.
TEST_F(DeviceThreadTest, SnapshotThatCannotBeSavedStaysQueued) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  AddControl({"SNAPSHOT", {{4, "1"}}});
  TDeviceThreadContext c = Context();
  // The directory does not exist, so the download succeeds and the write after it fails.
  c.MultimediaDirectory = Dir() + "missing/";
  TDIVIdodorDeviceCommands lCommands(Device(lSim.BaseAddress()), c);
  // A local failure leaves ExecuteNext as an exception, while a failure of the device is reported
  // with status "0" and ends the command. The exception is what keeps the command in the buffer.
  EXPECT_ANY_THROW(lCommands.ExecuteNext());
  EXPECT_EQ(fControls->Controls().size(), 1u);
  EXPECT_TRUE(Outcome().Statuses.empty());
}

// The queue refuses the picture: nothing is reported, the picture goes, and
// the command stays to be taken again, when it succeeds.
TEST_F(DeviceThreadTest, SnapshotRefusedByTheQueueStaysToBeTakenAgain) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  AddControl({"SNAPSHOT", {{4, "1"}}});
  // The same object makes both attempts, so it must still be usable after the exception.
  TDIVIdodorDeviceCommands lCommands(Device(lSim.BaseAddress()), Context());
  {
    // The faults last until the end of this block; the second attempt below runs without them.
    platform::FileFaults lFaults;
    lFaults.FailNth(platform::FileStep::Rename, 2, ENOSPC);  // the picture's description
    EXPECT_ANY_THROW(lCommands.ExecuteNext());
    const auto lRenamed = lFaults.Paths(platform::FileStep::Rename);
    // Makes sure the fault hit the intended step: with another number or order of renames, the
    // second one would no longer be the .mfh file and the test would prove something else.
    ASSERT_EQ(lRenamed.size(), 2u);
    EXPECT_TRUE(lRenamed[1].ends_with(".mfh")) << lRenamed[1];
  }
  EXPECT_EQ(fControls->Controls().size(), 1u);
  EXPECT_TRUE(Outcome().Statuses.empty());
  // The picture was already stored when the queue refused it, so it has to be removed again;
  // otherwise every retry would leave another file behind.
  EXPECT_TRUE(FileNames(MediaDir(), ".jpeg").empty());
  EXPECT_EQ(fMultimedia->Count(), 0);

  // The command is still in the buffer, so no new AddControl is needed.
  ASSERT_TRUE(lCommands.ExecuteNext());
  const TOutcome o = Outcome();
  EXPECT_EQ(o.Statuses, std::vector<std::string>{"1"});
  EXPECT_EQ(o.Infos, std::vector<std::string>{"SNAPSHOT OK"});
  EXPECT_EQ(fMultimedia->Count(), 1);
  EXPECT_TRUE(fControls->Controls().empty());
}

// A device that takes the request and never answers fails the command at
// DeviceRequestTimeoutSec, whichever the method.
TEST_F(DeviceThreadTest, SilentDeviceFailsTheCommandAtTheTimeLimit) {
  // Set before Context() and the commands are built. One second keeps the three rows short.
  fConfig.DeviceRequestTimeoutSec = 1;
  // One row for each method: GET for the snapshot, PUT for the output and POST for the restart.
  struct Case {
    TCommandCase Case;
    const char* Endpoint;
    const char* StatusText;
  } kCases[] = {
      {{"SNAPSHOT", {{4, "1"}}}, "snapshot", "SNAPSHOT ERROR"},
      {{"SET_OUTPUT", {{6, "1"}, {5, "Set High"}}}, "api/settings/digital/outputs", "SET_OUTPUT ERROR"},
      {{"RESTART", {}}, "api/reboot", "RESTART ERROR"}};
  for (const Case& c : kCases) {
    TDeviceSimOptions o = SimOptions();
    o.Misbehave[c.Endpoint] = TSimMisbehaviour::Silent;
    TDeviceSim lSim(o);
    lSim.Start();
    AddControl(c.Case);
    TDIVIdodorDeviceCommands lCommands(Device(lSim.BaseAddress()), Context());
    // Only a watchdog: without a time limit the request would never end.
    const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline of 20 s lies far above the limit of 1 s, so a normal run ends by the limit and
    // not by this callback.
    lCommands.SetCancelled([lDeadline] { return std::chrono::steady_clock::now() > lDeadline; });
    ASSERT_TRUE(lCommands.ExecuteNext()) << c.Case.Command;
    const TOutcome lOutcome = Outcome();
    // Running out of time counts as the device's failure: the command is reported with "0" and
    // leaves the buffer instead of being tried again.
    EXPECT_EQ(lOutcome.Statuses, std::vector<std::string>{"0"}) << c.Case.Command;
    EXPECT_EQ(lOutcome.Infos, std::vector<std::string>{c.StatusText}) << c.Case.Command;
    EXPECT_TRUE(fControls->Controls().empty()) << c.Case.Command;
    Advance(120);  // each case gets its own error report
  }
}

// An answer beyond MaxDeviceAnswerMB is abandoned: the command fails, nothing
// is stored, and every such answer leaves its log line (the error event
// comes at most once a minute).
TEST_F(DeviceThreadTest, OversizedAnswerFailsTheCommandWithItsLogLine) {
  // One MiB. The expected texts "exceeds 1 MiB" below contain this number.
  fConfig.MaxDeviceAnswerMB = 1;
  TDeviceSimOptions o = SimOptions();
  o.Misbehave["snapshot"] = TSimMisbehaviour::Endless;
  o.EndlessBytes = 48 * 1024 * 1024;  // bounded after all, far above the limit
  TDeviceSim lSim(o);
  lSim.Start();
  // One object runs both commands and the clock is not moved in between, so the second failure
  // falls within the same minute: two failed commands and two log lines, but one error event.
  TDIVIdodorDeviceCommands lCommands(Device(lSim.BaseAddress()), Context());
  for (const char* lId : {"IC-1", "IC-2"}) {
    AddControl({"SNAPSHOT", {{4, "1"}}, lId});
    ASSERT_TRUE(lCommands.ExecuteNext());
  }
  const TOutcome lOutcome = Outcome();
  EXPECT_EQ(lOutcome.Statuses, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(lOutcome.Infos, (std::vector<std::string>{"SNAPSHOT ERROR", "SNAPSHOT ERROR"}));
  ASSERT_EQ(lOutcome.Errors.size(), 1u);
  EXPECT_NE(lOutcome.Errors[0].find("exceeds 1 MiB"), std::string::npos) << lOutcome.Errors[0];
  EXPECT_TRUE(FileNames(MediaDir(), ".jpeg").empty());
  EXPECT_EQ(fMultimedia->Count(), 0);
  const std::string lLog = LogText();
  size_t lLines = 0;
  // Counts the occurrences by searching on from one character past the last hit. The searched text
  // stops before the address, so it fits both lines.
  for (size_t at = lLog.find("Answer of device HN: HN-1 to GET "); at != std::string::npos;
       at = lLog.find("Answer of device HN: HN-1 to GET ", at + 1))
    ++lLines;
  EXPECT_EQ(lLines, 2u) << lLog;
  EXPECT_NE(lLog.find("abandoned: The device's answer exceeds 1 MiB"), std::string::npos);
}

// A long answer is logged by its beginning and its size only.
TEST_F(DeviceThreadTest, LongAnswerIsLoggedByItsBeginning) {
  // The JSON is 200033 bytes long: 31 before the filler, 200000 times n, and 2 after it. The log
  // must therefore name 200033 minus kLoggedAnswerBytes as the rest.
  const std::string lAnswer = R"({"is_disarmed": true, "note": ")" + std::string(200000, 'n') + "\"}";
  TDeviceSimOptions o = SimOptions();
  o.Body["api/rule/es/disarm"] = lAnswer;
  TDeviceSim lSim(o);
  lSim.Start();
  AddControl({"AI-BOX_ARM_DISARM", {{5, "Disarm"}}});
  RunAll(Device(lSim.BaseAddress()));
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"AI ARM/DISARM OK"});
  const std::string lLog = LogText();
  EXPECT_NE(lLog.find("Execute disarm response: " + lAnswer.substr(0, kLoggedAnswerBytes) + " … (" +
                      std::to_string(lAnswer.size() - kLoggedAnswerBytes) + " more bytes)"),
            std::string::npos);
  // The logged beginning starts with JSON text, so its run of n is shorter than
  // kLoggedAnswerBytes. A longer run anywhere would mean that the answer was also logged in full.
  EXPECT_EQ(lLog.find(std::string(kLoggedAnswerBytes + 1, 'n')), std::string::npos);
}

TEST_F(DeviceThreadTest, UnknownCommandIsDoneWithoutEventOrRequest) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  // REBOOT appears in the device's path but is no command name; the restart command is called
  // RESTART. An unknown name is reported as done and leaves the buffer, so it cannot hold up the
  // commands behind it.
  AddControl({"REBOOT", {}});
  RunAll(Device(lSim.BaseAddress()));
  EXPECT_TRUE(lSim.Requests().empty());
  const TOutcome o = Outcome();
  EXPECT_EQ(o.Statuses, std::vector<std::string>{"1"});
  EXPECT_TRUE(o.Infos.empty());
  EXPECT_TRUE(o.Errors.empty());
  EXPECT_TRUE(fControls->Controls().empty());
}

// Failures of one device are reported at most once a minute of the tick
// clock; the first one also right after the clock's start.
TEST_F(DeviceThreadTest, ResponseErrorAtMostOncePerMinute) {
  int lPort = 0;
  {
    // Started just to obtain a free port and destroyed at the end of the block, so that nothing
    // listens on that port afterwards.
    TDeviceSim lGone(SimOptions());
    lGone.Start();
    lPort = lGone.Port();
  }
  const TDIVIdodorDevice d = Device("127.0.0.1:" + std::to_string(lPort));
  // All steps share this object, since the once-a-minute limit has to be seen across several
  // commands.
  TDIVIdodorDeviceCommands lCommands(d, Context());
  struct Step {
    int64_t AdvanceSeconds;
    TCommandCase Case;
    const char* StatusText;
    const char* ErrorDetails;  // nullptr: no report
  } kSteps[] = {
      {5, {"SNAPSHOT", {{4, "1"}}, "A"}, "SNAPSHOT ERROR", "Failed to connect"},
      {30, {"RESTART", {}, "B"}, "RESTART ERROR", nullptr},
      {30, {"SET_OUTPUT", {{6, "1"}, {5, "Set Low"}}, "C"}, "SET_OUTPUT ERROR", nullptr},  // 60 s: not more
      {1, {"RESTART", {}, "D"}, "RESTART ERROR", "HTTP/1.1 401 UNAUTHORIZED"},
  };
  fClock.SetMonotonicMs(0);  // the first report comes even this early
  // The clock reads 5, 35, 65 and 66 s at the four steps. The report at 5 s starts the minute; at
  // 65 s exactly 60 s have passed and the failure is still dropped; at 66 s it is 61 s and the
  // next report goes out.
  for (const Step& s : kSteps) {
    Advance(s.AdvanceSeconds);
    AddControl(s.Case);
    ASSERT_TRUE(lCommands.ExecuteNext());
    const TOutcome o = Outcome();
    // The limit applies to the error event alone: the status and the information event come for
    // every failed command.
    EXPECT_EQ(o.Statuses, std::vector<std::string>{"0"}) << s.Case.IdControl;
    EXPECT_EQ(o.Infos, std::vector<std::string>{s.StatusText}) << s.Case.IdControl;
    if (s.ErrorDetails) {
      ASSERT_EQ(o.Errors.size(), 1u) << s.Case.IdControl;
      EXPECT_TRUE(o.Errors[0].starts_with("Response Error | ")) << o.Errors[0];
      // The details depend on the request: the snapshot names the failed connection, while the
      // restart gives the 401 text although nothing listens on the port.
      EXPECT_NE(o.Errors[0].find(s.ErrorDetails), std::string::npos) << o.Errors[0];
    } else {
      EXPECT_TRUE(o.Errors.empty()) << s.Case.IdControl;
    }
  }
  const std::string lLog = LogText();
  size_t lReports = 0;
  for (size_t at = lLog.find("Error Response: "); at != std::string::npos;
       at = lLog.find("Error Response: ", at + 1))
    ++lReports;
  EXPECT_EQ(lReports, 2u) << "dropped reports leave no log line either";
}

TEST_F(DeviceThreadTest, ChangedCertificateIsRefusedWhilePinningIsOn) {
  TDeviceSim lFirst(SimOptions(TSimAuth::Digest, true));
  lFirst.Start();
  const int lPort = lFirst.Port();
  const std::string lAddress = "https://127.0.0.1:" + std::to_string(lPort);
  // The file lies in the test's own directory, so no certificate is remembered when the test
  // begins.
  TDeviceCertificatePins lPins(Dir() + kDeviceCertificatesFileName);
  AddControl({"RESTART", {}});
  // The first contact is accepted and its certificate remembered; the later refusals compare
  // against it.
  RunAll(Device(lAddress), &lPins);
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"RESTART OK"});
  // Stopped here because the second simulator needs the same port. The address has to stay the
  // same for the remembered certificate to apply to it.
  lFirst.Stop();

  TDeviceSimOptions o = SimOptions(TSimAuth::Digest, true);
  o.Port = lPort;
  TDeviceSim lReplaced(o);
  lReplaced.Start();
  // A POST and a GET, because both kinds of request must be refused. RESTART simply carries a
  // parameter it has no use for.
  for (const char* lCommand : {"RESTART", "AI-BOX_SNAPSHOT"}) {
    Advance(120);  // each failure gets its own report
    AddControl({lCommand, {{4, "1"}}});
    RunAll(Device(lAddress), &lPins);
    const TOutcome r = Outcome();
    EXPECT_EQ(r.Statuses, std::vector<std::string>{"0"}) << lCommand;
    ASSERT_EQ(r.Errors.size(), 1u) << lCommand;
    EXPECT_TRUE(r.Errors[0].starts_with("Response Error | ")) << r.Errors[0];
    EXPECT_NE(r.Errors[0].find("differs from the one remembered"), std::string::npos) << r.Errors[0];
  }
  EXPECT_NE(LogText().find("differs from the one remembered"), std::string::npos);
  EXPECT_TRUE(lReplaced.Requests().empty()) << "nothing reaches a device with another key";

  AddControl({"RESTART", {}});
  RunAll(Device(lAddress), nullptr);  // pinning off
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"RESTART OK"});
  // All three requests belong to the restart without pinning, two probes and the command, since
  // the refused attempts above left none.
  EXPECT_EQ(lReplaced.Requests().size(), 3u);
}

// Runs every kind of command against four devices that take different paths: accepted, refused,
// credentials inside the address, and unreachable. Then it searches the log and the message bodies
// for the password.
TEST_F(DeviceThreadTest, NoPasswordInAnyLogLineOrEvent) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  const std::vector<TCommandCase> kCommands = {
      {"RESTART", {}, "1"},
      {"SNAPSHOT", {{4, "1"}}, "2"},
      {"AI-BOX_SNAPSHOT", {{4, "1"}}, "3"},
      {"ARM_DISARM", {{5, "Arm"}}, "4"},
      {"AI-BOX_ARM_DISARM", {{5, "Arm"}}, "5"},
      {"SET_AI-BOX_OUTPUT", {{5, "Set High"}}, "6"},
      {"SET_OUTPUT", {{6, "1"}, {5, "Set High"}}, "7"},
  };
  int lPort = 0;
  {
    TDeviceSim lGone(SimOptions());
    lGone.Start();
    lPort = lGone.Port();
  }
  const std::string lBase = "127.0.0.1:" + std::to_string(lSim.Port());
  // The wrong password contains the right one, so the single search for kPassword also finds a
  // leak of the refused one.
  const TDIVIdodorDevice kDevices[] = {
      Device(lSim.BaseAddress()),                                          // accepted
      Device(lSim.BaseAddress(), "3", "wrong-" + std::string(kPassword)),  // refused
      Device("http://" + std::string(kUser) + ":" + kPassword + "@" + lBase + "/"),
      Device("127.0.0.1:" + std::to_string(lPort)),  // unreachable
  };
  for (const TDIVIdodorDevice& d : kDevices) {
    // Moves past the once-a-minute limit so that the error reports of each device are really sent
    // and can be searched.
    Advance(120);
    for (const TCommandCase& c : kCommands) AddControl(c);
    RunAll(d);
  }
  // Guards against a test that passes because little was sent. The accepted device accounts for 18
  // requests, four POSTs of 3 and three others of 2, so 30 cannot be reached without the other
  // devices.
  EXPECT_GE(lSim.Requests().size(), 30u);
  const std::string lLog = LogText();
  // These two lines must exist, which shows that the log was written and that the password within
  // the address was masked; an empty log would pass the next check as well.
  EXPECT_NE(lLog.find("Try DigestAuthentication with user operator"), std::string::npos);
  EXPECT_NE(lLog.find("operator:***@"), std::string::npos);
  EXPECT_EQ(lLog.find(kPassword), std::string::npos);
  for (const TSentMessage& m : TakeSent()) {
    EXPECT_EQ(m.Body.find(kPassword), std::string::npos) << m.Body;
  }
}

// The thread around the commands: it polls, marks a command as running while
// it is executed, and ends without reporting a command it had to abandon.
class DeviceThreadLoopTest : public DeviceThreadTest {
 protected:
  // Holds every answer of the device until Release.
  void HoldAnswers(TDeviceSim& lSim) {
    // Runs in a thread of the simulator and blocks it before the answer goes out. Install it
    // before Start, or an early request could slip past.
    lSim.OnRequest = [this](const TSimRequest&) {
      std::unique_lock<std::mutex> g(fHoldLock);
      ++fHeld;
      // One condition variable serves both directions: it wakes WaitHeld here and the held
      // handlers in Release, hence notify_all in both places.
      fHoldChanged.notify_all();
      fHoldChanged.wait(g, [this] { return fReleased; });
    };
  }
  // Waits until lCount requests have arrived at the device. It returns false after 20 s, so a
  // request that never comes fails the test instead of hanging it.
  bool WaitHeld(int lCount) {
    std::unique_lock<std::mutex> g(fHoldLock);
    return fHoldChanged.wait_for(g, std::chrono::seconds(20), [&] { return fHeld >= lCount; });
  }
  // Works once and for good: fReleased is not set back, so later requests pass straight through.
  // The tests that hold answers call it before their simulator goes out of scope, since a held
  // handler waits without a time limit.
  void Release() {
    std::lock_guard<std::mutex> g(fHoldLock);
    fReleased = true;
    fHoldChanged.notify_all();
  }
  // A thread for the device whose snapshot command is now waiting for the
  // held answer.
  std::unique_ptr<TDIVIdodorDeviceThread> StartHeldSnapshot(TDeviceSim& lSim) {
    HoldAnswers(lSim);
    lSim.Start();
    // The thread starts with an empty buffer and finds the command by polling.
    auto lThread = std::make_unique<TDIVIdodorDeviceThread>(Device(lSim.BaseAddress()), Context());
    AddControl({"AI-BOX_SNAPSHOT", {{4, "3"}}});
    // From here on the command is certain to be running: its request has reached the device and
    // the answer is held. The callers use a simulator without authentication, so this is the
    // command's one request.
    EXPECT_TRUE(WaitHeld(1));
    return lThread;
  }
  // Waits (bounded) until the control buffer is empty.
  bool WaitControlsDone() {
    // The thread may still be finishing when the buffer is empty, so the tests call
    // WaitForAllCommandsToBeExecuted afterwards.
    return WaitUntil([&] { return fControls->Controls().empty(); }, std::chrono::seconds(20));
  }

  // Guards fHeld and fReleased, which the simulator's threads and the test's thread share.
  std::mutex fHoldLock;
  std::condition_variable fHoldChanged;
  int fHeld = 0;
  bool fReleased = false;
};

TEST_F(DeviceThreadLoopTest, WaitForAllCommandsReturnsOnceTheRunningCommandIsReported) {
  TDeviceSim lSim(SimOptions(TSimAuth::None));
  const auto lThread = StartHeldSnapshot(lSim);
  EXPECT_TRUE(lThread->IsCommandExecuted());

  // Atomic because the waiting thread writes it while the test reads it.
  std::atomic<bool> lWaited{false};
  std::thread lWaiter([&] {
    lThread->WaitForAllCommandsToBeExecuted();
    lWaited = true;
  });
  // Can catch a wait that returns too early but cannot fail by bad timing: if the waiting thread
  // has not started yet, the flag is false as well.
  EXPECT_FALSE(lWaited.load());
  // A running command stays in the buffer until its outcome is reported.
  EXPECT_EQ(fControls->Controls().size(), 1u);
  Release();
  lWaiter.join();
  EXPECT_TRUE(lWaited.load());
  // By the time the wait returns, the outcome is reported.
  EXPECT_TRUE(fControls->Controls().empty());
  EXPECT_FALSE(lThread->IsCommandExecuted());
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"SNAPSHOT OK"});
}

TEST_F(DeviceThreadLoopTest, CommandsOfTheDeviceRunOneAfterAnother) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  TDIVIdodorDeviceThread lThread(Device(lSim.BaseAddress()), Context());
  AddControl({"RESTART", {}, "A"});
  AddControl({"SET_OUTPUT", {{6, "2"}, {5, "Set High"}}, "B"});
  ASSERT_TRUE(WaitControlsDone());
  lThread.WaitForAllCommandsToBeExecuted();
  EXPECT_EQ(Outcome().Infos, (std::vector<std::string>{"RESTART OK", "SET_OUTPUT OK"}));
  const auto lSeen = lSim.Requests();
  // Five requests: three for the POST of the restart and two for the PUT of the output. The loops
  // below show that the second command began after the first had finished completely.
  ASSERT_EQ(lSeen.size(), 5u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lSeen[i].Path, "/api/reboot");
  for (size_t i = 3; i < 5; ++i) EXPECT_EQ(lSeen[i].Method, "PUT");
}

TEST_F(DeviceThreadLoopTest, EndingThreadAbandonsTheRequestInFlight) {
  TDeviceSim lSim(SimOptions(TSimAuth::None));
  // The destructor must cut the request off by itself. The answer is released on the next line, so
  // a destructor that waited for it would hang the test here.
  StartHeldSnapshot(lSim).reset();  // destroyed while the device has not answered
  Release();
  EXPECT_EQ(fControls->Controls().size(), 1u) << "no outcome: the command stays";
  EXPECT_TRUE(Outcome().Statuses.empty());
}

// Once the wait for a stopping device's command has begun, the device takes
// no other command: one taken then would be cut off half done by the stop,
// unreported, and sent again by the device's next thread.
TEST_F(DeviceThreadLoopTest, DeviceBeingStoppedTakesNoFurtherCommand) {
  TDeviceSim lSim(SimOptions(TSimAuth::None));
  auto lThread = StartHeldSnapshot(lSim);
  // Queued while the first command is still held, so it is ready to be taken the moment that one
  // ends.
  AddControl({"RESTART", {}, "IC-2"});
  // Runs in another thread because the call blocks until the held command is done.
  auto lWaited = std::async(std::launch::async, [&] { lThread->WaitForAllCommandsToBeExecuted(); });
  // Waits up to 20 s (2000 times 10 ms) for the thread to stop taking commands. The answer must
  // not be released earlier, or the second command could be taken legitimately.
  for (int i = 0; i < 2000 && lThread->TakesCommands(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(lThread->TakesCommands());
  Release();
  lWaited.wait();
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"SNAPSHOT OK"});
  // Several polls go by; the stop comes late.
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * TDIVIdodorDeviceThread::kPollMs));
  lThread.reset();
  EXPECT_EQ(lSim.Requests().size(), 1u) << "the second command reached the stopping device";
  const auto lLeft = fControls->Controls();
  ASSERT_EQ(lLeft.size(), 1u);
  // The second command is left untouched for the device's next thread.
  EXPECT_EQ(lLeft[0].IdControl, "IC-2");
  // Outcome() already took the snapshot's messages above, so this sees just what was sent
  // afterwards.
  EXPECT_TRUE(Outcome().Statuses.empty());
}

TEST_F(DeviceThreadLoopTest, FactoryStartsAThreadWithItsOwnCopy) {
  TDeviceSim lSim(SimOptions());
  lSim.Start();
  // Cuts off the scheme, so the test also covers an address given as host and port alone.
  TDIVIdodorDevice d = Device(lSim.BaseAddress().substr(std::string("http://").size()));  // host:port/
  const TDeviceThreadFactory lFactory = DeviceThreadFactory(Context());
  std::unique_ptr<IDIVIdodorDeviceThread> lThread = lFactory(d);
  d.Address = "http://127.0.0.1:1/";  // the thread keeps its own copy
  AddControl({"ARM_DISARM", {{5, "Disarm"}}});
  ASSERT_TRUE(WaitControlsDone());
  // Waits before Terminate, because ending the thread abandons a command that is still running.
  lThread->WaitForAllCommandsToBeExecuted();
  lThread->Terminate();
  lThread.reset();
  EXPECT_EQ(Outcome().Infos, std::vector<std::string>{"ARM/DISARM OK"});
  // The disarm succeeded through the thread too, so its signal was queued in the fixture's buffer,
  // which the factory's context points to.
  EXPECT_EQ(Signals().size(), 1u);
}

}  // namespace
