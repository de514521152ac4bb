#pragma once
// The camera API's HTTP needs, behind a small interface: a text GET and a
// download into a file, with the device's user name and password answering
// its Basic or Digest challenge. The plug-in's implementation is the device
// HTTP client of http/ with trust on first use for device certificates
// (CameraHttp_Code); tests put their own in.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace camera {

struct TCameraHttpSettings {
  std::string User;
  std::string Password;  // handed to the HTTP client only; never logged
  int64_t ConnectTimeoutMs = 5000;
  int64_t RequestTimeoutMs = 15000;  // a whole request, answer included
  // An answer body larger than this is abandoned (the request fails).
  size_t MaxAnswerBytes = 16 * 1024 * 1024;
  // File of remembered certificate keys (JSON, see docs/device_certificates.md);
  // empty: certificates are not checked.
  std::string PinFile;
  // Log line of a refused certificate or a failed request (no credentials in it).
  std::function<void(const std::string&)> Log;
};

class ICameraHttp {
 public:
  virtual ~ICameraHttp() = default;
  virtual void SetCredentials(const std::string& lUser, const std::string& lPassword) = 0;
  // The answer's body for a 2xx answer, "" on any failure.
  virtual std::string GetText(const std::string& lUrl) = 0;
  // Writes a 2xx answer's body to lFile; false on any failure.
  virtual bool Download(const std::string& lUrl, const std::string& lFile) = 0;
};

using TCameraHttpFactory = std::function<std::unique_ptr<ICameraHttp>(const TCameraHttpSettings&)>;

// The device HTTP client. The objects of a process that name the same
// PinFile share its remembered keys.
std::unique_ptr<ICameraHttp> NewCameraHttp(const TCameraHttpSettings& lSettings);

}  // namespace camera
