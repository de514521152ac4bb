#pragma once
// The plug-in's video kit over FFmpeg's libraries: one grabber plays an
// IP camera's RTSP stream for the camera screen (demux and decode on a thread
// of its own, frames converted once to the screen's size and handed over, the
// newest winning) or records it into an MPEG program stream file (stream copy
// where the program stream takes the codec, MPEG-2 otherwise).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_plugin/abi/CameraApi.hpp"
#include "platform/mutex.hpp"

struct AVFrame;
struct SwsContext;

namespace camera {

// One picture for the screen: 32-bit pixels in memory order B, G, R, A (the
// layout of Qt's QImage::Format_RGB32 on little-endian machines).
struct TVideoFrame {
  int Width = 0, Height = 0, Stride = 0;
  std::vector<uint8_t> Pixels;
  uint64_t Number = 0;  // counts the frames of the stream, from 1
};

// The kit's log event: Severity ("error", "warning", "info", ...), InfoMsg.
using TGrabberLog = std::function<void(const std::string&, const std::string&)>;

enum class TRecordingMethod { None, StreamCopy, Mpeg2 };

class TVideoGrabber : public IVideoGrabber {
 public:
  static constexpr int kDefaultOpenTimeoutMs = 20001;
  static constexpr int kDefaultReadTimeoutMs = 5001;
  static constexpr int kMinimumTimeoutMs = 500;
  static constexpr int kMinimumTimerSeconds = 3;

  TVideoGrabber();
  // Stops the preview and the recording (the file is finished).
  ~TVideoGrabber() override;
  TVideoGrabber(const TVideoGrabber&) = delete;
  TVideoGrabber& operator=(const TVideoGrabber&) = delete;

  void SetVideoSourceIPCamera() override {}  // the only source of this kit
  void SetIPCameraAddress(const std::string& lUrl) override;
  bool SetIPCameraTimeout(int lIndex, int lMilliseconds) override;
  int IPCameraTimeout(int lIndex) const;
  // Starts demuxing and decoding on the grabber's thread; returns at once.
  // A preview already running is restarted on the current address.
  void StartPreview() override;
  // Returns within a second, also while the stream is still being opened.
  void StopPreview() override;
  void SetAudioVolume(int lVolume) override;
  void SetAudioRenderer(int lIndex) override;
  int AudioVolume() const;
  int AudioRenderer() const;

  // ---- the screen ----
  // The box the frames are converted into (aspect kept); 0 x 0: the
  // stream's own size.
  void SetFrameBox(int lWidth, int lHeight);
  void FrameBox(int& pWidth, int& pHeight) const;
  // Called on the grabber's thread after each new frame; the screen takes
  // the newest with LatestFrame. Once SetFrameReady returns, the previous
  // callback is no longer called.
  void SetFrameReady(std::function<void()> lReady);
  std::shared_ptr<const TVideoFrame> LatestFrame() const;
  bool Previewing() const;
  uint64_t FramesDecoded() const { return fFramesDecoded.load(); }

  // ---- recording ----
  void SetRecordingFileName(const std::string& lFile);
  std::string RecordingFileName() const;
  // Seconds of stream after which the recording ends by itself; 0 disables
  // the timer, intervals below 3 are ignored.
  void SetRecordingTimer(int lSeconds);
  int RecordingTimer() const;
  // Starts recording on a thread of its own; the file appears with the
  // stream's first key frame. True while a recording runs (also when it was
  // running already).
  bool StartRecording();
  // Ends the recording and finishes its file.
  void StopRecording();
  bool RecordingRunning() const;
  TRecordingMethod RecordingMethod() const;

  void SetLog(TGrabberLog lLog);

