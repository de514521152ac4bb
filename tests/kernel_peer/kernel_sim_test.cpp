// kernel_sim serving several drivers at once, refusing registrations when
// asked, and taking commands on its standard input for every connection.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel_peer/KernelPeerConnection.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace {

using json = nlohmann::json;

// kernel_sim on a free TCP port.
struct TSim {
  std::unique_ptr<TChildProcess> Process;
  int Port = 0;
  explicit TSim(const std::vector<std::string>& lArgs) {
    std::vector<std::string> lArgv{KERNEL_SIM, "--tcp-port", "0", "--exit-after", "60"};
    lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
    Process = std::make_unique<TChildProcess>(lArgv);
    if (auto lLine = Process->WaitForLineContaining("\"event\":\"listening\"", 5000))
      Port = json::parse(*lLine).value("tcp_port", 0);
  }
  // Every output line, each of which must be one JSON object.
  std::vector<json> Lines() {
    std::vector<json> lOut;
    for (const std::string& l : Process->StdoutLines()) {
      json j = json::parse(l, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << l;
      lOut.push_back(j);
    }
    return lOut;
  }
};

// The driver's end: frames over a socket.
struct TDriver {
  TKernelPeerConnection Link;
  TGUID Module = NewGuid();
  explicit TDriver(int lPort) : Link(platform::Socket::ConnectTcp("127.0.0.1", lPort, 2000)) {}

