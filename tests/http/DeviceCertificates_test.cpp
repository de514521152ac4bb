// Trust on first use of the devices' TLS certificates, through the device
// HTTP client against device_sim over HTTPS.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "http/DeviceCertificates_Code.hpp"
#include "http/DeviceHttp_Code.hpp"
#include "platform/fs.hpp"
#include "support/DeviceSimTestSupport.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace devices_test;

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
    TDeviceHttpSettings s = DeviceCredentials();
    s.Pins = lPins;
    TDeviceHttpSession lSession(s);
    return lSession.Perform({"GET", lSim.BaseAddress() + "api/snapshot/jpeg/?ch=4", "", "", ""});
  }

  // The same device address with a new certificate.
  std::unique_ptr<TDeviceSim> Replace(std::unique_ptr<TDeviceSim> lOld, TSimAuth lAuth = TSimAuth::None) {
    const int lPort = lOld->Port();
    const std::string lOldPrint = lOld->CertificateFingerprint();
    lOld.reset();
    TDeviceSimOptions o = DeviceSimOptions(lAuth, true);
    o.Port = lPort;
    auto lNew = std::make_unique<TDeviceSim>(o);
    lNew->Start();
    EXPECT_NE(lNew->CertificateFingerprint(), lOldPrint);
    return lNew;
  }

  std::unique_ptr<TDeviceSim> StartTls(TSimAuth lAuth = TSimAuth::None) {
    auto s = std::make_unique<TDeviceSim>(DeviceSimOptions(lAuth, true));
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
  TDeviceSimOptions o = DeviceSimOptions(TSimAuth::None, true);
  o.Status["api/arm"] = 307;
  o.Location["api/arm"] = lTarget->BaseAddress() + "api/reboot";
  TDeviceSim lFirst(o);
  lFirst.Start();
  TDeviceCertificatePins lPins(PinFile());
  TDeviceHttpSettings s = DeviceCredentials();
  s.Pins = &lPins;
  s.FollowRedirects = true;
  const TDeviceHttpRequest lRequest{"POST", lFirst.BaseAddress() + "api/arm", "true", "text/plain", ""};
  EXPECT_EQ(TDeviceHttpSession(s).Perform(lRequest).Code, 202);
  const auto lFile = nlohmann::json::parse(ReadText(PinFile()));
  EXPECT_EQ(lFile["endpoints"]["127.0.0.1:" + std::to_string(lFirst.Port())],
            lFirst.CertificateFingerprint());
  EXPECT_EQ(lFile["endpoints"]["127.0.0.1:" + std::to_string(lTarget->Port())],
            lTarget->CertificateFingerprint());

  lTarget = Replace(std::move(lTarget));
  lFirst.ClearRequests();
  EXPECT_THROW(TDeviceHttpSession(s).Perform(lRequest), EDeviceCertificateRefused);
  EXPECT_EQ(lFirst.Requests().size(), 1u);
  EXPECT_TRUE(lTarget->Requests().empty());
}

TEST_F(DevicePinning, UnreadableListRefusesAndStaysAsItIs) {
  for (const char* lText : {"{ not json", R"({"endpoints": [1]})", R"({"endpoints": {"a:1": 5}})", "[]"}) {
    WriteText(PinFile(), lText);
    auto lSim = StartTls();
    TDeviceCertificatePins lPins(PinFile());
    EXPECT_THROW(Get(*lSim, &lPins), EDeviceHttpError) << lText;
    EXPECT_EQ(ReadText(PinFile()), lText);
    EXPECT_TRUE(lSim->Requests().empty());
  }
}

// A list that is there but cannot be read is no empty list: every https
// device is refused and the remembered keys stay on disk.
TEST_F(DevicePinning, ListThatCannotBeReadRefusesAndIsNeverOverwritten) {
  const std::string lRemembered =
      R"({"endpoints": {"10.0.0.5:443": "sha256//yBxBUXGISVDJkJ2tAEFyRaUGRfN3/BheS3cR1kJIq7U="}})";
  WriteText(PinFile(), lRemembered);
  auto lSim = StartTls();
  std::unique_ptr<TDeviceCertificatePins> lPins;
  {
    platform::FileFaults lFaults;
    lFaults.FailAll(platform::FileStep::Read, EIO);
    lPins = std::make_unique<TDeviceCertificatePins>(PinFile());
    EXPECT_EQ(lFaults.Paths(platform::FileStep::Read), std::vector<std::string>{PinFile()});
  }
  try {
    Get(*lSim, lPins.get());
    FAIL() << "a device was trusted while the list could not be read";
  } catch (const EDeviceHttpError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadText(PinFile()), lRemembered);
  EXPECT_TRUE(lSim->Requests().empty());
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
