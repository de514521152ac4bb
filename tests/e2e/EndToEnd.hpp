#pragma once
// The driver between a simulated Kernel and simulated devices: the fixture of
// the end-to-end tests. Every wait is for an expected line or state, with a
// deadline.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/DriverRig.hpp"

namespace e2e {

using json = nlohmann::json;

constexpr int ftSignal = 2501;
constexpr int ftEvent = 9;
constexpr int ftCommandStatus = 2504;

// The 17 fields of the signal a 2501 frame carries, by element name.
std::map<std::string, std::string> SignalFields(const json& lFrame);
// Text and details of a system event (type 9) frame.
std::string EventText(const json& lFrame);

// Width and height in a JPEG's header; nullopt when it is not a JPEG.
std::optional<std::pair<int, int>> JpegSize(const std::string& lBytes);

// What libavformat reads from a video file.
struct TVideoInfo {
  std::string Format;  // the demuxer's name ("avi")
  int Width = 0;
  int Height = 0;
  int Frames = 0;  // packets of the video stream
};
std::optional<TVideoInfo> ReadVideo(const std::string& lPath);

class EndToEnd : public ::testing::Test {
 protected:
  // kernel_sim (Mode ACTIVE unless lArgs say otherwise) on lTcpPort, 0 for a
  // free one.
  TKernelSimProcess& StartKernel(std::vector<std::string> lArgs = {}, int lTcpPort = 0);
  // The driver with lConfig (its Kernel list and ports filled in when empty:
  // lKernel and one receive port).
  void StartDriver(TRigConfig& pConfig);
  // The driver with lKernelPort as its only Kernel and one receive port
  // saving images as lSaveAs; that port once it is open, 0 when it does not
  // open.
  int StartDriverWithPort(int lKernelPort, int lSaveAs);
  // Waits until the driver's receive port lPort takes connections.
  ::testing::AssertionResult PortOpens(int lPort, int lTimeoutMs = 15000);
  ::testing::AssertionResult PortCloses(int lPort, int lTimeoutMs = 15000);

  // device_sim post to lPort with lArgs besides.
  TChildProcess::TResult Post(int lPort, const std::vector<std::string>& lArgs);

  // The first signal frame whose HardwareNumber is lHardwareNumber.
  std::optional<json> WaitForSignal(TKernelSimProcess& pKernel, const std::string& lHardwareNumber,
                                    int lTimeoutMs = 15000);
  std::optional<json> WaitForMedia(TKernelSimProcess& pKernel, const std::string& lKey,
                                   const std::string& lValue, int lTimeoutMs = 20000);

  void TearDown() override;

  TDriverRig fRig{"kestrow_e2e"};
};

}  // namespace e2e