  TZentraFrame Send(uint16_t lType, const std::string& lBody = "") {
    TZentraFrame f = MakeFrame(lType, NewGuid(), lBody, fdData, TGUID{}, 0, {Module, 0});
    return Link.Send(f);
  }
  // The next frame of that type and direction within 5 s; others are skipped.
  std::optional<TZentraFrame> Await(uint16_t lType, uint8_t lDirection) {
    for (int i = 0; i < 250; ++i) {
      auto r = Link.Receive(20);
      if (r.Status == TKernelPeerConnection::TReceiveStatus::Closed) return std::nullopt;
      if (r.Status == TKernelPeerConnection::TReceiveStatus::Frame && r.Frame.Header.FrameType == lType &&
          r.Frame.Header.Direction == lDirection)
        return r.Frame;
    }
    return std::nullopt;
  }
};

// Three drivers connected at the same time are all served: each is
// registered while the others stay connected, and their frames interleave in
// the output as whole lines.
TEST(KernelSim, ServesSeveralDriversAtOnce) {
  TSim lSim({"--installation-number", "9"});
  ASSERT_GT(lSim.Port, 0) << lSim.Process->Stderr();
  std::vector<std::unique_ptr<TDriver>> lDrivers;
  for (int i = 0; i < 3; ++i) lDrivers.push_back(std::make_unique<TDriver>(lSim.Port));
  for (auto& d : lDrivers) d->Send(ftRegistration);
  for (auto& d : lDrivers) {
    auto lAck = d->Await(ftRegistration, fdACK);
    ASSERT_TRUE(lAck);
    auto lConfirmation = d->Await(ftRegistration, fdKernelData);
    ASSERT_TRUE(lConfirmation);
    EXPECT_EQ(lConfirmation->Header.DestinationInstallationNumber, 9);
    EXPECT_TRUE(lConfirmation->Header.DestinationModuleGUID == d->Module);
  }
  // Many frames from all three at once.
  const std::string lBody(300, 'x');
  for (int i = 0; i < 40; ++i)
    for (auto& d : lDrivers) d->Send(ftEvent, lBody);
  for (auto& d : lDrivers) {
    int lAcks = 0;
    while (lAcks < 40 && d->Await(ftEvent, fdACK)) ++lAcks;
    EXPECT_EQ(lAcks, 40);
  }
  lDrivers.clear();
  ASSERT_TRUE(lSim.Process->WaitForLines(
      [](const std::string& l) { return l.find("\"event\":\"closed\"") != std::string::npos; }, 3, 5000));
  lSim.Process->Stop();

  std::set<int> lConnections;
  int lEvents = 0;
  for (const json& j : lSim.Lines()) {
    if (j["event"] == "connected") lConnections.insert(j["connection"].get<int>());
    if (j["event"] == "frame" && j["type"] == ftEvent) {
      EXPECT_EQ(j["data"], lBody);
      ++lEvents;
    }
  }
  EXPECT_EQ(lConnections, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(lEvents, 120);
}

// The first N registration requests are refused (direction 3, no
// confirmation); the next one is served.
TEST(KernelSim, RefusesTheFirstRegistrations) {
  TSim lSim({"--refuse-registration", "2", "--installation-number", "4"});
  ASSERT_GT(lSim.Port, 0);
  TDriver lDriver(lSim.Port);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto lRequest = lDriver.Send(ftRegistration);
    auto lRefusal = lDriver.Await(ftRegistration, fdNACK);
    ASSERT_TRUE(lRefusal);
    EXPECT_TRUE(lRefusal->Header.FrameGUID == lRequest.Header.FrameGUID);
  }
  auto lRequest = lDriver.Send(ftRegistration);
  auto lAck = lDriver.Await(ftRegistration, fdACK);
  ASSERT_TRUE(lAck);
  EXPECT_TRUE(lAck->Header.FrameGUID == lRequest.Header.FrameGUID);
  auto lConfirmation = lDriver.Await(ftRegistration, fdKernelData);
  ASSERT_TRUE(lConfirmation);
  EXPECT_EQ(lConfirmation->Header.DestinationInstallationNumber, 4);

  // Only the served request was confirmed.
  ASSERT_TRUE(lSim.Process->WaitForLineContaining("\"what\":\"registration-confirmation\"", 5000));
  lSim.Process->Stop();
  int lConfirmations = 0, lRefusals = 0;
  for (const json& j : lSim.Lines()) {
    lConfirmations += j["event"] == "sent" && j["what"] == "registration-confirmation";
    lRefusals += j["event"] == "sent" && j["what"] == "nack" && j["type"] == ftRegistration;
  }
  EXPECT_EQ(lConfirmations, 1);
  EXPECT_EQ(lRefusals, 2);
}

// A command typed on standard input goes to every open connection; one typed
// while nobody is connected waits for the next.
TEST(KernelSim, CommandsReachEveryConnection) {
  TSim lSim({});
  ASSERT_GT(lSim.Port, 0);
  lSim.Process->WriteStdin("command <Data>early</Data>\nbogus\n");
  ASSERT_TRUE(lSim.Process->WaitForLineContaining("unknown command: bogus", 5000));
  TDriver lFirst(lSim.Port);
  auto lEarly = lFirst.Await(ftDriverObjectDeviceControl, fdKernelData);
  ASSERT_TRUE(lEarly);
  EXPECT_EQ(lEarly->Data, "<Data>early</Data>");

  TDriver lSecond(lSim.Port);
  lSecond.Send(ftStatus);
  ASSERT_TRUE(lSecond.Await(ftStatus, fdACK));  // both connected now
  lSim.Process->WriteStdin("deregister\n");
  EXPECT_TRUE(lFirst.Await(ftDeregistration, fdKernelData));
  EXPECT_TRUE(lSecond.Await(ftDeregistration, fdKernelData));
  lSim.Process->WriteStdin("quit\n");
  EXPECT_EQ(lSim.Process->Wait(5000), 0);
}

// Commands go to the driver in the ANSI code page, and the statuses that
// come back in it are shown in UTF-8.
TEST(KernelSim, SpeaksTheAnsiCodePageOfCommandsAndStatuses) {
  TSim lSim({});
  ASSERT_GT(lSim.Port, 0);
  TDriver lDriver(lSim.Port);
  lDriver.Send(ftStatus);
  ASSERT_TRUE(lDriver.Await(ftStatus, fdACK));
  lSim.Process->WriteStdin("command <Data>Zdjęcie</Data>\n");
  auto lCommand = lDriver.Await(ftDriverObjectDeviceControl, fdKernelData);
  ASSERT_TRUE(lCommand);
  EXPECT_EQ(lCommand->Data,
            "<Data>Zdj\xEA"
            "cie</Data>");

  lDriver.Send(ftControlCommandStatus,
               "<Data><Name>B\xB3\xB9"
               "d</Name></Data>");
  const auto lLine = lSim.Process->WaitForLineContaining("\"type\":2504", 5000);
  ASSERT_TRUE(lLine);
  EXPECT_EQ(json::parse(*lLine)["data"], "<Data><Name>Błąd</Name></Data>");
}

// A policy of its own for one frame type; the others keep the general one.
TEST(KernelSim, RepliesByFrameTypePolicy) {
  TSim lSim({"--policy", "nack", "--type-policy", "2501=ack", "--type-policy", "9=silent"});
  ASSERT_GT(lSim.Port, 0);
  TDriver lDriver(lSim.Port);
  lDriver.Send(ftEvent, "<Data/>");
  lDriver.Send(ftSignal, "<Data/>");
  lDriver.Send(ftControlCommandStatus, "<Data/>");
  EXPECT_TRUE(lDriver.Await(ftSignal, fdACK));
  EXPECT_TRUE(lDriver.Await(ftControlCommandStatus, fdNACK));
  lSim.Process->Stop();
  for (const json& j : lSim.Lines()) EXPECT_FALSE(j["event"] == "sent" && j["type"] == ftEvent) << j;
}

// A frame line carries the frame's data unless --no-frame-data leaves it out;
// its size is there either way.
TEST(KernelSim, FrameLinesWithAndWithoutTheirData) {
  for (const bool lWithData : {true, false}) {
    TSim lSim(lWithData ? std::vector<std::string>{} : std::vector<std::string>{"--no-frame-data"});
    ASSERT_GT(lSim.Port, 0);
    TDriver lDriver(lSim.Port);
    lDriver.Send(ftSignal, "<Data><Code>X1</Code></Data>");
    ASSERT_TRUE(lDriver.Await(ftSignal, fdACK));
    lSim.Process->Stop();
    int lFrames = 0;
    for (const json& j : lSim.Lines()) {
      if (j["event"] != "frame" || j["type"] != ftSignal) continue;
      ++lFrames;
      EXPECT_GT(j.value("size", 0), 0) << j;
      EXPECT_EQ(j.contains("data"), lWithData) << j;
      if (lWithData) {
        EXPECT_EQ(j["data"], "<Data><Code>X1</Code></Data>");
      }
    }
    EXPECT_EQ(lFrames, 1) << "with data: " << lWithData;
  }
}

// With --media-dir the parts of a multimedia file come together into the
// whole file, reported once with what the parts said of it.
TEST(KernelSim, PutsMultimediaPartsTogether) {
  TTempDir lDir("kernel_sim_media");
  TSim lSim({"--media-dir", lDir.File("media")});
  ASSERT_GT(lSim.Port, 0) << lSim.Process->Stderr();
  TDriver lDriver(lSim.Port);
  std::string lBytes(kMultimediaPartSize + 1000, '\0');
  for (size_t i = 0; i < lBytes.size(); ++i) lBytes[i] = static_cast<char>(i % 251);
  TMultimediaFramePart p;
  p.fFrameGUID = NewGuid();
  p.fId = NewGuid();
  p.fHardwareNumber = "HN-7";
  p.fDriverName = "Kestrow Driver";
  p.fEndTime = 1700000123;
  p.fCameraName = "2";
  p.fMediaType = 1;
  for (uint16_t lIndex : {1, 0}) {
    p.fPartIndex = lIndex;
    p.fDirection = lIndex == 1 ? 1 : 0;
    TZentraFrame f =
        MakeFrame(MultimediaPartFrameType(p), p.fFrameGUID,
                  MultimediaPartBody(p, lBytes.substr(lIndex * kMultimediaPartSize, kMultimediaPartSize)),
                  p.fDirection, TGUID{}, 0, {lDriver.Module, 0});
    f.Header.PartIndex = lIndex;
    lDriver.Link.Send(f);
  }
  auto lLine = lSim.Process->WaitForLineContaining("\"event\":\"media\"", 5000);
  ASSERT_TRUE(lLine) << lSim.Process->Stderr();
  const json m = json::parse(*lLine);
  EXPECT_EQ(m["bytes"], lBytes.size());
  EXPECT_EQ(m["parts"], 2);
  EXPECT_EQ(m["hardware_number"], "HN-7");
  EXPECT_EQ(m["camera"], "2");
  EXPECT_EQ(m["object_id"], "");
  EXPECT_EQ(m["frame_type"], 2543);
  EXPECT_EQ(m["end_time"], 1700000123);
  EXPECT_EQ(m["id"], GuidToString(p.fId));
  EXPECT_EQ(ReadText(m["path"].get<std::string>()), lBytes);
  EXPECT_EQ(std::filesystem::path(m["path"].get<std::string>()).filename(),
            m["file_name"].get<std::string>());
}

}  // namespace

