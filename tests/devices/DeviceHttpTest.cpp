// The device HTTP client against device_sim: challenges answered by libcurl,
// bodies, redirects, errors, and trust on first use of TLS certificates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "DeviceSimTestSupport.hpp"
#include "devices/DeviceCertificates_Code.hpp"
#include "devices/DeviceHttp_Code.hpp"
#include "support/TempDir.hpp"

namespace {

using devices_test::kDeviceUser;
using devices_test::kDevicePassword;

TDeviceSimOptions SimOptions(TSimAuth lAuth, bool lTls = false) {
  return devices_test::DeviceSimOptions(lAuth, lTls);
}

TDeviceHttpSettings Credentials(const std::string& lPassword = kDevicePassword) {
  TDeviceHttpSettings s;
  s.UserName = kDeviceUser;
  s.Password = lPassword;
  return s;
}

std::string ReadText(const std::string& lPath) {
  std::ifstream in(lPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* AuthName(TSimAuth a) {
  switch (a) {
    case TSimAuth::None: return "none";
    case TSimAuth::Basic: return "basic";
    case TSimAuth::Digest: return "digest";
    case TSimAuth::Any: return "any";
  }
  return "?";
}

// Each method against each kind of device: an authenticating device gets the
// request twice (challenge, then the answer with the same body); the caller
// sees the final answer only.
TEST(DeviceHttp, ChallengeAnsweredWithTheSameRequest) {
  struct Case {
    TSimAuth Auth;
    const char* Scheme;  // accepted on the repeat
  } kAuths[] = {{TSimAuth::None, ""},
                {TSimAuth::Basic, "basic"},
                {TSimAuth::Digest, "digest"},
                {TSimAuth::Any, "digest"}};  // the stronger one is chosen
  struct Request {
    const char* Method;
    const char* Path;
    const char* Body;
    long Code;
  } kRequests[] = {{"GET", "snapshot/3/ABCDEF01.jpeg", "", 200},
                   {"PUT", "api/settings/digital/outputs/2/toggle", "false", 204},
                   {"POST", "api/rule/es/disarm/", R"({"is_disarm_req": true})", 200}};
  for (const Case& a : kAuths) {
    TDeviceSim lSim(SimOptions(a.Auth));
    lSim.Start();
    for (const Request& q : kRequests) {
      const std::string lWhat = std::string(AuthName(a.Auth)) + " " + q.Method;
      lSim.ClearRequests();
      TDeviceHttpSession lSession(Credentials());
      const TDeviceHttpAnswer lAnswer =
          lSession.Perform({q.Method, lSim.BaseAddress() + q.Path, q.Body, "application/json", "*/*"});
      EXPECT_EQ(lAnswer.Code, q.Code) << lWhat;
      const auto lSeen = lSim.Requests();
      ASSERT_EQ(lSeen.size(), a.Auth == TSimAuth::None ? 1u : 2u) << lWhat;
      if (a.Auth != TSimAuth::None) {
        EXPECT_EQ(lSeen[0].Status, 401) << lWhat;
        EXPECT_FALSE(lSeen[0].HasHeader("Authorization")) << lWhat << ": nothing before the challenge";
      }
      for (const TSimRequest& r : lSeen) {
        EXPECT_EQ(r.Method, q.Method) << lWhat;
        EXPECT_EQ(r.Body, q.Body) << lWhat;
      }
      EXPECT_EQ(lSeen.back().Auth, a.Scheme) << lWhat;
      if (std::string(q.Method) == "GET") {
        EXPECT_EQ(lAnswer.Body, lSim.SnapshotJpeg(3)) << lWhat << ": the 401 body is not kept";
      } else if (std::string(q.Method) == "POST") {
        EXPECT_EQ(lAnswer.Body, R"({"is_disarmed":true})") << lWhat;
      }
    }
  }
}

TEST(DeviceHttp, HeadersOfTheRequest) {
  TDeviceSim lSim(SimOptions(TSimAuth::None));
  lSim.Start();
  TDeviceHttpSettings s = Credentials();
  s.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  TDeviceHttpSession lWithAgent(s);
  lWithAgent.Perform({"PUT", lSim.BaseAddress() + "api/settings/digital/outputs/1/toggle", "true",
                      "application/json", "text/html, */*"});
  TDeviceHttpSession lPlain(Credentials());
  lPlain.Perform({"GET", lSim.BaseAddress() + "api/snapshot/jpeg/?ch=1", "", "", "text/html, */*"});
  const auto r = lSim.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r[0].Header("Accept"), "text/html, */*");
  EXPECT_EQ(r[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_FALSE(r[0].HasHeader("Expect"));
  EXPECT_FALSE(r[1].HasHeader("Content-Type"));
  EXPECT_FALSE(r[1].HasHeader("User-Agent"));
  EXPECT_EQ(r[1].Target, "/api/snapshot/jpeg/?ch=1");
}

TEST(DeviceHttp, WrongPasswordEndsWithTheDevicesRefusal) {
  for (TSimAuth a : {TSimAuth::Basic, TSimAuth::Digest}) {
    TDeviceSim lSim(SimOptions(a));
    lSim.Start();
    TDeviceHttpSession lSession(Credentials("wrong"));
    EXPECT_EQ(lSession.Perform({"POST", lSim.BaseAddress() + "api/arm", "true", "text/plain", ""}).Code, 401)
        << AuthName(a);
    EXPECT_EQ(lSession.LastCode(), 401);
    const auto r = lSim.Requests();
    ASSERT_EQ(r.size(), 2u) << AuthName(a) << ": one repeat only";
    EXPECT_TRUE(r[1].HasHeader("Authorization"));
  }
}

// The session keeps what a challenge taught it: the following request of the
// same command answers at once.
TEST(DeviceHttp, SessionKeepsTheAuthentication) {
  TDeviceSim lSim(SimOptions(TSimAuth::Digest));
  lSim.Start();
  TDeviceHttpSession lSession(Credentials());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(lSession.Perform({"POST", lSim.BaseAddress() + "api/reboot", "", "text/plain", ""}).Code, 202);
  const auto r = lSim.Requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].Status, 401);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].Auth, "digest") << i;
}

