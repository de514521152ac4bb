// The driver stopped while devices are still sending: it exits in time, and
// what it answered "written" for reaches the Kernel.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "EventPost.hpp"
#include "e2e/EndToEnd.hpp"
#include "platform/net.hpp"
#include "support/SocketRead.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The whole HTTP request of one event with one image from lDevice.
std::string EventRequest(const std::string& lDevice, uint32_t lSeed) {
  device_sim::TEventPost lEvent;
  lEvent.Host = lDevice;
  lEvent.Type = "LPR";
  lEvent.Objects = {"WX1234"};
  const std::string lBody =
      device_sim::MultipartBody("b0undary", device_sim::EventDocument(lEvent),
                                {{"1714557600623.jpg", device_sim::MakeJpeg(160, 120, lSeed)}});
  return "POST /events HTTP/1.1\r\nHost: x\r\nContent-Type: " + device_sim::MultipartContentType("b0undary") +
         "\r\nContent-Length: " + std::to_string(lBody.size()) + "\r\n\r\n" + lBody;
}

// SIGTERM while one device trickles its event a byte at a time and another
// one's request is still on its way: the driver exits within 10 s, the
// trickling device gets no answer, the other one hears 200, and that
// request's image reaches the Kernel after the next start.
TEST_F(EndToEnd, StopWhileDevicesSendLosesNoAcceptedImage) {
  TKernelSimProcess& lKernel = StartKernel({"--media-dir", (fRig.Dir() / "kernel_media").string()});
  const int lPort = StartDriverWithPort(lKernel.TcpPort, 1);
  ASSERT_NE(lPort, 0) << fRig.DriverOutput();

  const std::string lTrickled = EventRequest("HW-TRICKLE", 1);
  const std::string lInFlight = EventRequest("HW-INFLIGHT", 2);
  platform::Socket lSlow = platform::Socket::ConnectTcp("127.0.0.1", lPort, 5000);
  platform::Socket lLate = platform::Socket::ConnectTcp("127.0.0.1", lPort, 5000);
  const size_t lHeld = 64;  // what the late device has not sent yet
  ASSERT_EQ(lLate.Send(lInFlight.data(), lInFlight.size() - lHeld, 5000), lInFlight.size() - lHeld);

  std::atomic<bool> lSlowEnded{false};
  std::string lSlowAnswer;
  std::thread lSlowDevice([&] {
    const auto lEnd = std::chrono::steady_clock::now() + 20s;
    try {
      for (size_t i = 0; i < lTrickled.size() && std::chrono::steady_clock::now() < lEnd; ++i) {
        if (lSlow.WaitReadable(0)) break;
        lSlow.Send(lTrickled.data() + i, 1, 1000);
        std::this_thread::sleep_for(50ms);
      }
    } catch (const platform::NetError&) {
    }
    lSlowAnswer = ReadUntilClosed(lSlow, 15s);
    lSlowEnded = true;
  });
  std::this_thread::sleep_for(300ms);  // the trickle is under way

  const auto lStart = std::chrono::steady_clock::now();
  fRig.Driver().Signal(SIGTERM);
  EXPECT_TRUE(PortCloses(lPort, 10000));
  ASSERT_EQ(lLate.Send(lInFlight.data() + lInFlight.size() - lHeld, lHeld, 5000), lHeld);
  const std::string lLateAnswer = ReadUntilClosed(lLate, 15s);
  const auto lExit = fRig.Driver().Wait(15000);
  const auto lTook = std::chrono::steady_clock::now() - lStart;
  lSlowDevice.join();
  ASSERT_TRUE(lExit.has_value()) << "the driver did not stop\n" << fRig.DriverOutput();
  EXPECT_EQ(*lExit, 0) << fRig.DriverOutput();
  EXPECT_LT(lTook, 10s);
  EXPECT_EQ(lLateAnswer.rfind("HTTP/1.1 200 ", 0), 0u) << lLateAnswer;
  EXPECT_TRUE(lSlowEnded);
  EXPECT_EQ(lSlowAnswer, "");

  // The answered request's image reached the Kernel before the link stopped,
  // or waits on disk (a queued item, or its group's journal) and goes out
  // after the next start.
  const auto lMedia = fRig.Cache() / "MultiMedia";
  const bool lDelivered = WaitForMedia(lKernel, "hardware_number", "HW-INFLIGHT", 0).has_value();
  EXPECT_TRUE(lDelivered || !FileNames(lMedia, ".mfh").empty() || !FileNames(lMedia, ".grp").empty());
  fRig.StartDriver();
  EXPECT_TRUE(PortOpens(lPort));
  const auto lPicture = WaitForMedia(lKernel, "hardware_number", "HW-INFLIGHT", 30000);
  ASSERT_TRUE(lPicture) << lKernel.Text() << fRig.DriverOutput();
  EXPECT_TRUE(WaitForSignal(lKernel, "HW-INFLIGHT"));
  EXPECT_TRUE(
      WaitUntil([&] { return FileNames(lMedia, ".mfh").empty() && FileNames(lMedia, ".grp").empty(); }));
}

}  // namespace
}  // namespace e2e
