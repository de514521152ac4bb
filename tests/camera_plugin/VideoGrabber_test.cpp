// The video kit against rtsp_sim (H.264 and MJPEG) and against a silent
// camera: the live view's frames, stopping while the stream opens, the
// time-outs, the log event, and recordings that play.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ColourBars.hpp"
#include "MediaCheck.hpp"
#include "camera_plugin/video/VideoGrabber_Code.hpp"
#include "platform/net.hpp"
#include "support/LogCapture.hpp"
#include "support/Ports.hpp"
#include "support/RtspSim.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#if defined(RTSP_SIM)
namespace {

using namespace camera;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The grabber hands severity and text apart; the test reads them as one line.
TGrabberLog GrabberSink(TLogLines& lLog) {
  // The sink holds a reference, so the log must outlive the grabber. The tests declare the log
  // before the grabber, which destroys it after.
  return [&lLog](const std::string& s, const std::string& t) { lLog.Add(s + ": " + t); };
}

class VideoGrabber : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture, the parameterised ones included, so the tests
  // of a suite share one simulator. The order of the codecs sets the channels: channel 1 is H.264,
  // channel 2 MJPEG.
  static void SetUpTestSuite() { sSim = new TRtspSim(RTSP_SIM, {"--codec", "h264,mjpeg", "--rate", "25"}); }
  static void TearDownTestSuite() {
    delete sSim;
    sSim = nullptr;
  }
  static TRtspSim* sSim;
  TTempDir fDir{"video_grabber"};
};
TRtspSim* VideoGrabber::sSim = nullptr;

// A refused value leaves the former one in place: 499 is refused and 20001 stays, while 500 is
// just accepted. 5000 is long enough, so its refusal comes from the index 2. For the timer, 0 is
// valid although it is below 3, and takes it back from 3 to off.
TEST_F(VideoGrabber, TimeoutsBelow500AndTimersBelow3AreRefused) {
  TVideoGrabber g;
  EXPECT_EQ(g.IPCameraTimeout(0), 20001);
  EXPECT_EQ(g.IPCameraTimeout(1), 5001);
  EXPECT_FALSE(g.SetIPCameraTimeout(0, 499));
  EXPECT_FALSE(g.SetIPCameraTimeout(2, 5000));
  EXPECT_EQ(g.IPCameraTimeout(0), 20001);
  EXPECT_TRUE(g.SetIPCameraTimeout(1, 500));
  EXPECT_EQ(g.IPCameraTimeout(1), 500);
  g.SetRecordingTimer(2);
  EXPECT_EQ(g.RecordingTimer(), 0);
  g.SetRecordingTimer(3);
  EXPECT_EQ(g.RecordingTimer(), 3);
  g.SetRecordingTimer(0);
  EXPECT_EQ(g.RecordingTimer(), 0);
}

TEST_F(VideoGrabber, PreviewHandsFramesConvertedToTheScreensBox) {
  TVideoGrabber g;
  std::atomic<int> lReady{0};
  g.SetFrameReady([&] { ++lReady; });
  g.SetFrameBox(160, 200);  // 320x240 fits as 160x120
  g.SetIPCameraAddress(sSim->Url(1));
  g.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return g.LatestFrame() != nullptr; }, std::chrono::seconds(10)));
  // All the checks read this one frame, since the stream goes on and another call could return a
  // later one.
  const auto f = g.LatestFrame();
  EXPECT_EQ(f->Width, 160);
  EXPECT_EQ(f->Height, 120);
  EXPECT_EQ(f->Pixels.size(), static_cast<size_t>(160 * 120 * 4));
  EXPECT_GE(f->Number, 1u);
  EXPECT_GE(lReady.load(), 1);
  EXPECT_TRUE(g.Previewing());
  g.StopPreview();
  EXPECT_FALSE(g.Previewing());
  // The count is taken once the stop has returned. At 25 frames a second the 200 ms that follow
  // would bring about five more frames if the grabber were still delivering.
  const int lAfterStop = lReady.load();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(lReady.load(), lAfterStop) << "no frame after the stop";
}

// The sound settings are made before the start, on a stream that has no sound to apply them to.
// They must neither keep the pictures from coming nor be lost.
TEST_F(VideoGrabber, MjpegPreviewAndAStreamWithoutAudioTakesTheSoundSettings) {
  TVideoGrabber g;
  g.SetAudioVolume(0);
  g.SetAudioRenderer(0);
  g.SetIPCameraAddress(sSim->Url(2));
  g.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return g.LatestFrame() != nullptr; }, std::chrono::seconds(10)));
  EXPECT_EQ(g.LatestFrame()->Width, 320);
  EXPECT_EQ(g.AudioVolume(), 0);
}

