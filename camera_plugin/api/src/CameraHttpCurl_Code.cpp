// The camera API's HTTP client over libcurl (OpenSSL back end). Basic and
// Digest are answered from the device's challenge. A device's certificate is
// held to the key it showed first: the check runs in the TLS handshake, so a
// refused device never receives a request or the credentials.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <mutex>

#include "camera_plugin/api/CameraCertificates_Code.hpp"
#include "camera_plugin/api/CameraHttp.hpp"

namespace camera {

namespace {

// Carries one request's pin data into the OpenSSL callback and the reason for a refusal back out
// to Get, which logs it.
struct TPinContext {
  TCameraCertificatePins* Pins = nullptr;
  std::string Endpoint;
  std::string Refusal;  // why the handshake was refused
};

// OpenSSL calls this during the handshake; 1 goes on, 0 aborts. The incoming verdict on the chain
// is ignored, so a self-signed or expired certificate passes if its key does. It can run more than
// once for the same certificate: a key remembered by the first call simply matches in the next.
int VerifyKey(int, X509_STORE_CTX* lStore) {
  if (X509_STORE_CTX_get_error_depth(lStore) != 0) return 1;  // only the device's own key counts
  auto* lSsl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(lStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* lContext = static_cast<TPinContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(lSsl)));
  X509* lCert = X509_STORE_CTX_get_current_cert(lStore);
  // Without a context or a certificate there is nothing to compare, so the handshake fails rather
  // than passing unchecked.
  if (!lContext || !lCert) return 0;
  // A null pointer makes i2d_X509_PUBKEY allocate the buffer, which is why OPENSSL_free must
  // follow once the bytes are copied.
  unsigned char* lDer = nullptr;
  const int lLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(lCert), &lDer);
  if (lLength <= 0) {
    lContext->Refusal = "the certificate's key of " + lContext->Endpoint + " cannot be read";
    return 0;
  }
  const std::string lFingerprint = KeyFingerprint(std::string(reinterpret_cast<char*>(lDer), lLength));
  OPENSSL_free(lDer);
  std::string lKnown;
  switch (lContext->Pins->Check(lContext->Endpoint, lFingerprint, lKnown)) {
    case TCameraCertificatePins::pvRemembered:
    case TCameraCertificatePins::pvMatches: return 1;
    case TCameraCertificatePins::pvDiffers:
      lContext->Refusal = "the certificate of " + lContext->Endpoint + " shows the key " + lFingerprint +
                          ", not the remembered " + lKnown + ": refused";
      return 0;
    case TCameraCertificatePins::pvUnusable: break;
  }
  lContext->Refusal = "the certificate of " + lContext->Endpoint +
                      " cannot be checked: the file of remembered keys cannot be read or written";
  return 0;
}

// libcurl calls this with the fresh SSL_CTX before connecting. SSL_VERIFY_PEER has to be set here
// again because Get turns libcurl's own verification off; under SSL_VERIFY_NONE a client handshake
// would go on despite a 0 from VerifyKey.
CURLcode SetUpTls(CURL*, void* lSslContext, void* lUser) {
  auto* lContext = static_cast<SSL_CTX*>(lSslContext);
  SSL_CTX_set_app_data(lContext, lUser);
  SSL_CTX_set_verify(lContext, SSL_VERIFY_PEER, VerifyKey);
  return CURLE_OK;
}

// libcurl delivers the body in pieces; returning a count other than the bytes offered would make
// it abort the transfer.
size_t Collect(char* lData, size_t lSize, size_t lCount, void* pBody) {
  static_cast<std::string*>(pBody)->append(lData, lSize * lCount);
  return lSize * lCount;
}

class TCurlCameraHttp : public ICameraHttp {
 public:
  explicit TCurlCameraHttp(TCameraHttpSettings lSettings) : fSettings(std::move(lSettings)) {
    // The flag is shared by all objects, so libcurl's global setup runs once, ahead of the first
    // handle.
    static std::once_flag sInit;
    std::call_once(sInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!fSettings.PinFile.empty()) fPins = std::make_unique<TCameraCertificatePins>(fSettings.PinFile);
  }