TEST(DeviceHttp, RedirectsOnlyWhenAskedFor) {
  TDeviceSimOptions o = SimOptions(TSimAuth::None);
  o.Status["api/arm"] = 307;
  o.Status["snapshot"] = 302;
  o.Location["api/arm"] = "/api/reboot";
  o.Location["snapshot"] = "/api/snapshot/jpeg/?ch=1";
  TDeviceSim lSim(o);
  lSim.Start();

  TDeviceHttpSettings lFollow = Credentials();
  lFollow.FollowRedirects = true;
  TDeviceHttpSession lPost(lFollow);
  EXPECT_EQ(lPost.Perform({"POST", lSim.BaseAddress() + "api/arm", "true", "text/plain", ""}).Code, 202);

  TDeviceHttpSession lGet(Credentials());
  EXPECT_EQ(lGet.Perform({"GET", lSim.BaseAddress() + "snapshot/1/A.jpeg", "", "", ""}).Code, 302);

  const auto r = lSim.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Path, "/api/arm");
  EXPECT_EQ(r[1].Path, "/api/reboot");
  EXPECT_EQ(r[1].Body, "true");  // 307 keeps method and body
  EXPECT_EQ(r[2].Path, "/snapshot/1/A.jpeg");
}

TEST(DeviceHttp, NoAnswerRaises) {
  int lPort = 0;
  {
    TDeviceSim lGone(SimOptions(TSimAuth::None));
    lGone.Start();
    lPort = lGone.Port();
  }
  TDeviceHttpSession lSession(Credentials());
  EXPECT_THROW(lSession.Perform({"GET", "http://127.0.0.1:" + std::to_string(lPort) + "/api/x", "", "", ""}),
               EDeviceHttpError);
  // Only the device's web interface: other schemes are not followed anywhere.
  EXPECT_THROW(lSession.Perform({"GET", "file:///etc/hostname", "", "", ""}), EDeviceHttpError);
}

TEST(DeviceHttp, CancelledRequestStops) {
  TDeviceSim lSim(SimOptions(TSimAuth::None));
  lSim.Start();
  TDeviceHttpSettings s = Credentials();
  s.Cancelled = [] { return true; };
  TDeviceHttpSession lSession(s);
  EXPECT_THROW(lSession.Perform({"GET", lSim.BaseAddress() + "api/snapshot/jpeg/?ch=1", "", "", ""}), EAbort);
}

TEST(DeviceHttp, AddressForLogHidesAnEmbeddedPassword) {
  struct Case {
    const char* In;
    const char* Out;
  } kCases[] = {
      {"http://10.0.0.1/", "http://10.0.0.1/"},
      {"http://admin:secret@10.0.0.1/", "http://admin:***@10.0.0.1/"},
      {"https://admin:se:cr@et@10.0.0.1:8443/x", "https://admin:***@10.0.0.1:8443/x"},
      {"admin:secret@10.0.0.1", "admin:***@10.0.0.1"},
      {"http://admin@10.0.0.1:80/", "http://admin@10.0.0.1:80/"},
      {"http://10.0.0.1:80/a@b", "http://10.0.0.1:80/a@b"},
  };
  for (const Case& c : kCases) EXPECT_EQ(AddressForLog(c.In), c.Out) << c.In;
}

