// The camera API's HTTP client: one GET per request through the device HTTP
// client (a new session each, as the device's challenge is answered anew),
// with the plug-in's own time-outs and answer cap. A device's certificate is
// held to the key it showed first: the check runs in the TLS handshake, so a
// refused device never receives a request or the credentials.
#include <fstream>
#include <map>
#include <utility>

#include "camera_plugin/api/CameraHttp.hpp"
#include "http/DeviceCertificates_Code.hpp"
#include "http/DeviceHttp_Code.hpp"
#include "platform/mutex.hpp"

namespace camera {

namespace {

// One list of remembered keys per file while an object of the process uses
// it: lists loaded apart would each write their own view over the other's.
std::shared_ptr<TDeviceCertificatePins> SharedPins(const std::string& lFile) {
  static platform::Mutex sLock;
  static std::map<std::string, std::weak_ptr<TDeviceCertificatePins>> sPins GUARDED_BY(sLock);
  platform::MutexLock lGuard(sLock);
  std::erase_if(sPins, [](const auto& lEntry) { return lEntry.second.expired(); });
  std::shared_ptr<TDeviceCertificatePins> lPins = sPins[lFile].lock();
  if (!lPins) {
    lPins = std::make_shared<TDeviceCertificatePins>(lFile);
    sPins[lFile] = lPins;
  }
  return lPins;
}

class TDeviceCameraHttp : public ICameraHttp {
 public:
  explicit TDeviceCameraHttp(TCameraHttpSettings lSettings) : fSettings(std::move(lSettings)) {}

  void SetCredentials(const std::string& lUser, const std::string& lPassword) override {
    fSettings.User = lUser;
    fSettings.Password = lPassword;
  }

  std::string GetText(const std::string& lUrl) override {
    std::string lBody;
    return Get(lUrl, lBody) ? lBody : std::string();
  }

  bool Download(const std::string& lUrl, const std::string& lFile) override {
    std::string lBody;
    if (!Get(lUrl, lBody)) return false;
    std::ofstream lOut(lFile, std::ios::binary | std::ios::trunc);
    lOut.write(lBody.data(), static_cast<std::streamsize>(lBody.size()));
    return static_cast<bool>(lOut.flush());
  }

 private:
  void Log(const std::string& lLine) const {
    if (fSettings.Log) fSettings.Log(lLine);
  }

  bool Get(const std::string& lUrl, std::string& pBody) {
    pBody.clear();
    // An address without its scheme (an object whose parameters were blank)
    // would be taken for a host name and looked up.
    if (lUrl.rfind("https://", 0) != 0 && lUrl.rfind("http://", 0) != 0) {
      Log("HTTP GET " + lUrl + " skipped: not an http(s) address");
      return false;
    }
    try {
      // Made at the first request, when the list is needed.
      if (!fSettings.PinFile.empty() && !fPins) fPins = SharedPins(fSettings.PinFile);
      TDeviceHttpSettings s;
      s.UserName = fSettings.User;
      s.Password = fSettings.Password;
      s.ConnectTimeoutMs = fSettings.ConnectTimeoutMs;
      s.TotalTimeoutMs = fSettings.RequestTimeoutMs;
      s.MaxAnswerBytes = fSettings.MaxAnswerBytes;
      s.Pins = fPins.get();
      TDeviceHttpSession lSession(std::move(s));
      TDeviceHttpAnswer lAnswer = lSession.Perform({"GET", lUrl, "", "", ""});
      if (lAnswer.Code < 200 || lAnswer.Code > 299) {
        Log("HTTP GET " + lUrl + " failed: answer " + std::to_string(lAnswer.Code));
        return false;
      }
      pBody = std::move(lAnswer.Body);
      return true;
    } catch (const std::exception& e) {
      Log("HTTP GET " + lUrl + " failed: " + e.what());
      return false;
    }
  }

  TCameraHttpSettings fSettings;
  std::shared_ptr<TDeviceCertificatePins> fPins;
};

}  // namespace

std::unique_ptr<ICameraHttp> NewCameraHttp(const TCameraHttpSettings& lSettings) {
  return std::make_unique<TDeviceCameraHttp>(lSettings);
}

}  // namespace camera
