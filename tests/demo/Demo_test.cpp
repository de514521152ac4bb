// kestrow_demo end to end: the built programs on loopback, and what reached
// the Kernel checked from the files the run leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <turbojpeg.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "KernelView.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

#ifndef KESTROW_DEMO
#error "KESTROW_DEMO must name the built program"
#endif

namespace {

using json = nlohmann::json;

// Reads a file of one JSON value per line. Lines that do not parse are dropped without a failure,
// so callers have to check that what they need was found.
std::vector<json> JsonLines(const std::filesystem::path& lFile) {
  std::vector<json> r;
  std::istringstream lIn(ReadText(lFile));
  for (std::string lLine; std::getline(lIn, lLine);) {
    // With the last argument false a bad line yields a discarded value instead of an exception.
    json j = json::parse(lLine, nullptr, false);
    if (!j.is_discarded()) r.push_back(std::move(j));
  }
  return r;
}

// Width and Height come from the header alone, so they can be set while Decoded is still false.
// Decoded needs the whole picture.
struct TPicture {
  bool Decoded = false;
  int Width = 0;
  int Height = 0;
};

// Decodes a whole JPEG file.
TPicture DecodeJpeg(const std::string& lBytes) {
  TPicture r;
  tjhandle h = tjInitDecompress();
  int lSubsampling = 0, lColours = 0;
  const auto* lData = reinterpret_cast<const unsigned char*>(lBytes.data());
  // The header is read first because its size determines the pixel buffer: 960x272 at three bytes
  // a pixel needs 783360 bytes.
  if (tjDecompressHeader3(h, lData, static_cast<unsigned long>(lBytes.size()), &r.Width, &r.Height,
                          &lSubsampling, &lColours) == 0) {
    std::vector<unsigned char> lPixels(static_cast<size_t>(r.Width) * r.Height * 3);
    // A pitch of 0 means rows without padding, 2880 bytes for a width of 960, which matches the
    // buffer's size.
    r.Decoded = tjDecompress2(h, lData, static_cast<unsigned long>(lBytes.size()), lPixels.data(), r.Width, 0,
                              r.Height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(h);
  return r;
}

// Opened means that a video stream was found, not that a decoder could be opened. Without a
// decoder both counts stay 0.
struct TVideo {
  bool Opened = false;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  int Width = 0;
  int Height = 0;
  int Frames = 0;         // packets of the video stream
  int DecodedFrames = 0;  // of which the decoder made pictures
};

// Reads an AVI file through libavformat and decodes every frame.
TVideo DecodeVideo(const std::string& lPath) {
  TVideo v;
  AVFormatContext* f = nullptr;
  // On failure libavformat frees the context itself, so there is nothing to close on this path.
  if (avformat_open_input(&f, lPath.c_str(), nullptr, nullptr) < 0) return v;
  const int lStream = avformat_find_stream_info(f, nullptr) >= 0
                          ? av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
  if (lStream >= 0) {
    const AVCodecParameters* p = f->streams[lStream]->codecpar;
    v.Opened = true;
    v.Codec = p->codec_id;
    v.Width = p->width;
    v.Height = p->height;
    const AVCodec* lCodec = avcodec_find_decoder(p->codec_id);
    AVCodecContext* c = lCodec ? avcodec_alloc_context3(lCodec) : nullptr;
    // The order matters: the context must exist before it takes the stream's parameters, and must
    // have them before the decoder opens. A failure at any step skips decoding, and the context is
    // still freed below.
    if (c && avcodec_parameters_to_context(c, p) >= 0 && avcodec_open2(c, lCodec, nullptr) >= 0) {
      AVPacket* lPacket = av_packet_alloc();
      AVFrame* lFrame = av_frame_alloc();
      while (av_read_frame(f, lPacket) >= 0) {
        if (lPacket->stream_index == lStream) {
          ++v.Frames;
          // The inner loop takes out every picture the decoder has ready. A negative result means
          // it wants another packet, and ends the loop.
          if (avcodec_send_packet(c, lPacket) >= 0)
            while (avcodec_receive_frame(c, lFrame) >= 0) ++v.DecodedFrames;
        }
        // Each packet read holds a reference that must be released before the next read, also when
        // it belongs to another stream.
        av_packet_unref(lPacket);
      }
      av_frame_free(&lFrame);
      av_packet_free(&lPacket);
    }
    avcodec_free_context(&c);
  }
  avformat_close_input(&f);
  return v;
}

bool Contains(const std::string& lText, const std::string& lPart) {
  return lText.find(lPart) != std::string::npos;
}

class Demo : public ::testing::Test {
 protected:
  // Must be declared before fDir, whose initializer uses it; members are built in the order of
  // declaration.
  TTempDir fTemp{"kestrow_demo"};
  const std::filesystem::path fDir = fTemp.Path() / "run";
};

TEST_F(Demo, QuickRunDeliversEveryKindOfEventPanoramaVideoAndSnapshot) {
  const TChildProcess::TResult r =
      TChildProcess::Run({KESTROW_DEMO, "--quick", "--dir", fDir.string(), "--timeout", "30"}, {}, 90000);
  // The checks below read the files of a finished run, so a failed run ends here and shows its
  // output.
  ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
  EXPECT_TRUE(Contains(r.Stdout, "Demo complete")) << r.Stdout;
  EXPECT_TRUE(Contains(r.Stdout, "  signals        4 of 4 (COUNTER 1, FR 1, LPR 1, test 1)")) << r.Stdout;
  EXPECT_TRUE(Contains(r.Stdout, "  driver         stopped with exit code 0, unregistered")) << r.Stdout;
  EXPECT_TRUE(Contains(r.Stdout, "  files          " + fDir.string() + "/")) << r.Stdout;
  EXPECT_TRUE(Contains(r.Stdout,
                       "signal        port 2 Parking · FR · HN PARK-CAM-02 · stExternal · hall · "
                       "ext2 Anna Nowak,Jan Kowalski · ext3 34,51"))
      << r.Stdout;

  // Signals as the Kernel received them.
  std::map<std::string, json> lSignals;  // by code
  std::vector<json> lMedia;
  bool lUnregistered = false;
  // One pass sorts the lines: media lines are kept for later, and of the frames with direction 1,
  // type 3 marks the unregistration and type 2501 a signal. The defaults of -1 keep a line without
  // these fields from matching.
  for (const json& j : JsonLines(fDir / "kernel_sim.jsonl")) {
    if (j.value("event", "") == "media") lMedia.push_back(j);
    if (j.value("event", "") != "frame" || j.value("direction", -1) != 1) continue;
    if (j.value("type", -1) == 3) lUnregistered = true;
    if (j.value("type", -1) != 2501) continue;
    const std::string d = j.value("data", "");
    // "<Code>" has 6 characters. In <Code>LPR</Code> the closing tag starts 9 after the opening
    // one, and 9 - 6 leaves the 3 characters of LPR.
    const auto lCode = d.substr(d.find("<Code>") + 6, d.find("</Code>") - d.find("<Code>") - 6);
    lSignals[lCode] = j;
  }
  EXPECT_TRUE(lUnregistered);
  // Signals with the same code overwrite each other in the map, so this counts different codes. It
  // comes before the operator[] lookups, which would add a null entry for a missing code, and
  // value() throws on null.
  ASSERT_EQ(lSignals.size(), 4u);
  for (const char* lCode : {"LPR", "COUNTER", "FR", "test"}) EXPECT_TRUE(lSignals.count(lCode)) << lCode;
  EXPECT_TRUE(Contains(lSignals["test"].value("data", ""), "<SignalType>5</SignalType>"));
  EXPECT_TRUE(Contains(lSignals["LPR"].value("data", ""), "<Extension2>WX1234K,KR5678A</Extension2>"));
  EXPECT_TRUE(Contains(lSignals["COUNTER"].value("data", ""), "<Value>17</Value>"));

  // Media put together from their parts: two panoramas, one video, one snapshot.
  std::map<std::string, int> lKinds;
  for (const json& m : lMedia) {
    const std::string lPath = m.value("path", "");
    // rfind from position 0 can match only at the start, so this tests that the file lies under
    // the run's media directory.
    ASSERT_EQ(lPath.rfind((fDir / "media").string(), 0), 0u) << lPath;
    const std::string lBytes = ReadText(lPath);
    // The size kernel_sim reported must equal the size on disk, so a file cut short is caught
    // before it is decoded.
    ASSERT_EQ(lBytes.size(), m.value("bytes", size_t{0})) << lPath;
    // The frame type is tested first, since it alone tells a snapshot from other images. Whatever
    // is neither snapshot nor video must pass as a panorama, so a stray plain image fails the size
    // checks there.
    if (m.value("frame_type", 0) == 1154) {
      ++lKinds["snapshot"];
      EXPECT_EQ(m.value("object_id", ""), "OBJ-1001");
      EXPECT_EQ(m.value("camera", ""), "1");
      EXPECT_TRUE(DecodeJpeg(lBytes).Decoded) << lPath;
    } else if (m.value("media_type", 0) == 2) {
      ++lKinds["video"];
      EXPECT_EQ(m.value("hardware_number", ""), "PARK-CAM-02");
      const TVideo v = DecodeVideo(lPath);
      ASSERT_TRUE(v.Opened) << lPath;
      EXPECT_EQ(v.Codec, AV_CODEC_ID_MJPEG);
      EXPECT_EQ(v.Width, 320);
      EXPECT_EQ(v.Height, 240);
      EXPECT_EQ(v.Frames, 30);  // three pictures, half a second each at 20 frames a second
      // Equal counts mean that each packet gave a picture, so no frame is damaged.
      EXPECT_EQ(v.DecodedFrames, v.Frames);
    } else {
      ++lKinds["panorama"];
      EXPECT_EQ(m.value("hardware_number", ""), "GATE-CAM-01");
      const TPicture p = DecodeJpeg(lBytes);
      EXPECT_TRUE(p.Decoded) << lPath;
      // Three 320x240 pictures side by side over a label strip.
      EXPECT_EQ(p.Width, 960);
      // The widths add up to 3 x 320 = 960, and the strip adds 32 rows to the pictures' 240.
      EXPECT_EQ(p.Height, 272);
      // The demo's own header reader must agree with the size libjpeg-turbo found.
      EXPECT_EQ(demo::JpegSize(lBytes), std::make_pair(960, 272));
    }
  }
  EXPECT_EQ(lKinds, (std::map<std::string, int>{{"panorama", 2}, {"snapshot", 1}, {"video", 1}}));

  // The snapshot was fetched from the simulated device with Digest.
  bool lFetched = false;
  // One request has to meet all four conditions. Digest normally begins with a request that is
  // refused, so other lines for the same target are expected and ignored.
  for (const json& j : JsonLines(fDir / "device_sim_serve.jsonl"))
    lFetched =
        lFetched || (j.value("method", "") == "GET" && Contains(j.value("target", ""), "/snapshot/1/") &&
                     j.value("status", 0) == 200 && j.value("auth", "") == "digest");
  EXPECT_TRUE(lFetched);

  // The run's other files.
  EXPECT_TRUE(Contains(ReadText(fDir / "kestrow.reg"), "\"DefaultSaveMultimediaAs\"=dword:00000003"));
  EXPECT_TRUE(Contains(ReadText(fDir / "driver.log"), "Service stop"));
  EXPECT_TRUE(Contains(ReadText(fDir / "eventlog.jsonl"), "Service stopped"));
  EXPECT_FALSE(FileNames(fDir / "driver" / "log").empty());
}

// Uses the full plan, not --quick, so that events are still to come when the interrupt arrives.
TEST_F(Demo, CtrlCStopsEverythingCleanly) {
  TChildProcess lDemo({KESTROW_DEMO, "--dir", fDir.string()});
  // Waiting for the first signal line makes sure the driver is registered and delivering before it
  // is interrupted.
  ASSERT_TRUE(lDemo.WaitForLineContaining("signal        port", 60000)) << lDemo.Stdout() << lDemo.Stderr();
  lDemo.Signal(SIGINT);
  const std::optional<int> lCode = lDemo.Wait(40000);
  // The result is empty when the demo is still running at the limit, so it is checked before it is
  // dereferenced.
  ASSERT_TRUE(lCode) << lDemo.Stdout();
  // An interrupted demo reports 1 for itself, although the driver it stopped must still end with 0
  // and unregister, as checked below.
  EXPECT_EQ(*lCode, 1);
  const std::string lOut = lDemo.Stdout();
  EXPECT_TRUE(Contains(lOut, "interrupted")) << lOut;
  EXPECT_TRUE(Contains(lOut, "  driver         stopped with exit code 0, unregistered")) << lOut;
  EXPECT_TRUE(Contains(lOut, "Demo incomplete")) << lOut;
}

}  // namespace