TEST(DeviceEndpoint, HostAndPortOfAnAddress) {
  EXPECT_EQ(DeviceEndpoint("https://Device.LOCAL/"), "device.local:443");
  EXPECT_EQ(DeviceEndpoint("https://10.0.0.5:8443/api/x?y=1"), "10.0.0.5:8443");
  EXPECT_EQ(DeviceEndpoint("http://10.0.0.5/"), "10.0.0.5:80");
  EXPECT_EQ(DeviceEndpoint("https://[::1]:9443/"), "[::1]:9443");
  EXPECT_EQ(DeviceEndpoint("https://user:pw@10.0.0.5/"), "10.0.0.5:443");
  EXPECT_EQ(DeviceEndpoint("not a url"), "");
}

class DevicePinning : public ::testing::Test {
 protected:
  std::string PinFile() const { return fDir.File(kDeviceCertificatesFileName); }

  // One request to lSim through a session that checks against lPins.
  TDeviceHttpAnswer Get(TDeviceSim& lSim, TDeviceCertificatePins* lPins) {
    TDeviceHttpSettings s = Credentials();
    s.Pins = lPins;
    TDeviceHttpSession lSession(s);
    return lSession.Perform({"GET", lSim.BaseAddress() + "api/snapshot/jpeg/?ch=4", "", "", ""});
  }

  // The same device address with a new certificate.
  std::unique_ptr<TDeviceSim> Replace(std::unique_ptr<TDeviceSim> lOld, TSimAuth lAuth = TSimAuth::None) {
    const int lPort = lOld->Port();
    const std::string lOldPrint = lOld->CertificateFingerprint();
    lOld.reset();
    TDeviceSimOptions o = SimOptions(lAuth, true);
    o.Port = lPort;
    auto lNew = std::make_unique<TDeviceSim>(o);
    lNew->Start();
    EXPECT_NE(lNew->CertificateFingerprint(), lOldPrint);
    return lNew;
  }

  std::unique_ptr<TDeviceSim> StartTls(TSimAuth lAuth = TSimAuth::None) {
    auto s = std::make_unique<TDeviceSim>(SimOptions(lAuth, true));
    s->Start();
    return s;
  }

  TTempDir fDir;
};

TEST_F(DevicePinning, FirstKeyIsRememberedDurably) {
  auto lSim = StartTls(TSimAuth::Digest);
  TDeviceCertificatePins lPins(PinFile());
  EXPECT_FALSE(std::filesystem::exists(PinFile()));
  EXPECT_EQ(Get(*lSim, &lPins).Code, 200);
  const auto lFile = nlohmann::json::parse(ReadText(PinFile()));
  const std::string lEndpoint = "127.0.0.1:" + std::to_string(lSim->Port());
  EXPECT_EQ(lFile["endpoints"][lEndpoint], lSim->CertificateFingerprint());
  EXPECT_EQ(lFile["endpoints"].size(), 1u);
  EXPECT_FALSE(fDir.HasTempFile());
  // Same key again, also for a store read back from the file.
  EXPECT_EQ(Get(*lSim, &lPins).Code, 200);
  TDeviceCertificatePins lReloaded(PinFile());
  EXPECT_EQ(Get(*lSim, &lReloaded).Code, 200);
}

