// A control command end to end: the Kernel tells the driver its device, sends
// a snapshot command, and gets the status, the event and the picture back.
#include "EventPost.hpp"
#include "e2e/EndToEnd.hpp"

namespace e2e {
namespace {

// One device parameter of the Kernel's answer.
std::string DeviceParam(int lIdentifier, const std::string& lValue) {
  return "<ObjectDeviceParam><Identifier>" + std::to_string(lIdentifier) +
         "</Identifier><IdObject>4711</IdObject><ObjectSynonym>0042</ObjectSynonym>"
         "<ObjectName>Magazyn północny</ObjectName><TimeZone>Europe/Warsaw</TimeZone>"
         "<CheckDaylightTime>True</CheckDaylightTime><ObjectDeviceId>DEV-17</ObjectDeviceId>"
         "<HardwareNumber>HW-CAM-17</HardwareNumber><DriverPort>1</DriverPort><CanalSlot>1</CanalSlot>"
         "<Value>" +
         lValue + "</Value></ObjectDeviceParam>";
}

// The control command lCommand (with parameters lParameters) for the device
// of DeviceParam.
std::string Control(const std::string& lCommand, const std::string& lIdControl,
                    const std::string& lParameters) {
  return "<Data><ObjectDeviceControl><HardwareNumber>HW-CAM-17</HardwareNumber><DriverPort>1</DriverPort>"
         "<CanalSlot>*</CanalSlot><IdObject>4711</IdObject><ObjectSynonym>0042</ObjectSynonym>"
         "<ObjectName>Magazyn "
         "północny</ObjectName><ObjectGroup>Magazyny</ObjectGroup><IdObjectGroup>12</IdObjectGroup>"
         "<ModuleName>Kestrow</ModuleName><Id>901</Id><Name>Zdjęcie bramy</Name><Type>1</Type>"
         "<Command>" +
         lCommand + "</Command><IdControl>" + lIdControl + "</IdControl><Parameters>" + lParameters +
         "</Parameters></ObjectDeviceControl></Data>";
}

class EndToEndControl : public EndToEnd {
 protected:
  // device_sim serve with Digest authentication (and lPicture as its
  // snapshot, when given), a Kernel that names it as the driver's device,
  // and the driver, which has asked for its devices.
  void StartDeviceAndDriver(const std::string& lPicture = "", bool lTls = false) {
    std::vector<std::string> lServe{"--auth", "digest", "--user", "operator", "--password", "Hasło-9"};
    if (lTls) lServe.push_back("--tls");
    if (!lPicture.empty()) {
      const auto lPictureFile = fRig.Dir() / "device.jpeg";
      WriteText(lPictureFile, lPicture);
      lServe.insert(lServe.end(), {"--jpeg", lPictureFile.string()});
    }
    int lDevicePort = 0;
    fDevice = &fRig.StartDeviceServe(lServe, &lDevicePort);

    // The answer comes in two parts: the address first, then the credentials.
    const auto lAnswers = fRig.Dir() / "answers.json";
    const json lParts = {
        "<Data ListTime=\"1700000000\">" +
            DeviceParam(1, (lTls ? "https://127.0.0.1:" : "127.0.0.1:") + std::to_string(lDevicePort)) +
            "</Data>",
        "<Data ListTime=\"1700000000\">" + DeviceParam(2, "operator") + DeviceParam(3, "Hasło-9") +
            "</Data>"};
    WriteText(lAnswers, lParts.dump());
    fKernel =
        &StartKernel({"--answers", lAnswers.string(), "--media-dir", (fRig.Dir() / "kernel_media").string()});
    TRigConfig lConfig;
    lConfig.KernelPorts = {fKernel->TcpPort};
    StartDriver(lConfig);
    ASSERT_TRUE(fKernel->WaitForFrame(2502, 1)) << fKernel->Text();
  }

  // The command status the Kernel received, checked against the control.
  void ExpectStatus(const char* lStatus) {
    const auto lFrame = fKernel->WaitForFrame(ftCommandStatus, 1, {}, 20000);
    ASSERT_TRUE(lFrame) << fKernel->Text() << fDevice->Text();
    const std::string lBody = lFrame->value("data", "");
    EXPECT_NE(lBody.find("<Id>901</Id><Name>Zdjęcie bramy</Name><Status>" + std::string(lStatus) +
                         "</Status><ModuleName>Kestrow</ModuleName>"),
              std::string::npos)
        << lBody << fDevice->Text();
  }

