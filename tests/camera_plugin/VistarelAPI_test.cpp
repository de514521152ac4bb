// TVistarelAPI with an HTTP client of the test: what it asks for, with which
// credentials, and what it makes of the answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "NullCameraApi.hpp"
#include "camera_plugin/api/VistarelAPI_Code.hpp"
#include "platform/registry.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

// Belongs to the fixture and is shared by all the fake clients it makes, so requests of several
// API objects end up in one list, in the order they were made. Urls and Credentials grow together:
// the same index means the same request.
struct TRequests {
  std::vector<std::string> Urls;
  std::vector<std::pair<std::string, std::string>> Credentials;  // at each request
  std::map<std::string, std::string> Answers;                    // url -> body ("" fails)
};

// Starts with the user and password of its settings and takes new ones through SetCredentials. The
// pair in force is noted with a request, so a test sees what would have been sent whichever way it
// got there.
class TFakeHttp : public ICameraHttp {
 public:
  TFakeHttp(TRequests& pLog, const TCameraHttpSettings& s)
      : fLog(pLog), fUser(s.User), fPassword(s.Password) {}
  void SetCredentials(const std::string& u, const std::string& p) override {
    fUser = u;
    fPassword = p;
  }
  std::string GetText(const std::string& lUrl) override {
    Note(lUrl);
    // A URL without a prepared answer yields an empty string here, which stands for a failed
    // request.
    return fLog.Answers[lUrl];
  }
  bool Download(const std::string& lUrl, const std::string& lFile) override {
    Note(lUrl);
    const std::string lBody = fLog.Answers[lUrl];
    // A failed download writes no file, so whoever loads it next finds nothing there.
    if (lBody.empty()) return false;
    WriteText(lFile, lBody);
    return true;
  }

 private:
  void Note(const std::string& lUrl) {
    fLog.Urls.push_back(lUrl);
    fLog.Credentials.emplace_back(fUser, fPassword);
  }
  TRequests& fLog;
  std::string fUser, fPassword;
};

// The content is copied at once, because the API deletes the file after loading it. Name is set
// before the check, so it is known even when the load throws.
class TFileGraphic : public IGraphic {
 public:
  void LoadFromFile(const std::string& lFileName) override {
    Name = lFileName;
    if (!fs::exists(lFileName)) throw std::runtime_error("cannot open " + lFileName);
    Bytes = ReadText(lFileName);
  }
  std::string Name, Bytes;
};

// The constructor converts these values strictly and throws when they are missing, so Parameters
// adds them to whatever camera settings a test gives.
const char* const kCodec =
    "<CodecParameters><c Id=\"CODEC_COMPRESSION_QUALITY\">100</c><c Id=\"CODEC_PIXEL_FORMAT\">32</c>"
    "<c Id=\"CODEC_KEY_FRAME_EVERY\">1</c></CodecParameters>";

std::string Parameters(const std::string& lCamera) {
  return "<Root><CameraParameters>" + lCamera + "</CameraParameters>" + kCodec + "</Root>";
}

class VistarelApi : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRegistry("\"Path\"=\"" + fDir.Dir() +
                  "app/\"\n\"LogSaveDIVIdodorLib\"=dword:00000001\n"
                  "\"LogPathDIVIdodorLib\"=\"" +
                  fDir.Dir() + "log/\"\n");
  }
  // The values are read while the API object is constructed, so a test that needs others must call
  // this before Make.
  void WriteRegistry(const std::string& lValues) {
    WriteText(fDir.File("r.reg"),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane!\\Zentra Suite\\General]\n" +
                  lValues);
  }
  // The HTTP factory captures the fixture and the clients keep a reference to fRequests, so the
  // object returned must not outlive the test. "given address" is what GetAddress returns as long
  // as nothing has replaced it.
  std::unique_ptr<TVistarelAPI> Make(const std::string& lParameters, std::function<void(int)> lEvent = {}) {
    TVistarelEnvironment e;
    e.RegistryFile = fDir.File("r.reg");
    e.Http = [this](const TCameraHttpSettings& s) { return std::make_unique<TFakeHttp>(fRequests, s); };
    return std::make_unique<TVistarelAPI>(TCameraApiArgs{lParameters, "given address", std::move(lEvent)}, e);
  }
  std::string Log() { return LogFilesText(fDir.Path() / "log"); }
  TTempDir fDir{"vistarel_api"};
  TRequests fRequests;
};

