#pragma once
// The REST side of device_sim: a simulated VCA bridge / AI-BOX answering the
// driver's control commands over HTTP or HTTPS, with Basic and Digest
// authentication, answer codes and bodies chosen per endpoint, and a record
// of every request received. Runs in-process (tests) or behind
// `device_sim serve`.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

enum class TSimAuth { None, Basic, Digest, Any };

// How an endpoint misbehaves once the request is authorised, instead of
// answering: Silent takes the request and never answers; Trickle answers 200
// and then sends one byte of body every TrickleMs; Endless answers 200 with a
// chunked body that does not end. Each goes on until the simulator stops.
enum class TSimMisbehaviour { Silent, Trickle, Endless };

struct TDeviceSimOptions {
  std::string Address = "127.0.0.1";
  int Port = 0;  // 0: a free port
  TSimAuth Auth = TSimAuth::None;
  std::string User;
  std::string Password;
  std::string Realm = "device_sim";
  bool Tls = false;
  // Where cert.pem and key.pem of the certificate made at start are written;
  // empty: a new temporary directory, removed at Stop.
  std::string CertDir;
  std::map<std::string, int> Status;            // endpoint -> answer code
  std::map<std::string, std::string> Body;      // endpoint -> answer body
  std::map<std::string, std::string> Location;  // endpoint -> Location header
  std::string Jpeg;  // picture of the snapshot endpoints; empty: one made per channel
  std::map<std::string, TSimMisbehaviour> Misbehave;  // endpoint -> misbehaviour
  int TrickleMs = 200;
  // An endless body ends after this many bytes after all; 0: never.
  int64_t EndlessBytes = 0;
  // The video sources it lists: channels 1..Channels at
  // rtsp://Address:RtspPort/live/chN (rtsp_sim's addresses).
  int Channels = 2;
  int RtspPort = 554;
};

// Endpoint names (for Status and Body): the device paths without the
// variable parts and slashes at either end.
extern const std::vector<std::string> kDeviceSimEndpoints;
bool IsDeviceSimEndpoint(const std::string& lName);

struct TSimRequest {
  std::string Method;
  std::string Target;  // as sent: path and query
  std::string Path;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::string Endpoint;  // empty: unknown path
  std::string Auth;      // scheme that was accepted: "basic", "digest" or ""
  int Status = 0;        // code answered; 0: none (a silent endpoint)

  // Value of a header (name without regard to case); empty when absent.
  std::string Header(const std::string& lName) const;
  bool HasHeader(const std::string& lName) const;
  // One JSON line: {"event":"request","method":...,"headers":{...},...}.
  std::string ToJsonLine() const;
};

class TDeviceSim {
 public:
  explicit TDeviceSim(TDeviceSimOptions lOptions);
  ~TDeviceSim();
  TDeviceSim(const TDeviceSim&) = delete;
  TDeviceSim& operator=(const TDeviceSim&) = delete;

  // Called on a server thread for every request, after it was answered (a
  // misbehaving endpoint's request as soon as it has come). Set before Start.
  std::function<void(const TSimRequest&)> OnRequest;

  // Binds and starts serving; raises std::runtime_error when it cannot.
  void Start();
  void Stop();

  int Port() const { return fPort; }
  std::string BaseAddress() const;  // "http(s)://address:port/"
  // "sha256//" + Base64 of the SHA-256 of the certificate's public key
  // (SubjectPublicKeyInfo, DER); empty without TLS.
  const std::string& CertificateFingerprint() const { return fFingerprint; }
  const std::string& CertificatePath() const { return fCertPath; }

  std::vector<TSimRequest> Requests() const;
  void ClearRequests();

  // The picture a snapshot of lChannel answers with.
  std::string SnapshotJpeg(int lChannel) const;

 private:
  struct TServer;
  void Handle(const httplib::Request& lRequest, httplib::Response& pResponse);
  // Whether the request carries valid credentials; pScheme names the scheme.
  bool Authorized(const httplib::Request& lRequest, std::string& pScheme) const;
  void Answer(const httplib::Request& lRequest, const std::string& lEndpoint,
              httplib::Response& pResponse) const;
  // Holds the request (Silent) or starts the body that never ends.
  void Misbehave(TSimMisbehaviour lHow, httplib::Response& pResponse);
  // Waits up to lMs or until Stop; true once stopping.
  bool WaitStopping(int lMs);
  void Record(const TSimRequest& lRequest);

  TDeviceSimOptions fOptions;
  std::unique_ptr<TServer> fServer;
  std::thread fThread;
  int fPort = 0;
  std::string fFingerprint;
  std::string fCertPath;
  std::string fOwnCertDir;  // removed at Stop
  mutable std::mutex fLock;
  std::vector<TSimRequest> fRequests;  // guarded by fLock
  std::vector<std::string> fNonces;    // guarded by fLock
  bool fStopping = false;              // guarded by fLock
  std::condition_variable fStopChanged;
};

// "none", "basic", "digest", "any"; false for anything else.
bool ParseSimAuth(const std::string& lText, TSimAuth& pAuth);
// "silent", "trickle", "endless"; false for anything else.
bool ParseSimMisbehaviour(const std::string& lText, TSimMisbehaviour& pHow);