// The screen's box and the size the 320x240 picture is converted to: shrunk
// by more than half (nearest pixel), the same size, and enlarged (bilinear).
struct TBoxCase {
  // The picture keeps its 4:3 shape inside the box. A box of 100x100 would give 100x75, and the
  // height expected is the even number below, 74. In 700x480 the height is the limit: 480 / 240 =
  // 2, so 640x480.
  int BoxWidth, BoxHeight, Width, Height;
};

class ScreenConversion : public VideoGrabber, public ::testing::WithParamInterface<TBoxCase> {};

TEST_P(ScreenConversion, TheColourBarsArriveAtTheScreensSizeInTheirColours) {
  TVideoGrabber g;
  g.SetFrameBox(GetParam().BoxWidth, GetParam().BoxHeight);
  g.SetIPCameraAddress(sSim->Url(1));
  g.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return g.LatestFrame() != nullptr; }, std::chrono::seconds(10)));
  // The frame is fetched before the stop and read after it, so its pixels must stay valid once the
  // preview has ended.
  const auto f = g.LatestFrame();
  g.StopPreview();
  ASSERT_EQ(f->Width, GetParam().Width);
  ASSERT_EQ(f->Height, GetParam().Height);
  ASSERT_EQ(f->Pixels.size(), static_cast<size_t>(f->Stride) * static_cast<size_t>(f->Height));
  EXPECT_EQ(ColourBarsMismatch(f->Pixels.data(), f->Width, f->Height, f->Stride), "");
}

// The box width names the test, so two cases must not share one.
INSTANTIATE_TEST_SUITE_P(Boxes, ScreenConversion,
                         ::testing::Values(TBoxCase{100, 100, 100, 74}, TBoxCase{320, 240, 320, 240},
                                           TBoxCase{700, 480, 640, 480}),
                         [](const auto& lInfo) { return std::to_string(lInfo.param.BoxWidth); });

// Half is the limit and counts as shrinking enough: 1920 to 960 takes the nearest pixel, while 961
// on one side alone is enough to make it bilinear.
TEST(ScreenScaler, NearestPixelOnlyWhenBothSidesShrinkByHalfOrMore) {
  EXPECT_EQ(ScreenScalerFlags(1920, 1080, 694, 390), SWS_POINT);
  EXPECT_EQ(ScreenScalerFlags(1920, 1080, 960, 540), SWS_POINT);
  EXPECT_EQ(ScreenScalerFlags(1920, 1080, 961, 540), SWS_FAST_BILINEAR);
  EXPECT_EQ(ScreenScalerFlags(1920, 1080, 1920, 1080), SWS_FAST_BILINEAR);
  EXPECT_EQ(ScreenScalerFlags(320, 240, 640, 480), SWS_FAST_BILINEAR);
}

// A camera that takes the connection and never answers.
class SilentCamera {
 public:
  // Port 0 lets the system choose a free port, which Url then reads back. The thread starts in the
  // constructor's body, when all the members it uses exist.
  SilentCamera() : fListener(platform::Listener::ListenTcp("127.0.0.1", 0)) {
    fThread = std::thread([this] {
      while (!fStop) {
        platform::Socket s = fListener.Accept(50);
        // The socket is kept open on purpose. Closed at the end of the pass, it would show the
        // client an ended connection instead of silence, and the opening would fail at once.
        if (s.IsOpen()) fHeld.push_back(std::move(s));
      }
    });
  }
  ~SilentCamera() {
    // The flag must be set before the join, or the loop would not end and the join would wait for
    // ever.
    fStop = true;
    fThread.join();
  }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(fListener.Port()) + "/live/ch1"; }

 private:
  platform::Listener fListener;
  std::atomic<bool> fStop{false};
  std::vector<platform::Socket> fHeld;  // only the accepting thread touches it
  std::thread fThread;
};

// Previewing is already true while the stream opens, before there is a frame. The opening time-out
// keeps its default of 20001 ms here, so a return within a second means that the stop interrupts
// the opening instead of waiting for it.
TEST_F(VideoGrabber, StopWhileTheStreamOpensReturnsWithinASecond) {
  SilentCamera lCamera;
  TVideoGrabber g;
  g.SetIPCameraAddress(lCamera.Url());
  g.StartPreview();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(g.Previewing());
  const auto lStart = steady_clock::now();
  g.StopPreview();
  EXPECT_LT(steady_clock::now() - lStart, milliseconds(1000));
  EXPECT_FALSE(g.Previewing());
}

