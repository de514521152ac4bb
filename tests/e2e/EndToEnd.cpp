/*
 * Drives the end-to-end tests from outside: starts the simulated Kernel and the driver through the
 * shared rig, posts device events and reads back what the Kernel received. A test starts the
 * Kernel first, since its TCP port goes into the driver's configuration, then waits for the
 * receive port before posting. Signals are matched by parsing each frame's XML, media by the
 * Kernel's JSON lines, and saved files by reading their headers or packets.
 */
#include "e2e/EndToEnd.hpp"

#include <turbojpeg.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <pugixml.hpp>

#include "common/Base64_Code.hpp"

namespace e2e {

// Data that does not parse, or lacks Data/ObjectSignal, gives an empty map, so a caller's lookup
// yields "" instead of failing. Of two elements with one name the last wins.
std::map<std::string, std::string> SignalFields(const json& lFrame) {
  std::map<std::string, std::string> r;
  pugi::xml_document lDoc;
  const std::string lData = lFrame.value("data", "");
  if (!lDoc.load_buffer(lData.data(), lData.size())) return r;
  for (const pugi::xml_node& e : lDoc.child("Data").child("ObjectSignal").children())
    r[e.name()] = e.text().get();
  return r;
}

std::string EventText(const json& lFrame) { return lFrame.value("data", ""); }

std::optional<std::pair<int, int>> JpegSize(const std::string& lBytes) {
  tjhandle h = tjInitDecompress();
  int lWidth = 0, lHeight = 0, lSubsampling = 0, lColours = 0;
  // Reads the header alone and decodes no pixels; a non-zero result means the bytes were not
  // accepted as a JPEG.
  const int lResult = tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(lBytes.data()),
                                          static_cast<unsigned long>(lBytes.size()), &lWidth, &lHeight,
                                          &lSubsampling, &lColours);
  tjDestroy(h);
  if (lResult != 0) return std::nullopt;
  return std::make_pair(lWidth, lHeight);
}

std::optional<TVideoInfo> ReadVideo(const std::string& lPath) {
  AVFormatContext* lFormat = nullptr;
  // A failed open frees the context itself, so this early return has nothing to close.
  if (avformat_open_input(&lFormat, lPath.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<TVideoInfo> r;
  if (avformat_find_stream_info(lFormat, nullptr) >= 0) {
    const int lStream = av_find_best_stream(lFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (lStream >= 0) {
      r = TVideoInfo{lFormat->iformat->name, lFormat->streams[lStream]->codecpar->width,
                     lFormat->streams[lStream]->codecpar->height, 0};
      AVPacket* lPacket = av_packet_alloc();
      while (av_read_frame(lFormat, lPacket) >= 0) {
        // Counts packets without decoding: three pictures of half a second at 20 frames a second
        // give 30.
        if (lPacket->stream_index == lStream) ++r->Frames;
        // Each read hands over a new reference to the packet's data, which must be dropped before
        // the next read.
        av_packet_unref(lPacket);
      }
      av_packet_free(&lPacket);
    }
  }
  avformat_close_input(&lFormat);
  return r;
}

TKernelSimProcess& EndToEnd::StartKernel(std::vector<std::string> lArgs, int lTcpPort) {
  bool lMode = false;
  // Only an argument equal to "--mode" counts; with one present, lArgs go through unchanged.
  for (const auto& a : lArgs) lMode = lMode || a == "--mode";
  if (!lMode) lArgs.insert(lArgs.end(), {"--mode", "ACTIVE"});
  return fRig.StartKernelSim(lArgs, lTcpPort);
}

void EndToEnd::StartDriver(TRigConfig& pConfig) {
  // Written into the caller's object, because tests read Ports[0].Port from it after the start.
  if (pConfig.Ports.empty()) pConfig.Ports = {TRigPort{}};
  fRig.Configure(pConfig);
  fRig.StartDriver();
}

int EndToEnd::StartDriverWithPort(int lKernelPort, int lSaveAs) {
  TRigConfig lConfig;
  lConfig.KernelPorts = {lKernelPort};
  lConfig.Ports = {TRigPort{}};
  lConfig.Ports[0].DefaultSaveMultimediaAs = lSaveAs;
  StartDriver(lConfig);
  const int lPort = lConfig.Ports[0].Port;
  return PortOpens(lPort) ? lPort : 0;
}

::testing::AssertionResult EndToEnd::PortOpens(int lPort, int lTimeoutMs) {
  if (WaitUntil([&] { return TDriverRig::TcpPortOpen(lPort); }, std::chrono::milliseconds(lTimeoutMs)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "receive port " << lPort << " did not open\n"
                                       << fRig.DriverOutput();
}

::testing::AssertionResult EndToEnd::PortCloses(int lPort, int lTimeoutMs) {
  if (WaitUntil([&] { return !TDriverRig::TcpPortOpen(lPort); }, std::chrono::milliseconds(lTimeoutMs)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "receive port " << lPort << " did not close\n"
                                       << fRig.DriverOutput();
}

TChildProcess::TResult EndToEnd::Post(int lPort, const std::vector<std::string>& lArgs) {
  std::vector<std::string> lArgv{"post", "--port", std::to_string(lPort), "--timeout-ms", "5000"};
  lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
  return fRig.RunDeviceSim(lArgv);
}

std::optional<json> EndToEnd::WaitForSignal(TKernelSimProcess& pKernel, const std::string& lHardwareNumber,
                                            int lTimeoutMs) {
  // A frame without the field compares as "", so it cannot match a non-empty number.
  return pKernel.WaitForFrame(
      ftSignal, 1, [&](const json& j) { return SignalFields(j)["HardwareNumber"] == lHardwareNumber; },
      lTimeoutMs);
}

std::optional<json> EndToEnd::WaitForMedia(TKernelSimProcess& pKernel, const std::string& lKey,
                                           const std::string& lValue, int lTimeoutMs) {
  // lKey must name a text field: value() throws on another JSON type. A missing key compares as
  // "".
  return pKernel.WaitFor(
      [&](const json& j) { return j.value("event", "") == "media" && j.value(lKey, "") == lValue; },
      lTimeoutMs);
}

void EndToEnd::TearDown() {
  // A driver that does not stop in time is a fault of its own.
  if (fRig.DriverStarted()) {
    const auto lCode = fRig.StopDriver(20000);
    // Leaves TearDown on failure, so the empty lCode is never dereferenced below.
    ASSERT_TRUE(lCode.has_value()) << "the driver did not stop";
    EXPECT_EQ(*lCode, 0) << fRig.DriverOutput();
  }
}

}  // namespace e2e