  TJsonOutput* fDevice = nullptr;
  TKernelSimProcess* fKernel = nullptr;
};

class EndToEndSnapshot : public EndToEndControl, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Schemes, EndToEndSnapshot, ::testing::Bool(),
                         [](const auto& lInfo) { return std::string(lInfo.param ? "https" : "http"); });

// Over HTTP and over HTTPS (the device's certificate is not checked unless
// pinned).
TEST_P(EndToEndSnapshot, SnapshotCommandReturnsTheDevicesPicture) {
  // Large enough to travel in several parts.
  const std::string lPicture = device_sim::MakeJpeg(1280, 960, 7, 100, 120);
  ASSERT_GT(lPicture.size(), 2u * 524288u);
  ASSERT_NO_FATAL_FAILURE(StartDeviceAndDriver(lPicture, GetParam()));
  TKernelSimProcess& lKernel = *fKernel;
  TJsonOutput& lDevice = *fDevice;

  lKernel.Command("command " + Control("SNAPSHOT", "{6F1C2A8E-3B4D-4E5F-9A0B-1C2D3E4F5A6B}",
                                       "<Parameter Id=\"4\">3</Parameter>"));
  ExpectStatus("1");
  EXPECT_TRUE(lKernel.WaitForFrame(ftEvent, 1, [](const json& j) {
    return EventText(j).find("SNAPSHOT OK") != std::string::npos;
  })) << lKernel.Text();

  const auto lFile = WaitForMedia(lKernel, "object_id", "4711", 20000);
  ASSERT_TRUE(lFile) << lKernel.Text();
  EXPECT_EQ(lFile->value("frame_type", 0), 1154);
  EXPECT_EQ(lFile->value("camera", ""), "3");
  EXPECT_EQ(lFile->value("media_type", 0), 1);
  EXPECT_EQ(lFile->value("hardware_number", "x"), "");
  EXPECT_GE(lFile->value("parts", 0), 3);
  EXPECT_TRUE(ReadText(lFile->value("path", "")) == lPicture) << "the picture differs from the device's";

  // The device was asked for channel 3 with Digest authentication.
  const auto lRequest = lDevice.WaitFor(
      [](const json& j) { return j.value("event", "") == "request" && j.value("status", 0) == 200; });
  ASSERT_TRUE(lRequest) << lDevice.Text();
  EXPECT_EQ(lRequest->value("target", "").rfind("/snapshot/3/", 0), 0u) << lRequest->dump();
  EXPECT_EQ(lRequest->value("auth", ""), "digest");
  EXPECT_TRUE(WaitUntil([&] { return FileNames(fRig.Cache() / "MultiMedia", ".mfh").empty(); }));
}

// Arm and disarm: the device is asked (after the Digest probe), the Kernel
// gets the status, the event and a signal with the new state.
TEST_F(EndToEndControl, ArmCommandsQueueTheirSignals) {
  ASSERT_NO_FATAL_FAILURE(StartDeviceAndDriver());
  fKernel->Command("command " + Control("ARM_DISARM", "{11111111-2222-3333-4444-555555555555}",
                                        "<Parameter Id=\"5\">Disarm</Parameter>"));
  ExpectStatus("1");
  EXPECT_TRUE(fKernel->WaitForFrame(ftEvent, 1, [](const json& j) {
    return EventText(j).find("ARM/DISARM OK") != std::string::npos;
  })) << fKernel->Text();
  const auto lSignal = WaitForSignal(*fKernel, "HW-CAM-17");
  ASSERT_TRUE(lSignal) << fKernel->Text();
  auto lFields = SignalFields(*lSignal);
  EXPECT_EQ(lFields["Code"], "DISARM");
  EXPECT_EQ(lFields["CanalType"], "N");
  EXPECT_EQ(lFields["DriverPort"], "1");
  EXPECT_EQ(lFields["SignalType"], "1");
  const auto lCommands = fDevice->Lines([](const json& j) {
    return j.value("event", "") == "request" && j.value("endpoint", "") == "api/arm" &&
           j.value("status", 0) == 204;
  });
  ASSERT_FALSE(lCommands.empty()) << fDevice->Text();
  EXPECT_EQ(lCommands.back().value("body", ""), "false");
  EXPECT_EQ(lCommands.back().value("auth", ""), "digest");
}

// A device takes a snapshot command and never answers; then the Kernel
// changes the device's password, so that its thread is to be stopped while the
// command hangs. SIGTERM still ends the driver within 10 s.
TEST_F(EndToEndControl, StopEndsWhileADeviceNeverAnswers) {
  int lDevicePort = 0;
  fDevice = &fRig.StartDeviceServe({"--misbehave", "snapshot=silent"}, &lDevicePort);
  auto lAnswers = [&](const std::string& lFile, const std::string& lPassword) {
    const auto lPath = fRig.Dir() / lFile;
    WriteText(lPath, json{"<Data ListTime=\"1700000000\">" +
                          DeviceParam(1, "127.0.0.1:" + std::to_string(lDevicePort)) +
                          DeviceParam(2, "operator") + DeviceParam(3, lPassword) + "</Data>"}
                         .dump());
    return lPath.string();
  };
  TKernelSimProcess& lFirst = StartKernel({"--answers", lAnswers("first.json", "Hasło-9")});
  // The Kernel the driver turns to once the first one is gone knows a new password.
  TKernelSimProcess& lSecond = StartKernel({"--answers", lAnswers("second.json", "Hasło-10")});
  TRigConfig lConfig;
  lConfig.KernelPorts = {lFirst.TcpPort, lSecond.TcpPort};
  lConfig.Ports = {TRigPort{}};
  // The request outlives the test: only the stop may end it.
  lConfig.DriverValues = "\"DeviceRequestTimeoutSec\"=dword:00000e10\r\n";
  fRig.Configure(lConfig);
  fRig.StartDriver({"--verbose"});
  ASSERT_TRUE(lFirst.WaitForFrame(2502, 1)) << lFirst.Text();

  lFirst.Command("command " + Control("SNAPSHOT", "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}",
                                      "<Parameter Id=\"4\">1</Parameter>"));
  ASSERT_TRUE(fDevice->WaitFor([](const json& j) {
    return j.value("event", "") == "request" && j.value("endpoint", "") == "snapshot";
  })) << fDevice->Text();
  fRig.StopKernelSim(lFirst);
  // The following question goes out 30 s after the first one.
  ASSERT_TRUE(lSecond.WaitForFrame(2502, 1, {}, 60000)) << lSecond.Text() << fRig.DriverOutput();
  ASSERT_TRUE(WaitUntil([&] {
    return fRig.DriverOutput().find("Device HN: HW-CAM-17 stops once") != std::string::npos;
  })) << fRig.DriverOutput();

  EXPECT_EQ(fRig.StopDriver(10000), 0) << fRig.DriverOutput();
  EXPECT_TRUE(lSecond.WaitForFrame(3, -1, {}, 2000)) << "the driver unregistered\n" << lSecond.Text();
}

}  // namespace
}  // namespace e2e
