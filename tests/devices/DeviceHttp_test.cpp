// The device HTTP client against device_sim: challenges answered by libcurl,
// bodies, headers, redirects and errors.
#include <gtest/gtest.h>

#include <string>

#include "DeviceSimTestSupport.hpp"
#include "devices/DeviceHttp_Code.hpp"

namespace {

using namespace devices_test;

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
    TDeviceSim lSim(DeviceSimOptions(a.Auth));
    lSim.Start();
    for (const Request& q : kRequests) {
      const std::string lWhat = std::string(AuthName(a.Auth)) + " " + q.Method;
      lSim.ClearRequests();
      TDeviceHttpSession lSession(DeviceCredentials());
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
  TDeviceSim lSim(DeviceSimOptions(TSimAuth::None));
  lSim.Start();
  TDeviceHttpSettings s = DeviceCredentials();
  s.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  TDeviceHttpSession lWithAgent(s);
  lWithAgent.Perform({"PUT", lSim.BaseAddress() + "api/settings/digital/outputs/1/toggle", "true",
                      "application/json", "text/html, */*"});
  TDeviceHttpSession lPlain(DeviceCredentials());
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
    TDeviceSim lSim(DeviceSimOptions(a));
    lSim.Start();
    TDeviceHttpSession lSession(DeviceCredentials("wrong"));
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
  TDeviceSim lSim(DeviceSimOptions(TSimAuth::Digest));
  lSim.Start();
  TDeviceHttpSession lSession(DeviceCredentials());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(lSession.Perform({"POST", lSim.BaseAddress() + "api/reboot", "", "text/plain", ""}).Code, 202);
  const auto r = lSim.Requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].Status, 401);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].Auth, "digest") << i;
}

TEST(DeviceHttp, RedirectsOnlyWhenAskedFor) {
  TDeviceSimOptions o = DeviceSimOptions(TSimAuth::None);
  o.Status["api/arm"] = 307;
  o.Status["snapshot"] = 302;
  o.Location["api/arm"] = "/api/reboot";
  o.Location["snapshot"] = "/api/snapshot/jpeg/?ch=1";
  TDeviceSim lSim(o);
  lSim.Start();

  TDeviceHttpSettings lFollow = DeviceCredentials();
  lFollow.FollowRedirects = true;
  TDeviceHttpSession lPost(lFollow);
  EXPECT_EQ(lPost.Perform({"POST", lSim.BaseAddress() + "api/arm", "true", "text/plain", ""}).Code, 202);

  TDeviceHttpSession lGet(DeviceCredentials());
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
    TDeviceSim lGone(DeviceSimOptions(TSimAuth::None));
    lGone.Start();
    lPort = lGone.Port();
  }
  TDeviceHttpSession lSession(DeviceCredentials());
  EXPECT_THROW(lSession.Perform({"GET", "http://127.0.0.1:" + std::to_string(lPort) + "/api/x", "", "", ""}),
               EDeviceHttpError);
  // Only the device's web interface: other schemes are not followed anywhere.
  EXPECT_THROW(lSession.Perform({"GET", "file:///etc/hostname", "", "", ""}), EDeviceHttpError);
}

TEST(DeviceHttp, CancelledRequestStops) {
  TDeviceSim lSim(DeviceSimOptions(TSimAuth::None));
  lSim.Start();
  TDeviceHttpSettings s = DeviceCredentials();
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

}  // namespace
