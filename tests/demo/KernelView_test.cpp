// How the demo tells what the Kernel received from kernel_sim's lines.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "DemoPlan.hpp"
#include "KernelView.hpp"
#include "TestPictures.hpp"

namespace {

using json = nlohmann::json;

// Builds a frame line as kernel_sim prints it. dump() escapes quotes and line breaks in the data,
// so the result stays one line.
std::string Frame(int lType, int lDirection, const std::string& lData) {
  return json{{"event", "frame"}, {"type", lType}, {"direction", lDirection}, {"data", lData}}.dump();
}

// Puts a line break after each line. An empty list gives an empty string, which is how the tests
// recognise that nothing was shown.
std::string Joined(const std::vector<std::string>& lLines) {
  std::string r;
  for (const std::string& l : lLines) r += l + "\n";
  return r;
}

// Carries an entity, &amp;, that must be shown as a plain &, and empty extensions 3 to 5, which
// must not appear in the line.
const char* kSignal =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data><ObjectSignal><TimeIn>1765738800</TimeIn>"
    "<TimeSource>1765738800</TimeSource><SourceTimeValid>1</SourceTimeValid><DriverPort>2</DriverPort>"
    "<HardwareNumber>PARK-CAM-02</HardwareNumber><DriverName>Kestrow "
    "Demo</DriverName><SignalType>5</SignalType>"
    "<CanalType/><CanalSlot/><Code>test</Code><Extension1>heartbeat</Extension1><Extension2>Anna &amp; Jan"
    "</Extension2><Extension3/><Extension4/><Extension5/><Value>2.5</Value><DriverPortName>Parking</"
    "DriverPortName>"
    "</ObjectSignal></Data>";

// Gives the views a quick plan and a map of paths to contents in place of the disk, so that media
// lines can be described without any real files.
class KernelView : public ::testing::Test {
 protected:
  KernelView() {
    fPlan.Device.Address = "https://127.0.0.1:4443/";
    fFiles["/m/pano.jpeg"] = JpegClaiming(960, 272);
    fFiles["/m/video.avi"] = Avi(320, 240, 30, 50000);
  }

  // Writes the lowest byte first whatever the machine's own byte order: 50000 is 0xC350 and
  // becomes 50 C3 00 00.
  static std::string Le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  }

  // Makes only the start of an AVI file, without frames. The sizes 1000 and 200 run past the 88
  // bytes produced, so AviInfo has to manage with the header alone.
  static std::string Avi(int w, int h, int lFrames, uint32_t lMicroSeconds) {
    std::string b = "RIFF" + Le32(1000) + "AVI LIST" + Le32(200) + "hdrlavih" + Le32(56);
    // The order is fixed by the AVI main header: microseconds per frame come first, the frame
    // count fifth, width and height ninth and tenth.
    b += Le32(lMicroSeconds) + Le32(0) + Le32(0) + Le32(0x10) + Le32(static_cast<uint32_t>(lFrames)) +
         Le32(0) + Le32(1) + Le32(0) + Le32(static_cast<uint32_t>(w)) + Le32(static_cast<uint32_t>(h));
    // The ten fields above take 40 bytes, and these 16 fill the header up to the declared 56.
    return b + std::string(16, '\0');
  }

  // The reader looks in fFiles when it is called and returns nothing for an unknown path, which
  // the view reports as a missing file. It captures this, so a view must not outlive the fixture.
  demo::TKernelView View() {
    return demo::TKernelView(fPlan, [this](const std::string& p) -> std::optional<std::string> {
      const auto i = fFiles.find(p);
      if (i == fFiles.end()) return std::nullopt;
      return i->second;
    });
  }

  demo::TDemoPlan fPlan = demo::MakePlan(true);
  std::map<std::string, std::string> fFiles;
};

