// A control command end to end: the Kernel tells the driver its device, sends
// a snapshot command, and gets the status, the event and the picture back.
#include "e2e/EndToEnd.hpp"
#include "EventPost.hpp"

namespace e2e {
namespace {

// One device parameter of the Kernel's answer.
std::string DeviceParam(int lIdentifier, const std::string& lValue) {
  return "<ObjectDeviceParam><Identifier>" + std::to_string(lIdentifier) +
         "</Identifier><IdObject>4711</IdObject><ObjectSynonym>0042</ObjectSynonym>"
         "<ObjectName>Magazyn północny</ObjectName><TimeZone>Europe/Warsaw</TimeZone>"
         "<CheckDaylightTime>True</CheckDaylightTime><ObjectDeviceId>DEV-17</ObjectDeviceId>"
         "<HardwareNumber>HW-CAM-17</HardwareNumber><DriverPort>1</DriverPort><CanalSlot>1</CanalSlot>"
         "<Value>" + lValue + "</Value></ObjectDeviceParam>";
}

TEST_F(EndToEnd, SnapshotCommandReturnsTheDevicesPicture) {
  // Large enough to travel in several parts.
  const std::string lPicture = device_sim::MakeJpeg(1280, 960, 7, 100, 120);
  ASSERT_GT(lPicture.size(), 2u * 524288u);
  const auto lPictureFile = fRig.Dir() / "device.jpeg";
  WriteText(lPictureFile, lPicture);
  int lDevicePort = 0;
  TJsonOutput& lDevice = fRig.StartDeviceServe(
      {"--auth", "digest", "--user", "operator", "--password", "Hasło-9", "--jpeg", lPictureFile.string()},
      &lDevicePort);

  // The answer comes in two parts: the address first, then the credentials.
  const auto lAnswers = fRig.Dir() / "answers.json";
  const json lParts = {"<Data ListTime=\"1700000000\">" + DeviceParam(1, "127.0.0.1:" + std::to_string(lDevicePort)) +
                           "</Data>",
                       "<Data ListTime=\"1700000000\">" + DeviceParam(2, "operator") + DeviceParam(3, "Hasło-9") +
                           "</Data>"};
  WriteText(lAnswers, lParts.dump());
  const std::string lMedia = (fRig.Dir() / "kernel_media").string();
  TKernelSimProcess& lKernel = StartKernel({"--answers", lAnswers.string(), "--media-dir", lMedia});
  TRigConfig lConfig;
  lConfig.KernelPorts = {lKernel.TcpPort};
  StartDriver(lConfig);
  ASSERT_TRUE(lKernel.WaitForFrame(2502, 1)) << lKernel.Text();

  const std::string lCommand =
      "<Data><ObjectDeviceControl><HardwareNumber>HW-CAM-17</HardwareNumber><DriverPort>1</DriverPort>"
      "<CanalSlot>*</CanalSlot><IdObject>4711</IdObject><ObjectSynonym>0042</ObjectSynonym>"
      "<ObjectName>Magazyn północny</ObjectName><ObjectGroup>Magazyny</ObjectGroup><IdObjectGroup>12</IdObjectGroup>"
      "<ModuleName>Kestrow</ModuleName><Id>901</Id><Name>Zdjęcie bramy</Name><Type>1</Type>"
      "<Command>SNAPSHOT</Command><IdControl>{6F1C2A8E-3B4D-4E5F-9A0B-1C2D3E4F5A6B}</IdControl>"
      "<Parameters><Parameter Id=\"4\">3</Parameter></Parameters></ObjectDeviceControl></Data>";
  lKernel.Command("command " + lCommand);

  const auto lStatus = lKernel.WaitForFrame(ftCommandStatus, 1, {}, 20000);
  ASSERT_TRUE(lStatus) << lKernel.Text() << lDevice.Text();
  const std::string lStatusBody = lStatus->value("data", "");
  EXPECT_NE(lStatusBody.find("<Id>901</Id><Name>Zdjęcie bramy</Name>"), std::string::npos) << lStatusBody;
  EXPECT_NE(lStatusBody.find("<Status>1</Status>"), std::string::npos) << lStatusBody << lDevice.Text() << fRig.DriverOutput();
  EXPECT_NE(lStatusBody.find("<IdControl>{6F1C2A8E-3B4D-4E5F-9A0B-1C2D3E4F5A6B}</IdControl>"), std::string::npos);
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
  const auto lRequest = lDevice.WaitFor([](const json& j) {
    return j.value("event", "") == "request" && j.value("status", 0) == 200;
  });
  ASSERT_TRUE(lRequest) << lDevice.Text();
  EXPECT_EQ(lRequest->value("target", "").rfind("/snapshot/3/", 0), 0u) << lRequest->dump();
  EXPECT_EQ(lRequest->value("auth", ""), "digest");
  EXPECT_TRUE(WaitUntil([&] { return FileNames(fRig.Cache() / "MultiMedia", ".mfh").empty(); }));
}

}  // namespace
}  // namespace e2e
