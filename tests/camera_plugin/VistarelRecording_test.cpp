// TVistarelAPI's recording against rtsp_sim: where the file goes and what its
// name is, the event's status and duration, the recording timer, the rules
// of a second start and of a stop without a start, the log lines, and a
// camera that cannot be reached.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "MediaCheck.hpp"
#include "camera_plugin/api/VistarelAPI_Code.hpp"
#include "support/FakeClock.hpp"
#include "support/LogCapture.hpp"
#include "support/Ports.hpp"
#include "support/RtspSim.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

#if defined(RTSP_SIM)
namespace camera {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One call of the finished handler. The members stand in the order of the handler's arguments,
// because Make fills them by position.
struct TFinished {
  std::vector<TRecordingFileValues> Files;
  std::string Id;
  int Status = -1;
};

class VistarelRecording : public ::testing::Test {
 protected:
  // One simulator serves all tests of the suite. The tests rely on the order of the codec list:
  // channel 1 is expected to be H.264 and channel 2 MJPEG.
  static void SetUpTestSuite() { sSim = new TRtspSim(RTSP_SIM, {"--codec", "h264,mjpeg"}); }
  static void TearDownTestSuite() {
    delete sSim;
    sSim = nullptr;
  }
  void SetUp() override {
    // StartRecording raises an error for a missing directory, so it has to exist before a test
    // starts.
    fs::create_directories(fDir.Path() / "rec");
    // The registry text sends the log into the log folder below the test's own directory, which is
    // where Log() reads it back.
    WriteText(fDir.File("r.reg"),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane!\\Zentra Suite\\General]\n\"Path\"=\"" +
                  fDir.Dir() + "app/\"\n\"LogSaveDIVIdodorLib\"=dword:00000001\n\"LogPathDIVIdodorLib\"=\"" +
                  fDir.Dir() + "log/\"\n");
  }
  // Gives back an API that has already been connected once. The handler holds the fixture's this
  // pointer, which stays valid because the tests keep the API in a local variable that goes before
  // the fixture does. With lHandler false the callback stays unset.
  std::unique_ptr<TVistarelAPI> Make(int lRtspPort, bool lHandler = true) {
    TVistarelEnvironment e;
    e.RegistryFile = fDir.File("r.reg");
    TCameraApiArgs a;
    a.Parameters =
        "<R><CameraParameters><p Id=\"CAM_ADDRESS\">127.0.0.1</p><p Id=\"CAM_PORT_RTSP\">" +
        std::to_string(lRtspPort) +
        "</p></CameraParameters><CodecParameters><c Id=\"CODEC_COMPRESSION_QUALITY\">1</c>"
        "<c Id=\"CODEC_PIXEL_FORMAT\">32</c><c Id=\"CODEC_KEY_FRAME_EVERY\">1</c></CodecParameters></R>";
    if (lHandler)
      a.OnRecordingFinished = [this](const std::vector<TRecordingFileValues>& f, const std::string& i,
                                     int s) {
        fEvents.push_back({f, i, s});
      };
    auto lApi = std::make_unique<TVistarelAPI>(a, e);
    std::string lAddress;
    lApi->Connect(lAddress);
    return lApi;
  }
  // Asks the grabber and not Recording(), because a recording can end by itself, through its timer
  // or a failed connection. The tests still call StopRecording after that and then look for the
  // event.
  static bool WaitUntilStopped(TVistarelAPI& a, int lMs) {
    return WaitUntil([&] { return !a.RecordGrabber()->RecordingRunning(); }, milliseconds(lMs));
  }
  // Waits until the recording's file has come (the stream's first key frame).
  static bool WaitForFile(const std::string& lFile) {
    return WaitUntil([&] { return fs::exists(lFile); }, std::chrono::seconds(20));
  }
  std::string Log() { return LogFilesText(fDir.Path() / "log"); }
  // The directory as the console gives it: no separator at its end.
  std::string RecordDir() const { return (fDir.Path() / "rec").string(); }

  static TRtspSim* sSim;
  // A new directory for each test; the checks on the exact list and number of files in rec depend
  // on it.
  TTempDir fDir{"vistarel_recording"};
  std::vector<TFinished> fEvents;
};
TRtspSim* VistarelRecording::sSim = nullptr;

TEST_F(VistarelRecording, AMissingDirectoryRaisesAndStartsNothing) {
  auto a = Make(sSim->Port());
  // Filled beforehand, so that a failed start that still wrote an id would show.
  std::string lId = "kept";
  try {
    a->StartRecording(fDir.File("no-such-dir"), 0, lId);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error while recording: Directory not exists!");
  }
  EXPECT_FALSE(a->Recording());
  EXPECT_EQ(lId, "kept");
}