  void SetCredentials(const std::string& lUser, const std::string& lPassword) override {
    fSettings.User = lUser;
    fSettings.Password = lPassword;
  }

  std::string GetText(const std::string& lUrl) override {
    std::string lBody;
    return Get(lUrl, lBody) ? lBody : std::string();
  }

  // The body is held in memory and the file is opened only after a 2xx answer, so a failed request
  // leaves an existing file as it was. The final flush also reports a file that could not be
  // opened or a full disk.
  bool Download(const std::string& lUrl, const std::string& lFile) override {
    std::string lBody;
    if (!Get(lUrl, lBody)) return false;
    std::ofstream lOut(lFile, std::ios::binary | std::ios::trunc);
    lOut.write(lBody.data(), static_cast<std::streamsize>(lBody.size()));
    return static_cast<bool>(lOut.flush());
  }

 private:
  // Runs one blocking request on a handle of its own, so no connection is reused and each https
  // request makes a new handshake. On false, pBody is empty.
  bool Get(const std::string& lUrl, std::string& pBody) {
    pBody.clear();
    // An address without its scheme (an object whose parameters were blank)
    // would be taken for a host name and looked up.
    if (lUrl.rfind("https://", 0) != 0 && lUrl.rfind("http://", 0) != 0) {
      if (fSettings.Log) fSettings.Log("HTTP GET " + lUrl + " skipped: not an http(s) address");
      return false;
    }
    CURL* c = curl_easy_init();
    if (!c) return false;
    char lError[CURL_ERROR_SIZE] = "";
    // Must outlive curl_easy_perform: the TLS callbacks work through its address. Pins is null
    // without a pin file, but then SetUpTls is not installed either.
    TPinContext lPin{fPins.get(), EndpointOf(lUrl), ""};
    curl_easy_setopt(c, CURLOPT_URL, lUrl.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, lError);
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the host process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(fSettings.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(fSettings.RequestTimeoutMs));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &pBody);
    // With both methods allowed, libcurl first asks without credentials and then picks one from
    // the device's challenge.
    if (!fSettings.User.empty() || !fSettings.Password.empty()) {
      curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
      curl_easy_setopt(c, CURLOPT_USERNAME, fSettings.User.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, fSettings.Password.c_str());
    }
    // Devices carry self-signed certificates: no authority can vouch for
    // them, the remembered key does (or nothing, without a pin file).
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    if (fPins) {
      // A resumed session would skip the key check.
      curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, SetUpTls);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &lPin);
    }
    const CURLcode rc = curl_easy_perform(c);
    long lCode = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &lCode);
    curl_easy_cleanup(c);
    // CURLE_OK only means that an answer arrived, so the status is tested too. Redirects are not
    // followed: a 302 counts as a failure.
    if (rc != CURLE_OK || lCode < 200 || lCode > 299) {
      if (fSettings.Log) {
        // The refusal comes first because libcurl itself reports only a general TLS error for it;
        // then its error text, then the status, such as "answer 404".
        const std::string lWhy = !lPin.Refusal.empty() ? lPin.Refusal
                                 : rc != CURLE_OK      ? (*lError ? lError : curl_easy_strerror(rc))
                                                       : "answer " + std::to_string(lCode);
        fSettings.Log("HTTP GET " + lUrl + " failed: " + lWhy);
      }
      // Drops an error page or a partial body, so that it is not taken for an answer.
      pBody.clear();
      return false;
    }
    return true;
  }

  TCameraHttpSettings fSettings;
  // Null when no pin file is named; Get then leaves certificates unchecked.
  std::unique_ptr<TCameraCertificatePins> fPins;
};

}  // namespace

std::unique_ptr<ICameraHttp> NewCurlCameraHttp(const TCameraHttpSettings& lSettings) {
  return std::make_unique<TCurlCameraHttp>(lSettings);
}

}  // namespace camera
