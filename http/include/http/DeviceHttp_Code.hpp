#pragma once
// HTTP client towards the devices' REST interface, over libcurl. One session
// is one libcurl handle: the requests of one command share it (cookies and
// the authentication learnt from a challenge), the next command gets a new one.
#include <cstdint>
#include <functional>
#include <string>

#include "common/CommonUtils.hpp"

class TDeviceCertificatePins;

// A request that produced no HTTP answer: refused or broken connection,
// time-out, TLS failure, refused certificate.
KESTROW_EXCEPTION_CLASS(EDeviceHttpError, Exception);
// The device's certificate is not the one remembered for its address (or
// cannot be checked): nothing was sent.
KESTROW_EXCEPTION_CLASS(EDeviceCertificateRefused, EDeviceHttpError);
// The answer grew beyond TDeviceHttpSettings::MaxAnswerBytes: abandoned.
KESTROW_EXCEPTION_CLASS(EDeviceAnswerTooLarge, EDeviceHttpError);

// Redirects followed at most (when FollowRedirects), so that a device
// redirecting to itself cannot keep one request going.
inline constexpr long kDeviceMaxRedirects = 15;

struct TDeviceHttpRequest {
  std::string Method;       // "GET", "POST" or "PUT"
  std::string Url;          // full address
  std::string Body;         // sent as it is (POST and PUT)
  std::string ContentType;  // empty: no Content-Type header
  std::string Accept;       // empty: no Accept header
};

struct TDeviceHttpAnswer {
  long Code = 0;     // final HTTP status
  std::string Body;  // body of the final answer only
};

struct TDeviceHttpSettings {
  std::string UserName;
  std::string Password;           // handed to libcurl only; never logged
  std::string UserAgent;          // empty: no User-Agent header
  std::string CharSet = "utf-8";  // appended to a request content type
  bool FollowRedirects = false;
  int64_t ConnectTimeoutMs = 0;  // 0: libcurl's default
  // Less than a byte a second for this long ends the request; 0: no limit.
  int64_t ReadTimeoutMs = 0;
  // The whole request, connection included, ends after this long; 0: no limit.
  int64_t TotalTimeoutMs = 0;
  // An answer body larger than this ends the request; 0: no limit.
  size_t MaxAnswerBytes = 0;
  // Certificate check of https addresses: null leaves certificates unchecked,
  // otherwise each endpoint must keep the key it showed first.
  TDeviceCertificatePins* Pins = nullptr;
  // Polled during a request (about once a second); true aborts it.
  std::function<bool()> Cancelled;
};

class TDeviceHttpSession {
 public:
  explicit TDeviceHttpSession(TDeviceHttpSettings lSettings);
  ~TDeviceHttpSession();
  TDeviceHttpSession(const TDeviceHttpSession&) = delete;
  TDeviceHttpSession& operator=(const TDeviceHttpSession&) = delete;

  // Sends the request. A 401 answer with a Basic or Digest challenge is
  // answered by libcurl with the credentials and the request repeated within
  // this call; credentials never follow a redirect to another host or port.
  // Raises EDeviceHttpError when no whole answer came back within the limits,
  // EAbort when Cancelled said so.
  TDeviceHttpAnswer Perform(const TDeviceHttpRequest& lRequest);

  // Status of the last answer received on this session (0: none).
  long LastCode() const { return fLastCode; }

 private:
  struct TImpl;
  TDeviceHttpSettings fSettings;
  void* fCurl = nullptr;
  long fLastCode = 0;
};

// The address with the password of an embedded "user:password@" replaced
// by "***", for log lines and event texts.
std::string AddressForLog(const std::string& lAddress);