TEST_F(KernelView, ShowsEachKindOfLineWithItsFields) {
  struct {
    std::string Line;
    std::string Shown;  // a part of what is shown; empty: nothing
  } const lCases[] = {
      {Frame(2501, 1, kSignal),
       "signal        port 2 Parking · test · HN PARK-CAM-02 · stTest · heartbeat · ext2 Anna & Jan · value "
       "2.5 · "},
      {Frame(9, 1,
             "<Data><SystemEvent><EventType>Error</EventType><Text>Response Error</Text><Details>HTTP/1.1 "
             "401</Details>"
             "</SystemEvent></Data>"),
       "system event  Error: Response Error (HTTP/1.1 401)"},
      {Frame(2, 1,
             "<Data><Name>Kestrow Demo</Name><IP>10.1.2.3</IP><ModuleFileInfo><Version>1.0.0.1</Version>"
             "</ModuleFileInfo><Parameters><Parameter/><Parameter/></"
             "Parameters><Commands><Command><CommandItem/>"
             "<CommandItem/><CommandItem/></Command></Commands></Data>"),
       "registration  \"Kestrow Demo\" version 1.0.0.1 from 10.1.2.3; declares 2 device parameters, 3 "
       "commands"},
      {Frame(2502, 1, "<Data><LastChangeTime>0</LastChangeTime></Data>"),
       "device parameters (changes since 0)"},
      {Frame(2504, 1, "<Data><Name>VCA Snapshot</Name><Status>0</Status><IdControl>C-1</IdControl></Data>"),
       "command status VCA Snapshot (C-1): failed"},
      {Frame(3, 1, ""), "unregistration"},
      {Frame(2543, 0, "<Data/>"), ""},  // parts are counted, the file is shown once whole
      {Frame(2501, 2, ""), ""},         // a reply, not a delivery
      {R"({"event":"sent","what":"answer"})",
       "device parameters: VCA-BRIDGE-01 at https://127.0.0.1:4443/ (user admin)"},
      {R"({"event":"sent","what":"command"})", "command SNAPSHOT for VCA-BRIDGE-01, channel 1"},
      {R"({"event":"sent","what":"ack"})", ""},
      {R"({"event":"frame","type":2501,"direction":1,"decode_error":"bad zlib"})",
       "frame not decoded: bad zlib"},
      {"not json at all", ""},
  };
  // A new view for each case, since a view remembers what it has taken and one case could change
  // what the next one shows.
  for (const auto& c : lCases) {
    demo::TKernelView v = View();
    const std::string lShown = Joined(v.Take(c.Line));
    // An empty text is found in every string, so the cases that must show nothing need an exact
    // comparison.
    if (c.Shown.empty())
      EXPECT_EQ(lShown, "") << c.Line;
    else
      EXPECT_NE(lShown.find(c.Shown), std::string::npos) << c.Line << "\nshown: " << lShown;
  }
}

// The same view takes all three frames, because it must compare each status with the last one: the
// repeat shows nothing, the change shows a line again.
TEST_F(KernelView, DriverStatusIsShownWhenItChanges) {
  demo::TKernelView v = View();
  const std::string lAsleep = Frame(2500, 1, "<Data><Mode>Inactive</Mode><Status>Error</Status></Data>");
  EXPECT_EQ(Joined(v.Take(lAsleep)), "driver status Mode Inactive, Status Error\n");
  EXPECT_EQ(Joined(v.Take(lAsleep)), "");
  EXPECT_EQ(Joined(v.Take(Frame(2500, 1, "<Data><Mode>Active</Mode><Status>OK</Status></Data>"))),
            "driver status Mode Active, Status OK\n");
  EXPECT_EQ(v.Tally().DriverMode, "Active");
}