TEST_F(VistarelRecording, UntilStopIntoTheGivenDirectoryAsTheStreamCameAndASecondRecordingAfterIt) {
  auto a = Make(sSim->Port());
  a->SetChannel(1);
  std::string lId;
  // Taken before the start, so that the elapsed time is an upper limit for the length of the file;
  // the check further down adds half a second of tolerance.
  const auto lStart = std::chrono::steady_clock::now();
  a->StartRecording(RecordDir(), 0, lId);
  // A version 4 GUID in braces with capital hex digits: the third group begins with 4, the fourth
  // with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(
      lId, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
      << lId;
  // A start during a running recording must leave the caller's id as it was. The later check for
  // exactly one file shows that it also began no second recording.
  std::string lSecond = "untouched";
  a->StartRecording(RecordDir(), 0, lSecond);  // before any Connect: nothing happens
  EXPECT_EQ(lSecond, "untouched");
  // The file appears only with the first key frame. Counting the 2.5 seconds from there, and not
  // from the start, is what makes the minimum of 1.5 seconds and more than 35 frames dependable.
  ASSERT_TRUE(WaitForFile(RecordDir() + "/" + lId + ".mpg"));
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_TRUE(a->RecordGrabber()->RecordingRunning()) << "StopAfter 0: no timer";
  // The id given here differs from lId on purpose: the event repeats the text passed to the stop,
  // while the file keeps the name made from the id of the start.
  a->StopRecording("the console's id");
  const double lElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
  ASSERT_EQ(fEvents.size(), 1u);
  EXPECT_EQ(fEvents[0].Status, 0);
  EXPECT_EQ(fEvents[0].Id, "the console's id") << "handed on as it is";
  ASSERT_EQ(fEvents[0].Files.size(), 1u);
  const std::string lFile = fEvents[0].Files[0].FileName;
  EXPECT_EQ(lFile, RecordDir() + "/" + lId + ".mpg");
  EXPECT_EQ(FileNames(fDir.Path() / "rec"), std::vector<std::string>{lId + ".mpg"});
  EXPECT_EQ(MediaFileVideoCodec(lFile), "h264") << "copied, not encoded again";
  const double lDuration = MediaFileDuration(lFile);
  EXPECT_GT(lDuration, 1.5);
  EXPECT_LE(lDuration, lElapsed + 0.5);
  // The event carries whole seconds, rounded to the nearest: a file of 2.4 seconds reports 2, one
  // of 2.6 reports 3.
  EXPECT_EQ(fEvents[0].Files[0].Duration, std::llround(lDuration));
  const TDecodedFile lDecoded = DecodeFile(lFile);
  EXPECT_GT(lDecoded.Frames, 35);
  EXPECT_EQ(lDecoded.Damaged, 0) << "every picture whole";
  EXPECT_FALSE(a->Recording()) << "StopRecording clears it";

  a->StopRecording("again");
  EXPECT_EQ(fEvents.size(), 1u) << "a stop after the stop reports nothing";
  std::string lNext;
  // The same object can record again after a stop. The new id differs from the first, so the first
  // file is not overwritten and two remain.
  a->StartRecording(RecordDir(), 3, lNext);
  EXPECT_NE(lNext, lId);
  ASSERT_TRUE(WaitUntilStopped(*a, 15000));
  a->StopRecording(lNext);
  ASSERT_EQ(fEvents.size(), 2u);
  EXPECT_EQ(fEvents[1].Status, 0);
  EXPECT_EQ(FileNames(fDir.Path() / "rec").size(), 2u) << "two recordings, two files";
}

