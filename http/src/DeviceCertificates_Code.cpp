#include "http/DeviceCertificates_Code.hpp"

#include <utility>

#include <curl/curl.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "common/Base64_Code.hpp"
#include "common/CommonUtils.hpp"
#include "platform/fs.hpp"

namespace {

constexpr const char* kEndpoints = "endpoints";

}  // namespace

TDeviceCertificatePins::TDeviceCertificatePins(std::string lFilePath) : fFilePath(std::move(lFilePath)) {
  std::optional<std::string> lText;
  try {
    lText = platform::ReadFileIfPresent(fFilePath);
  } catch (const platform::FileError& e) {
    // Taken for an empty list, it would be overwritten with the next new key.
    fLoadError = std::string("the certificate list cannot be read: ") + e.what();
    return;
  }
  if (!lText) return;  // nothing remembered yet
  const nlohmann::json lDoc = nlohmann::json::parse(*lText, nullptr, false);
  if (!lDoc.is_object() || !lDoc.contains(kEndpoints) || !lDoc[kEndpoints].is_object()) {
    fLoadError = "the file " + fFilePath + " is not a certificate list";
    return;
  }
  for (const auto& [lEndpoint, lFingerprint] : lDoc[kEndpoints].items()) {
    if (!lFingerprint.is_string()) {
      fLoadError = "the file " + fFilePath + " holds an unreadable entry for " + lEndpoint;
      fPins.clear();
      return;
    }
    fPins[lEndpoint] = lFingerprint.get<std::string>();
  }
}

TDeviceCertificatePins::TVerdict TDeviceCertificatePins::Check(const std::string& lEndpoint,
                                                               const std::string& lFingerprint,
                                                               std::string& pKnown) {
  platform::MutexLock lGuard(fLock);
  // An unreadable list must not turn every device into a first use.
  if (!fLoadError.empty()) throw Exception(fLoadError);
  const auto lFound = fPins.find(lEndpoint);
  if (lFound != fPins.end()) {
    pKnown = lFound->second;
    return lFound->second == lFingerprint ? pvMatches : pvDiffers;
  }
  fPins[lEndpoint] = lFingerprint;
  try {
    Save();
  } catch (...) {
    fPins.erase(lEndpoint);
    throw;
  }
  pKnown = lFingerprint;
  return pvRemembered;
}

void TDeviceCertificatePins::Save() const {
  nlohmann::json lDoc;
  lDoc[kEndpoints] = nlohmann::json::object();
  for (const auto& [lEndpoint, lFingerprint] : fPins) lDoc[kEndpoints][lEndpoint] = lFingerprint;
  platform::WriteFileDurable(fFilePath, lDoc.dump(2) + "\n");
}

std::string DeviceEndpoint(const std::string& lUrl) {
  CURLU* lHandle = curl_url();
  if (!lHandle) return "";
  char* lHost = nullptr;
  char* lPort = nullptr;
  std::string lResult;
  if (curl_url_set(lHandle, CURLUPART_URL, lUrl.c_str(), 0) == CURLUE_OK &&
      curl_url_get(lHandle, CURLUPART_HOST, &lHost, 0) == CURLUE_OK &&
      curl_url_get(lHandle, CURLUPART_PORT, &lPort, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string lName = lHost;
    for (char& ch : lName)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    lResult = lName + ":" + lPort;
  }
  curl_free(lHost);
  curl_free(lPort);
  curl_url_cleanup(lHandle);
  return lResult;
}

std::string SpkiFingerprint(const std::string& lSpkiDer) {
  unsigned char lDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lSpkiDer.data()), lSpkiDer.size(), lDigest);
  return "sha256//" + Base64Encode(std::string(reinterpret_cast<const char*>(lDigest), sizeof lDigest));
}
