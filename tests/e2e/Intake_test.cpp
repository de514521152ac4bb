// Device events posted to a receive port reach the Kernel as signals with
// the mapped fields, and their images as multimedia files.
#include <filesystem>

#include "e2e/EndToEnd.hpp"

namespace e2e {
namespace {

struct TEventCase {
  const char* Name;
  std::vector<std::string> Args;                // device_sim post options
  std::map<std::string, std::string> Expected;  // signal fields
};

// Four kinds of event, one signal each, with the fields the mapping gives;
// source times across both changes of daylight-saving time.
TEST_F(EndToEnd, DeviceEventsBecomeSignals) {
  TKernelSimProcess& lKernel = StartKernel();
  TRigConfig lConfig;
  lConfig.KernelPorts = {lKernel.TcpPort};
  lConfig.Ports = {TRigPort{}};
  lConfig.Ports[0].ExtraValues = "\"PortName\"=\"Brama\"\r\n\"PortNumber\"=dword:00000007\r\n";
  StartDriver(lConfig);
  const int lPort = lConfig.Ports[0].Port;
  ASSERT_TRUE(PortOpens(lPort));

  const std::vector<TEventCase> kCases = {
      {"counter",
       {"--device", "HW-COUNT", "--event-type", "Counter", "--channel", "wejscie", "--zone", "Z1",
        "--counter", "7:Licznik:12.5"},
       {{"Code", "Counter"},
        {"Extension1", "wejscie"},
        {"Extension2", "7"},
        {"Extension3", "Licznik"},
        {"Value", "12.5"},
        {"SignalType", "1"}}},
      {"lpr",
       {"--device", "HW-LPR", "--event-type", "LPR", "--objects", "WA123,KR4567,GD89"},
       {{"Code", "LPR"},
        {"Extension1", "cam1"},
        {"Extension2", "WA123,KR4567,GD89"},
        {"Value", "3"},
        {"SignalType", "1"}}},
      {"fr",
       {"--device", "HW-FR", "--event-type", "FR", "--objects", "Jan/34/VIP/male,Anna/29/Staff/female"},
       {{"Code", "FR"},
        {"Extension2", "Jan,Anna"},
        {"Extension3", "34,29"},
        {"Extension4", "VIP,Staff"},
        {"Extension5", "male,female"},
        {"Value", "2"},
        {"SignalType", "1"}}},
      {"test",
       {"--device", "HW-TEST", "--event-type", "test", "--zone", "Z9"},
       {{"Code", "test"}, {"Extension2", ""}, {"SignalType", "5"}}},
      // Warsaw, 2024-10-27: 02:30 local is both 00:30 and 01:30 UTC; an
      // instant the device names reaches the Kernel as that instant.
      {"autumn's repeated hour, second pass",
       {"--device", "HW-AUTUMN", "--time", "text:2024-10-27T01:30:00Z"},
       {{"TimeSource", "1729992600"}}},
      {"autumn's repeated hour in milliseconds",
       {"--device", "HW-AUTUMN-MS", "--time", "text:1729992600000"},
       {{"TimeSource", "1729992600"}}},
      // 2024-03-31: no 02:30 on a Warsaw clock; a local time there takes the
      // offset before the change.
      {"spring gap, local",
       {"--device", "HW-SPRING", "--time", "text:2024-03-31T02:30:00"},
       {{"TimeSource", "1711848600"}}},
  };
  for (const TEventCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> lArgs = c.Args;
    lArgs.insert(lArgs.end(), {"--images", "0"});
    const auto lPosted = Post(lPort, lArgs);
    ASSERT_EQ(lPosted.ExitCode, 0) << lPosted.Stdout << lPosted.Stderr;
  }
  for (const TEventCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::string lDevice = c.Args[1];
    const auto lFrame = WaitForSignal(lKernel, lDevice);
    ASSERT_TRUE(lFrame) << lKernel.Text();
    auto lFields = SignalFields(*lFrame);
    for (const auto& [lName, lValue] : c.Expected) EXPECT_EQ(lFields[lName], lValue) << lName;
    EXPECT_EQ(lFields["DriverPort"], "7");
    EXPECT_EQ(lFields["DriverPortName"], "Brama");
    EXPECT_EQ(lFields["DriverName"], "Kestrow Driver");
    EXPECT_EQ(lFields["SourceTimeValid"], "1");
    EXPECT_EQ(lFields.size(), 17u);
  }
  // Each event went once, and the Kernel's acknowledgements emptied the queue.
  for (const TEventCase& c : kCases) {
    int lCount = 0;
    for (const json& f : lKernel.Frames(ftSignal, 1))
      lCount += SignalFields(f)["HardwareNumber"] == c.Args[1];
    EXPECT_EQ(lCount, 1) << c.Name;
  }
  EXPECT_TRUE(WaitUntil([&] { return FileNames(fRig.Cache(), ".sig").empty(); })) << "signals left queued";
}

// A port set to panorama sends one picture of three side by side with the
// label strip below; a port set to video sends an AVI of half a second per
// picture at 20 frames a second.
TEST_F(EndToEnd, ImagesBecomePanoramaAndVideo) {
  const std::string lMedia = (fRig.Dir() / "kernel_media").string();
  TKernelSimProcess& lKernel = StartKernel({"--media-dir", lMedia});
  TRigConfig lConfig;
  lConfig.KernelPorts = {lKernel.TcpPort};
  lConfig.Ports = {TRigPort{}, TRigPort{}};
  lConfig.Ports[0].DefaultSaveMultimediaAs = 3;
  lConfig.Ports[1].DefaultSaveMultimediaAs = 2;
  StartDriver(lConfig);
  ASSERT_TRUE(PortOpens(lConfig.Ports[0].Port));
  ASSERT_TRUE(PortOpens(lConfig.Ports[1].Port));

  const auto lPanoramaPost = Post(lConfig.Ports[0].Port, {"--device", "HW-PANO", "--channel", "parking",
                                                          "--images", "3", "--image-size", "320x240"});
  ASSERT_EQ(lPanoramaPost.ExitCode, 0) << lPanoramaPost.Stdout << lPanoramaPost.Stderr;
  const auto lVideoPost = Post(lConfig.Ports[1].Port, {"--device", "HW-VIDEO", "--channel", "brama",
                                                       "--images", "3", "--image-size", "320x240"});
  ASSERT_EQ(lVideoPost.ExitCode, 0) << lVideoPost.Stdout << lVideoPost.Stderr;

  const auto lPanorama = WaitForMedia(lKernel, "hardware_number", "HW-PANO");
  ASSERT_TRUE(lPanorama) << lKernel.Text();
  EXPECT_EQ(lPanorama->value("media_type", 0), 1);
  EXPECT_EQ(lPanorama->value("frame_type", 0), 2543);
  EXPECT_EQ(lPanorama->value("camera", ""), "parking");
  EXPECT_EQ(lPanorama->value("object_id", "x"), "");
  const std::string lPicture = ReadText(lPanorama->value("path", ""));
  EXPECT_EQ(lPicture.size(), lPanorama->value("bytes", size_t{0}));
  const auto lSize = JpegSize(lPicture);
  ASSERT_TRUE(lSize) << "not a JPEG";
  EXPECT_EQ(*lSize, std::make_pair(3 * 320, 240 + 32));

  const auto lVideo = WaitForMedia(lKernel, "hardware_number", "HW-VIDEO", 30000);
  ASSERT_TRUE(lVideo) << lKernel.Text();
  EXPECT_EQ(lVideo->value("media_type", 0), 2);
  EXPECT_EQ(lVideo->value("camera", ""), "brama");
  const std::string lPath = lVideo->value("path", "");
  EXPECT_EQ(ReadText(lPath).substr(0, 4), "RIFF");
  const auto lInfo = ReadVideo(lPath);
  ASSERT_TRUE(lInfo) << "unreadable video";
  EXPECT_EQ(lInfo->Format, "avi");
  EXPECT_EQ(lInfo->Width, 320);
  EXPECT_EQ(lInfo->Height, 240);
  EXPECT_EQ(lInfo->Frames, 30);

  // Sent and acknowledged: nothing stays in the driver's multimedia queue.
  EXPECT_TRUE(WaitUntil([&] { return FileNames(fRig.Cache() / "MultiMedia", ".mfh").empty(); }));
}

// The same event twice within the repetition window, on two ports, gives one
// signal; with the limiter switched off, two.
TEST_F(EndToEnd, RepeatedEventsAreDroppedUnlessTheLimiterIsOff) {
  for (const bool lLimiter : {true, false}) {
    SCOPED_TRACE(lLimiter ? "limiter on" : "limiter off");
    TDriverRig lRig("kestrow_e2e_limiter");
    TKernelSimProcess& lKernel = lRig.StartKernelSim({"--mode", "ACTIVE"});
    TRigConfig lConfig;
    lConfig.KernelPorts = {lKernel.TcpPort};
    lConfig.Ports = {TRigPort{}, TRigPort{}};
    // A window far longer than the test: the second post always falls in it.
    lConfig.DriverValues = std::string("\"IgnoreRepeatedSignalsEnabled\"=dword:0000000") +
                           (lLimiter ? "1" : "0") + "\r\n\"IgnoreRepeatedSignalsTime\"=dword:00000e10\r\n";
    lRig.Configure(lConfig);
    lRig.StartDriver();
    for (const TRigPort& p : lConfig.Ports)
      ASSERT_TRUE(WaitUntil([&] { return TDriverRig::TcpPortOpen(p.Port); })) << lRig.DriverOutput();
    for (const TRigPort& p : lConfig.Ports) {
      const auto lPosted = lRig.RunDeviceSim({"post", "--port", std::to_string(p.Port), "--device",
                                              "HW-TWICE", "--event-type", "FIRE", "--images", "1"});
      ASSERT_EQ(lPosted.ExitCode, 0) << lPosted.Stdout;
    }
    // A different channel is another event.
    const auto lOther =
        lRig.RunDeviceSim({"post", "--port", std::to_string(lConfig.Ports[0].Port), "--device", "HW-TWICE",
                           "--event-type", "FIRE", "--channel", "cam2", "--images", "0"});
    ASSERT_EQ(lOther.ExitCode, 0) << lOther.Stdout;

    auto lTwice = [&] {
      size_t n = 0;
      for (const json& f : lKernel.Frames(ftSignal, 1)) {
        auto lFields = SignalFields(f);
        n += lFields["HardwareNumber"] == "HW-TWICE" && lFields["Extension1"] == "cam1";
      }
      return n;
    };
    ASSERT_TRUE(lKernel.WaitForFrame(ftSignal, 1, [](const json& j) {
      return SignalFields(j)["Extension1"] == "cam2";
    })) << lKernel.Text();
    // Everything posted has been queued and sent by now: the queue is empty.
    ASSERT_TRUE(WaitUntil([&] { return FileNames(lRig.Cache(), ".sig").empty(); }));
    EXPECT_EQ(lTwice(), lLimiter ? 1u : 2u) << lKernel.Text();
    const auto lCode = lRig.StopDriver();
    ASSERT_TRUE(lCode.has_value());
    EXPECT_EQ(*lCode, 0);
  }
}

}  // namespace
}  // namespace e2e