TEST_F(DevicePinning, ChangedKeyIsRefusedBeforeAnythingIsSent) {
  auto lSim = StartTls(TSimAuth::Digest);
  TDeviceCertificatePins lPins(PinFile());
  ASSERT_EQ(Get(*lSim, &lPins).Code, 200);
  const std::string lRemembered = ReadText(PinFile());

  lSim = Replace(std::move(lSim), TSimAuth::Digest);
  try {
    Get(*lSim, &lPins);
    FAIL() << "a changed certificate was accepted";
  } catch (const EDeviceHttpError& e) {
    EXPECT_NE(std::string(e.what()).find("differs from the one remembered"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(lSim->CertificateFingerprint()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(lSim->Requests().empty()) << "no request (and no credentials) reach the new key";
  EXPECT_EQ(ReadText(PinFile()), lRemembered);
  // A driver started later refuses it as well.
  TDeviceCertificatePins lReloaded(PinFile());
  EXPECT_THROW(Get(*lSim, &lReloaded), EDeviceHttpError);
}

TEST_F(DevicePinning, ChangedKeyIsAcceptedWhenPinningIsOff) {
  auto lSim = StartTls();
  TDeviceCertificatePins lPins(PinFile());
  ASSERT_EQ(Get(*lSim, &lPins).Code, 200);
  lSim = Replace(std::move(lSim));
  EXPECT_EQ(Get(*lSim, nullptr).Code, 200);
  EXPECT_EQ(lSim->Requests().size(), 1u);
}

TEST_F(DevicePinning, EndpointsAreRememberedApart) {
  auto a = StartTls();
  auto b = StartTls();
  TDeviceCertificatePins lPins(PinFile());
  EXPECT_EQ(Get(*a, &lPins).Code, 200);
  EXPECT_EQ(Get(*b, &lPins).Code, 200);
  const auto lFile = nlohmann::json::parse(ReadText(PinFile()));
  EXPECT_EQ(lFile["endpoints"].size(), 2u);
}

// A redirect to another device is held to that device's own key.
TEST_F(DevicePinning, RedirectIsCheckedAgainstItsOwnEndpoint) {
  auto lTarget = StartTls();
  TDeviceSimOptions o = SimOptions(TSimAuth::None, true);
  o.Status["api/arm"] = 307;
  o.Location["api/arm"] = lTarget->BaseAddress() + "api/reboot";
  TDeviceSim lFirst(o);
  lFirst.Start();
  TDeviceCertificatePins lPins(PinFile());
  TDeviceHttpSettings s = Credentials();
  s.Pins = &lPins;
  s.FollowRedirects = true;
  const TDeviceHttpRequest lRequest{"POST", lFirst.BaseAddress() + "api/arm", "true", "text/plain", ""};
  EXPECT_EQ(TDeviceHttpSession(s).Perform(lRequest).Code, 202);
  const auto lFile = nlohmann::json::parse(ReadText(PinFile()));
  EXPECT_EQ(lFile["endpoints"]["127.0.0.1:" + std::to_string(lFirst.Port())], lFirst.CertificateFingerprint());
  EXPECT_EQ(lFile["endpoints"]["127.0.0.1:" + std::to_string(lTarget->Port())], lTarget->CertificateFingerprint());

  lTarget = Replace(std::move(lTarget));
  lFirst.ClearRequests();
  EXPECT_THROW(TDeviceHttpSession(s).Perform(lRequest), EDeviceCertificateRefused);
  EXPECT_EQ(lFirst.Requests().size(), 1u);
  EXPECT_TRUE(lTarget->Requests().empty());
}

TEST_F(DevicePinning, UnreadableListRefusesAndStaysAsItIs) {
  for (const char* lText : {"{ not json", R"({"endpoints": [1]})", R"({"endpoints": {"a:1": 5}})", "[]"}) {
    {
      std::ofstream(PinFile(), std::ios::binary) << lText;
    }
    auto lSim = StartTls();
    TDeviceCertificatePins lPins(PinFile());
    EXPECT_THROW(Get(*lSim, &lPins), EDeviceHttpError) << lText;
    EXPECT_EQ(ReadText(PinFile()), lText);
    EXPECT_TRUE(lSim->Requests().empty());
  }
}

TEST_F(DevicePinning, KeyThatCannotBeStoredIsNotTrusted) {
  auto lSim = StartTls();
  TDeviceCertificatePins lPins(fDir.File("missing/dir/") + kDeviceCertificatesFileName);
  EXPECT_THROW(Get(*lSim, &lPins), EDeviceHttpError);
  EXPECT_TRUE(lSim->Requests().empty());
}

TEST(DeviceCertificatePins, CheckVerdicts) {
  TTempDir lDir;
  TDeviceCertificatePins lPins(lDir.File("pins.json"));
  std::string lKnown;
  EXPECT_EQ(lPins.Check("h:1", "sha256//A", lKnown), TDeviceCertificatePins::pvRemembered);
  EXPECT_EQ(lPins.Check("h:1", "sha256//A", lKnown), TDeviceCertificatePins::pvMatches);
  EXPECT_EQ(lPins.Check("h:1", "sha256//B", lKnown), TDeviceCertificatePins::pvDiffers);
  EXPECT_EQ(lKnown, "sha256//A");
  EXPECT_EQ(lPins.Check("h:2", "sha256//B", lKnown), TDeviceCertificatePins::pvRemembered);
  TDeviceCertificatePins lAgain(lDir.File("pins.json"));
  EXPECT_EQ(lAgain.Check("h:2", "sha256//A", lKnown), TDeviceCertificatePins::pvDiffers);
  EXPECT_EQ(lAgain.Check("h:1", "sha256//A", lKnown), TDeviceCertificatePins::pvMatches);
}

}  // namespace