namespace {

// "policy" on standard input changes the replies of a connection already
// open and of those that come later; a wrong name changes nothing.
TEST(KernelSim, PolicyChangesWhileServing) {
  TSim lSim({"--policy", "silent"});
  ASSERT_GT(lSim.Port, 0) << lSim.Process->Stderr();
  TDriver lFirst(lSim.Port);
  lFirst.Send(ftRegistration);
  ASSERT_TRUE(lFirst.Await(ftRegistration, fdKernelData));
  lFirst.Send(ftEvent, "a");  // silent: never answered

  const struct {
    const char* command;
    uint8_t reply;
  } kCases[] = {{"nack", fdNACK}, {"bogus", fdNACK}, {"invalid", fdInvalid}, {"ack", fdACK}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    lSim.Process->WriteStdin(std::string("policy ") + c.command + "\n");
    const std::string lConfirmation = std::string("\"policy\":\"") + c.command + "\"";
    if (std::string(c.command) == "bogus")
      ASSERT_TRUE(lSim.Process->WaitForLineContaining("policy must be", 5000));
    else
      ASSERT_TRUE(lSim.Process->WaitForLineContaining(lConfirmation, 5000));
    auto lSent = lFirst.Send(ftEvent, c.command);
    auto lReply = lFirst.Await(ftEvent, c.reply);
    ASSERT_TRUE(lReply);
    EXPECT_TRUE(lReply->Header.FrameGUID == lSent.Header.FrameGUID);
  }
  // A later connection gets the changed policy, not the starting one.
  TDriver lSecond(lSim.Port);
  lSecond.Send(ftRegistration);
  ASSERT_TRUE(lSecond.Await(ftRegistration, fdKernelData));
  lSecond.Send(ftEvent, "b");
  EXPECT_TRUE(lSecond.Await(ftEvent, fdACK));
  // Every event but the one sent while silent was answered; the last reply's
  // line may follow the reply itself.
  auto lEventReply = [](const std::string& l) {
    const json j = json::parse(l, nullptr, false);
    return !j.is_discarded() && j.value("event", "") == "sent" && j.value("type", 0) == ftEvent;
  };
  EXPECT_TRUE(lSim.Process->WaitForLines(lEventReply, 5, 5000));
  lSim.Process->Stop();
  int lReplies = 0;
  for (const json& j : lSim.Lines()) lReplies += j["event"] == "sent" && j["type"] == ftEvent;
  EXPECT_EQ(lReplies, 5);
}

}  // namespace