// The frame type makes a snapshot and media type 2 a video. Other images are panoramas only when
// their device belongs to a port of the plan that saves them so.
TEST_F(KernelView, MediaFilesAreNamedByWhatTheyAreAndDescribedFromTheirBytes) {
  demo::TKernelView v = View();
  const std::string lPanorama = Joined(v.Take(
      R"({"event":"media","path":"/m/pano.jpeg","bytes":2048,"parts":1,"frame_type":2543,"media_type":1,"hardware_number":"GATE-CAM-01","camera":"entry"})"));
  // The picture size comes from the file's bytes, while 2.0 KB is the line's own count, 2048 /
  // 1024.
  EXPECT_NE(lPanorama.find("panorama 960x272 JPEG, 2.0 KB in 1 part, GATE-CAM-01 entry → /m/pano.jpeg"),
            std::string::npos)
      << lPanorama;
  const std::string lVideo = Joined(v.Take(
      R"({"event":"media","path":"/m/video.avi","bytes":600000,"parts":2,"frame_type":2543,"media_type":2,"hardware_number":"PARK-CAM-02","camera":"hall"})"));
  // The made header says 50000 microseconds a frame, and 1000000 / 50000 gives the 20 fps.
  EXPECT_NE(lVideo.find("video 320x240 AVI, 30 frames at 20 fps"), std::string::npos) << lVideo;
  const std::string lSnapshot = Joined(v.Take(
      R"({"event":"media","path":"/m/gone.jpeg","bytes":10,"parts":1,"frame_type":1154,"media_type":1,"camera":"1"})"));
  // The path is not in fFiles. The file is reported as missing but still counted as a snapshot, as
  // the tally below shows.
  EXPECT_NE(lSnapshot.find("snapshot file missing"), std::string::npos) << lSnapshot;
  // An image of a device the demo does not know is a plain image.
  v.Take(
      R"({"event":"media","path":"/m/pano.jpeg","bytes":1,"parts":1,"frame_type":2543,"media_type":1,"hardware_number":"X"})");
  EXPECT_EQ(v.Tally().Media,
            (std::map<std::string, int>{{"panorama", 1}, {"video", 1}, {"snapshot", 1}, {"image", 1}}));
  // Four lines give four entries, though two name the same path and one file does not exist.
  EXPECT_EQ(v.Tally().MediaFiles.size(), 4u);
}

// Takes the nine expected deliveries one at a time and requires Complete() to be false before
// each, so even the last one, the command status, must be needed.
TEST_F(KernelView, CompleteOnlyOnceEverythingExpectedHasArrived) {
  demo::TKernelView v = View();
  ASSERT_EQ(fPlan.ExpectedSignals(), 4);
  ASSERT_EQ(fPlan.ExpectedMedia(), (std::map<std::string, int>{{"panorama", 2}, {"video", 1}}));
  const std::string lPanorama =
      R"({"event":"media","path":"/m/pano.jpeg","bytes":1,"parts":1,"frame_type":2543,"media_type":1,"hardware_number":"GATE-CAM-01"})";
  const std::string lVideo =
      R"({"event":"media","path":"/m/video.avi","bytes":1,"parts":1,"frame_type":2543,"media_type":2,"hardware_number":"PARK-CAM-02"})";
  // Names the panorama's file again; the frame type 1154 is what makes it a snapshot.
  const std::string lSnapshot =
      R"({"event":"media","path":"/m/pano.jpeg","bytes":1,"parts":1,"frame_type":1154,"media_type":1})";
  const std::string lStatus = Frame(2504, 1, "<Data><Name>VCA Snapshot</Name><Status>1</Status></Data>");
  // All four signals are the same frame, so completion depends on how many arrive and not on their
  // codes.
  const std::string lSteps[] = {Frame(2501, 1, kSignal),
                                Frame(2501, 1, kSignal),
                                Frame(2501, 1, kSignal),
                                Frame(2501, 1, kSignal),
                                lPanorama,
                                lPanorama,
                                lVideo,
                                lSnapshot,
                                lStatus};
  for (const std::string& s : lSteps) {
    EXPECT_FALSE(v.Complete()) << v.Progress();
    v.Take(s);
  }
  EXPECT_TRUE(v.Complete()) << v.Progress();
  // System events have no expected number and are shown as a plain count that does not hold up
  // completion.
  EXPECT_EQ(v.Progress(),
            "signals 4/4 · panorama 2/2 · video 1/1 · snapshot 1/1 · command status 1/1 · system events 0");
  EXPECT_EQ(v.Tally().SignalsByCode.at("test"), 4);
}

TEST(MediaHeaders, WhatIsNotAJpegOrAnAviIsRefused) {
  const std::string lBad[] = {"",     "\xFF\xD8",  "\xFF\xD8\xFF\xD9", "\xFF\xD8\x00\x00\x00\x00",
                              "RIFF", "plain text"};
  // Both readers get every text, so each must also refuse what only resembles the other's format.
  for (const std::string& b : lBad) {
    EXPECT_FALSE(demo::JpegSize(b)) << b;
    EXPECT_FALSE(demo::AviInfo(b)) << b;
  }
  // A segment length that runs past the end.
  EXPECT_FALSE(demo::JpegSize(std::string("\xFF\xD8\xFF\xE0\x7F\xFF", 6)));
}

}  // namespace
