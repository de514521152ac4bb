/*
 * Plays a camera stream on a worker thread and keeps the newest picture ready for the screen.
 * StartPreview launches PreviewLoop, which reads packets, decodes them, scales each frame into the
 * current box and passes it to Publish. Publish stores it for LatestFrame and then calls the ready
 * callback. Settings and worker handles are shared under fLock, the picture under fFrameLock and
 * the callback under fReadyLock. Joining a worker must happen without fLock, since the loop takes
 * that lock too.
 */
#include "camera_plugin/video/VideoGrabber_Code.hpp"

#include <algorithm>

#include "RtspInput_Code.hpp"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace camera {

namespace {

// Frames go back to a small pool when the screen and the grabber are done
// with them, so a running stream allocates no pictures.
struct TFramePool {
  platform::Mutex Lock;
  std::vector<std::unique_ptr<TVideoFrame>> Free GUARDED_BY(Lock);
};

std::shared_ptr<TVideoFrame> TakeFrame(const std::shared_ptr<TFramePool>& lPool) {
  std::unique_ptr<TVideoFrame> lFrame;
  {
    platform::MutexLock lGuard(lPool->Lock);
    if (!lPool->Free.empty()) {
      lFrame = std::move(lPool->Free.back());
      lPool->Free.pop_back();
    }
  }
  if (!lFrame) lFrame = std::make_unique<TVideoFrame>();
  // The deleter owns a reference to the pool, so a frame the screen still holds after the preview
  // has ended can go back. It runs on whichever thread drops the frame last, hence the lock. At
  // most 3 frames are kept; a further one is deleted.
  return std::shared_ptr<TVideoFrame>(lFrame.release(), [lPool](TVideoFrame* p) {
    platform::MutexLock lGuard(lPool->Lock);
    if (lPool->Free.size() < 3)
      lPool->Free.emplace_back(p);
    else
      delete p;
  });
}

// The largest size of lWidth x lHeight's aspect inside the box (even sizes).
void FitInto(int lWidth, int lHeight, int lBoxWidth, int lBoxHeight, int& pWidth, int& pHeight) {
  if (lBoxWidth <= 0 || lBoxHeight <= 0) {
    pWidth = lWidth;
    pHeight = lHeight;
    return;
  }
  // Tries the full box width first, in 64 bits so the product cannot overflow. 1920 x 1080 in a
  // 694 x 447 box gives 694 * 1080 / 1920 = 390, which fits: 694 x 390. In a 694 x 300 box 390 is
  // too high, so the height leads: 300 * 1920 / 1080 = 533 wide.
  const int64_t lByWidth = static_cast<int64_t>(lBoxWidth) * lHeight / lWidth;
  if (lByWidth <= lBoxHeight) {
    pWidth = lBoxWidth;
    pHeight = static_cast<int>(lByWidth);
  } else {
    pWidth = static_cast<int>(static_cast<int64_t>(lBoxHeight) * lWidth / lHeight);
    pHeight = lBoxHeight;
  }
  // Clearing the lowest bit rounds down to even, 533 to 532, and no side falls below 2.
  pWidth = std::max(2, pWidth & ~1);
  pHeight = std::max(2, pHeight & ~1);
}

}  // namespace

int ScreenScalerFlags(int lFromWidth, int lFromHeight, int lToWidth, int lToHeight) {
  // Both sides must qualify: 1920 x 1080 to 694 x 390 does (1920 >= 1388, 1080 >= 780), 1280 x 720
  // to the same size does not, as 1280 < 1388.
  const bool lHalvedOrLess =
      lToWidth > 0 && lToHeight > 0 && lFromWidth >= 2 * lToWidth && lFromHeight >= 2 * lToHeight;
  return lHalvedOrLess ? SWS_POINT : SWS_FAST_BILINEAR;
}

TVideoGrabber::TVideoGrabber() = default;

TVideoGrabber::~TVideoGrabber() {
  // The callback goes first, so the screen is not called while the workers wind down; they use
  // this object's members and must end before those do.
  SetFrameReady(nullptr);
  StopPreview();
  StopRecording();
}

void TVideoGrabber::SetIPCameraAddress(const std::string& lUrl) {
  platform::MutexLock lGuard(fLock);
  // A running preview has its own copy of the address, so a change counts from the next
  // StartPreview.
  fUrl = lUrl;
}

