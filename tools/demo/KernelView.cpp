/*
 * Turns kernel_sim's JSON lines into short display lines and a running tally. Take parses a line
 * and branches on its event: received frames go to Frame, which reads the XML body, notices of
 * what the simulator sent go to Sent, and reassembled files go to Media, which reads the file back
 * to measure it. They update the shared fTally, and Complete and Progress compare it with the
 * plan's expected counts. The plan is held by reference, so it must outlive the view, and changes
 * made to it later, such as the device's address, appear in the lines.
 */
#include "KernelView.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "host/Signal_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"
#include "platform/clock.hpp"
#include "queues/MultimediaBuffer_Code.hpp"

namespace demo {

namespace {

using json = nlohmann::json;

// A missing element reads as an empty string, because pugixml gives a null node whose text is
// empty; callers need no null checks.
std::string Child(const pugi::xml_node& n, const char* lName) { return n.child(lName).text().as_string(); }

// "20:01:02" of a UTC second count, in local time.
std::string LocalClock(int64_t lUtcSeconds) {
  // The clock helpers work in milliseconds, so the seconds are scaled before the shift to local
  // time.
  const platform::DateTimeParts t = platform::SplitMs(platform::UtcToLocalMs(lUtcSeconds * 1000));
  char s[16];
  std::snprintf(s, sizeof s, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return s;
}

// A kilobyte is 1024 bytes here, shown with one decimal: 1536 gives "1.5 KB".
std::string Kilobytes(long lBytes) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f KB", static_cast<double>(lBytes) / 1024.0);
  return s;
}

// Little-endian read, as AVI stores its numbers: bytes 40 9C 00 00 give 40000. The caller must
// make sure that at + 3 lies inside b. The step through unsigned char keeps bytes from 0x80 up
// from being sign-extended into the higher bits.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Big-endian read, as JPEG stores its numbers: bytes 01 E0 give 480. The caller checks the bounds.
unsigned Be16(const std::string& b, size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<unsigned char>(b[at + 1]);
}

// An empty text drops the separator and label too, so unused extensions leave no gap in the signal
// line.
std::string Field(const std::string& lLabel, const std::string& lText) {
  return lText.empty() ? "" : " · " + lLabel + lText;
}

}  // namespace

// Walks the marker segments from the start of the file to the first frame header, which holds the
// size; no image data is decoded.
std::optional<std::pair<int, int>> JpegSize(const std::string& b) {
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
    return std::nullopt;
  // Skips the two-byte start-of-image marker, which has no length field.
  size_t i = 2;
  // A marker and its length take four bytes, so this bound also covers the Be16 read at i + 2.
  while (i + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
    const unsigned lMarker = static_cast<unsigned char>(b[i + 1]);
    // Any number of FF bytes may precede a marker; moving one byte at a time lets the last of them
    // begin the marker.
    if (lMarker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    const unsigned lLength = Be16(b, i + 2);
    // Start of frame: every SOFn but the DHT (C4), JPG (C8) and DAC (CC) markers.
    if (lMarker >= 0xC0 && lMarker <= 0xCF && lMarker != 0xC4 && lMarker != 0xC8 && lMarker != 0xCC) {
      // The frame header is read up to offset 8: marker, length, one byte of precision, then
      // height and width. The length counts itself but not the marker, so 2 + 1 + 2 + 2 = 7 is the
      // least that holds both sizes.
      if (i + 9 > b.size() || lLength < 7) return std::nullopt;
      // Height comes before width in the file; the pair is returned as width, height.
      return std::make_pair(static_cast<int>(Be16(b, i + 7)), static_cast<int>(Be16(b, i + 5)));
    }
    // The end of the image or the start of scan data before a frame header means there is no size
    // to find. A length below 2 is invalid, since the field counts its own two bytes.
    if (lMarker == 0xD9 || lMarker == 0xDA || lLength < 2) return std::nullopt;
    // The length leaves out the two marker bytes: a segment at 2 with length 16 puts the next
    // marker at 20.
    i += 2 + lLength;
  }
  return std::nullopt;
}

// Expects the main header at its usual fixed place rather than searching for it. The 88 bytes are
// 32 up to the header's data plus its 56 bytes, so the reads below stay in range.
std::optional<TAviInfo> AviInfo(const std::string& b) {
  // RIFF 'AVI ' LIST hdrl, then the avih chunk with the main header.
  if (b.size() < 88 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "AVI ") != 0 ||
      b.compare(12, 4, "LIST") != 0 || b.compare(20, 4, "hdrl") != 0 || b.compare(24, 4, "avih") != 0)
    return std::nullopt;
  // The avih tag is at 24 and its chunk size at 28, so the data begins at 32.
  const size_t h = 32;
  TAviInfo r;
  const uint32_t lMicroSecondsPerFrame = Le32(b, h);
  r.Frames = static_cast<int>(Le32(b, h + 16));
  r.Width = static_cast<int>(Le32(b, h + 32));
  r.Height = static_cast<int>(Le32(b, h + 36));
  // 40000 microseconds per frame give 25 fps. A zero leaves the rate at 0 instead of dividing by
  // it.
  if (lMicroSecondsPerFrame > 0) r.FramesPerSecond = 1e6 / lMicroSecondsPerFrame;
  return r;
}

TKernelView::TKernelView(const TDemoPlan& lPlan, TFileReader lRead) : fPlan(lPlan), fRead(std::move(lRead)) {}

std::vector<std::string> TKernelView::Take(const std::string& lLine) {
  // Parsing without exceptions: a line that is not JSON is dropped here instead of ending the run.
  const json j = json::parse(lLine, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  const std::string lEvent = j.value("event", "");
  if (lEvent == "listening") {
    fTally.Listening = true;
    fTally.KernelPort = j.value("tcp_port", 0);
    return {};
  }
  if (lEvent == "connected") return {"connection    the driver connected (" + j.value("via", "") + ")"};
  if (lEvent == "closed") return {"connection    closed"};
  if (lEvent == "error") return {"kernel_sim    error: " + j.value("text", "")};
  if (lEvent == "bad_frame") return {"kernel_sim    bad frame: " + j.value("error", "")};
  if (lEvent == "sent") return Sent(j.value("what", ""));
  if (lEvent == "media")
    return Media(j.value("path", ""), j.value("media_type", 0), j.value("frame_type", 0),
                 j.value("hardware_number", ""), j.value("camera", ""), j.value("bytes", 0L),
                 j.value("parts", 0));
  if (lEvent == "media_problem") {
    ++fTally.MediaProblems;
    return {"media         problem: " + j.dump()};
  }
  if (lEvent == "frame") {
    if (j.contains("decode_error"))
      return {"kernel_sim    frame not decoded: " + j.value("decode_error", "")};
    return Frame(j.value("type", -1), j.value("direction", -1), j.value("data", ""));
  }
  return {};
}

// Multimedia parts are just counted, whatever their direction, because the finished file arrives
// as a separate "media" event.
std::vector<std::string> TKernelView::Frame(int lType, int lDirection, const std::string& lData) {
  if (lType == ftMultimediaObjectPart || lType == ftMultimediaPart) {
    ++fTally.MediaParts;
    return {};
  }
  if (lType == ftUnregistration && lDirection == fdData) {
    fTally.Unregistered = true;
    return {"unregistration the driver is leaving"};
  }
  // Everything else of interest is a data frame with an XML body.
  if (lDirection != fdData) return {};
  pugi::xml_document lDoc;
  lDoc.load_string(lData.c_str());
  const pugi::xml_node lRoot = lDoc.child("Data");
  switch (lType) {
    case ftRegistration: {
      const pugi::xml_node lVersion = lRoot.child("ModuleFileInfo").child("Version");
      // Commands come in groups, so the CommandItem entries inside them are counted: groups of 3
      // and 2 make 5.
      int lParameters = 0, lCommands = 0;
      for ([[maybe_unused]] auto p : lRoot.child("Parameters").children("Parameter")) ++lParameters;
      for (auto g : lRoot.child("Commands").children("Command"))
        for ([[maybe_unused]] auto c : g.children("CommandItem")) ++lCommands;
      return {"registration  \"" + Child(lRoot, "Name") + "\" version " + lVersion.text().as_string() +
              " from " + Child(lRoot, "IP") + "; declares " + std::to_string(lParameters) +
              " device parameters, " + std::to_string(lCommands) + " commands"};
    }
    case ftStatus: {
      const std::string lMode = Child(lRoot, "Mode");
      const std::string lStatus = Child(lRoot, "Status");
      // A status equal to the last one is not shown again, so repeated status frames do not fill
      // the screen.
      if (lMode == fTally.DriverMode && lStatus == fTally.DriverStatus) return {};
      fTally.DriverMode = lMode;
      fTally.DriverStatus = lStatus;
      return {"driver status Mode " + lMode + ", Status " + lStatus};
    }
    case ftEvent: {
      const pugi::xml_node e = lRoot.child("SystemEvent");
      // Hides the frame type parameter of the same name; within this case lType is the event's
      // type text.
      const std::string lType = Child(e, "EventType");
      ++fTally.SystemEvents;
      if (lType == "Error") ++fTally.ErrorEvents;
      const std::string lDetails = Child(e, "Details");
      return {"system event  " + lType + ": " + Child(e, "Text") +
              (lDetails.empty() ? "" : " (" + lDetails + ")")};
    }
    case ftSignal: {
      const pugi::xml_node s = lRoot.child("ObjectSignal");
      const std::string lCode = Child(s, "Code");
      ++fTally.Signals;
      ++fTally.SignalsByCode[lCode];
      const std::string lValid = Child(s, "SourceTimeValid");
      // Extension1 is printed even when empty, while extensions 2 to 5 vanish with their labels.
      return {"signal        port " + Child(s, "DriverPort") + " " + Child(s, "DriverPortName") + " · " +
              lCode + " · HN " + Child(s, "HardwareNumber") + " · " +
              SignalTypeToStr(static_cast<uint8_t>(s.child("SignalType").text().as_uint())) + " · " +
              Child(s, "Extension1") + Field("ext2 ", Child(s, "Extension2")) +
              Field("ext3 ", Child(s, "Extension3")) + Field("ext4 ", Child(s, "Extension4")) +
              Field("ext5 ", Child(s, "Extension5")) + " · value " + Child(s, "Value") + " · " +
              LocalClock(s.child("TimeSource").text().as_llong()) + (lValid == "1" ? " device time" : "")};
    }
    case ftDeviceParamQuestion:
      ++fTally.ParameterQuestions;
      return {"question      device parameters (changes since " + Child(lRoot, "LastChangeTime") + ")"};
    case ftControlCommandStatus: {
      // Anything but "1", a missing Status included, counts as a failure. Failures are also in
      // CommandStatuses, so Complete can hold after one; the caller must look at CommandFailures
      // as well.
      const std::string lStatus = Child(lRoot, "Status");
      ++fTally.CommandStatuses;
      if (lStatus != "1") ++fTally.CommandFailures;
      return {"command status " + Child(lRoot, "Name") + " (" + Child(lRoot, "IdControl") +
              "): " + (lStatus == "1" ? "done" : "failed")};
    }
    default: return {};
  }
}

// The event says just what kind of message went out, so the device details in these lines come
// from the plan.
std::vector<std::string> TKernelView::Sent(const std::string& lWhat) {
  const TDemoDevice& d = fPlan.Device;
  if (lWhat == "registration-confirmation") {
    fTally.Registered = true;
    return {"Kernel →      registration confirmed"};
  }
  if (lWhat == "answer") {
    ++fTally.ParameterAnswers;
    return {"Kernel →      device parameters: " + d.HardwareNumber + " at " + d.Address + " (user " + d.User +
            ")"};
  }
  if (lWhat == "command") {
    ++fTally.Commands;
    return {"Kernel →      command SNAPSHOT for " + d.HardwareNumber + ", channel " +
            std::to_string(d.SnapshotChannel)};
  }
  if (lWhat == "deregistration") return {"Kernel →      deregistration"};
  return {};
}

std::vector<std::string> TKernelView::Media(const std::string& lPath, int lMediaType, int lFrameType,
                                            const std::string& lHardwareNumber, const std::string& lCamera,
                                            long lBytes, int lParts) {
  std::string lKind;
  // The frame type decides before the media type: an object part is a snapshot whatever media type
  // it reports.
  if (lFrameType == ftMultimediaObjectPart) {
    lKind = "snapshot";
  } else if (lMediaType == 2) {
    lKind = "video";
  } else {
    // The device's port tells what its images become. An unknown device, or one whose port makes
    // no panoramas, gives "image", which is tallied apart from "panorama".
    const TDemoPort* p = fPlan.PortOfDevice(lHardwareNumber);
    lKind = p != nullptr && p->Result == "panorama" ? "panorama" : "image";
  }
  ++fTally.Media[lKind];
  fTally.MediaFiles.push_back(lPath);

  std::string lShape;
  // Without a reader the file is reported as missing. The tally above has counted the delivery
  // already; reading affects only the displayed shape.
  const std::optional<std::string> lBytesRead = fRead ? fRead(lPath) : std::nullopt;
  if (lBytesRead) {
    if (const auto s = JpegSize(*lBytesRead)) {
      lShape = std::to_string(s->first) + "x" + std::to_string(s->second) + " JPEG";
    } else if (const auto a = AviInfo(*lBytesRead)) {
      char lRate[16];
      std::snprintf(lRate, sizeof lRate, "%g", a->FramesPerSecond);
      lShape = std::to_string(a->Width) + "x" + std::to_string(a->Height) + " AVI, " +
               std::to_string(a->Frames) + " frames at " + lRate + " fps";
    } else {
      lShape = "unreadable";
    }
  } else {
    lShape = "file missing";
  }
  const std::string lFrom = lKind == "snapshot" ? fPlan.Device.HardwareNumber + " channel " + lCamera
                                                : lHardwareNumber + " " + lCamera;
  return {"media         " + lKind + " " + lShape + ", " + Kilobytes(lBytes) + " in " +
          std::to_string(lParts) + (lParts == 1 ? " part" : " parts") + ", " + lFrom + " → " + lPath};
}

// The counts are lower bounds, so extra signals or files do no harm. Besides the plan's events it
// needs one snapshot and one command status, failed or not.
bool TKernelView::Complete() const {
  if (fTally.Signals < fPlan.ExpectedSignals()) return false;
  for (const auto& [lKind, lCount] : fPlan.ExpectedMedia()) {
    const auto i = fTally.Media.find(lKind);
    // A kind that has not arrived has no entry and counts as 0.
    if ((i == fTally.Media.end() ? 0 : i->second) < lCount) return false;
  }
  const auto s = fTally.Media.find("snapshot");
  return s != fTally.Media.end() && s->second >= 1 && fTally.CommandStatuses >= 1;
}

// Shows the same measures as Complete, plus system events, which have no target. A count may pass
// its target, as in "3/2".
std::string TKernelView::Progress() const {
  std::string r = "signals " + std::to_string(fTally.Signals) + "/" + std::to_string(fPlan.ExpectedSignals());
  for (const auto& [lKind, lCount] : fPlan.ExpectedMedia()) {
    const auto i = fTally.Media.find(lKind);
    r += " · " + lKind + " " + std::to_string(i == fTally.Media.end() ? 0 : i->second) + "/" +
         std::to_string(lCount);
  }
  const auto s = fTally.Media.find("snapshot");
  r += " · snapshot " + std::to_string(s == fTally.Media.end() ? 0 : s->second) + "/1";
  r += " · command status " + std::to_string(fTally.CommandStatuses) + "/1";
  r += " · system events " + std::to_string(fTally.SystemEvents);
  return r;
}

}  // namespace demo
