// The device HTTP client against device_sim: challenges answered by libcurl,
// bodies, headers, redirects and errors.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "http/DeviceHttp_Code.hpp"
#include "support/DeviceSimTestSupport.hpp"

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

// A device that never answers, one that trickles and one that sends bytes too
// slowly: each request ends at its limit with an error, not with the device.
TEST(DeviceHttp, SilentOrSlowDeviceEndsAtTheLimits) {
  struct Case {
    const char* What;
    TSimMisbehaviour How;
    int64_t TotalTimeoutMs;
    int64_t ReadTimeoutMs;
  } kCases[] = {{"silent, total limit", TSimMisbehaviour::Silent, 1000, 0},
                {"trickle, total limit", TSimMisbehaviour::Trickle, 1500, 1000},
                {"silent, low-speed limit", TSimMisbehaviour::Silent, 0, 1000}};
  for (const Case& c : kCases) {
    TDeviceSimOptions o = DeviceSimOptions(TSimAuth::Digest);
    o.Misbehave["api/snapshot/jpeg"] = c.How;
    o.TrickleMs = 100;  // ten bytes a second: fast enough for the low-speed limit
    TDeviceSim lSim(o);
    lSim.Start();
    TDeviceHttpSettings s = DeviceCredentials();
    s.TotalTimeoutMs = c.TotalTimeoutMs;
    s.ReadTimeoutMs = c.ReadTimeoutMs;
    // Only a watchdog: a request without a working limit would hang the test.
    const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    s.Cancelled = [lDeadline] { return std::chrono::steady_clock::now() > lDeadline; };
    TDeviceHttpSession lSession(s);
    EXPECT_THROW(lSession.Perform({"GET", lSim.BaseAddress() + "api/snapshot/jpeg/?ch=1", "", "", ""}),
                 EDeviceHttpError)
        << c.What;
    const auto r = lSim.Requests();
    ASSERT_EQ(r.size(), 2u) << c.What;
    EXPECT_EQ(r.back().Auth, "digest") << c.What << ": the limit counts for the answered challenge too";
  }
}

// Only the final answer counts against the limit, and only a body larger
// than it is abandoned; the answer's size decides, not the device's stamina.
TEST(DeviceHttp, AnswerLargerThanTheLimitIsAbandoned) {
  const std::string kPicture(1000, 'j');
  struct Case {
    size_t Limit;
    bool Endless;
    bool Abandoned;
  } kCases[] = {{1000, false, false}, {999, false, true}, {1024 * 1024, true, true}};
  for (const Case& c : kCases) {
    TDeviceSimOptions o = DeviceSimOptions(TSimAuth::Digest);
    o.Jpeg = kPicture;
    if (c.Endless) o.Misbehave["snapshot"] = TSimMisbehaviour::Endless;
    o.EndlessBytes = 48 * 1024 * 1024;  // bounded after all, far above the limit
    TDeviceSim lSim(o);
    lSim.Start();
    TDeviceHttpSettings s = DeviceCredentials();
    s.MaxAnswerBytes = c.Limit;
    TDeviceHttpSession lSession(s);
    const TDeviceHttpRequest q{"GET", lSim.BaseAddress() + "snapshot/1/A.jpeg", "", "", ""};
    if (!c.Abandoned) {
      EXPECT_EQ(lSession.Perform(q).Body, kPicture) << c.Limit;
      continue;
    }
    try {
      lSession.Perform(q);
      ADD_FAILURE() << c.Limit << ": the whole answer was taken";
    } catch (const EDeviceAnswerTooLarge& e) {
      EXPECT_NE(std::string(e.what()).find(c.Limit == 999 ? "999 bytes" : "1 MiB"), std::string::npos)
          << e.what();
    }
  }
}

// A device redirecting to itself cannot keep one request going.
TEST(DeviceHttp, RedirectLoopEndsAfterFifteenRedirects) {
  TDeviceSimOptions o = DeviceSimOptions(TSimAuth::None);
  o.Status["api/reboot"] = 307;
  o.Location["api/reboot"] = "/api/reboot";
  TDeviceSim lSim(o);
  lSim.Start();
  TDeviceHttpSettings s = DeviceCredentials();
  s.FollowRedirects = true;
  s.TotalTimeoutMs = 10000;  // a watchdog only: the loop must end long before
  TDeviceHttpSession lSession(s);
  EXPECT_THROW(lSession.Perform({"POST", lSim.BaseAddress() + "api/reboot", "", "text/plain", ""}),
               EDeviceHttpError);
  EXPECT_EQ(lSim.Requests().size(), 1u + kDeviceMaxRedirects);
}

// The device's credentials answer its own challenges, also after a redirect
// to itself, but never one of another host or port.
TEST(DeviceHttp, CredentialsNeverFollowARedirectToAnotherHost) {
  TDeviceSim lOther(DeviceSimOptions(TSimAuth::Any));
  lOther.Start();
  struct Case {
    const char* What;
    std::string Location;
    long Code;
  } kCases[] = {
      {"same device", "/api/reboot", 202},
      {"other port", lOther.BaseAddress() + "api/reboot", 401},
      {"other host name", "http://localhost:" + std::to_string(lOther.Port()) + "/api/reboot", 401}};
  for (const Case& c : kCases) {
    TDeviceSimOptions o = DeviceSimOptions(TSimAuth::Digest);
    o.Status["api/arm"] = 307;
    o.Location["api/arm"] = c.Location;
    TDeviceSim lSim(o);
    lSim.Start();
    lOther.ClearRequests();
    TDeviceHttpSettings s = DeviceCredentials();
    s.FollowRedirects = true;
    TDeviceHttpSession lSession(s);
    EXPECT_EQ(lSession.Perform({"POST", lSim.BaseAddress() + "api/arm", "true", "text/plain", ""}).Code,
              c.Code)
        << c.What;
    const auto lSeen = lSim.Requests();
    ASSERT_GE(lSeen.size(), 2u) << c.What;
    EXPECT_EQ(lSeen[1].Auth, "digest") << c.What;
    const auto lOtherSeen = lOther.Requests();
    EXPECT_EQ(lOtherSeen.size(), c.Code == 401 ? 1u : 0u) << c.What;
    for (const TSimRequest& r : lOtherSeen) {
      EXPECT_FALSE(r.HasHeader("Authorization")) << c.What;
      EXPECT_EQ(r.Status, 401) << c.What;
    }
  }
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

// A failure inside one of libcurl's callbacks ends the request as an error
// of the request; nothing is thrown through libcurl.
TEST(DeviceHttp, FailureInsideACallbackEndsTheRequest) {
  TDeviceSim lSim(DeviceSimOptions(TSimAuth::None));
  lSim.Start();
  TDeviceHttpSettings s = DeviceCredentials();
  s.Cancelled = []() -> bool { throw std::runtime_error("the check failed"); };
  TDeviceHttpSession lSession(s);
  try {
    lSession.Perform({"GET", lSim.BaseAddress() + "api/snapshot/jpeg/?ch=1", "", "", ""});
    FAIL() << "the request went on";
  } catch (const EDeviceHttpError& e) {
    EXPECT_STREQ(e.what(), "the check failed");
  }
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