bool TVideoGrabber::SetIPCameraTimeout(int lIndex, int lMilliseconds) {
  // Index 0 is the opening time-out, 1 the reading one. 499 ms is refused and leaves the old
  // value, 500 is taken.
  if (lIndex < 0 || lIndex > 1 || lMilliseconds < kMinimumTimeoutMs) return false;
  platform::MutexLock lGuard(fLock);
  fTimeouts[lIndex] = lMilliseconds;
  return true;
}

int TVideoGrabber::IPCameraTimeout(int lIndex) const {
  platform::MutexLock lGuard(fLock);
  return lIndex >= 0 && lIndex <= 1 ? fTimeouts[lIndex] : 0;
}

void TVideoGrabber::SetAudioVolume(int lVolume) {
  platform::MutexLock lGuard(fLock);
  fVolume = std::clamp(lVolume, 0, 100);
}

void TVideoGrabber::SetAudioRenderer(int lIndex) {
  platform::MutexLock lGuard(fLock);
  fRenderer = lIndex;
}

int TVideoGrabber::AudioVolume() const {
  return Locked([this]() REQUIRES(fLock) { return fVolume; });
}

int TVideoGrabber::AudioRenderer() const {
  return Locked([this]() REQUIRES(fLock) { return fRenderer; });
}

void TVideoGrabber::SetFrameBox(int lWidth, int lHeight) {
  platform::MutexLock lGuard(fLock);
  // Negative sides become 0, which FitInto takes as no box.
  fBoxWidth = std::max(0, lWidth);
  fBoxHeight = std::max(0, lHeight);
}

void TVideoGrabber::FrameBox(int& pWidth, int& pHeight) const {
  platform::MutexLock lGuard(fLock);
  pWidth = fBoxWidth;
  pHeight = fBoxHeight;
}

void TVideoGrabber::SetFrameReady(std::function<void()> lReady) {
  // Publish holds this lock during the callback, so the call waits for one in progress to return.
  platform::MutexLock lGuard(fReadyLock);
  fReady = std::move(lReady);
}

std::shared_ptr<const TVideoFrame> TVideoGrabber::LatestFrame() const {
  platform::MutexLock lGuard(fFrameLock);
  // The caller shares ownership, so its picture stays valid and out of the pool when a newer one
  // replaces it here.
  return fLatest;
}

bool TVideoGrabber::Previewing() const {
  platform::MutexLock lGuard(fLock);
  return fPreviewState && fPreviewState->Running.load();
}

void TVideoGrabber::SetLog(TGrabberLog lLog) {
  platform::MutexLock lGuard(fLogLock);
  fLog = std::move(lLog);
}

void TVideoGrabber::Log(const std::string& lSeverity, const std::string& lText) const {
  platform::MutexLock lGuard(fLogLock);
  if (fLog) fLog(lSeverity, lText);
}

void TVideoGrabber::StartPreview() {
  // Called before fLock is taken, because StopWorker locks it itself.
  StopPreview();
  platform::MutexLock lGuard(fLock);
  {
    platform::MutexLock lFrameGuard(fFrameLock);
    // Keeps the former stream's last picture from passing for one of the new stream.
    fLatest.reset();
  }
  // A new state for each run, as the old one's Stop flag stays set.
  fPreviewState = std::make_shared<TThreadState>();
  fPreviewThread = std::thread(&TVideoGrabber::PreviewLoop, this, fPreviewState, fUrl);
}

void TVideoGrabber::StopPreview() { StopWorker(TWorker::Preview); }

void TVideoGrabber::StopWorker(TWorker lWorker) {
  std::thread lThread;
  {
    platform::MutexLock lGuard(fLock);
    const bool lPreview = lWorker == TWorker::Preview;
    const std::shared_ptr<TThreadState>& lState = lPreview ? fPreviewState : fRecordState;
    if (lState) lState->Stop = true;
    // Moving the handle out leaves an empty one behind, so a second stop finds nothing to join.
    lThread = std::move(lPreview ? fPreviewThread : fRecordThread);
  }
  // Joined with fLock released, since the loop needs it for the time-outs and the box. A worker
  // that ended by itself is joined here too; a worker must not stop itself this way, as it would
  // wait for its own end.
  if (lThread.joinable()) lThread.join();
}

void TVideoGrabber::Publish(std::shared_ptr<TVideoFrame> lFrame) {
  {
    platform::MutexLock lGuard(fFrameLock);
    fLatest = std::move(lFrame);
  }
  // The frame lock is already released, so the callback can call LatestFrame.
  platform::MutexLock lGuard(fReadyLock);
  if (fReady) fReady();
}

