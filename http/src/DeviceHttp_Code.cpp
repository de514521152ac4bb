#include "http/DeviceHttp_Code.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/DeviceCertificates_Code.hpp"

namespace {

void GlobalInit() {
  static std::once_flag lOnce;
  std::call_once(lOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string SizeText(size_t lBytes) {
  constexpr size_t kMiB = 1024 * 1024;
  return lBytes % kMiB == 0 ? std::to_string(lBytes / kMiB) + " MiB" : std::to_string(lBytes) + " bytes";
}

struct THeaderList {
  curl_slist* List = nullptr;
  ~THeaderList() { curl_slist_free_all(List); }
  void Add(const std::string& lLine) {
    curl_slist* lNew = curl_slist_append(List, lLine.c_str());
    if (!lNew) throw std::bad_alloc();
    List = lNew;
  }
};

}  // namespace

// State of one Perform: the answer being collected and the certificate
// checks of the connections it opens. The callbacks run inside libcurl's C
// frames: nothing may be thrown through them, so each one catches what it
// raises, notes it here and returns libcurl's code for an abort.
struct TDeviceHttpSession::TImpl {
  // One TLS connection: which endpoint it was opened to.
  struct TConnection {
    TImpl* Owner = nullptr;
    std::string Endpoint;
  };

  const TDeviceHttpSettings* Settings = nullptr;
  std::string Body;
  std::deque<TConnection> Connections;  // stable addresses for OpenSSL
  std::string RefusalText;              // why a certificate was refused
  bool TooLarge = false;                // the answer outgrew MaxAnswerBytes
  std::string CallbackError;            // what a callback could not do

  void NoteCallbackError(const char* lWhat) noexcept {
    try {
      CallbackError = lWhat;
    } catch (...) {  // no memory even for the text: the request still fails
    }
  }

  static size_t OnBody(char* lData, size_t lSize, size_t lCount, void* lUser) noexcept {
    auto* lSelf = static_cast<TImpl*>(lUser);
    const size_t lLength = lSize * lCount;
    const size_t lMax = lSelf->Settings->MaxAnswerBytes;
    if (lMax > 0 && lLength > lMax - std::min(lMax, lSelf->Body.size())) {
      lSelf->TooLarge = true;
      return 0;  // anything but lLength aborts the transfer
    }
    try {
      lSelf->Body.append(lData, lLength);
    } catch (const std::exception& e) {
      lSelf->NoteCallbackError(e.what());
      return 0;
    }
    return lLength;
  }

  // A new status line starts another answer (a 401 before the repeat, a
  // redirect): only the final answer's body is kept.
  static size_t OnHeader(char* lData, size_t lSize, size_t lCount, void* lUser) noexcept {
    const size_t lLength = lSize * lCount;
    if (lLength >= 5 && std::memcmp(lData, "HTTP/", 5) == 0) static_cast<TImpl*>(lUser)->Body.clear();
    return lLength;
  }

  static int OnProgress(void* lUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto* lSelf = static_cast<TImpl*>(lUser);
    try {
      return lSelf->Settings->Cancelled && lSelf->Settings->Cancelled() ? 1 : 0;
    } catch (const std::exception& e) {
      lSelf->NoteCallbackError(e.what());
      return 1;
    }
  }

  // Called by libcurl for every TLS connection before its handshake. libcurl
  // itself checks nothing (peer and host checks are off); the key check
  // takes the place of the chain check, which must then be enforced.
  static CURLcode OnSslContext(CURL* lCurl, void* lSslCtx, void* lUser) noexcept {
    auto* lSelf = static_cast<TImpl*>(lUser);
    char* lUrl = nullptr;
    curl_easy_getinfo(lCurl, CURLINFO_EFFECTIVE_URL, &lUrl);
    try {
      lSelf->Connections.push_back({lSelf, DeviceEndpoint(lUrl ? lUrl : "")});
    } catch (const std::exception& e) {
      lSelf->NoteCallbackError(e.what());
      return CURLE_ABORTED_BY_CALLBACK;
    }
    auto* lCtx = static_cast<SSL_CTX*>(lSslCtx);
    SSL_CTX_set_verify(lCtx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(lCtx, &TImpl::OnVerify, &lSelf->Connections.back());
    return CURLE_OK;
  }

  // Called by OpenSSL inside libcurl's handshake: refuses (0) on any failure.
  static int OnVerify(X509_STORE_CTX* lStore, void* lArg) noexcept {
    auto* lConnection = static_cast<TConnection*>(lArg);
    try {
      return Verify(lStore, *lConnection);
    } catch (const std::exception& e) {
      lConnection->Owner->NoteCallbackError(e.what());
      return 0;
    }
  }

  static int Verify(X509_STORE_CTX* lStore, const TConnection& lConnection) {
    TImpl* lSelf = lConnection.Owner;
    X509* lCert = X509_STORE_CTX_get0_cert(lStore);
    unsigned char* lDer = nullptr;
    const int lLength = lCert ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(lCert), &lDer) : -1;
    if (lLength <= 0) {
      lSelf->RefusalText = "The device " + lConnection.Endpoint + " showed no readable certificate";
      return 0;
    }
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> lDerOwner(
        lDer, [](unsigned char* p) { OPENSSL_free(p); });
    const std::string lFingerprint =
        SpkiFingerprint(std::string(reinterpret_cast<const char*>(lDer), static_cast<size_t>(lLength)));
    if (lConnection.Endpoint.empty()) {
      lSelf->RefusalText = "The device address cannot be told apart for its certificate";
      return 0;
    }
    try {
      std::string lKnown;
      if (lSelf->Settings->Pins->Check(lConnection.Endpoint, lFingerprint, lKnown) !=
          TDeviceCertificatePins::pvDiffers)
        return 1;
      lSelf->RefusalText = "The certificate of device " + lConnection.Endpoint +
                           " differs from the one remembered (" + lKnown + ", now " + lFingerprint +
                           "); connection refused";
    } catch (const std::exception& e) {
      lSelf->RefusalText =
          "The certificate of device " + lConnection.Endpoint + " cannot be checked: " + e.what();
    }
    return 0;
  }
};

TDeviceHttpSession::TDeviceHttpSession(TDeviceHttpSettings lSettings) : fSettings(std::move(lSettings)) {
  GlobalInit();
  fCurl = curl_easy_init();
  if (!fCurl) throw EDeviceHttpError("The HTTP client cannot be created");
  CURL* c = static_cast<CURL*>(fCurl);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only the device's own REST interface: an address naming another scheme
  // (file, ftp, ...) must not read or reach anything else.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // devices are reached directly
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookies kept for the session
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, fSettings.FollowRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kDeviceMaxRedirects);
  // The device's credentials are for the device only.
  curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (fSettings.ConnectTimeoutMs > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(fSettings.ConnectTimeoutMs));
  if (fSettings.ReadTimeoutMs > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((fSettings.ReadTimeoutMs + 999) / 1000));
  }
  if (fSettings.TotalTimeoutMs > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(fSettings.TotalTimeoutMs));
  curl_easy_setopt(c, CURLOPT_USERNAME, fSettings.UserName.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, fSettings.Password.c_str());
  // Several schemes allowed: nothing is sent before the device's challenge
  // says which one it wants.
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  if (!fSettings.UserAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, fSettings.UserAgent.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  // Every connection shows its certificate again: a resumed session would not.
  curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

TDeviceHttpSession::~TDeviceHttpSession() { curl_easy_cleanup(static_cast<CURL*>(fCurl)); }

TDeviceHttpAnswer TDeviceHttpSession::Perform(const TDeviceHttpRequest& lRequest) {
  CURL* c = static_cast<CURL*>(fCurl);
  TImpl lImpl;
  lImpl.Settings = &fSettings;

  curl_easy_setopt(c, CURLOPT_URL, lRequest.Url.c_str());
  if (lRequest.Method == "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // POST with its body; PUT sends the same way under its own name, so that
    // the body goes again when a challenge makes libcurl repeat the request.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(lRequest.Body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, lRequest.Body.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, lRequest.Method == "POST" ? nullptr : lRequest.Method.c_str());
  }

  THeaderList lHeaders;
  if (!lRequest.ContentType.empty())
    lHeaders.Add("Content-Type: " + lRequest.ContentType +
                 (fSettings.CharSet.empty() ? "" : "; charset=" + fSettings.CharSet));
  else
    lHeaders.Add("Content-Type:");  // no libcurl default either
  lHeaders.Add(lRequest.Accept.empty() ? "Accept:" : "Accept: " + lRequest.Accept);
  lHeaders.Add("Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lHeaders.List);

  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TImpl::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &lImpl);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &lImpl);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, fSettings.Cancelled ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &lImpl);
  if (fSettings.Pins) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &TImpl::OnSslContext);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &lImpl);
  }
  char lErrorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, lErrorBuffer);

  const CURLcode lResult = curl_easy_perform(c);

  long lCode = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &lCode);
  // Nothing may point into this call's state once it returns.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, nullptr);
  fLastCode = lCode;

  if (lResult != CURLE_OK) {
    if (!lImpl.RefusalText.empty()) throw EDeviceCertificateRefused(lImpl.RefusalText);
    if (lImpl.TooLarge)
      throw EDeviceAnswerTooLarge("The device's answer exceeds " + SizeText(fSettings.MaxAnswerBytes) +
                                  "; abandoned");
    if (!lImpl.CallbackError.empty()) throw EDeviceHttpError(lImpl.CallbackError);
    if (lResult == CURLE_ABORTED_BY_CALLBACK) throw EAbort("Request cancelled");
    throw EDeviceHttpError(lErrorBuffer[0] ? std::string(lErrorBuffer) : curl_easy_strerror(lResult));
  }
  return TDeviceHttpAnswer{lCode, std::move(lImpl.Body)};
}

std::string AddressForLog(const std::string& lAddress) {
  // scheme://user:password@host... -> scheme://user:***@host...
  const size_t lScheme = lAddress.find("://");
  const size_t lStart = lScheme == std::string::npos ? 0 : lScheme + 3;
  const size_t lEnd = lAddress.find_first_of("/?#", lStart);
  const size_t lAt = lAddress.rfind('@', lEnd == std::string::npos ? std::string::npos : lEnd);
  if (lAt == std::string::npos || lAt < lStart) return lAddress;
  const size_t lColon = lAddress.find(':', lStart);
  if (lColon == std::string::npos || lColon > lAt) return lAddress;
  return lAddress.substr(0, lColon + 1) + "***" + lAddress.substr(lAt);
}
