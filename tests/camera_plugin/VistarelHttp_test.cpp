// TVistarelAPI's libcurl client against the simulated device: Digest answered
// from the challenge, the snapshot, certificates trusted on first use.
#include <gtest/gtest.h>

#if defined(KESTROW_HAVE_DEVICE_SIM)

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "DeviceSimRest.hpp"
#include "camera_plugin/api/VistarelAPI_Code.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "support/LogCapture.hpp"
#include "support/Ports.hpp"
#include "support/TempDir.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

class TFileGraphic : public IGraphic {
 public:
  void LoadFromFile(const std::string& lFileName) override { Bytes = ReadText(lFileName); }
  std::string Bytes;
};

class VistarelHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(fDir.File("r.reg"),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane!\\Zentra Suite\\General]\n\"Path\"=\"" +
                  fDir.Dir() +
                  "app/\"\n\"LogSaveDIVIdodorLib\"=dword:00000001\n"
                  "\"LogPathDIVIdodorLib\"=\"" +
                  fDir.Dir() + "log/\"\n");
    TDeviceSimOptions o;
    o.Auth = TSimAuth::Digest;
    o.User = "admin";
    o.Password = "pa55-word";
    o.Tls = true;
    fSim = std::make_unique<TDeviceSim>(o);
    fSim->Start();
  }
  std::unique_ptr<TVistarelAPI> Make(int lPort, TVistarelEnvironment e = {}) {
    const std::string lParameters =
        "<r><CameraParameters><p Id=\"CAM_ADDRESS\">127.0.0.1</p><p Id=\"CAM_PORT\">" +
        std::to_string(lPort) +
        "</p><p Id=\"CAM_USER\">admin</p><p Id=\"CAM_PASSWORD\">pa55-word</p></CameraParameters>"
        "<CodecParameters><p Id=\"CODEC_COMPRESSION_QUALITY\">1</p><p Id=\"CODEC_PIXEL_FORMAT\">1</p>"
        "<p Id=\"CODEC_KEY_FRAME_EVERY\">1</p></CodecParameters></r>";
    e.RegistryFile = fDir.File("r.reg");
    return std::make_unique<TVistarelAPI>(TCameraApiArgs{lParameters, "", {}}, e);
  }
  std::string Log() { return LogFilesText(fDir.Path() / "log"); }
  TTempDir fDir{"vistarel_http"};
  std::unique_ptr<TDeviceSim> fSim;
};

TEST_F(VistarelHttp, DigestVideoSourcesAndASnapshotEqualToTheDevicesPicture) {
  auto a = Make(fSim->Port());
  bool lConfigured = false;
  const auto lList = a->GetCameras(lConfigured);
  ASSERT_EQ(lList.size(), 2u);
  EXPECT_EQ(lList[0].Channel, 1);
  EXPECT_EQ(lList[0].Name, "Camera 1");
  EXPECT_TRUE(lList[1].HasStream);
  TFileGraphic g;
  a->GetSnapshot(g, 2);
  EXPECT_EQ(g.Bytes, fSim->SnapshotJpeg(2));
  const auto lRequests = fSim->Requests();
  ASSERT_EQ(lRequests.size(), 4u);  // each answered 401 with the challenge first
  EXPECT_EQ(lRequests[0].Status, 401);
  EXPECT_EQ(lRequests[1].Auth, "digest");
  EXPECT_EQ(lRequests[1].Target, "/api/network/vsources/");
  EXPECT_EQ(lRequests[3].Target, "/api/snapshot/jpeg/?ch=2");
  EXPECT_EQ(lRequests[3].Status, 200);
  // The key the device showed first is remembered in the cache directory.
  EXPECT_NE(ReadText(a->CacheDir() + "DeviceCertificates.json").find(fSim->CertificateFingerprint()),
            std::string::npos);
}

TEST_F(VistarelHttp, ChangedCertificateIsRefusedBeforeAnyRequest) {
  auto a = Make(fSim->Port());
  WriteText(a->CacheDir() + "DeviceCertificates.json",
            "{\"endpoints\":{\"127.0.0.1:" + std::to_string(fSim->Port()) +
                "\":\"sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"}}");
  bool lConfigured = false;
  EXPECT_TRUE(a->GetCameras(lConfigured).empty());
  EXPECT_TRUE(fSim->Requests().empty());
  a.reset();
  const std::string lLog = Log();
  // Both keys named.
  EXPECT_NE(
      lLog.find(
          "differs from the one remembered (sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=, now " +
          fSim->CertificateFingerprint()),
      std::string::npos)
      << lLog;
  EXPECT_EQ(lLog.find("pa55-word"), std::string::npos);
}

