/*
 * Opens and reads a camera stream with FFmpeg so that blocking calls can be cut short, and routes
 * FFmpeg's messages to the log of the current thread. Open, FindStreamInfo and Read each set
 * fDeadline before they block, and Interrupt compares it with the clock while FFmpeg waits. Open
 * must succeed before the other calls use fContext.
 */
#include "RtspInput_Code.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace camera {

namespace {

// Per thread, so messages from threads FFmpeg starts itself find null here and take the default
// callback.
thread_local TThreadLog* tLog = nullptr;
thread_local std::string tPending;  // a message FFmpeg writes in pieces

const char* SeverityOf(int lLevel) {
  // Lower levels are graver, so the first bound that holds wins: 20 is above AV_LOG_ERROR (16) but
  // within AV_LOG_WARNING (24) and gives "warning".
  if (lLevel <= AV_LOG_PANIC) return "panic";
  if (lLevel <= AV_LOG_FATAL) return "fatal";
  if (lLevel <= AV_LOG_ERROR) return "error";
  if (lLevel <= AV_LOG_WARNING) return "warning";
  if (lLevel <= AV_LOG_INFO) return "info";
  if (lLevel <= AV_LOG_VERBOSE) return "verbose";
  return "debug";
}

// FFmpeg has one log callback per process: messages written on a grabber's
// thread go to that grabber (up to the informative ones), the rest as FFmpeg
// would print them.
void LogCallback(void* lContext, int lLevel, const char* lFormat, va_list lArgs) {
  if (!tLog) {
    av_log_default_callback(lContext, lLevel, lFormat, lArgs);
    return;
  }
  if (lLevel > AV_LOG_INFO) return;
  char lLine[1024];
  int lPrefix = 1;
  av_log_format_line2(lContext, lLevel, lFormat, lArgs, lLine, sizeof lLine, &lPrefix);
  tPending += lLine;
  // Text without a line end waits in tPending for the rest of its message.
  if (tPending.empty() || tPending.back() != '\n') return;
  while (!tPending.empty() && (tPending.back() == '\n' || tPending.back() == '\r')) tPending.pop_back();
  std::string lText;
  lText.swap(tPending);
  if (!lText.empty()) TThreadLog::Write(SeverityOf(lLevel), lText);
}

void InstallLogCallback() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] { av_log_set_callback(LogCallback); });
}

}  // namespace

std::string AvError(int lError) {
  char lText[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(lError, lText, sizeof lText);
  return lText;
}

// The steady clock does not jump when the system time is set, so deadlines keep their length.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TThreadLog::TThreadLog(std::function<void(const std::string&, const std::string&)> lLog)
    : fPrevious(tLog), fLog(std::move(lLog)) {
  InstallLogCallback();
  tLog = this;
}

TThreadLog::~TThreadLog() { tLog = fPrevious; }

void TThreadLog::Write(const std::string& lSeverity, const std::string& lText) {
  if (tLog && tLog->fLog) tLog->fLog(lSeverity, lText);
}

TRtspInput::TRtspInput(const std::atomic<bool>& lStop, int lOpenTimeoutMs, int lReadTimeoutMs)
    : fStop(lStop), fOpenTimeoutMs(lOpenTimeoutMs), fReadTimeoutMs(lReadTimeoutMs) {}

TRtspInput::~TRtspInput() {
  // The closing TEARDOWN gets a short while of its own.
  fDeadline = MonotonicMs() + 500;
  avformat_close_input(&fContext);
}

int TRtspInput::Interrupt(void* lSelf) {
  auto* self = static_cast<TRtspInput*>(lSelf);
  // A result of 1 makes FFmpeg give up the blocking call, usually with AVERROR_EXIT.
  return self->fStop.load() || MonotonicMs() > self->fDeadline.load() ? 1 : 0;
}

int TRtspInput::OpenWith(const std::string& lUrl, const char* lTransport) {
  avformat_close_input(&fContext);
  // Allocated by hand so that the interrupt is in place before the first blocking call. When
  // opening fails, FFmpeg frees the context and sets fContext to null.
  fContext = avformat_alloc_context();
  if (!fContext) return AVERROR(ENOMEM);
  fContext->interrupt_callback = {&TRtspInput::Interrupt, this};
  AVDictionary* lOptions = nullptr;
  av_dict_set(&lOptions, "rtsp_transport", lTransport, 0);
  // The option counts microseconds: 5001 ms becomes 5001000.
  av_dict_set_int(&lOptions, "timeout", static_cast<int64_t>(fReadTimeoutMs) * 1000, 0);
  const int r = avformat_open_input(&fContext, lUrl.c_str(), nullptr, &lOptions);
  av_dict_free(&lOptions);
  return r;
}

int TRtspInput::Open(const std::string& lUrl) {
  // Set once for both transports, so UDP gets only the time TCP left over.
  fDeadline = MonotonicMs() + fOpenTimeoutMs;
  int r = OpenWith(lUrl, "tcp");
  // A camera that answers but refuses TCP gets a second try over UDP, within
  // the same time-out.
  if (r < 0 && lUrl.rfind("rtsp://", 0) == 0 && !fStop.load() && MonotonicMs() < fDeadline.load() &&
      r != AVERROR(ECONNREFUSED) && r != AVERROR_EXIT && r != AVERROR(ETIMEDOUT)) {
    TThreadLog::Write("warning", "TCP transport refused (" + AvError(r) + "), trying UDP");
    r = OpenWith(lUrl, "udp");
  }
  // A stop outranks whatever error it caused, which lets PreviewLoop end without logging.
  if (r < 0 && fStop.load()) r = AVERROR_EXIT;
  return r;
}

int TRtspInput::FindStreamInfo() {
  fDeadline = MonotonicMs() + fOpenTimeoutMs;
  fContext->max_analyze_duration = AV_TIME_BASE;
  const int r = avformat_find_stream_info(fContext, nullptr);
  return r < 0 && fStop.load() ? AVERROR_EXIT : r;
}

int TRtspInput::Read(AVPacket* pPacket) {
  // Renewed for each packet, so it limits the silence between packets and not the length of the
  // stream.
  fDeadline = MonotonicMs() + fReadTimeoutMs;
  return av_read_frame(fContext, pPacket);
}

int TRtspInput::OpenVideoDecoder(TCodecContext& pDecoder, bool lSliceThreads) {
  const AVCodec* lCodec = nullptr;
  const int lStream = av_find_best_stream(fContext, AVMEDIA_TYPE_VIDEO, -1, -1, &lCodec, 0);
  if (lStream < 0 || !lCodec) return -1;
  pDecoder.reset(avcodec_alloc_context3(lCodec));
  if (!pDecoder || avcodec_parameters_to_context(pDecoder.get(), fContext->streams[lStream]->codecpar) < 0)
    return -1;
  // Tells the decoder the unit of the packets' timestamps.
  pDecoder->pkt_timebase = fContext->streams[lStream]->time_base;
  // Slice threads keep a frame's delay at one frame; frame threads would hold
  // back as many frames as they have threads.
  if (lSliceThreads) pDecoder->thread_type = FF_THREAD_SLICE;
  // With 0 the decoder picks the number of threads itself.
  pDecoder->thread_count = 0;
  pDecoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(pDecoder.get(), lCodec, nullptr) < 0) return -1;
  return lStream;
}

}  // namespace camera
