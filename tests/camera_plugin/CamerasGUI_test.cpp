// The camera forms: their rules with a view of the test (no display), and
// the Qt widgets off screen through the GUI table against rtsp_sim: the first
// frame on the screen, a switch of channel, the loading caption, one screen
// after two ShowCameras, the hidden view.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ColourBars.hpp"
#include "NullCameraApi.hpp"
#include "TestMemoryManager.hpp"
#include "camera_plugin/abi/CamerasAPI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Wnd.hpp"
#include "support/RtspSim.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

namespace camera {
namespace {

using std::chrono::milliseconds;

// What the form asked of its camera API.
struct TRecordingApi : TNullCameraApi {
  // Every noted call in order. The tests compare the whole list, so an extra, missing or swapped
  // call fails them.
  std::vector<std::string> Calls;
  bool Active = false;
  int Channel = 0;
  void Note(const std::string& c) { Calls.push_back(c); }
  bool GetActive() override { return Active; }
  // Switches Active on, so that a second ShowCameras finds the API connected and does not call
  // Connect again.
  void Connect(std::string& pAddress) override {
    Note("Connect");
    Active = true;
    pAddress = "10.0.0.5";
  }
  std::string GetAddress() override { return Active ? "10.0.0.5" : ""; }
  int GetChannel() override { return Channel; }
  void SetChannel(int c) override {
    Channel = c;
    Note("SetChannel " + std::to_string(c));
  }
  void ShowLive(int c) override { Note("ShowLive " + std::to_string(c)); }
  void StartPreview(bool lStop) override { Note(lStop ? "StartPreview stop" : "StartPreview"); }
  // The API gets only a weak reference, since the grabber belongs to the screen; one that has
  // already expired is noted as none.
  void SetVideoGrabber(const std::weak_ptr<IVideoGrabber>& g) override {
    Note(g.lock() ? "SetVideoGrabber" : "none");
  }
};

// Stands in for the Qt view and notes what the form logic asks of it. The logic owns the view, so
// the calls go to a vector of the test, which has to be declared before the logic in order to
// outlive it.
struct TRecordingView : ICamerasGuiView {
  std::vector<std::string>& Calls;
  explicit TRecordingView(std::vector<std::string>& c) : Calls(c) {}
  std::shared_ptr<IVideoGrabber> NewScreen(uintptr_t) override {
    Calls.push_back("NewScreen");
    // A real grabber, because the logic passes it on to the API and works with it afterwards.
    return std::make_shared<TVideoGrabber>();
  }
  void FreeScreen() override { Calls.push_back("FreeScreen"); }
  void ShowLoading() override { Calls.push_back("ShowLoading"); }
  void SetViewVisible(bool v) override { Calls.push_back(v ? "View shown" : "View hidden"); }
};

TEST(CamerasGuiRules, ShowCamerasConnectsAnInactiveApiAndRegistersTheScreensGrabber) {
  TRecordingApi lApi;
  std::vector<std::string> lView;
  TCamerasGuiLogic f({&lApi, 9, 1, {}}, std::make_unique<TRecordingView>(lView));
  // Without a screen the call is refused, and the list of calls checked below shows that nothing
  // reached the API.
  EXPECT_FALSE(f.ShowChannel(2)) << "no screen yet";
  std::string lAddress;
  f.ShowCameras(0, lAddress);
  EXPECT_EQ(lAddress, "10.0.0.5");
  EXPECT_EQ(lApi.Calls, (std::vector<std::string>{"Connect", "SetVideoGrabber"}));
  // The old screen is freed before a new one is made, even on the first call when there is none.
  EXPECT_EQ(lView, (std::vector<std::string>{"FreeScreen", "NewScreen"}));
  EXPECT_EQ(f.ScreenChannel(), 0);
  EXPECT_TRUE(f.Playing());
  lApi.Calls.clear();
  f.ShowCameras(0, lAddress);
  // The new screen has a new grabber, so it is registered again although the API stays connected.
  EXPECT_EQ(lApi.Calls, std::vector<std::string>{"SetVideoGrabber"})
      << "an active API is not connected again";
}

TEST(CamerasGuiRules, ShowChannelMakesANegativeChannelOneAndTellsTheHostTwice) {
  struct TCase {
    int Given, Shown;
  };
  // Only negative numbers are replaced: -5 becomes 1, while 0 is passed on as it is.
  for (const TCase c : {TCase{-5, 1}, TCase{0, 0}, TCase{3, 3}}) {
    TRecordingApi lApi;
    std::vector<std::string> lView;
    TCamerasGuiLogic f({&lApi, 0, 0, {}}, std::make_unique<TRecordingView>(lView));
    std::string lAddress;
    f.ShowCameras(0, lAddress);
    lApi.Calls.clear();
    EXPECT_TRUE(f.ShowChannel(c.Given)) << c.Given;
    const std::string n = std::to_string(c.Shown);
    // The channel is set twice before ShowLive, so a host's change handler hears of it twice. The
    // live test sees the same as {1, 1}.
    EXPECT_EQ(lApi.Calls, (std::vector<std::string>{"SetChannel " + n, "SetChannel " + n, "ShowLive " + n}));
    EXPECT_EQ(lView.back(), "ShowLoading");
    EXPECT_EQ(f.ScreenChannel(), c.Shown);
  }
  std::vector<std::string> lView;
  // ShowCameras has to work without an API too: it makes the screen, and only ShowChannel then
  // reports the failure.
  TCamerasGuiLogic lNoApi({nullptr, 0, 0, {}}, std::make_unique<TRecordingView>(lView));
  std::string lAddress;
  lNoApi.ShowCameras(0, lAddress);
  EXPECT_FALSE(lNoApi.ShowChannel(1)) << "no camera API object";
}

TEST(CamerasGuiRules, SetViewHiddenHidesTheViewAndStartsThePreviewEitherWay) {
  TRecordingApi lApi;
  std::vector<std::string> lView;
  TCamerasGuiLogic f({&lApi, 0, 0, {}}, std::make_unique<TRecordingView>(lView));
  std::string lAddress;
  f.ShowCameras(0, lAddress);
  lView.clear();
  lApi.Calls.clear();
  // The result tells whether the view is now visible, the opposite of the argument.
  EXPECT_FALSE(f.SetViewHidden(true));
  EXPECT_EQ(lView, std::vector<std::string>{"View hidden"});
  EXPECT_EQ(lApi.Calls, std::vector<std::string>{"StartPreview"});
  lView.clear();
  EXPECT_TRUE(f.SetViewHidden(false));
  // The view is hidden first in both cases and shown again only when the argument is false.
  EXPECT_EQ(lView, (std::vector<std::string>{"View hidden", "View shown"}));
}

#if defined(RTSP_SIM)

typedef void(KESTROW_REGISTER(2) * TChannelSlot)(void*, int32_t);
typedef uint8_t(KESTROW_REGISTER(1) * TBoolSlot)(void*);
typedef void(KESTROW_REGISTER(2) * TStringVarSlot)(void*, contract::TAbiStr*);
// The channel is the third argument here, but the second in TShowChannelSlot; the calls below fill
// the other places with zeros.
typedef void(KESTROW_REGISTER(3) * TShowLiveSlot)(void*, uint32_t, int32_t);
typedef void(KESTROW_REGISTER(3) * TShowCamerasSlot)(void*, uint32_t, uint32_t, contract::TAbiStr*, uint32_t,
                                                     uint32_t, uint32_t);
typedef uint8_t(KESTROW_REGISTER(2) * TShowChannelSlot)(void*, int32_t, uint32_t, uint32_t, uint32_t,
                                                        uint32_t, uint32_t, uint32_t);
typedef uint8_t(KESTROW_REGISTER(2) * TViewHiddenSlot)(void*, contract::TAbiBool);
typedef void(KESTROW_REGISTER(2) * TDestroy)(void*, contract::TAbiBool);

// A channel event handler: lData is the vector given with the event, and each call appends the
// channel it was told.
KESTROW_REGISTER(2) void NoteChannel(void* lData, int32_t lChannel) {
  static_cast<std::vector<int>*>(lData)->push_back(lChannel);
}

// The mean of one colour channel of a frame.
double MeanBlue(const TVideoFrame& f) {
  // A pixel takes four bytes with blue first, so bytes 0, 4, 8 and so on are added and divided by
  // a quarter of the byte count. The frame must hold at least one pixel, or the division is by
  // zero.
  double s = 0;
  for (size_t i = 0; i < f.Pixels.size(); i += 4) s += f.Pixels[i];
  return s / static_cast<double>(f.Pixels.size() / 4);
}

// Runs the real Qt form against a simulated RTSP camera. There is no TearDown that counts blocks,
// so the test does it itself at its end.
class CamerasGuiLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_memory::Install();
    WriteText(fDir.File("r.reg"),
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane!\\"
              "Zentra Suite\\General]\n\"Path\"=\"" +
                  fDir.Dir() + "\"\n");
  }
  // The members are built in this order before SetUp runs: the directory first, as the registry
  // path lies in it, and the Qt platform setting before a test makes any widget, because Qt reads
  // it when the application starts.
  TTempDir fDir{"cameras_gui"};
  TScopedEnv fRegistry{"ORVANE_REGISTRY", fDir.File("r.reg")};
  TScopedEnv fPlatform{"QT_QPA_PLATFORM", "offscreen"};
  TRtspSim fSim{RTSP_SIM, {"--codec", "h264"}};
};