TEST_F(VistarelApi, BlankParametersGiveDefaultsAndTheCacheDirectory) {
  auto a = Make("  \n ");
  EXPECT_FALSE(a->Configured());
  EXPECT_EQ(a->BaseUrl(), "https://:0/");
  EXPECT_EQ(a->GetAddress(), "given address");
  EXPECT_FALSE(a->GetActive());
  EXPECT_EQ(a->GetChannel(), 0);
  EXPECT_EQ(a->CacheDir(), fDir.Dir() + "app/Temp/AIBOXDLL_Cache/");
  EXPECT_TRUE(fs::is_directory(a->CacheDir()));
  // Starts as true, the opposite of what is expected, so that the check below proves GetCameras
  // wrote it.
  bool lConfigured = true;
  EXPECT_TRUE(a->GetCameras(lConfigured).empty());
  EXPECT_FALSE(lConfigured);
}

// Slashes at the end of the address are cut from the base URL but stay in the live address. A port
// that is no number falls back to 443, as a missing one does, and the RTSP port defaults to 554.
// The names of the settings ignore case. A password without a user is left out of the live
// address; with both, it becomes u:pw@h.
TEST_F(VistarelApi, AddressEdgeCases) {
  struct {
    const char* Camera;
    const char* BaseUrl;
    const char* Live;
  } const kCases[] = {
      {"<p Id=\"CAM_ADDRESS\">10.0.0.5///</p><p Id=\"CAM_PORT\">8443</p>", "https://10.0.0.5:8443/",
       "rtsp://10.0.0.5///:554/live/ch1"},
      {"<p Id=\"CAM_ADDRESS\">10.0.0.5</p><p Id=\"CAM_PORT\">eighty</p>", "https://10.0.0.5:443/",
       "rtsp://10.0.0.5:554/live/ch1"},
      {"<p Id=\"cam_address\">10.0.0.5</p><p Id=\"CAM_PASSWORD\">pw</p><p Id=\"CAM_PORT_RTSP\">8554</p>",
       "https://10.0.0.5:443/", "rtsp://10.0.0.5:8554/live/ch1"},
      {"<p Id=\"CAM_ADDRESS\">h</p><p Id=\"CAM_USER\">u</p><p Id=\"CAM_PASSWORD\">pw</p>", "https://h:443/",
       "rtsp://u:pw@h:554/live/ch1"},
  };
  for (const auto& c : kCases) {
    auto a = Make(Parameters(c.Camera));
    EXPECT_TRUE(a->Configured());
    EXPECT_EQ(a->BaseUrl(), c.BaseUrl) << c.Camera;
    EXPECT_EQ(a->LiveAddress(1), c.Live) << c.Camera;
  }
}

