#pragma once
// Device certificates trusted on first use: the key an endpoint (host:port)
// shows first is kept in a JSON file, {"endpoints": {"10.0.0.5:443":
// "sha256//<base64>"}}, and a later connection that shows another key is
// refused before anything is sent. The same rule and file format as the
// driver's devices (docs/device_certificates.md).
#include <map>
#include <mutex>
#include <string>

namespace camera {

class TCameraCertificatePins {
 public:
  explicit TCameraCertificatePins(std::string lFile);

  enum TVerdict { pvRemembered, pvMatches, pvDiffers, pvUnusable };
  // pvRemembered: the first key of the endpoint, written to the file before
  // this returns; pvUnusable: the file cannot be read or written (nothing is
  // accepted then). pKnown receives the remembered key.
  TVerdict Check(const std::string& lEndpoint, const std::string& lFingerprint, std::string& pKnown);

 private:
  const std::string fFile;
  std::mutex fLock;
};

// "host:port" of an http(s) address, host in lower case; "" when it has none.
std::string EndpointOf(const std::string& lUrl);
// "sha256//" + Base64 of the SHA-256 of a SubjectPublicKeyInfo in DER.
std::string KeyFingerprint(const std::string& lSpkiDer);

}  // namespace camera