TEST_F(VistarelRecording, StopAfter3EndsByItselfAndMjpegBecomesMpeg2) {
  auto a = Make(sSim->Port());
  a->SetChannel(2);
  std::string lId;
  a->StartRecording(RecordDir(), 3, lId);
  // The limit of 15 seconds covers the wait for the stream as well as the 3 seconds of recording.
  ASSERT_TRUE(WaitUntilStopped(*a, 15000)) << "the timer ends it";
  a->StopRecording(lId);
  ASSERT_EQ(fEvents.size(), 1u);
  ASSERT_EQ(fEvents[0].Files.size(), 1u);
  EXPECT_EQ(fEvents[0].Files[0].Duration, 3);
  EXPECT_EQ(MediaFileVideoCodec(fEvents[0].Files[0].FileName), "mpeg2video");
  EXPECT_NEAR(MediaFileDuration(fEvents[0].Files[0].FileName), 3.0, 0.5);
  const std::string lLog = Log();
  EXPECT_NE(lLog.find("] Recordgind started"), std::string::npos);
  // The searched text ends before the port, because that number comes from the simulator.
  EXPECT_NE(lLog.find("] - Recod VideoGrabber LOG [Severity]: info [InfoMsg]: recording rtsp://127.0.0.1:"),
            std::string::npos);
  EXPECT_NE(lLog.find("mjpeg encoded to MPEG-2"), std::string::npos);
}

TEST_F(VistarelRecording, StopWithoutStartAndWithoutAHandlerReportNothing) {
  auto a = Make(sSim->Port());
  a->StopRecording("x");
  EXPECT_TRUE(fEvents.empty());
  // Without a handler the stop must still end the grabber, clear Recording() and leave the file in
  // place.
  auto b = Make(sSim->Port(), false);
  b->SetChannel(1);
  std::string lId;
  b->StartRecording(RecordDir(), 0, lId);
  ASSERT_TRUE(WaitForFile(RecordDir() + "/" + lId + ".mpg"));
  std::this_thread::sleep_for(milliseconds(500));
  b->StopRecording(lId);  // nobody to tell
  EXPECT_FALSE(b->Recording());
  EXPECT_FALSE(b->RecordGrabber()->RecordingRunning());
  EXPECT_TRUE(fs::exists(RecordDir() + "/" + lId + ".mpg"));
}

TEST_F(VistarelRecording, AnUnreachableCameraEndsWithinTheTimeoutAndReportsStatus2) {
  // The port comes from FreeTcpPort and not from the simulator, so there is no camera to open.
  auto a = Make(FreeTcpPort());
  std::string lId;
  a->StartRecording(RecordDir(), 0, lId);
  // The start itself does not fail: the connection is tried in the background, and the failure
  // shows only in the grabber's state, the log and the event.
  EXPECT_TRUE(a->Recording());
  // The wait is limited by the grabber's own timeout, read back from it in milliseconds.
  EXPECT_TRUE(WaitUntilStopped(*a, a->RecordGrabber()->IPCameraTimeout(0)));
  a->StopRecording(lId);
  ASSERT_EQ(fEvents.size(), 1u);
  // Status 2 comes with an empty file list, since nothing was written. The next test has the same
  // dead port but puts a file in place, and gets status 0.
  EXPECT_EQ(fEvents[0].Status, 2);
  EXPECT_TRUE(fEvents[0].Files.empty());
  EXPECT_EQ(fEvents[0].Id, lId);
  EXPECT_NE(Log().find("] - Recod VideoGrabber LOG [Severity]: error [InfoMsg]: recording: cannot open"),
            std::string::npos);
}

TEST_F(VistarelRecording, AFileWithoutADurationReportsTheSecondsSinceTheStart) {
  // Set up before the API, so that the start time is already taken from the fake clock.
  TFakeClock lClock;
  auto a = Make(FreeTcpPort());
  std::string lId;
  a->StartRecording(RecordDir(), 0, lId);
  // The grabber has to be finished before the test writes to the file's path, or both could work
  // on it at once.
  ASSERT_TRUE(WaitUntilStopped(*a, 5000));
  // The text has no duration that could be read, which forces the fallback: the clock is moved on
  // by 7 seconds between start and stop, so 7 is reported.
  WriteText(RecordDir() + "/" + lId + ".mpg", "not a program stream");
  lClock.AdvanceSeconds(7);
  a->StopRecording(lId);
  ASSERT_EQ(fEvents.size(), 1u);
  EXPECT_EQ(fEvents[0].Status, 0);
  ASSERT_EQ(fEvents[0].Files.size(), 1u);
  EXPECT_EQ(fEvents[0].Files[0].Duration, 7);
}

TEST_F(VistarelRecording, ConnectClearsRecording) {
  auto a = Make(FreeTcpPort());
  std::string lId;
  a->StartRecording(RecordDir(), 0, lId);
  EXPECT_TRUE(a->Recording());
  std::string lAddress;
  // No StopRecording is called in this test, so only this second Connect can have cleared the
  // state.
  a->Connect(lAddress);
  EXPECT_FALSE(a->Recording());
}

}  // namespace
}  // namespace camera
#endif  // RTSP_SIM
