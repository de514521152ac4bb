// The camera plug-in's live view and recording beside FFmpeg alone, on the
// same stream of rtsp_sim (1920x1080, 25 frames/s, H.264), in one run:
//   - ShowChannel to the first frame painted on the screen, beside opening
//     the stream as ffprobe does (avformat_open_input + find_stream_info);
//   - CPU time per second of live view (decode, convert, paint), beside
//     decoding the stream with libavcodec alone;
//   - CPU time per second of recording, beside a bare libavformat stream copy
//     into an MPEG program stream;
//   - the resident memory of the process with one live screen.
// CPU of live view is per second of the 25 frames/s stream (CPU per frame
// times 25); of recording, per second of wall time.
// Usage: bench_camera_plugin [--seconds N] [--rounds N] [--live-rounds N] [--metrics FILE]
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchMetrics.hpp"
#include "camera_plugin/api/VistarelAPI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Wnd.hpp"
#include "support/RtspSim.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace {

using TClock = std::chrono::steady_clock;
constexpr double kRate = 25;  // rtsp_sim's frames per second

double Seconds(TClock::time_point lFrom) {
  return std::chrono::duration<double>(TClock::now() - lFrom).count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double RssMib() {
  std::ifstream lIn("/proc/self/status");
  std::string lLine;
  while (std::getline(lIn, lLine))
    if (lLine.rfind("VmRSS:", 0) == 0) return std::atof(lLine.c_str() + 6) / 1024.0;
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// CPU seconds per wall second of a run, and what it handled.
struct TCpuFigure {
  double CpuPerSecond = 0;
  double Units = 0;        // frames or packets handled in that time
  double CpuPerFrame = 0;  // seconds
};

void Check(int r, const char* lWhat) {
  if (r < 0) throw std::runtime_error(std::string(lWhat) + " failed: " + std::to_string(r));
}

// The stream opened as the plug-in opens it (RTSP over TCP).
// With lAnalyse, the streams are analysed as ffprobe does (its defaults);
// without, the RTSP exchange alone, as the plug-in's live view opens it (the
// session description gives the decoder what it needs).
AVFormatContext* OpenRtsp(const std::string& lUrl, bool lAnalyse = true) {
  AVFormatContext* c = nullptr;
  AVDictionary* lOptions = nullptr;
  av_dict_set(&lOptions, "rtsp_transport", "tcp", 0);
  const int r = avformat_open_input(&c, lUrl.c_str(), nullptr, &lOptions);
  av_dict_free(&lOptions);
  Check(r, "avformat_open_input");
  if (lAnalyse) Check(avformat_find_stream_info(c, nullptr), "avformat_find_stream_info");
  return c;
}

// libavcodec alone: the stream's pictures decoded with the decoder settings
// of the plug-in's preview, nothing shown; with a box, each picture is also
// converted to it as the preview converts it (where the live view's time
// goes).
TCpuFigure DecodeAlone(const std::string& lUrl, double lSeconds, int lBoxWidth = 0, int lBoxHeight = 0) {
  AVFormatContext* c = OpenRtsp(lUrl);
  const AVCodec* lCodec = nullptr;
  const int lStream = av_find_best_stream(c, AVMEDIA_TYPE_VIDEO, -1, -1, &lCodec, 0);
  Check(lStream, "av_find_best_stream");
  AVCodecContext* d = avcodec_alloc_context3(lCodec);
  Check(avcodec_parameters_to_context(d, c->streams[lStream]->codecpar), "avcodec_parameters_to_context");
  d->thread_type = FF_THREAD_SLICE;
  d->thread_count = 0;
  d->flags |= AV_CODEC_FLAG_LOW_DELAY;
  Check(avcodec_open2(d, lCodec, nullptr), "avcodec_open2");
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  camera::TScreenConverter lConverter;
  const int lStride = camera::TScreenConverter::StrideFor(lBoxWidth);
  std::vector<uint8_t> lPixels(static_cast<size_t>(lStride) * std::max(lBoxHeight, 0));
  const double lCpu = CpuSeconds();
  const auto lStart = TClock::now();
  double lFrames = 0;
  while (Seconds(lStart) < lSeconds && av_read_frame(c, p) >= 0) {
    if (p->stream_index == lStream && avcodec_send_packet(d, p) >= 0)
      while (avcodec_receive_frame(d, f) == 0) {
        ++lFrames;
        if (lBoxWidth <= 0) continue;
        lConverter.Convert(*f, lBoxWidth, lBoxHeight, lPixels.data(), lStride);
      }
    av_packet_unref(p);
  }
  const double lUsed = CpuSeconds() - lCpu;
  const TCpuFigure r{lUsed / Seconds(lStart), lFrames, lFrames > 0 ? lUsed / lFrames : 0};
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&d);
  avformat_close_input(&c);
  return r;
}

// A bare stream copy into an MPEG program stream file for lSeconds.
TCpuFigure CopyAlone(const std::string& lUrl, const std::string& lFile, double lSeconds) {
  // From the start, as the plug-in's recording is measured: opening and
  // analysing the stream included.
  const double lCpu = CpuSeconds();
  const auto lStart = TClock::now();
  AVFormatContext* c = OpenRtsp(lUrl);
  const int lStream = av_find_best_stream(c, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  Check(lStream, "av_find_best_stream");
  AVFormatContext* o = nullptr;
  Check(avformat_alloc_output_context2(&o, nullptr, "vob", lFile.c_str()), "avformat_alloc_output_context2");
  AVStream* s = avformat_new_stream(o, nullptr);
  Check(avcodec_parameters_copy(s->codecpar, c->streams[lStream]->codecpar), "avcodec_parameters_copy");
  s->codecpar->codec_tag = 0;
  Check(avio_open(&o->pb, lFile.c_str(), AVIO_FLAG_WRITE), "avio_open");
  Check(avformat_write_header(o, nullptr), "avformat_write_header");
  AVPacket* p = av_packet_alloc();
  double lPackets = 0;
  bool lKey = false;
  while (Seconds(lStart) < lSeconds && av_read_frame(c, p) >= 0) {
    lKey = lKey || (p->stream_index == lStream && (p->flags & AV_PKT_FLAG_KEY));
    if (p->stream_index == lStream && lKey && p->pts != AV_NOPTS_VALUE) {
      av_packet_rescale_ts(p, c->streams[lStream]->time_base, s->time_base);
      p->stream_index = 0;
      if (av_interleaved_write_frame(o, p) >= 0) ++lPackets;
    }
    av_packet_unref(p);
  }
  av_write_trailer(o);
  const TCpuFigure r{(CpuSeconds() - lCpu) / Seconds(lStart), lPackets};
  av_packet_free(&p);
  avio_closep(&o->pb);
  avformat_free_context(o);
  avformat_close_input(&c);
  return r;
}

bool WaitFor(const std::function<bool()>& lCondition, int lMs) {
  const auto lStart = TClock::now();
  while (Seconds(lStart) * 1000 < lMs) {
    if (lCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return lCondition();
}

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics lMetrics(argc, argv);
  double lSeconds = 8;
  int lRounds = 5;
  int lLiveRounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") lSeconds = std::atof(argv[i + 1]);
    if (a == "--rounds") lRounds = std::atoi(argv[i + 1]);
    if (a == "--live-rounds") lLiveRounds = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    av_log_set_level(AV_LOG_ERROR);
    TTempDir lDir("bench_camera_plugin");
    WriteText(lDir.File("r.reg"),
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane!\\"
              "Zentra Suite\\General]\n\"Path\"=\"" +
                  lDir.Dir() + "\"\n");
    TScopedEnv lRegistry("ORVANE_REGISTRY", lDir.File("r.reg"));
    TScopedEnv lPlatform("QT_QPA_PLATFORM", "offscreen");
    TRtspSim lSim(RTSP_SIM, {"--channels", "1", "--codec", "h264", "--size", "1920x1080", "--rate",
                             std::to_string(static_cast<int>(kRate))});
    const std::string lUrl = lSim.Url(1);
    const double lIdleRss = RssMib();

    camera::TVistarelAPI lApi(
        {"<R><CameraParameters><p Id=\"CAM_ADDRESS\">127.0.0.1</p><p Id=\"CAM_PORT_RTSP\">" +
             std::to_string(lSim.Port()) +
             "</p></CameraParameters><CodecParameters><c Id=\"CODEC_COMPRESSION_QUALITY\">1</c>"
             "<c Id=\"CODEC_PIXEL_FORMAT\">32</c><c Id=\"CODEC_KEY_FRAME_EVERY\">1</c>"
             "</CodecParameters></R>",
         "",
         {},
         {}});
    auto* lView = new camera::TCamerasGuiView(10);
    camera::TCamerasGuiLogic lGui({&lApi, 10, 0, {}}, std::unique_ptr<camera::ICamerasGuiView>(lView));

    // First frame: the plug-in's ShowChannel beside ffprobe-style opening
    // and the RTSP exchange alone; the order turns round by round, so that
    // none always follows the same one.
    std::vector<double> lFirst, lProbe, lOpenOnly;
    auto lOpen = [&](bool lAnalyse) {
      const auto lStart = TClock::now();
      AVFormatContext* lProbed = OpenRtsp(lUrl, lAnalyse);
      (lAnalyse ? lProbe : lOpenOnly).push_back(Seconds(lStart) * 1000);
      avformat_close_input(&lProbed);
    };
    auto lShow = [&](bool lTimed) {
      std::string lAddress;
      lGui.ShowCameras(0, lAddress);  // a new screen, nothing painted yet
      const auto lStart = TClock::now();
      lGui.ShowChannel(1);
      if (!WaitFor([&] { return lView->FramesPainted() > 0; }, 20000))
        throw std::runtime_error("no frame reached the screen");
      if (lTimed) lFirst.push_back(Seconds(lStart) * 1000);
    };
    const std::vector<std::function<void()>> lSteps = {[&] { lShow(true); }, [&] { lOpen(true); },
                                                       [&] { lOpen(false); }};
    for (int r = 0; r < lRounds; ++r)
      for (size_t i = 0; i < lSteps.size(); ++i) lSteps[(i + static_cast<size_t>(r)) % lSteps.size()]();
    const double lFirstMs = Median(lFirst), lProbeMs = Median(lProbe), lOpenOnlyMs = Median(lOpenOnly);
    std::printf(
        "ShowChannel -> first frame painted: %.1f ms (median of %d); ffprobe-style open: %.1f ms; "
        "ratio %.2f (goal <= 1.5); the RTSP exchange alone (no analysis, as the plug-in opens): "
        "%.1f ms (ratio %.2f)\n",
        lFirstMs, lRounds, lProbeMs, lFirstMs / lProbeMs, lOpenOnlyMs, lFirstMs / lOpenOnlyMs);

    // Live view beside decoding alone, in turns: a window of the screen
    // playing, then the same stream decoded alone, then decoded and
    // converted alone; the screen of the last first-frame round plays the
    // first window, a new one each following round.
    struct TLiveRound {
      double Live = 0, LiveFps = 0, PaintFps = 0, Decode = 0, DecodeFps = 0, Convert = 0, ConvertFps = 0;
      double Ratio() const { return Live / Decode; }
    };
    std::vector<TLiveRound> lLive;
    double lLiveRss = 0;
    int lBoxWidth = 0, lBoxHeight = 0;
    for (int r = 0; r < lLiveRounds; ++r) {
      if (r > 0) lShow(false);
      TLiveRound lRound;
      const uint64_t lDecoded = lView->Grabber()->FramesDecoded();
      const uint64_t lPainted = lView->FramesPainted();
      const double lCpu = CpuSeconds();
      const auto lStart = TClock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(lSeconds));
      const double lFrames = static_cast<double>(lView->Grabber()->FramesDecoded() - lDecoded);
      // CPU per frame times the stream's 25 frames/s: a second of the stream,
      // however fast rtsp_sim delivers on a loaded machine.
      lRound.Live = (CpuSeconds() - lCpu) / std::max(1.0, lFrames) * kRate;
      lRound.LiveFps = lFrames / Seconds(lStart);
      lRound.PaintFps = static_cast<double>(lView->FramesPainted() - lPainted) / Seconds(lStart);
      lLiveRss = std::max(lLiveRss, RssMib());
      lBoxWidth = lView->Grabber()->LatestFrame()->Width;
      lBoxHeight = lView->Grabber()->LatestFrame()->Height;
      lApi.StartPreview(true);
      lView->FreeScreen();
      const TCpuFigure lDecode = DecodeAlone(lUrl, lSeconds);
      lRound.Decode = lDecode.CpuPerFrame * kRate;
      lRound.DecodeFps = lDecode.Units / lSeconds;
      const TCpuFigure lConvert = DecodeAlone(lUrl, lSeconds, lBoxWidth, lBoxHeight);
      lRound.Convert = lConvert.CpuPerFrame * kRate;
      lRound.ConvertFps = lConvert.Units / lSeconds;
      std::printf(
          "live round %d: live view %.4f s CPU per second of stream (%.1f frames/s decoded, %.1f painted); "
          "decoding alone %.4f (%.1f frames/s); decoding and converting alone %.4f; ratio %.2f\n",
          r + 1, lRound.Live, lRound.LiveFps, lRound.PaintFps, lRound.Decode, lRound.DecodeFps,
          lRound.Convert, lRound.Ratio());
      lLive.push_back(lRound);
    }
    auto lMedianOf = [&](double TLiveRound::*lField) {
      std::vector<double> v;
      for (const TLiveRound& r : lLive) v.push_back(r.*lField);
      return Median(v);
    };
    std::vector<double> lRatios;
    for (const TLiveRound& r : lLive) lRatios.push_back(r.Ratio());
    const auto [lRatioMin, lRatioMax] = std::minmax_element(lRatios.begin(), lRatios.end());
    const double lLiveCpu = lMedianOf(&TLiveRound::Live), lDecodeCpu = lMedianOf(&TLiveRound::Decode);
    const double lConvertCpu = lMedianOf(&TLiveRound::Convert), lLiveRatio = Median(lRatios);
    std::printf(
        "live view, 1920x1080 H.264, medians of %d rounds: %.3f s CPU per second of stream (%.1f frames/s "
        "decoded, %.1f painted); libavcodec alone: %.3f s CPU per second of stream (%.1f frames/s); ratio "
        "%.2f (%.2f-%.2f) (goal <= 1.2)\n",
        lLiveRounds, lLiveCpu, lMedianOf(&TLiveRound::LiveFps), lMedianOf(&TLiveRound::PaintFps), lDecodeCpu,
        lMedianOf(&TLiveRound::DecodeFps), lLiveRatio, *lRatioMin, *lRatioMax);
    std::printf(
        "  where it goes: decoding and converting to the screen's %dx%d alone: %.3f s CPU per second of "
        "stream; the rest is painting\n",
        lBoxWidth, lBoxHeight, lConvertCpu);
    std::printf("RSS: %.1f MiB before the form, %.1f MiB with one live screen\n", lIdleRss, lLiveRss);

    // Recording: the plug-in's StartRecording/StopRecording beside a bare
    // stream copy, in turns.
    std::vector<double> lRecordCpus, lCopyCpus, lRecordRatios;
    std::string lId;
    for (int r = 0; r < lLiveRounds; ++r) {
      const double lCpu = CpuSeconds();
      const auto lStart = TClock::now();
      lApi.StartRecording(lDir.Dir(), 0, lId);
      std::this_thread::sleep_for(std::chrono::duration<double>(lSeconds));
      lApi.StopRecording(lId);
      lRecordCpus.push_back((CpuSeconds() - lCpu) / Seconds(lStart));
      lCopyCpus.push_back(CopyAlone(lUrl, lDir.File("copy.mpg"), lSeconds).CpuPerSecond);
      lRecordRatios.push_back(lRecordCpus.back() / lCopyCpus.back());
      std::printf("recording round %d: %.4f s CPU per second; bare stream copy %.4f; ratio %.2f\n", r + 1,
                  lRecordCpus.back(), lCopyCpus.back(), lRecordRatios.back());
    }
    const double lRecordCpu = Median(lRecordCpus), lCopyCpu = Median(lCopyCpus);
    const double lRecordRatio = Median(lRecordRatios);
    const auto [lRecordMin, lRecordMax] = std::minmax_element(lRecordRatios.begin(), lRecordRatios.end());
    const double lRecorded = camera::MediaFileDuration(camera::RecordingFileName(lDir.Dir(), lId));
    std::printf(
        "recording (%s, %.1f s in the last file), medians of %d rounds: %.4f s CPU per second; bare stream "
        "copy: %.4f s CPU per second; ratio %.2f (%.2f-%.2f) (goal <= 1.2)\n",
        camera::MediaFileVideoCodec(camera::RecordingFileName(lDir.Dir(), lId)).c_str(), lRecorded,
        lLiveRounds, lRecordCpu, lCopyCpu, lRecordRatio, *lRecordMin, *lRecordMax);

    lMetrics.Add("cam_first_frame_ms", lFirstMs);
    lMetrics.Add("cam_probe_ms", lProbeMs);
    lMetrics.Add("cam_open_only_ms", lOpenOnlyMs);
    lMetrics.Add("cam_live_cpu", lLiveCpu);
    lMetrics.Add("cam_live_fps", lMedianOf(&TLiveRound::LiveFps));
    lMetrics.Add("cam_paint_fps", lMedianOf(&TLiveRound::PaintFps));
    lMetrics.Add("cam_decode_cpu", lDecodeCpu);
    lMetrics.Add("cam_decode_fps", lMedianOf(&TLiveRound::DecodeFps));
    lMetrics.Add("cam_convert_cpu", lConvertCpu);
    lMetrics.Add("cam_live_ratio", lLiveRatio);
    lMetrics.Add("cam_live_ratio_min", *lRatioMin);
    lMetrics.Add("cam_live_ratio_max", *lRatioMax);
    lMetrics.Add("cam_live_rounds", lLiveRounds);
    lMetrics.Add("cam_box_width", lBoxWidth);
    lMetrics.Add("cam_box_height", lBoxHeight);
    lMetrics.Add("cam_record_cpu", lRecordCpu);
    lMetrics.Add("cam_copy_cpu", lCopyCpu);
    lMetrics.Add("cam_record_ratio", lRecordRatio);
    lMetrics.Add("cam_record_ratio_min", *lRecordMin);
    lMetrics.Add("cam_record_ratio_max", *lRecordMax);
    lMetrics.Add("cam_recorded_s", lRecorded);
    lMetrics.Add("cam_idle_rss_mib", lIdleRss);
    lMetrics.Add("cam_live_rss_mib", lLiveRss);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_camera_plugin: %s\n", e.what());
    return 1;
  }
  return 0;
}