void TVideoGrabber::PreviewLoop(std::shared_ptr<TThreadState> lState, std::string lUrl) {
  // Declared before lInput and so destroyed after it: messages written while the stream closes
  // still reach the log.
  TThreadLog lThreadLog([this](const std::string& s, const std::string& t) { Log(s, t); });
  TRtspInput lInput(lState->Stop, IPCameraTimeout(0), IPCameraTimeout(1));
  int r = lInput.Open(lUrl);
  TCodecContext lDecoder;
  const int lStream = r < 0 ? -1 : lInput.OpenVideoDecoder(lDecoder, true);
  if (r < 0) {
    if (r != AVERROR_EXIT) TThreadLog::Write("error", "cannot open " + lUrl + ": " + AvError(r));
  } else if (lStream < 0) {
    TThreadLog::Write("error", lUrl + " has no video stream this kit decodes");
  }
  TPacket lPacket(av_packet_alloc());
  TFrame lDecoded(av_frame_alloc());
  SwsContext* lScaler = nullptr;
  const auto lPool = std::make_shared<TFramePool>();
  uint64_t lNumber = 0;
  while (lStream >= 0 && !lState->Stop.load()) {
    r = lInput.Read(lPacket.get());
    if (r < 0) {
      // AVERROR_EXIT without a stop means the read deadline passed, which is logged; an asked-for
      // stop is not.
      if (r != AVERROR_EXIT || !lState->Stop.load())
        TThreadLog::Write(r == AVERROR_EOF ? "info" : "error", "stream " + lUrl + " ended: " + AvError(r));
      break;
    }
    if (lPacket->stream_index != lStream) {
      av_packet_unref(lPacket.get());  // audio: no renderer in this kit
      continue;
    }
    r = avcodec_send_packet(lDecoder.get(), lPacket.get());
    av_packet_unref(lPacket.get());
    if (r < 0 && r != AVERROR(EAGAIN)) continue;
    // One packet may yield no frame or several, so the decoder is drained before the next read.
    while (avcodec_receive_frame(lDecoder.get(), lDecoded.get()) == 0) {
      ++fFramesDecoded;
      ++lNumber;
      int lBoxWidth = 0, lBoxHeight = 0;
      {
        // Read anew for each frame, so a resized screen takes effect with the next picture,
        // without a restart.
        platform::MutexLock lGuard(fLock);
        lBoxWidth = fBoxWidth;
        lBoxHeight = fBoxHeight;
      }
      int w = 0, h = 0;
      FitInto(lDecoded->width, lDecoded->height, lBoxWidth, lBoxHeight, w, h);
      // Returns the same scaler while sizes, format and flags are unchanged, and otherwise frees
      // it and makes another.
      lScaler = sws_getCachedContext(lScaler, lDecoded->width, lDecoded->height,
                                     static_cast<AVPixelFormat>(lDecoded->format), w, h, AV_PIX_FMT_BGRA,
                                     ScreenScalerFlags(lDecoded->width, lDecoded->height, w, h), nullptr,
                                     nullptr, nullptr);
      if (!lScaler) break;
      std::shared_ptr<TVideoFrame> lFrame = TakeFrame(lPool);
      lFrame->Width = w;
      lFrame->Height = h;
      lFrame->Stride = w * 4;
      // A pooled frame keeps its buffer, so at an unchanged size nothing is allocated: 694 x 390
      // takes 2776 * 390 = 1082640 bytes.
      lFrame->Pixels.resize(static_cast<size_t>(lFrame->Stride) * static_cast<size_t>(h));
      // Starts at 1 with each preview, whereas fFramesDecoded runs on across restarts.
      lFrame->Number = lNumber;
      uint8_t* lPlanes[4] = {lFrame->Pixels.data(), nullptr, nullptr, nullptr};
      int lStrides[4] = {lFrame->Stride, 0, 0, 0};
      sws_scale(lScaler, lDecoded->data, lDecoded->linesize, 0, lDecoded->height, lPlanes, lStrides);
      av_frame_unref(lDecoded.get());
      Publish(std::move(lFrame));
    }
  }
  sws_freeContext(lScaler);
  // Previewing turns false here, though the thread still has to be joined by StopWorker.
  lState->Running = false;
}

}  // namespace camera
