// The driver and its Kernels: sleep and wake, outage and return, failover to
// the following Kernel of the list, enciphered frames, the local pipe.
#include <set>

#include "e2e/EndToEnd.hpp"

namespace e2e {
namespace {

bool Refused(const TChildProcess::TResult& lPost) {
  return lPost.ExitCode == 1 && lPost.Stdout.find("\"event\":\"error\"") != std::string::npos;
}

// The Kernel's status puts the driver to sleep and wakes it: the receive port
// closes and opens with it.
TEST_F(EndToEnd, KernelSleepAndWakeCloseAndOpenTheReceivePorts) {
  TKernelSimProcess& lKernel = StartKernel({"--mode", "INACTIVE"});
  TRigConfig lConfig;
  lConfig.KernelPorts = {lKernel.TcpPort};
  StartDriver(lConfig);
  const int lPort = lConfig.Ports[0].Port;
  // Registered and asleep: the port stays shut.
  ASSERT_TRUE(lKernel.WaitFor([](const json& j) { return j.value("what", "") == "status"; }))
      << lKernel.Text();
  ASSERT_TRUE(lKernel.WaitForFrame(2500, 2)) << lKernel.Text();  // the status acknowledged
  EXPECT_TRUE(Refused(Post(lPort, {"--images", "0"})));

  lKernel.Command("active");
  ASSERT_TRUE(PortOpens(lPort));
  auto lPost = Post(lPort, {"--device", "HW-AWAKE", "--images", "0"});
  EXPECT_EQ(lPost.ExitCode, 0) << lPost.Stdout;
  EXPECT_TRUE(WaitForSignal(lKernel, "HW-AWAKE")) << lKernel.Text();

  lKernel.Command("inactive");
  ASSERT_TRUE(PortCloses(lPort));
  EXPECT_TRUE(Refused(Post(lPort, {"--device", "HW-ASLEEP", "--images", "0"})));

  lKernel.Command("active");
  ASSERT_TRUE(PortOpens(lPort));
  lPost = Post(lPort, {"--device", "HW-AGAIN", "--images", "0"});
  EXPECT_EQ(lPost.ExitCode, 0) << lPost.Stdout;
  EXPECT_TRUE(WaitForSignal(lKernel, "HW-AGAIN")) << lKernel.Text();
  EXPECT_TRUE(lKernel.Frames(ftSignal, 1).size() >= 2u);
  for (const json& f : lKernel.Frames(ftSignal, 1)) EXPECT_NE(SignalFields(f)["HardwareNumber"], "HW-ASLEEP");
}

// The Kernel puts the driver to sleep and wakes it while a device posts:
// every event the driver answered with 200 reaches the Kernel, and the
// driver stops cleanly in the middle of the next burst.
TEST_F(EndToEnd, SleepAndStopUnderLoadLoseNoAcceptedEvent) {
  TKernelSimProcess& lKernel = StartKernel();
  const int lPort = StartDriverWithPort(lKernel.TcpPort, 1);
  ASSERT_GT(lPort, 0);

  auto lBurst = [&] {
    return &fRig.StartDeviceSim({"post", "--port", std::to_string(lPort), "--device", "HW-LOAD", "--unique",
                                 "--count", "60", "--concurrency", "3", "--rate", "30", "--images", "1",
                                 "--timeout-ms", "5000"});
  };
  auto lAnswered = [](const json& j) { return j.value("event", "") == "answer"; };
  TJsonOutput* lPoster = lBurst();
  ASSERT_TRUE(lPoster->WaitForCount(lAnswered, 5)) << lPoster->Text();
  lKernel.Command("inactive");
  ASSERT_TRUE(PortCloses(lPort));
  lKernel.Command("active");
  ASSERT_TRUE(PortOpens(lPort));
  ASSERT_TRUE(lPoster->Process().Wait(30000).has_value()) << lPoster->Text();

  std::set<std::string> lAccepted;
  for (const json& a : lPoster->Lines(lAnswered))
    if (a.value("status", 0) == 200) lAccepted.insert("cam1-" + std::to_string(a.value("n", -1)));
  ASSERT_GE(lAccepted.size(), 5u);
  auto lDelivered = [&] {
    std::set<std::string> r;
    for (const json& f : lKernel.Frames(ftSignal, 1)) {
      auto lFields = SignalFields(f);
      if (lFields["HardwareNumber"] == "HW-LOAD") r.insert(lFields["Extension1"]);
    }
    return r;
  };
  EXPECT_TRUE(WaitUntil([&] { return lDelivered() == lAccepted; }, std::chrono::seconds(30)))
      << lAccepted.size() << " accepted, " << lDelivered().size() << " delivered";

  lPoster = lBurst();
  ASSERT_TRUE(lPoster->WaitForCount(lAnswered, 5)) << lPoster->Text();
  const auto lCode = fRig.StopDriver(20000);
  ASSERT_TRUE(lCode.has_value()) << "the driver did not stop under load";
  EXPECT_EQ(*lCode, 0) << fRig.DriverOutput();
}

// Events taken while the Kernel is away wait on disk and all reach it once it
// is back.
TEST_F(EndToEnd, EventsDuringAKernelOutageAreDeliveredWhenItReturns) {
  TKernelSimProcess& lFirst = StartKernel();
  const int lKernelPort = lFirst.TcpPort;
  TRigConfig lConfig;
  lConfig.KernelPorts = {lKernelPort};
  StartDriver(lConfig);
  const int lPort = lConfig.Ports[0].Port;
  ASSERT_TRUE(PortOpens(lPort));

  fRig.StopKernelSim(lFirst);
  const auto lPosted = Post(lPort, {"--device", "HW-OUTAGE", "--unique", "--count", "5", "--images", "0"});
  ASSERT_EQ(lPosted.ExitCode, 0) << lPosted.Stdout << lPosted.Stderr;
  EXPECT_GE(FileNames(fRig.Cache(), ".sig").size(), 5u);

  TKernelSimProcess& lBack = StartKernel({}, lKernelPort);
  ASSERT_TRUE(lBack.WaitForCount(
      [](const json& j) {
        return j.value("event", "") == "frame" && j.value("type", 0) == ftSignal &&
               SignalFields(j)["HardwareNumber"] == "HW-OUTAGE";
      },
      5, 20000))
      << lBack.Text();
  std::set<std::string> lChannels;
  for (const json& f : lBack.Frames(ftSignal, 1)) {
    auto lFields = SignalFields(f);
    if (lFields["HardwareNumber"] == "HW-OUTAGE") lChannels.insert(lFields["Extension1"]);
  }
  EXPECT_EQ(lChannels.size(), 5u);
  EXPECT_TRUE(WaitUntil([&] { return FileNames(fRig.Cache(), ".sig").empty(); }));
}

// Images taken while the Kernel is away stay queued on disk through a
// restart of the driver and reach the Kernel afterwards.
TEST_F(EndToEnd, MultimediaQueuedWithoutAKernelSurvivesARestart) {
  const std::string lMedia = (fRig.Dir() / "kernel_media").string();
  TKernelSimProcess& lFirst = StartKernel();
  const int lKernelPort = lFirst.TcpPort;
  const int lPort = StartDriverWithPort(lKernelPort, 1);
  ASSERT_GT(lPort, 0);
  fRig.StopKernelSim(lFirst);
  ASSERT_EQ(Post(lPort, {"--device", "HW-KEPT", "--images", "2"}).ExitCode, 0);
  const auto lQueue = fRig.Cache() / "MultiMedia";
  ASSERT_TRUE(WaitUntil([&] { return FileNames(lQueue, ".mfh").size() == 2; })) << FileNames(lQueue).size();
  const auto lStopped = fRig.StopDriver();
  ASSERT_TRUE(lStopped.has_value());
  ASSERT_EQ(*lStopped, 0) << fRig.DriverOutput();
  EXPECT_EQ(FileNames(lQueue, ".mfh").size(), 2u);

  TKernelSimProcess& lBack = StartKernel({"--media-dir", lMedia}, lKernelPort);
  fRig.StartDriver();
  EXPECT_TRUE(WaitForSignal(lBack, "HW-KEPT")) << lBack.Text();
  ASSERT_TRUE(lBack.WaitForCount(
      [](const json& j) {
        return j.value("event", "") == "media" && j.value("hardware_number", "") == "HW-KEPT";
      },
      2, 20000))
      << lBack.Text();
  for (const json& m : lBack.Lines([](const json& j) { return j.value("event", "") == "media"; }))
    EXPECT_EQ(JpegSize(ReadText(m.value("path", ""))), std::make_optional(std::make_pair(320, 240)));
  EXPECT_TRUE(WaitUntil([&] { return FileNames(lQueue).empty(); }))
      << ::testing::PrintToString(FileNames(lQueue));
}

// The Kernel goes away while a picture is on its way, its first part never
// acknowledged: once a Kernel is back the picture is sent again and arrives
// whole, without waiting for the unanswered part to time out.
TEST_F(EndToEnd, PictureInterruptedByAKernelRestartArrivesWhole) {
  TKernelSimProcess& lFirst = StartKernel({"--type-policy", "2543=silent"});
  const int lKernelPort = lFirst.TcpPort;
  const int lPort = StartDriverWithPort(lKernelPort, 1);
  ASSERT_GT(lPort, 0);
  ASSERT_EQ(
      Post(lPort, {"--device", "HW-CUT", "--images", "1", "--image-size", "1600x1200", "--image-noise", "90"})
          .ExitCode,
      0);
  ASSERT_TRUE(WaitForSignal(lFirst, "HW-CUT")) << lFirst.Text();
  ASSERT_TRUE(lFirst.WaitForFrame(2543, 0)) << lFirst.Text();  // the first of several parts, never answered
  fRig.StopKernelSim(lFirst);

  TKernelSimProcess& lBack =
      StartKernel({"--media-dir", (fRig.Dir() / "kernel_media").string()}, lKernelPort);
  const auto lPicture = WaitForMedia(lBack, "hardware_number", "HW-CUT", 20000);
  ASSERT_TRUE(lPicture) << lBack.Text();
  EXPECT_EQ(JpegSize(ReadText(lPicture->value("path", ""))), std::make_optional(std::make_pair(1600, 1200)));
  EXPECT_TRUE(WaitUntil([&] { return FileNames(fRig.Cache() / "MultiMedia").empty(); }));
}

// The first Kernel of the list goes away for good: the driver moves to the
// second one and delivers there.
TEST_F(EndToEnd, FailsOverToTheSecondKernel) {
  TKernelSimProcess& lFirst = StartKernel();
  TKernelSimProcess& lSecond = StartKernel();
  TRigConfig lConfig;
  lConfig.KernelPorts = {lFirst.TcpPort, lSecond.TcpPort};
  StartDriver(lConfig);
  const int lPort = lConfig.Ports[0].Port;
  ASSERT_TRUE(PortOpens(lPort));
  ASSERT_EQ(Post(lPort, {"--device", "HW-FIRST", "--images", "0"}).ExitCode, 0);
  ASSERT_TRUE(WaitForSignal(lFirst, "HW-FIRST")) << lFirst.Text();

  fRig.StopKernelSim(lFirst);
  ASSERT_EQ(Post(lPort, {"--device", "HW-SECOND", "--images", "0"}).ExitCode, 0);
  const auto lSignal = WaitForSignal(lSecond, "HW-SECOND", 30000);
  ASSERT_TRUE(lSignal) << lSecond.Text() << fRig.DriverOutput();
  EXPECT_TRUE(lSecond.WaitForFrame(2, 1));  // registered there first
  // The lost connection was told to the new Kernel.
  EXPECT_TRUE(lSecond.WaitForFrame(ftEvent, 1, [](const json& j) {
    return EventText(j).find("Połączenie z Kernelem 127.0.0.1:") != std::string::npos;
  })) << lSecond.Text();
}

struct TTransportCase {
  const char* Name;
  bool Pipe;
  const char* Key;
};

class EndToEndTransport : public EndToEnd, public ::testing::WithParamInterface<TTransportCase> {};

INSTANTIATE_TEST_SUITE_P(Transports, EndToEndTransport,
                         ::testing::Values(TTransportCase{"enciphered", false, "Tajny-klucz-42"},
                                           TTransportCase{"pipe", true, ""},
                                           TTransportCase{"pipe_enciphered", true, "Tajny-klucz-42"}),
                         [](const auto& lInfo) { return std::string(lInfo.param.Name); });

// An event with images crosses the link both ways: the signal and the
// multimedia parts arrive whole, the Kernel's acknowledgements clear the
// queues.
TEST_P(EndToEndTransport, EventAndImagesCrossTheLink) {
  const TTransportCase& c = GetParam();
  std::vector<std::string> lArgs{"--media-dir", (fRig.Dir() / "kernel_media").string()};
  if (c.Pipe) lArgs.insert(lArgs.end(), {"--pipe", "Orvane!"});
  if (*c.Key) lArgs.insert(lArgs.end(), {"--security-key", c.Key});
  TKernelSimProcess& lKernel = StartKernel(lArgs);
  TRigConfig lConfig;
  lConfig.KernelPorts = {c.Pipe ? FreeTcpPort() : lKernel.TcpPort};
  lConfig.NamedPipe = c.Pipe;
  lConfig.SecurityKey = c.Key;
  lConfig.Ports = {TRigPort{}};
  lConfig.Ports[0].DefaultSaveMultimediaAs = 1;  // the images as they are
  StartDriver(lConfig);
  const int lPort = lConfig.Ports[0].Port;
  ASSERT_TRUE(PortOpens(lPort)) << lKernel.Text();
  ASSERT_EQ(Post(lPort, {"--device", "HW-LINK", "--images", "2", "--image-size", "640x480"}).ExitCode, 0);

  const auto lSignal = WaitForSignal(lKernel, "HW-LINK");
  ASSERT_TRUE(lSignal) << lKernel.Text();
  EXPECT_EQ(lSignal->value("encryption", -1), *c.Key ? 1 : 0);
  ASSERT_TRUE(lKernel.WaitForCount([](const json& j) { return j.value("event", "") == "media"; }, 2))
      << lKernel.Text();
  for (const json& m : lKernel.Lines([](const json& j) { return j.value("event", "") == "media"; })) {
    const auto lSize = JpegSize(ReadText(m.value("path", "")));
    ASSERT_TRUE(lSize);
    EXPECT_EQ(*lSize, std::make_pair(640, 480));
  }
  for (const json& f : lKernel.Frames(2543)) EXPECT_EQ(f.value("encryption", -1), *c.Key ? 1 : 0);
  EXPECT_TRUE(lKernel.Lines([](const json& j) { return j.value("event", "") == "bad_frame"; }).empty());
  const auto lConnected = lKernel.WaitFor([](const json& j) { return j.value("event", "") == "connected"; });
  ASSERT_TRUE(lConnected);
  EXPECT_EQ(lConnected->value("via", ""), c.Pipe ? "pipe" : "tcp");
  EXPECT_TRUE(WaitUntil([&] {
    return FileNames(fRig.Cache(), ".sig").empty() && FileNames(fRig.Cache() / "MultiMedia", ".mfh").empty();
  }));
}

}  // namespace
}  // namespace e2e
