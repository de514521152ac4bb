/*
 * Remembers one public key per device endpoint and tells whether a key shown later is the same.
 * EndpointOf turns an address into the lookup name, KeyFingerprint turns a key into the stored
 * text, and Check compares both with the JSON file. The object itself holds just the path and a
 * lock, so an entry edited on disk counts from the next check.
 */
#include "camera_plugin/api/CameraCertificates_Code.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "common/Base64_Code.hpp"
#include "platform/fs.hpp"

namespace camera {

TCameraCertificatePins::TCameraCertificatePins(std::string lFile) : fFile(std::move(lFile)) {}

TCameraCertificatePins::TVerdict TCameraCertificatePins::Check(const std::string& lEndpoint,
                                                               const std::string& lFingerprint,
                                                               std::string& pKnown) {
  std::lock_guard<std::mutex> lGuard(fLock);
  // Read at every check: other objects of the process (and the operator)
  // share the file.
  nlohmann::json lDoc = nlohmann::json::object();
  if (const auto lText = platform::ReadWholeFile(fFile)) {
    // With exceptions off, bad JSON yields a discarded value, which is no object: a damaged file
    // ends in pvUnusable and is not overwritten.
    lDoc = nlohmann::json::parse(*lText, nullptr, false);
    if (!lDoc.is_object() || (lDoc.contains("endpoints") && !lDoc["endpoints"].is_object()))
      return pvUnusable;
  }
  nlohmann::json& lEndpoints = lDoc["endpoints"];
  if (lEndpoints.is_null()) lEndpoints = nlohmann::json::object();
  if (lEndpoints.contains(lEndpoint)) {
    if (!lEndpoints[lEndpoint].is_string()) return pvUnusable;
    pKnown = lEndpoints[lEndpoint].get<std::string>();
    // A mismatch leaves the stored key alone, so a device with a new key stays refused until its
    // entry in the file changes.
    return pKnown == lFingerprint ? pvMatches : pvDiffers;
  }
  lEndpoints[lEndpoint] = lFingerprint;
  try {
    platform::WriteFileDurable(fFile, lDoc.dump(2) + "\n");
  } catch (const std::exception&) {
    return pvUnusable;
  }
  pKnown = lFingerprint;
  return pvRemembered;
}

std::string EndpointOf(const std::string& lUrl) {
  const size_t lSchemeEnd = lUrl.find("://");
  if (lSchemeEnd == std::string::npos) return "";
  std::string lScheme = lUrl.substr(0, lSchemeEnd);
  for (char& c : lScheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t lStart = lSchemeEnd + 3;
  const size_t lEnd = lUrl.find_first_of("/?#", lStart);
  std::string lAuthority = lUrl.substr(lStart, lEnd == std::string::npos ? std::string::npos : lEnd - lStart);
  if (const size_t lAt = lAuthority.rfind('@'); lAt != std::string::npos) lAuthority.erase(0, lAt + 1);
  std::string lHost = lAuthority, lPort;
  // A colon with "]" after it belongs to an IPv6 literal: "[fe80::1]" has no port,
  // "[fe80::1]:8443" gives 8443.
  const size_t lColon = lAuthority.rfind(':');
  if (lColon != std::string::npos && lAuthority.find(']', lColon) == std::string::npos) {
    lHost = lAuthority.substr(0, lColon);
    lPort = lAuthority.substr(lColon + 1);
  }
  if (lHost.empty()) return "";
  for (char& c : lHost) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Filling in the default lets "Cam.Local" and "cam.local:443" over https share one entry.
  if (lPort.empty()) lPort = lScheme == "https" ? "443" : "80";
  return lHost + ":" + lPort;
}

std::string KeyFingerprint(const std::string& lSpkiDer) {
  unsigned char lDigest[EVP_MAX_MD_SIZE];
  unsigned int lLength = 0;
  EVP_Digest(lSpkiDer.data(), lSpkiDer.size(), lDigest, &lLength, EVP_sha256(), nullptr);
  return "sha256//" + Base64Encode(std::string(reinterpret_cast<const char*>(lDigest), lLength));
}

}  // namespace camera