// A list of remembered keys that is there but cannot be read is no empty
// list: the device is refused and the keys stay on disk.
TEST_F(VistarelHttp, PinFileThatCannotBeReadRefusesTheDeviceAndStaysAsItIs) {
  auto a = Make(fSim->Port());
  const std::string lPins = a->CacheDir() + "DeviceCertificates.json";
  const std::string lRemembered =
      R"({"endpoints": {"10.0.0.5:443": "sha256//yBxBUXGISVDJkJ2tAEFyRaUGRfN3/BheS3cR1kJIq7U="}})";
  WriteText(lPins, lRemembered);
  bool lConfigured = false;
  {
    platform::FileFaults lFaults;
    lFaults.FailAll(platform::FileStep::Read, EIO);
    EXPECT_TRUE(a->GetCameras(lConfigured).empty());
  }
  EXPECT_TRUE(fSim->Requests().empty());
  EXPECT_EQ(ReadText(lPins), lRemembered);
  a.reset();
  EXPECT_NE(Log().find("cannot be read"), std::string::npos) << Log();
}

// Objects of one process share the list: a key one object remembers stays
// when another one, whose list was read before, remembers the next.
TEST_F(VistarelHttp, ObjectsOfOneProcessKeepEachOthersKeys) {
  TDeviceSimOptions o;
  o.Auth = TSimAuth::Digest;
  o.User = "admin";
  o.Password = "pa55-word";
  o.Tls = true;
  TDeviceSim lSecond(o), lThird(o);
  lSecond.Start();
  lThird.Start();
  auto a = Make(fSim->Port());
  auto b = Make(lSecond.Port());
  auto c = Make(lThird.Port());
  bool lConfigured = false;
  EXPECT_EQ(a->GetCameras(lConfigured).size(), 2u);
  EXPECT_EQ(b->GetCameras(lConfigured).size(), 2u);
  a->Assign(*c);  // the same object, now for the third device
  EXPECT_EQ(a->GetCameras(lConfigured).size(), 2u);
  const std::string lPins = ReadText(a->CacheDir() + "DeviceCertificates.json");
  for (const TDeviceSim* lDevice : {fSim.get(), &lSecond, &lThird})
    EXPECT_NE(lPins.find(lDevice->CertificateFingerprint()), std::string::npos) << lPins;
}

// An answer beyond the plug-in's cap is abandoned, not collected until the
// request's time runs out.
TEST_F(VistarelHttp, AnswerAboveTheCapIsAbandoned) {
  TDeviceSimOptions o;
  o.Tls = true;
  o.Misbehave["api/network/vsources"] = TSimMisbehaviour::Endless;
  o.EndlessBytes = 4 * 1024 * 1024;
  TDeviceSim lEndless(o);
  lEndless.Start();
  TVistarelEnvironment e;
  e.MaxAnswerBytes = 64 * 1024;
  auto a = Make(lEndless.Port(), e);
  bool lConfigured = false;
  EXPECT_TRUE(a->GetCameras(lConfigured).empty());
  a.reset();
  EXPECT_NE(Log().find("exceeds 65536 bytes"), std::string::npos) << Log();
}

TEST_F(VistarelHttp, UnreachableDeviceGivesAnEmptyList) {
  auto a = Make(FreeTcpPort());  // connections are refused
  bool lConfigured = false;
  EXPECT_TRUE(a->GetCameras(lConfigured).empty());
  EXPECT_TRUE(lConfigured);
}

}  // namespace
}  // namespace camera

namespace camera {
namespace {

// device_sim lists the channels of the RTSP source it is told of (rtsp_sim's).
TEST(DeviceSimVideoSources, TheSimulatorsChannelsAtItsRtspPort) {
  TDeviceSimOptions o;
  o.Tls = true;
  o.Channels = 3;
  o.RtspPort = 8554;
  TDeviceSim lSim(o);
  lSim.Start();
  TCameraHttpSettings s;
  const std::string lBody = NewCameraHttp(s)->GetText("https://127.0.0.1:" + std::to_string(lSim.Port()) +
                                                      "/api/network/vsources/");
  const auto lJson = nlohmann::json::parse(lBody);
  ASSERT_EQ(lJson.size(), 3u);
  EXPECT_EQ(lJson[2]["no"], 2);
  EXPECT_EQ(lJson[2]["url"], "rtsp://127.0.0.1:8554/live/ch3");
}

}  // namespace
}  // namespace camera

#endif