 private:
  struct TThreadState;
  void PreviewLoop(std::shared_ptr<TThreadState> lState, std::string lUrl);
  void RecordLoop(std::shared_ptr<TThreadState> lState, std::string lUrl, std::string lFile, int lTimer);
  void Publish(std::shared_ptr<TVideoFrame> lFrame);
  void Log(const std::string& lSeverity, const std::string& lText) const;
  enum class TWorker { Preview, Recording };
  // Tells a worker to stop and waits for it (its state is read under fLock).
  void StopWorker(TWorker lWorker);
  // What lRead (marked REQUIRES(fLock)) reads with fLock held.
  template <typename TRead>
  auto Locked(TRead lRead) const {
    platform::MutexLock lGuard(fLock);
    return lRead();
  }

  mutable platform::Mutex fLock;
  std::string fUrl GUARDED_BY(fLock);
  int fTimeouts[2] GUARDED_BY(fLock) = {kDefaultOpenTimeoutMs, kDefaultReadTimeoutMs};
  int fVolume GUARDED_BY(fLock) = 100;
  int fRenderer GUARDED_BY(fLock) = 0;
  int fBoxWidth GUARDED_BY(fLock) = 0, fBoxHeight GUARDED_BY(fLock) = 0;
  std::string fRecordingFile GUARDED_BY(fLock);
  int fTimer GUARDED_BY(fLock) = 0;
  std::thread fPreviewThread GUARDED_BY(fLock);
  std::shared_ptr<TThreadState> fPreviewState GUARDED_BY(fLock);
  std::thread fRecordThread GUARDED_BY(fLock);
  std::shared_ptr<TThreadState> fRecordState GUARDED_BY(fLock);
  TRecordingMethod fMethod GUARDED_BY(fLock) = TRecordingMethod::None;

  mutable platform::Mutex fFrameLock;
  std::shared_ptr<TVideoFrame> fLatest GUARDED_BY(fFrameLock);
  platform::Mutex fReadyLock;  // held while the ready callback runs
  std::function<void()> fReady GUARDED_BY(fReadyLock);
  std::atomic<uint64_t> fFramesDecoded{0};

  mutable platform::Mutex fLogLock;
  TGrabberLog fLog GUARDED_BY(fLogLock);
};

// The libswscale flags with which a picture of lFromWidth x lFromHeight is
// converted into one of lToWidth x lToHeight for the screen: nearest pixel
// when both sides shrink by half or more (no visible loss at that scale, half
// the cost of filtering), fast bilinear otherwise.
int ScreenScalerFlags(int lFromWidth, int lFromHeight, int lToWidth, int lToHeight);

// Converts decoded pictures into the screen's BGRA at the screen's size, with
// the flags above. A planar YUV picture that shrinks to nearest pixels is
// first sampled down in its own format and turned into BGRA only at the small
// size: libswscale's one step does the same work for twice the time.
class TScreenConverter {
 public:
  // The bytes a screen line of lWidth pixels takes: the converter writes a
  // line's pixels in whole groups, past lWidth into the line's tail.
  static int StrideFor(int lWidth);

  TScreenConverter() = default;
  TScreenConverter(const TScreenConverter&) = delete;
  TScreenConverter& operator=(const TScreenConverter&) = delete;
  ~TScreenConverter();
  // lPixels holds lHeight lines of lStride >= StrideFor(lWidth) bytes. false
  // when the stride is short or libswscale takes the format or sizes not.
  bool Convert(const AVFrame& lPicture, int lWidth, int lHeight, uint8_t* lPixels, int lStride);

 private:
  SwsContext* fSample = nullptr;  // picture -> small picture, same format
  SwsContext* fColour = nullptr;  // (small) picture -> BGRA
  AVFrame* fSmall = nullptr;
};

// Duration of a media file in seconds as libavformat reads it; 0 when the
// file cannot be read or tells none.
double MediaFileDuration(const std::string& lFile);
// The codec of a media file's first video stream ("h264", "mpeg2video"...);
// "" when none.
std::string MediaFileVideoCodec(const std::string& lFile);

}  // namespace camera