// The entries may come in an array or as the members of an object, and what is not an object, such
// as 7 or "text", is skipped. The device counts from 0 and the API from 1, so "no":4 becomes
// channel 5. An entry with an empty url is listed, but without a stream.
TEST_F(VistarelApi, VideoSourcesFromTheDevicesAnswer) {
  auto a = Make(
      Parameters("<p Id=\"CAM_ADDRESS\">d</p><p Id=\"CAM_USER\">admin</p><p Id=\"CAM_PASSWORD\">pw</p>"));
  const std::string lUrl = "https://d:443/api/network/vsources/";
  struct {
    const char* Answer;
    size_t Count;
  } const kCases[] = {{R"([{"no":0,"name":"A","url":"rtsp://x"},{"no":1,"name":"B","url":""},7])", 2},
                      {R"({"x":{"no":4,"name":"C","url":"u"},"y":"text"})", 1},
                      {"not json", 0},
                      {"", 0},
                      {"42", 0}};
  // One API object gets all the answers in turn, so an empty list after a full one also shows that
  // no earlier result is kept. The flag stays true even when the answer is unusable: it tells of
  // the settings, not of the device.
  for (const auto& c : kCases) {
    fRequests.Answers[lUrl] = c.Answer;
    bool lConfigured = false;
    const auto lList = a->GetCameras(lConfigured);
    EXPECT_TRUE(lConfigured);
    ASSERT_EQ(lList.size(), c.Count) << c.Answer;
    if (c.Count == 2) {
      EXPECT_EQ(lList[0].Channel, 1);
      EXPECT_EQ(lList[0].Name, "A");
      EXPECT_TRUE(lList[0].HasStream);
      EXPECT_EQ(lList[0].State, 2);
      EXPECT_EQ(lList[1].Channel, 2);
      EXPECT_EQ(lList[1].Name, "B");
      EXPECT_FALSE(lList[1].HasStream);
    }
    if (c.Count == 1) {
      EXPECT_EQ(lList[0].Channel, 5);
    }
  }
  ASSERT_FALSE(fRequests.Urls.empty());
  EXPECT_EQ(fRequests.Urls.back(), lUrl);
  EXPECT_EQ(fRequests.Credentials.back(), std::make_pair(std::string("admin"), std::string("pw")));
}

// Deactivating empties the address. The event list must hold exactly one 3, so SetChannel reports
// its channel once and SetActive reports nothing.
TEST_F(VistarelApi, ActiveAndChannel) {
  std::vector<int> lEvents;
  auto a = Make(Parameters("<p Id=\"CAM_ADDRESS\">10.0.0.9</p>"), [&](int c) { lEvents.push_back(c); });
  a->SetActive(true);
  EXPECT_TRUE(a->GetActive());
  EXPECT_EQ(a->GetAddress(), "10.0.0.9");
  a->SetActive(false);
  EXPECT_FALSE(a->GetActive());
  EXPECT_EQ(a->GetAddress(), "");
  a->SetChannel(3);
  EXPECT_EQ(a->GetChannel(), 3);
  EXPECT_EQ(lEvents, std::vector<int>{3});
  EXPECT_TRUE(a->StartPlayback());
  EXPECT_EQ(a->GetDeviceInfo().Model, "");
}

// b starts unconfigured and takes the device and the credentials from a, but keeps its own
// address. The request made through b proves that the credentials reached its HTTP client and not
// just its settings.
TEST_F(VistarelApi, CloneOfAConfiguredObjectAsksTheSameDeviceWithTheSameCredentials) {
  auto a = Make(
      Parameters("<p Id=\"CAM_ADDRESS\">d</p><p Id=\"CAM_USER\">admin</p><p Id=\"CAM_PASSWORD\">pw</p>"));
  auto b = Make("");
  b->Assign(*a);
  EXPECT_EQ(b->BaseUrl(), a->BaseUrl());
  EXPECT_EQ(b->GetAddress(), "given address");
  bool lConfigured = false;
  b->GetCameras(lConfigured);
  EXPECT_TRUE(lConfigured);
  EXPECT_EQ(fRequests.Urls.back(), "https://d:443/api/network/vsources/");
  EXPECT_EQ(fRequests.Credentials.back(), std::make_pair(std::string("admin"), std::string("pw")));

  // Implements the interface but is not a TVistarelAPI, so there are no settings to take over and
  // Assign must throw.
  struct TForeign : TNullCameraApi {
  } lForeign;
  EXPECT_THROW(b->Assign(lForeign), EInvalidCast);
}

// The XML is well formed, but its codec block has no values. Unlike an unreadable port, a missing
// codec number gets no default.
TEST_F(VistarelApi, StrictCodecValueRaisesOutOfTheConstructor) {
  EXPECT_THROW(Make("<Root><CameraParameters/><CodecParameters/></Root>"), EConvertError);
}

// The switch is expected as a dword. The string "1" is not converted, and the error leaves the
// constructor.
TEST_F(VistarelApi, RegistryValueOfTheWrongTypeRaises) {
  WriteRegistry("\"LogSaveDIVIdodorLib\"=\"1\"\n");
  EXPECT_THROW(Make(""), platform::RegistryError);
}

// Both objects end with the inner block, before the log is read, because its closing line is
// written when the last of them goes. The request through b gives the password a chance to reach
// the log. The gap after FourCCCode is an empty value: kCodec sets none.
TEST_F(VistarelApi, LogLinesCarryTheThreadAndNeverThePassword) {
  {
    auto a = Make("");
    auto b = Make(Parameters("<p Id=\"CAM_ADDRESS\">d</p><p Id=\"CAM_PASSWORD\">s3cr3t-pw</p>"));
    bool lConfigured = false;
    b->GetCameras(lConfigured);
  }
  const std::string lLog = Log();
  EXPECT_NE(lLog.find("] DIVIdodor library API Created\r\n"), std::string::npos) << lLog;
  EXPECT_NE(lLog.find("] Codec params: FourCCCode:  Compression: 100 pixel format: 32 key every frame: 1"),
            std::string::npos);
  EXPECT_NE(lLog.find("LOGGING SESSION FINISHED"), std::string::npos);  // closed with the last object
  EXPECT_EQ(lLog.find("s3cr3t-pw"), std::string::npos);
}

// The channel goes into the query unchanged, unlike in the list of sources. The name has 12
// characters, eight hex digits and ".jpg", and the file lies in the cache directory until it is
// loaded.
TEST_F(VistarelApi, SnapshotIsLoadedFromItsFileWhichIsThenDeleted) {
  auto a = Make(Parameters("<p Id=\"CAM_ADDRESS\">d</p>"));
  fRequests.Answers["https://d:443/api/snapshot/jpeg/?ch=3"] = "\xFF\xD8 picture";
  TFileGraphic g;
  a->GetSnapshot(g, 3);
  EXPECT_EQ(g.Bytes, "\xFF\xD8 picture");
  EXPECT_EQ(fs::path(g.Name).parent_path().string() + "/", a->CacheDir());
  EXPECT_EQ(fs::path(g.Name).filename().string().size(), 12u);
  EXPECT_FALSE(fs::exists(g.Name));
}

// No answer is prepared, so the download fails and writes nothing. The exception is the one the
// graphic throws for the missing file, passed on by GetSnapshot.
TEST_F(VistarelApi, FailedSnapshotRaisesTheLoadErrorAndKeepsNothingUsable) {
  auto a = Make(Parameters("<p Id=\"CAM_ADDRESS\">d</p>"));
  TFileGraphic g;
  EXPECT_THROW(a->GetSnapshot(g, 1), std::runtime_error);
  EXPECT_EQ(fRequests.Urls.back(), "https://d:443/api/snapshot/jpeg/?ch=1");
}

// 1234567 becomes 039447, which is 234567 in hex: the million is dropped before the conversion.
// 254 adds FE. Small numbers are filled up with zeros, so 5 and 0 give 000005 and 00.
TEST(VistarelSnapshotName, SixHexDigitsOfTheTicksThenTwoOfTheRandomNumber) {
  EXPECT_EQ(TVistarelAPI::SnapshotFileName(1234567, 254), "039447FE.jpg");
  EXPECT_EQ(TVistarelAPI::SnapshotFileName(5, 0), "00000500.jpg");
}

}  // namespace
}  // namespace camera