TEST_F(VideoGrabber, ASilentCameraEndsThePreviewAfterTheOpeningTimeoutWithALogLine) {
  SilentCamera lCamera;
  TLogLines lLog;
  TVideoGrabber g;
  g.SetLog(GrabberSink(lLog));
  // 600 is just above the lowest value accepted and well inside the 3 s wait below, which the
  // default would exceed.
  ASSERT_TRUE(g.SetIPCameraTimeout(0, 600));
  g.SetIPCameraAddress(lCamera.Url());
  g.StartPreview();
  EXPECT_TRUE(WaitUntil([&] { return !g.Previewing(); }, std::chrono::seconds(3)));
  // Checked as soon as Previewing turns false, so the grabber has to log the failure before that.
  EXPECT_TRUE(lLog.Has("error: cannot open " + lCamera.Url())) << "the grabber's log event";
}

// What the recording of a channel should become: the H.264 stream is copied as it is, while the
// MJPEG one is encoded anew as MPEG-2.
struct TRecordingCase {
  int Channel;
  const char* Codec;
  TRecordingMethod Method;
};

class VideoRecording : public VideoGrabber, public ::testing::WithParamInterface<TRecordingCase> {};

TEST_P(VideoRecording, TheTimerEndsARecordingThatPlaysForItsLength) {
  TLogLines lLog;
  TVideoGrabber g;
  g.SetLog(GrabberSink(lLog));
  const std::string lFile = fDir.File("r.mpg");
  g.SetIPCameraAddress(sSim->Url(GetParam().Channel));
  g.SetRecordingFileName(lFile);
  g.SetRecordingTimer(3);
  EXPECT_TRUE(g.StartRecording());
  EXPECT_TRUE(g.StartRecording()) << "a second start while it runs reports the running recording";
  // The file is examined only after the recording has ended, as it may be incomplete until then.
  // The limit of 15 s leaves room for opening the stream on top of the 3 s recorded.
  ASSERT_TRUE(WaitUntil([&] { return !g.RecordingRunning(); }, std::chrono::seconds(15)))
      << "the timer ends it by itself";
  EXPECT_EQ(g.RecordingMethod(), GetParam().Method);
  EXPECT_EQ(MediaFileVideoCodec(lFile), GetParam().Codec);
  EXPECT_NEAR(MediaFileDuration(lFile), 3.0, 0.5);
  const TDecodedFile lDecoded = DecodeFile(lFile);
  // 3 x 25 = 75 pictures, and 70 to 80 pass, since the start and the end need not fall exactly on
  // a picture.
  EXPECT_NEAR(lDecoded.Frames, 75, 5) << "3 s at 25 frames a second";
  EXPECT_EQ(lDecoded.Damaged, 0) << "every picture whole";
  EXPECT_TRUE(lLog.Has("the recording timer ended the recording")) << lLog.All();
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoRecording,
                         ::testing::Values(TRecordingCase{1, "h264", TRecordingMethod::StreamCopy},
                                           TRecordingCase{2, "mpeg2video", TRecordingMethod::Mpeg2}),
                         [](const auto& lInfo) { return std::string(lInfo.param.Codec); });

// The start succeeds although nothing listens on the port, because the connection is made
// afterwards; the failure shows as the recording ending by itself. A stop after that must do no
// harm, and no empty file may be left behind.
TEST_F(VideoGrabber, AnUnreachableCameraEndsTheRecordingWithoutAFile) {
  const int lPort = FreeTcpPort();
  TVideoGrabber g;
  g.SetIPCameraAddress("rtsp://127.0.0.1:" + std::to_string(lPort) + "/live/ch1");
  g.SetRecordingFileName(fDir.File("none.mpg"));
  EXPECT_TRUE(g.StartRecording());
  EXPECT_TRUE(WaitUntil([&] { return !g.RecordingRunning(); }, std::chrono::seconds(3)));
  g.StopRecording();
  EXPECT_FALSE(std::filesystem::exists(fDir.File("none.mpg")));
  EXPECT_EQ(MediaFileDuration(fDir.File("none.mpg")), 0);
}

// Each half lacks one thing: first the address, then the file name, which is emptied again after
// the address has been set.
TEST_F(VideoGrabber, RecordingWithoutAnAddressOrAFileIsRefused) {
  TVideoGrabber g;
  g.SetRecordingFileName(fDir.File("x.mpg"));
  EXPECT_THROW(g.StartRecording(), std::runtime_error);
  g.SetIPCameraAddress(sSim->Url(1));
  g.SetRecordingFileName("");
  EXPECT_THROW(g.StartRecording(), std::runtime_error);
}

}  // namespace
#endif  // RTSP_SIM
