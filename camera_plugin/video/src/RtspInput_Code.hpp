#pragma once
// FFmpeg's side of the grabber: owned contexts, the camera's stream opened
// with an interrupt that honours the stop flag and the time-outs, and the
// routing of FFmpeg's log messages to the grabber whose thread wrote them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camera_plugin/video/VideoGrabber_Code.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace camera {

// What a worker thread shares with its grabber.
struct TVideoGrabber::TThreadState {
  std::atomic<bool> Stop{false};
  std::atomic<bool> Running{true};
};

struct TAvFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(AVFrame* p) const { av_frame_free(&p); }
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};
using TPacket = std::unique_ptr<AVPacket, TAvFree>;
using TFrame = std::unique_ptr<AVFrame, TAvFree>;
using TCodecContext = std::unique_ptr<AVCodecContext, TAvFree>;

// FFmpeg's error text.
std::string AvError(int lError);
int64_t MonotonicMs();

// While one exists on a thread, FFmpeg's messages written on that thread
// (and the grabber's own) go to its log event.
class TThreadLog {
 public:
  explicit TThreadLog(std::function<void(const std::string&, const std::string&)> lLog);
  ~TThreadLog();
  TThreadLog(const TThreadLog&) = delete;
  TThreadLog& operator=(const TThreadLog&) = delete;
  static void Write(const std::string& lSeverity, const std::string& lText);

 private:
  TThreadLog* fPrevious;
  std::function<void(const std::string&, const std::string&)> fLog;
};

// The camera's stream, opened over RTSP with TCP transport first (UDP when
// the camera refuses TCP). Every blocking call of FFmpeg ends when the stop
// flag is set or its deadline passes.
class TRtspInput {
 public:
  TRtspInput(const std::atomic<bool>& lStop, int lOpenTimeoutMs, int lReadTimeoutMs);
  ~TRtspInput();
  TRtspInput(const TRtspInput&) = delete;
  TRtspInput& operator=(const TRtspInput&) = delete;

  // Opens lUrl; 0 or FFmpeg's error.
  int Open(const std::string& lUrl);
  // The next packet; 0, AVERROR_EOF or an error (AVERROR_EXIT once stopped
  // or after a silence longer than the read time-out).
  int Read(AVPacket* pPacket);
  // Reads into the stream until its parameters are known (within the
  // opening time-out, at most a second of stream).
  int FindStreamInfo();
  AVFormatContext* Context() const { return fContext; }
  // The best video stream and its decoder, opened (-1 when there is none).
  int OpenVideoDecoder(TCodecContext& pDecoder, bool lSliceThreads);

 private:
  static int Interrupt(void* lSelf);
  int OpenWith(const std::string& lUrl, const char* lTransport);

  const std::atomic<bool>& fStop;
  const int fOpenTimeoutMs, fReadTimeoutMs;
  std::atomic<int64_t> fDeadline{0};
  AVFormatContext* fContext = nullptr;
};

}  // namespace camera