TEST_F(CamerasGuiLive, TheFormThroughItsTableShowsLiveVideoAndSwitchesChannels) {
  using namespace contract;
  // The port is put in at run time, since it is known only once the simulator is running.
  const TAbiString lParameters = TAbiString::FromUtf8(
      "<R><CameraParameters><p Id=\"CAM_ADDRESS\">127.0.0.1</p><p Id=\"CAM_PORT_RTSP\">" +
      std::to_string(fSim.Port()) +
      "</p></CameraParameters><CodecParameters><c Id=\"CODEC_COMPRESSION_QUALITY\">1</c>"
      "<c Id=\"CODEC_PIXEL_FORMAT\">32</c><c Id=\"CODEC_KEY_FRAME_EVERY\">1</c></CodecParameters></R>");
  std::vector<int> lChannels;
  TCamerasApiInstance* a =
      NewCameraApi(lParameters.Get(), nullptr, {reinterpret_cast<void*>(NoteChannel), &lChannels}, {});
  // The form keeps using the camera API object it is given, so a is made before g and destroyed
  // after it.
  TCamerasGuiInstance* g = NewCamerasGui(reinterpret_cast<TAbiObject*>(a), 11, 1, nullptr);
  // Reaches past the table to the C++ view behind the instance, whose state the slots do not show.
  auto& lView = static_cast<TCamerasGuiView&>(static_cast<TCamerasGuiLogic*>(g->Impl)->View());
  EXPECT_FALSE(reinterpret_cast<TBoolSlot>(a->Vmt[1])(a)) << "inactive before ShowCameras";
  TAbiStr lAddress = nullptr;
  // The same variable goes in both times, so the second call finds a text in it that has to be
  // released; a leak would show in the block count at the end.
  for (int i = 0; i < 2; ++i) reinterpret_cast<TShowCamerasSlot>(g->Vmt[66])(g, 0, 0, &lAddress, 0, 0, 0);
  EXPECT_EQ(TAbiString::Keep(lAddress).Utf8(), "127.0.0.1") << "connected: CAM_ADDRESS";
  // Keep took a reference of its own for the comparison above; the variable's reference is still
  // the test's to release.
  StrRelease(lAddress);
  EXPECT_TRUE(reinterpret_cast<TBoolSlot>(a->Vmt[1])(a));
  EXPECT_EQ(lView.ScreensInFlowPanel(), 1) << "ShowCameras twice leaves one screen";

  // Before any frame (the video hidden, the loading text shown) the grabber
  // converts to the size the video will have.
  QSize lPanel;
  lView.WithForm([&](TFormCamerasGUI& f) { lPanel = f.Screen()->Video()->parentWidget()->size(); });
  // Both start at 0, so a FrameBox that left them alone could not match the panel's size.
  int lBoxWidth = 0, lBoxHeight = 0;
  lView.Grabber()->FrameBox(lBoxWidth, lBoxHeight);
  EXPECT_EQ(QSize(lBoxWidth, lBoxHeight), lPanel);

  EXPECT_EQ(reinterpret_cast<TShowChannelSlot>(g->Vmt[67])(g, -5, 0, 0, 0, 0, 0, 0), 1);
  // Channel -5 became 1, and the handler ran once for each of the two SetChannel calls.
  EXPECT_EQ(lChannels, (std::vector<int>{1, 1}));
  EXPECT_EQ(lView.Caption(), "Wczytywanie obrazu...");
  ASSERT_TRUE(WaitUntil([&] { return lView.FramesPainted() > 0; }, std::chrono::seconds(10)))
      << "the first frame reaches the screen";
  // Keeps the grabber alive in the test, so it has to be let go before the form is destroyed
  // below.
  auto lGrabber = lView.Grabber();
  // Kept for comparison with the second channel's picture. The wait above guarantees that there is
  // a frame to read.
  const double lFirst = MeanBlue(*lGrabber->LatestFrame());

  // The screen paints the frame as it came, centred, black around it.
  QImage lShown;
  QSize lWidget;
  // The size and the picture are taken in one call, so that they belong to the same state of the
  // widget.
  lView.WithForm([&](TFormCamerasGUI& f) {
    lWidget = f.Screen()->Video()->size();
    lShown = f.Screen()->Video()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  });
  const auto lFrame = lGrabber->LatestFrame();
  ASSERT_EQ(lShown.size(), lWidget);
  // Converted sizes are even: within a pixel of the screen's width or height.
  ASSERT_TRUE(lWidget.width() - lFrame->Width <= 1 || lWidget.height() - lFrame->Height <= 1)
      << "the frame fills the screen's width or height: " << lFrame->Width << "x" << lFrame->Height << " in "
      << lWidget.width() << "x" << lWidget.height();
  // The top left corner of the centred frame: a 400x224 frame in a 400x300 widget would start at
  // (0, 38).
  const QPoint lOrigin((lWidget.width() - lFrame->Width) / 2, (lWidget.height() - lFrame->Height) / 2);
  // The pointer starts at the frame's first pixel, origin.y rows down and origin.x pixels of 4
  // bytes in. The stride is that of the whole widget's picture, not the frame's width.
  EXPECT_EQ(ColourBarsMismatch(lShown.constScanLine(lOrigin.y()) + lOrigin.x() * 4, lFrame->Width,
                               lFrame->Height, static_cast<int>(lShown.bytesPerLine())),
            "");
  // One pixel outside the frame: just above it when there is a band on top, otherwise just left of
  // it. For an origin of (0, 38) in a widget 400 wide this is (200, 37).
  const QPoint lOutside = lOrigin.y() > 0 ? QPoint(lWidget.width() / 2, lOrigin.y() - 1)
                                          : QPoint(std::max(0, lOrigin.x() - 1), lWidget.height() / 2);
  // A frame that fills the widget has nothing around it, and the chosen point would lie inside the
  // picture.
  if (lOrigin != QPoint(0, 0)) {
    EXPECT_EQ(lShown.pixel(lOutside), qRgb(0, 0, 0)) << "black around the picture";
  }

  // ShowLive to channel 2: another stream (another pattern) on the screen.
  reinterpret_cast<TShowLiveSlot>(a->Vmt[44])(a, 0, 2);
  EXPECT_EQ(lChannels, (std::vector<int>{1, 1})) << "ShowLive raises no OnChannelChange";
  const uint64_t lPainted = lView.FramesPainted();
  // Waits for at least six more paints and not just one, as the first after the switch may still
  // show the old stream.
  ASSERT_TRUE(WaitUntil([&] { return lView.FramesPainted() > lPainted + 5; }, std::chrono::seconds(10)));
  // The difference may go either way, so its absolute value is compared.
  EXPECT_GT(std::abs(MeanBlue(*lGrabber->LatestFrame()) - lFirst), 5.0) << "the second channel's picture";

  // Only the low byte of the flag is 1, and it still has to count as true. The answer 0 says that
  // the view is no longer visible.
  EXPECT_EQ(reinterpret_cast<TViewHiddenSlot>(g->Vmt[71])(g, 0xFFFFFF01u), 0);
  EXPECT_FALSE(lView.ViewVisible());
  EXPECT_TRUE(lGrabber->Previewing()) << "the preview starts while the view is hidden";
  EXPECT_EQ(lGrabber->IPCameraTimeout(0), 180000);

  // With the test's reference gone, the form holds the grabber alone and can really destroy it,
  // which the ShowLive call below depends on.
  lGrabber.reset();
  reinterpret_cast<TDestroy>(g->Vmt[vmtDestroy])(g, 1);
  // The screen's grabber is gone with the form: live view has nothing to drive.
  reinterpret_cast<TShowLiveSlot>(a->Vmt[44])(a, 0, 1);
  // The API object goes last, after the form that used it.
  reinterpret_cast<TDestroy>(a->Vmt[vmtDestroy])(a, 1);
  EXPECT_EQ(test_memory::Blocks().size(), 1u) << "nothing left but the test's own parameter text";
  EXPECT_EQ(StrRefCount(lParameters.Get()), 1);
}

#endif  // RTSP_SIM

}  // namespace
}  // namespace camera
