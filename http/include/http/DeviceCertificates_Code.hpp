#pragma once
// Trust on first use for the devices' TLS certificates. Devices carry
// self-signed certificates, so no authority can vouch for them; instead the
// key an endpoint (host and port) shows first is remembered in a file and a
// later connection showing another key is refused.
//
// File: a JSON object {"endpoints": {"<host>:<port>": "sha256//<base64>"}},
// the value being the SHA-256 of the certificate's SubjectPublicKeyInfo in
// DER (the form curl's --pinnedpubkey takes). Rewritten atomically and
// durably whenever a key is added. An operator who replaces a device's
// certificate removes its line (or the file) while the driver is stopped.
#include <map>
#include <mutex>
#include <string>

#include "platform/mutex.hpp"

inline constexpr const char* kDeviceCertificatesFileName = "DeviceCertificates.json";

class TDeviceCertificatePins {
 public:
  enum TVerdict { pvRemembered, pvMatches, pvDiffers };

  // Reads lFilePath when it exists. A file that exists but cannot be read
  // or parsed makes every check fail (see Check) and is left untouched.
  explicit TDeviceCertificatePins(std::string lFilePath);
  TDeviceCertificatePins(const TDeviceCertificatePins&) = delete;
  TDeviceCertificatePins& operator=(const TDeviceCertificatePins&) = delete;

  // Compares lFingerprint with the one remembered for lEndpoint; the first
  // one seen is written to the file before pvRemembered is returned.
  // pKnown receives the remembered fingerprint. Raises Exception when the
  // file was unreadable or cannot be written (nothing is remembered then).
  TVerdict Check(const std::string& lEndpoint, const std::string& lFingerprint, std::string& pKnown);

  const std::string& FilePath() const { return fFilePath; }

 private:
  void Save() const REQUIRES(fLock);

  const std::string fFilePath;
  platform::Mutex fLock;
  std::string fLoadError GUARDED_BY(fLock);
  std::map<std::string, std::string> fPins GUARDED_BY(fLock);
};

// "host:port" of an http(s) address, host in lower case (IPv6 in brackets),
// the scheme's port when none is given; empty when it cannot be parsed.
std::string DeviceEndpoint(const std::string& lUrl);

// "sha256//" + Base64 of the SHA-256 of lSpkiDer.
std::string SpkiFingerprint(const std::string& lSpkiDer);
