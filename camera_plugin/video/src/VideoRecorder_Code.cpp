// Recording: the camera's stream into an MPEG program stream file. Video the
// program stream takes (H.264, MPEG-1/2) is copied as it comes; anything else
// (MJPEG, say) is decoded and encoded to MPEG-2. Audio is not recorded.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "RtspInput_Code.hpp"
#include "camera_plugin/video/VideoGrabber_Code.hpp"

namespace camera {

namespace {

// The answer picks RecordLoop's path: true copies the packets, false sends them through the
// decoder and TMpeg2Encoder.
bool ProgramStreamTakes(AVCodecID lCodec) {
  return lCodec == AV_CODEC_ID_H264 || lCodec == AV_CODEC_ID_MPEG1VIDEO || lCodec == AV_CODEC_ID_MPEG2VIDEO;
}

// The MPEG-2 frame rate nearest the stream's: MPEG-2 knows only a few.
AVRational Mpeg2Rate(AVRational lStreamRate) {
  static const AVRational kRates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                      {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
  // A stream without a usable rate, such as 0/0, counts as 25 pictures a second; the test also
  // keeps av_q2d from dividing by zero.
  if (lStreamRate.num <= 0 || lStreamRate.den <= 0) return {25, 1};
  const double lWanted = av_q2d(lStreamRate);
  AVRational lBest = {25, 1};
  // On a tie the earlier choice stays, as only a smaller distance replaces it: 40 is as far from
  // 30 as from 50 and gives 30. A slow camera at 15 gets 24000/1001, the lowest rate there is.
  for (const AVRational& r : kRates)
    if (std::fabs(av_q2d(r) - lWanted) < std::fabs(av_q2d(lBest) - lWanted)) lBest = r;
  return lBest;
}

// True when an Annex B H.264 packet carries a sequence parameter set.
bool HasSequenceParameters(const uint8_t* lData, int lSize) {
  // The three-byte start code is also found inside the four-byte one. The low five bits of the
  // byte after it are the unit's type, so 0x67 gives 7. The bound keeps that byte inside the data;
  // fewer than four bytes give false.
  for (int i = 0; i + 3 < lSize; ++i)
    if (lData[i] == 0 && lData[i + 1] == 0 && lData[i + 2] == 1 && (lData[i + 3] & 0x1F) == 7) return true;
  return false;
}

// lPacket with lSize bytes of lData in front.
void Prepend(AVPacket* pPacket, const uint8_t* lData, int lSize) {
  TPacket lJoined(av_packet_alloc());
  // When the allocation fails, pPacket stays as it was, without the bytes meant for its front.
  if (av_new_packet(lJoined.get(), lSize + pPacket->size) < 0) return;
  std::memcpy(lJoined->data, lData, static_cast<size_t>(lSize));
  std::memcpy(lJoined->data + lSize, pPacket->data, static_cast<size_t>(pPacket->size));
  // Times and flags must be copied before the unref below, which resets them.
  av_packet_copy_props(lJoined.get(), pPacket);
  av_packet_unref(pPacket);
  av_packet_move_ref(pPacket, lJoined.get());
}

// The output file, made when the first picture can be written.
class TProgramStreamFile {
 public:
  ~TProgramStreamFile() { Close(); }
  // Makes the file and writes its header. After a failure fOpen stays false and Close frees what
  // was made so far. The parameters are copied, so the caller may free lVideo afterwards.
  bool Open(const std::string& lFile, const AVCodecParameters* lVideo, AVRational lEncoderTimeBase) {
    if (avformat_alloc_output_context2(&fContext, nullptr, "mpeg", lFile.c_str()) < 0) return false;
    fStream = avformat_new_stream(fContext, nullptr);
    if (!fStream || avcodec_parameters_copy(fStream->codecpar, lVideo) < 0) return false;
    // A tag from the source's container need not suit this one; zero lets the muxer choose.
    fStream->codecpar->codec_tag = 0;
    // Only a wish: avformat_write_header may set another time base, which is why Write rescales to
    // the stream's own.
    fStream->time_base = lEncoderTimeBase;
    int r = avio_open(&fContext->pb, lFile.c_str(), AVIO_FLAG_WRITE);
    if (r >= 0) r = avformat_write_header(fContext, nullptr);
    if (r < 0) {
      TThreadLog::Write("error", "cannot write " + lFile + ": " + AvError(r));
      return false;
    }
    // Set only after the header is written, since Close may write a trailer only then.
    fOpen = true;
    return true;
  }
  bool IsOpen() const { return fOpen; }
  AVRational TimeBase() const { return fStream->time_base; }
  // lPacket's times are in lFrom, counted from the recording's start. The
  // camera may send a picture in several packets (one per slice): they are
  // joined into one, since the muxer takes one packet per time stamp.
  void Write(AVPacket* lPacket, AVRational lFrom) {
    av_packet_rescale_ts(lPacket, lFrom, fStream->time_base);
    if (lPacket->dts == AV_NOPTS_VALUE) lPacket->dts = lPacket->pts;
    if (fPending && fPending->pts == lPacket->pts && fPending->dts == lPacket->dts) {
      // av_grow_packet raises the size, so the old one is kept as the place to append: 400 bytes
      // joined to 1000 go in at offset 1000.
      const int lOld = fPending->size;
      if (av_grow_packet(fPending.get(), lPacket->size) == 0)
        std::memcpy(fPending->data + lOld, lPacket->data, static_cast<size_t>(lPacket->size));
      return;
    }
    Flush();
    fPending.reset(av_packet_alloc());
    av_packet_ref(fPending.get(), lPacket);
  }
  // The held picture must go out before the trailer, and the trailer before the file is closed. A
  // second call finds nothing left to do, so the destructor may follow an explicit Close.
  void Close() {
    Flush();
    if (fOpen) av_write_trailer(fContext);
    fOpen = false;
    if (fContext) {
      avio_closep(&fContext->pb);
      avformat_free_context(fContext);
      fContext = nullptr;
    }
  }

 private:
  void Flush() {
    if (!fPending) return;
    TPacket lPacket = std::move(fPending);
    // The picture is dropped whole: after one at 3600, another at 3600 or at 1800 is not written.
    if (fLastDts != AV_NOPTS_VALUE && lPacket->dts <= fLastDts) return;  // the muxer wants them rising
    fLastDts = lPacket->dts;
    // The packet still has its number from the camera's stream, where video may be stream 1; this
    // file has a single stream, 0.
    lPacket->stream_index = 0;
    const int r = av_interleaved_write_frame(fContext, lPacket.get());
    if (r < 0) TThreadLog::Write("error", "writing the recording: " + AvError(r));
  }

  AVFormatContext* fContext = nullptr;
  AVStream* fStream = nullptr;
  bool fOpen = false;
  int64_t fLastDts = AV_NOPTS_VALUE;
  TPacket fPending;  // the picture being joined
};

// Decoded pictures encoded to MPEG-2 at one of its frame rates.
class TMpeg2Encoder {
 public:
  // The first picture fixes the size for the whole recording; Encode scales later pictures of
  // another size to it.
  bool Open(const AVFrame* lFirst, AVRational lRate) {
    const AVCodec* lCodec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!lCodec) return false;
    fContext.reset(avcodec_alloc_context3(lCodec));
    fRate = lRate;
    fContext->width = lFirst->width;
    fContext->height = lFirst->height;
    fContext->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame interval, so a picture's time stamp is simply its frame number.
    fContext->time_base = av_inv_q(lRate);
    fContext->framerate = lRate;
    // A key frame about once a second: 30000/1001 is 29.97, plus 0.5 and cut gives 30.
    fContext->gop_size = std::max(1, static_cast<int>(av_q2d(lRate) + 0.5));
    fContext->max_b_frames = 0;
    // With this flag the encoder holds the quality set in global_quality, here quantiser 3 in
    // lambda units, and lets the bit rate vary.
    fContext->flags |= AV_CODEC_FLAG_QSCALE;
    fContext->global_quality = FF_QP2LAMBDA * 3;
    fContext->thread_count = 0;
    if (avcodec_open2(fContext.get(), lCodec, nullptr) < 0) return false;
    fPicture.reset(av_frame_alloc());
    fPicture->format = AV_PIX_FMT_YUV420P;
    fPicture->width = lFirst->width;
    fPicture->height = lFirst->height;
    return av_frame_get_buffer(fPicture.get(), 0) >= 0;
  }
  const AVCodecContext* Context() const { return fContext.get(); }
  // lSeconds: the picture's time from the recording's start.
  void Encode(const AVFrame* lFrame, double lSeconds, TProgramStreamFile& pOut) {
    // The time becomes the nearest frame number. At 25 pictures a second, 0.07 s is 1.75 and gives
    // 2; a picture at 0.09 s is 2.25, gives 2 again and is dropped. Numbers that no picture falls
    // on are left out, not filled with repeats.
    const int64_t lPts = std::llround(lSeconds * av_q2d(fRate));
    if (lPts <= fLastPts) return;  // two pictures in one frame interval: keep the first
    fLastPts = lPts;
    // The encoder may still hold a reference to the previous picture's buffer; this gives fPicture
    // one of its own before it is overwritten.
    if (av_frame_make_writable(fPicture.get()) < 0) return;
    // The scaler is reused until the incoming size or format changes; then the old one is freed
    // and replaced, so the result must be stored back.
    fScaler = sws_getCachedContext(
        fScaler, lFrame->width, lFrame->height, static_cast<AVPixelFormat>(lFrame->format), fPicture->width,
        fPicture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!fScaler) return;
    sws_scale(fScaler, lFrame->data, lFrame->linesize, 0, lFrame->height, fPicture->data, fPicture->linesize);
    fPicture->pts = lPts;
    Drain(fPicture.get(), pOut);
  }
  // A null frame tells the encoder that the input has ended and brings out what it still holds; it
  // takes no more pictures after that.
  void Flush(TProgramStreamFile& pOut) { Drain(nullptr, pOut); }
  ~TMpeg2Encoder() { sws_freeContext(fScaler); }

 private:
  // One picture may give no packet or several, so packets are taken until the encoder has none
  // ready.
  void Drain(const AVFrame* lFrame, TProgramStreamFile& pOut) {
    if (avcodec_send_frame(fContext.get(), lFrame) < 0) return;
    TPacket lPacket(av_packet_alloc());
    while (avcodec_receive_packet(fContext.get(), lPacket.get()) == 0) {
      pOut.Write(lPacket.get(), fContext->time_base);
      av_packet_unref(lPacket.get());
    }
  }
  TCodecContext fContext;
  TFrame fPicture;
  SwsContext* fScaler = nullptr;
  AVRational fRate{25, 1};
  // Below zero, so that the first picture, number 0, passes the test in Encode.
  int64_t fLastPts = -1;
};

}  // namespace

// A running recording keeps its file: StartRecording hands the thread a copy, so a new name counts
// from the next start.
void TVideoGrabber::SetRecordingFileName(const std::string& lFile) {
  platform::MutexLock lGuard(fLock);
  fRecordingFile = lFile;
}

std::string TVideoGrabber::RecordingFileName() const {
  return Locked([this]() REQUIRES(fLock) { return fRecordingFile; });
}

// Zero means no time limit. Any other value below the minimum is ignored and the previous setting
// stays.
void TVideoGrabber::SetRecordingTimer(int lSeconds) {
  if (lSeconds != 0 && lSeconds < kMinimumTimerSeconds) return;
  platform::MutexLock lGuard(fLock);
  fTimer = lSeconds;
}

int TVideoGrabber::RecordingTimer() const {
  return Locked([this]() REQUIRES(fLock) { return fTimer; });
}

// None from StartRecording until RecordLoop has opened the stream and chosen between copying and
// encoding.
TRecordingMethod TVideoGrabber::RecordingMethod() const {
  return Locked([this]() REQUIRES(fLock) { return fMethod; });
}

bool TVideoGrabber::RecordingRunning() const {
  platform::MutexLock lGuard(fLock);
  return fRecordState && fRecordState->Running.load();
}

// True means that a recording is already running or that its thread was started, not that the
// camera answered: a failed connection shows up later, in the log and in RecordingRunning().
// Raises std::runtime_error without an address or a file name.
bool TVideoGrabber::StartRecording() {
  std::thread lFinished;
  {
    platform::MutexLock lGuard(fLock);
    if (fRecordState && fRecordState->Running.load()) return true;
    if (fUrl.empty()) throw std::runtime_error("no IP camera address is set");
    if (fRecordingFile.empty()) throw std::runtime_error("no recording file name is set");
    lFinished = std::move(fRecordThread);
  }
  // Joined with fLock released, because RecordLoop takes that lock itself. It must happen before a
  // new thread is assigned to fRecordThread, since assigning over a joinable std::thread ends the
  // process.
  if (lFinished.joinable()) lFinished.join();
  platform::MutexLock lGuard(fLock);
  fMethod = TRecordingMethod::None;
  fRecordState = std::make_shared<TThreadState>();
  // The thread gets copies of the address, file name and timer and shares ownership of its state,
  // so later changes to the settings do not reach it.
  fRecordThread = std::thread(&TVideoGrabber::RecordLoop, this, fRecordState, fUrl, fRecordingFile, fTimer);
  return true;
}

void TVideoGrabber::StopRecording() { StopWorker(TWorker::Recording); }

// The recording thread. It opens the stream, picks the method, then reads packets until Stop is
// set, reading fails, the timer runs out or the output cannot be made. Copied packets go straight
// to lOut; others pass through lDecoder and lEncoder first. Each way out clears Running.
void TVideoGrabber::RecordLoop(std::shared_ptr<TThreadState> lState, std::string lUrl, std::string lFile,
                               int lTimer) {
  TThreadLog lThreadLog([this](const std::string& s, const std::string& t) { Log(s, t); });
  TRtspInput lInput(lState->Stop, IPCameraTimeout(0), IPCameraTimeout(1));
  int r = lInput.Open(lUrl);
  // The file's header wants the picture's size, which only the stream tells;
  // the packets read for it come again.
  if (r >= 0) r = lInput.FindStreamInfo();
  const int lStream =
      r < 0 ? -1 : av_find_best_stream(lInput.Context(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (r < 0 || lStream < 0) {
    if (r != AVERROR_EXIT)
      TThreadLog::Write("error", "recording: cannot open " + lUrl + ": " + (r < 0 ? AvError(r) : "no video"));
    lState->Running = false;
    return;
  }
  AVStream* lIn = lInput.Context()->streams[lStream];
  const bool lCopy = ProgramStreamTakes(lIn->codecpar->codec_id);
  TCodecContext lDecoder;
  // The decoder must belong to the stream chosen above, since the loop below feeds it packets of
  // lStream only.
  if (!lCopy && lInput.OpenVideoDecoder(lDecoder, false) != lStream) {
    TThreadLog::Write("error", "recording: the stream's codec cannot be decoded");
    lState->Running = false;
    return;
  }
  {
    platform::MutexLock lGuard(fLock);
    fMethod = lCopy ? TRecordingMethod::StreamCopy : TRecordingMethod::Mpeg2;
  }
  const std::string lCodecName = avcodec_get_name(lIn->codecpar->codec_id);
  TThreadLog::Write("info", "recording " + lUrl + " into " + lFile +
                                (lCopy ? ": " + lCodecName + " copied as it comes"
                                       : ": " + lCodecName + " encoded to MPEG-2"));
  TProgramStreamFile lOut;
  TMpeg2Encoder lEncoder;
  TPacket lCarry;  // pieces without a time, waiting for their picture
  TPacket lPacket(av_packet_alloc());
  TFrame lDecoded(av_frame_alloc());
  // The time of the first recorded picture, subtracted from later ones. While unset it also means
  // that the output file has not been opened.
  int64_t lOrigin = AV_NOPTS_VALUE;
  const double lTimeBase = av_q2d(lIn->time_base);
  bool lTimerElapsed = false;
  while (!lState->Stop.load() && !lTimerElapsed) {
    r = lInput.Read(lPacket.get());
    if (r < 0) {
      if (r != AVERROR_EXIT || !lState->Stop.load())
        TThreadLog::Write(r == AVERROR_EOF ? "info" : "error", "recording: stream ended: " + AvError(r));
      break;
    }
    if (lPacket->stream_index != lStream) {
      av_packet_unref(lPacket.get());
      continue;
    }
    if (lCopy) {
      if (lPacket->pts == AV_NOPTS_VALUE && lPacket->dts == AV_NOPTS_VALUE) {
        // A piece of the next picture without a time of its own (parameter
        // sets, its first slice): it goes in front of that picture.
        if (!lCarry) lCarry.reset(av_packet_alloc());
        if (lCarry->size == 0) {
          av_packet_ref(lCarry.get(), lPacket.get());
        } else {
          // Prepend keeps the flags of the packet behind, so the key mark of the earlier pieces
          // has to be passed on first. Pieces stay in order of arrival: A, then B, are carried as
          // AB and end up in front of picture C as ABC.
          lPacket->flags |= lCarry->flags & AV_PKT_FLAG_KEY;
          Prepend(lPacket.get(), lCarry->data, lCarry->size);
          av_packet_unref(lCarry.get());
          av_packet_move_ref(lCarry.get(), lPacket.get());
        }
        av_packet_unref(lPacket.get());
        continue;
      }
      if (lCarry && lCarry->size > 0) {
        if (lCarry->flags & AV_PKT_FLAG_KEY) lPacket->flags |= AV_PKT_FLAG_KEY;
        Prepend(lPacket.get(), lCarry->data, lCarry->size);
        av_packet_unref(lCarry.get());
      }
      const int64_t lTime = lPacket->pts != AV_NOPTS_VALUE ? lPacket->pts : lPacket->dts;
      const bool lKey = (lPacket->flags & AV_PKT_FLAG_KEY) != 0;
      if (lOrigin == AV_NOPTS_VALUE) {
        // The file starts with a key frame, so that it plays from its start.
        if (!lKey) {
          av_packet_unref(lPacket.get());
          continue;
        }
        if (!lOut.Open(lFile, lIn->codecpar, {1, 90000})) {
          av_packet_unref(lPacket.get());
          break;
        }
        lOrigin = lTime;
      }
      // The limit counts from the first key frame written, not from the call to StartRecording.
      // With a time base of 1/90000 and a timer of 60, the packet at 5,400,000 ticks or later ends
      // the recording and is not written.
      if (lTimer > 0 && (lTime - lOrigin) * lTimeBase >= lTimer) {
        lTimerElapsed = true;
      } else {
        // The program stream carries no global header: parameter sets go
        // in front of a key frame that lacks them.
        if (lKey && lIn->codecpar->codec_id == AV_CODEC_ID_H264 && lIn->codecpar->extradata_size > 0 &&
            !HasSequenceParameters(lPacket->data, lPacket->size))
          Prepend(lPacket.get(), lIn->codecpar->extradata, lIn->codecpar->extradata_size);
        // Both times lose the same origin, so the distance between decoding and display stays as
        // the camera sent it.
        if (lPacket->pts != AV_NOPTS_VALUE) lPacket->pts -= lOrigin;
        if (lPacket->dts != AV_NOPTS_VALUE) lPacket->dts -= lOrigin;
        lOut.Write(lPacket.get(), lIn->time_base);
      }
      av_packet_unref(lPacket.get());
      continue;
    }
    r = avcodec_send_packet(lDecoder.get(), lPacket.get());
    av_packet_unref(lPacket.get());
    if (r < 0 && r != AVERROR(EAGAIN)) continue;
    // One packet may yield no picture or several.
    while (!lTimerElapsed && avcodec_receive_frame(lDecoder.get(), lDecoded.get()) == 0) {
      // FFmpeg's estimate, which can fill in for a missing time stamp; a picture that still has
      // none is skipped.
      const int64_t lTime = lDecoded->best_effort_timestamp;
      if (lTime != AV_NOPTS_VALUE) {
        if (lOrigin == AV_NOPTS_VALUE) {
          // The encoder and the file wait for the first decoded picture, which gives the size. The
          // average frame rate is preferred; r_frame_rate serves when it is unknown.
          if (!lEncoder.Open(lDecoded.get(),
                             Mpeg2Rate(lIn->avg_frame_rate.num ? lIn->avg_frame_rate : lIn->r_frame_rate))) {
            TThreadLog::Write("error", "recording: the MPEG-2 encoder cannot be opened");
            lTimerElapsed = true;
          } else {
            AVCodecParameters* lParameters = avcodec_parameters_alloc();
            avcodec_parameters_from_context(lParameters, lEncoder.Context());
            if (lOut.Open(lFile, lParameters, lEncoder.Context()->time_base)) lOrigin = lTime;
            avcodec_parameters_free(&lParameters);
            if (lOrigin == AV_NOPTS_VALUE) lTimerElapsed = true;
          }
        }
        const double lSeconds = static_cast<double>(lTime - lOrigin) * lTimeBase;
        if (lOut.IsOpen() && lTimer > 0 && lSeconds >= lTimer) lTimerElapsed = true;
        if (lOut.IsOpen() && !lTimerElapsed) lEncoder.Encode(lDecoded.get(), lSeconds, lOut);
      }
      av_frame_unref(lDecoded.get());
    }
  }
  // The encoder's last packets must reach lOut before it is closed.
  if (lOut.IsOpen() && !lCopy) lEncoder.Flush(lOut);
  lOut.Close();
  if (lTimerElapsed) TThreadLog::Write("info", "recording: the recording timer ended the recording");
  // Cleared only after the file is closed, so whoever sees RecordingRunning() turn false no longer
  // finds it being written.
  lState->Running = false;
}

// Length in seconds; 0 when the file cannot be opened or its duration is unknown.
double MediaFileDuration(const std::string& lFile) {
  AVFormatContext* lContext = nullptr;
  if (avformat_open_input(&lContext, lFile.c_str(), nullptr, nullptr) < 0) return 0;
  // The duration comes from the time stamps at the file's start and end: the
  // analysis stops at the first packet instead of decoding pictures (eight
  // times the CPU for the same figure). What FFmpeg says of the cut analysis
  // goes nowhere.
  lContext->probesize = 4096;
  lContext->max_analyze_duration = 1;
  TThreadLog lQuiet(nullptr);
  double lSeconds = 0;
  if (avformat_find_stream_info(lContext, nullptr) >= 0 && lContext->duration != AV_NOPTS_VALUE &&
      lContext->duration > 0)
    lSeconds = static_cast<double>(lContext->duration) / AV_TIME_BASE;
  avformat_close_input(&lContext);
  return lSeconds;
}

// FFmpeg's short codec name, such as "h264" or "mpeg2video"; empty when the file cannot be opened
// or has no video stream. Unlike MediaFileDuration it leaves the analysis limits at their
// defaults.
std::string MediaFileVideoCodec(const std::string& lFile) {
  AVFormatContext* lContext = nullptr;
  if (avformat_open_input(&lContext, lFile.c_str(), nullptr, nullptr) < 0) return "";
  std::string lName;
  if (avformat_find_stream_info(lContext, nullptr) >= 0) {
    const int s = av_find_best_stream(lContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s >= 0) lName = avcodec_get_name(lContext->streams[s]->codecpar->codec_id);
  }
  avformat_close_input(&lContext);
  return lName;
}

}  // namespace camera
