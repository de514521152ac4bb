/*
 * Simulates a device's REST interface over HTTP or HTTPS and keeps a record of the requests it
 * received. Start binds the port and runs the server on its own thread; requests then reach
 * Handle, which finds the endpoint, checks method and credentials, and passes on to Answer or,
 * where the options ask for it, to Misbehave. The stop flag, the issued nonces and the recorded
 * requests are shared between server threads and the owner, so fLock guards them. Stop raises the
 * flag first so that held answers end, and only then waits for the server thread. The port, and so
 * BaseAddress, is known only after Start.
 */
#include "DeviceSimRest.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include "TestPictures.hpp"
#include "common/Base64_Code.hpp"
#include "common/CommonUtils.hpp"
#include "platform/fs.hpp"

using json = nlohmann::ordered_json;

// These are the names EndpointOf returns, not full URL paths: "snapshot" stands for snapshot/2/x,
// and "api/settings/digital/outputs" for api/settings/digital/outputs/3/toggle. Handle and Answer
// use them as keys into the option maps, so a new endpoint has to be added here, in EndpointOf and
// in Answer with the same spelling.
const std::vector<std::string> kDeviceSimEndpoints = {"api/reboot",
                                                      "snapshot",
                                                      "api/snapshot/jpeg",
                                                      "api/arm",
                                                      "api/rule/es/disarm",
                                                      "api/board/io/relay",
                                                      "api/settings/digital/outputs",
                                                      "api/network/vsources"};

bool IsDeviceSimEndpoint(const std::string& lName) {
  return std::find(kDeviceSimEndpoints.begin(), kDeviceSimEndpoints.end(), lName) !=
         kDeviceSimEndpoints.end();
}

namespace {

// The value named lText in lNames.
template <typename T, size_t N>
bool ParseName(const std::pair<const char*, T> (&lNames)[N], const std::string& lText, T& pValue) {
  for (const auto& [lName, lValue] : lNames)
    if (lText == lName) {
      pValue = lValue;
      return true;
    }
  // pValue keeps its earlier value when the name is unknown. The comparison is exact, so "Basic"
  // does not match "basic".
  return false;
}

}  // namespace

bool ParseSimAuth(const std::string& lText, TSimAuth& pAuth) {
  static const std::pair<const char*, TSimAuth> kNames[] = {{"none", TSimAuth::None},
                                                            {"basic", TSimAuth::Basic},
                                                            {"digest", TSimAuth::Digest},
                                                            {"any", TSimAuth::Any}};
  return ParseName(kNames, lText, pAuth);
}

bool ParseSimMisbehaviour(const std::string& lText, TSimMisbehaviour& pHow) {
  static const std::pair<const char*, TSimMisbehaviour> kNames[] = {{"silent", TSimMisbehaviour::Silent},
                                                                    {"trickle", TSimMisbehaviour::Trickle},
                                                                    {"endless", TSimMisbehaviour::Endless}};
  return ParseName(kNames, lText, pHow);
}

// The first header of that name wins. An absent header and an empty one both give "", so use
// HasHeader to tell them apart.
std::string TSimRequest::Header(const std::string& lName) const {
  for (const auto& [lKey, lValue] : Headers)
    if (SameText(lKey, lName)) return lValue;
  return "";
}

bool TSimRequest::HasHeader(const std::string& lName) const {
  return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) { return SameText(h.first, lName); });
}

std::string TSimRequest::ToJsonLine() const {
  json lHeaders = json::object();
  for (const auto& [lKey, lValue] : Headers) {
    // A new key starts as null and takes the value as it is; a repeated one is joined, so values
    // "a" and "b" under one name become "a, b".
    auto& lSlot = lHeaders[lKey];
    lSlot = lSlot.is_string() ? json(lSlot.get<std::string>() + ", " + lValue) : json(lValue);
  }
  const json j = {{"event", "request"}, {"method", Method},     {"target", Target},
                  {"path", Path},       {"endpoint", Endpoint}, {"auth", Auth},
                  {"status", Status},   {"headers", lHeaders},  {"body", Body}};
  // Without the replace handler, a body that is not valid UTF-8 would make dump throw. Indent -1
  // keeps the object on one line, and line breaks inside the body are escaped.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Lets unique_ptr release the key through OpenSSL, also when MakeCertificate throws halfway.
struct TEvpKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TX509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Gives two characters per byte, so RandomHex(8) is 16 characters long. The generator is
// thread_local because requests are handled on several threads, and sharing one would need a lock.
std::string RandomHex(size_t lBytes) {
  static thread_local std::mt19937_64 lRandom{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < lBytes; ++i) {
    const auto b = static_cast<unsigned>(lRandom() & 0xFF);
    // High four bits first: 0xA7 becomes "a7".
    r += kHex[b >> 4];
    r += kHex[b & 15];
  }
  return r;
}

// Lower-case hex, 32 characters. The throw covers an OpenSSL configured without MD5.
std::string Md5Hex(const std::string& lText) {
  unsigned char lDigest[EVP_MAX_MD_SIZE];
  unsigned int lLength = 0;
  if (!EVP_Digest(lText.data(), lText.size(), lDigest, &lLength, EVP_md5(), nullptr))
    throw std::runtime_error("MD5 is not available");
  static const char kHex[] = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < lLength; ++i) {
    r += kHex[lDigest[i] >> 4];
    r += kHex[lDigest[i] & 15];
  }
  return r;
}

// Parameters of a Digest authorization: name=token or name="quoted string".
std::map<std::string, std::string> DigestParams(const std::string& lText) {
  // For username="a\"b", nc=00000001 the result maps username to a"b and nc to 00000001. Names are
  // put in lower case so that Authorized can look them up by one spelling; values keep theirs. If
  // a name is repeated, the last value stays.
  std::map<std::string, std::string> r;
  size_t i = 0;
  while (i < lText.size()) {
    while (i < lText.size() && (lText[i] == ' ' || lText[i] == ',')) ++i;
    const size_t lEq = lText.find('=', i);
    // Trailing text without a "=" ends the parse; what was read so far is kept.
    if (lEq == std::string::npos) break;
    std::string lName = lText.substr(i, lEq - i);
    for (char& ch : lName) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    i = lEq + 1;
    std::string lValue;
    if (i < lText.size() && lText[i] == '"') {
      for (++i; i < lText.size() && lText[i] != '"'; ++i) {
        // A backslash is dropped and the character after it taken literally, so an escaped quote
        // does not end the value.
        if (lText[i] == '\\' && i + 1 < lText.size()) ++i;
        lValue += lText[i];
      }
      // With the closing quote missing this steps one past the end, which the loop condition still
      // handles.
      ++i;  // closing quote
    } else {
      const size_t lEnd = lText.find(',', i);
      lValue = lText.substr(i, lEnd == std::string::npos ? std::string::npos : lEnd - i);
      while (!lValue.empty() && lValue.back() == ' ') lValue.pop_back();
      i = lEnd == std::string::npos ? lText.size() : lEnd;
    }
    r[lName] = lValue;
  }
  return r;
}

// Both sides of an "a/b" match without a slash at either end.
std::string StripSlashes(const std::string& lPath) {
  // "//a/b/" becomes "a/b", and a path of slashes alone becomes "". Slashes inside are kept, even
  // doubled ones.
  size_t b = 0, e = lPath.size();
  while (b < e && lPath[b] == '/') ++b;
  while (e > b && lPath[e - 1] == '/') --e;
  return lPath.substr(b, e - b);
}

std::vector<std::string> Split(const std::string& lText, char lSeparator) {
  // Empty pieces are kept: "a//b" gives "a", "" and "b". An empty text gives one empty piece, so
  // the result has at least one element.
  std::vector<std::string> r;
  size_t b = 0;
  for (;;) {
    const size_t e = lText.find(lSeparator, b);
    r.push_back(lText.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return r;
    b = e + 1;
  }
}

bool ParseInt(const std::string& lText, int& pValue) {
  // The whole text must be the number: "12x", " 12" and "+12" fail, as does a value too large for
  // int, while "-1" passes. On "12x" pValue has already become 12, so callers must go by the
  // result.
  const auto [lEnd, lError] = std::from_chars(lText.data(), lText.data() + lText.size(), pValue);
  return !lText.empty() && lError == std::errc() && lEnd == lText.data() + lText.size();
}

// Endpoint of a path, and the method it takes.
std::string EndpointOf(const std::string& lPath, std::string& pMethod) {
  // pMethod is set only when an endpoint matches; Handle therefore tests for an empty endpoint
  // before it compares methods.
  const std::string p = StripSlashes(lPath);
  const std::vector<std::string> lParts = Split(p, '/');
  if (p == "api/reboot" || p == "api/arm" || p == "api/rule/es/disarm" || p == "api/board/io/relay") {
    pMethod = "POST";
    return p;
  }
  if (p == "api/snapshot/jpeg" || p == "api/network/vsources") {
    pMethod = "GET";
    return p;
  }
  // The second part is the channel, which Answer reads later; the third may be anything.
  if (lParts.size() == 3 && lParts[0] == "snapshot") {
    pMethod = "GET";
    return "snapshot";
  }
  // api/settings/digital/outputs/3/toggle splits into six parts. The fifth, here "3", is accepted
  // whatever it says.
  if (lParts.size() == 6 && p.starts_with("api/settings/digital/outputs/") && lParts[5] == "toggle") {
    pMethod = "PUT";
    return "api/settings/digital/outputs";
  }
  return "";
}

// A Boolean member of a JSON object body.
bool JsonFlag(const std::string& lBody, const char* lMember, bool& pValue) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // ends as false. The member must be a real Boolean: 1 or "true" is refused.
  const json j = json::parse(lBody, nullptr, false);
  if (!j.is_object() || !j.contains(lMember) || !j[lMember].is_boolean()) return false;
  pValue = j[lMember].get<bool>();
  return true;
}

// A fresh P-256 key and a self-signed certificate for it, valid a year.
std::pair<std::unique_ptr<EVP_PKEY, TEvpKeyFree>, std::unique_ptr<X509, TX509Free>> MakeCertificate(
    const std::string& lCommonName) {
  std::unique_ptr<EVP_PKEY, TEvpKeyFree> lKey(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, TX509Free> lCert(X509_new());
  if (!lKey || !lCert) throw std::runtime_error("the certificate cannot be made");
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(lCert.get(), 2);
  // The mask leaves 31 bits, which keeps the serial number from being negative even where long has
  // 32 bits.
  ASN1_INTEGER_set(X509_get_serialNumber(lCert.get()),
                   static_cast<long>(std::random_device{}() & 0x7FFFFFFF));
  // Starting an hour back lets a client whose clock runs a little behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(lCert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(lCert.get()), 365L * 24 * 3600);
  X509_set_pubkey(lCert.get(), lKey.get());
  // This name belongs to the certificate and must not be freed here.
  X509_NAME* lName = X509_get_subject_name(lCert.get());
  X509_NAME_add_entry_by_txt(lName, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(lCommonName.c_str()), -1, -1, 0);
  // Issuer equal to subject is what makes it self-signed. The signature covers all fields set
  // above, so signing has to come last.
  X509_set_issuer_name(lCert.get(), lName);
  if (X509_sign(lCert.get(), lKey.get(), EVP_sha256()) <= 0)
    throw std::runtime_error("the certificate cannot be signed");
  return {std::move(lKey), std::move(lCert)};
}

// Runs lWrite against a memory BIO and returns what it wrote. lData points into the BIO's own
// buffer, so the text is copied before BIO_free.
template <typename TWrite>
std::string ToPem(TWrite lWrite) {
  BIO* lBio = BIO_new(BIO_s_mem());
  lWrite(lBio);
  char* lData = nullptr;
  const long lLength = BIO_get_mem_data(lBio, &lData);
  std::string r(lData, static_cast<size_t>(lLength));
  BIO_free(lBio);
  return r;
}

// Hashes the DER form of the public key alone, not the certificate, and writes it in the
// "sha256//" plus Base64 form that curl takes for a pinned key. A certificate renewed with the
// same key would keep its fingerprint.
std::string SpkiFingerprintOf(X509* lCert) {
  // A null pointer makes i2d_X509_PUBKEY allocate the buffer, hence the OPENSSL_free below.
  unsigned char* lDer = nullptr;
  const int lLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(lCert), &lDer);
  if (lLength <= 0) throw std::runtime_error("the certificate's key cannot be read");
  unsigned char lDigest[EVP_MAX_MD_SIZE];
  unsigned int lDigestLength = 0;
  EVP_Digest(lDer, static_cast<size_t>(lLength), lDigest, &lDigestLength, EVP_sha256(), nullptr);
  OPENSSL_free(lDer);
  return "sha256//" + Base64Encode(std::string(reinterpret_cast<const char*>(lDigest), lDigestLength));
}

}  // namespace

// Holds the server by its base class, so that after Start the code need not tell a plain server
// from a TLS one.
struct TDeviceSim::TServer {
  std::unique_ptr<httplib::Server> Http;
};

TDeviceSim::TDeviceSim(TDeviceSimOptions lOptions) : fOptions(std::move(lOptions)) {}

// The server thread uses this object, and destroying a joinable std::thread ends the program, so
// the thread is joined first. Stop does nothing when no server runs.
TDeviceSim::~TDeviceSim() { Stop(); }

// Uses the port really bound, which differs from the option when that is 0.
std::string TDeviceSim::BaseAddress() const {
  return std::string(fOptions.Tls ? "https://" : "http://") + fOptions.Address + ":" + std::to_string(fPort) +
         "/";
}

// A configured picture is served for all channels alike.
std::string TDeviceSim::SnapshotJpeg(int lChannel) const {
  // A 160x120 picture whose colours depend on the channel.
  return fOptions.Jpeg.empty() ? GradientJpeg(160, 120, static_cast<uint32_t>(lChannel), 80) : fOptions.Jpeg;
}

// Returns once the server accepts connections and throws if it cannot get that far. It may be
// called again after Stop.
void TDeviceSim::Start() {
  if (fServer) throw std::runtime_error("device_sim is already serving");
  if (fOptions.Auth != TSimAuth::None && fOptions.Password.empty())
    throw std::runtime_error("authentication needs a password");
  {
    std::lock_guard<std::mutex> g(fLock);
    // Left set from an earlier Stop, the flag would end held and endless answers at once.
    fStopping = false;
  }
  auto lServer = std::make_unique<TServer>();
  if (fOptions.Tls) {
    auto [lKey, lCert] = MakeCertificate("device_sim");
    std::string lDir = fOptions.CertDir;
    if (lDir.empty()) {
      // create_directory returns false for a name already taken, and then another random one is
      // tried.
      for (;;) {
        lDir = (std::filesystem::temp_directory_path() / ("device_sim_" + RandomHex(8))).string();
        if (std::filesystem::create_directory(lDir)) break;
      }
      // Only a directory made here is remembered, and so removed by Stop; one given in CertDir
      // stays.
      fOwnCertDir = lDir;
    }
    fCertPath = (std::filesystem::path(lDir) / "cert.pem").string();
    platform::WriteFileDurable(fCertPath, ToPem([&](BIO* b) { PEM_write_bio_X509(b, lCert.get()); }));
    platform::WriteFileDurable((std::filesystem::path(lDir) / "key.pem").string(), ToPem([&](BIO* b) {
                                 PEM_write_bio_PrivateKey(b, lKey.get(), nullptr, nullptr, 0, nullptr,
                                                          nullptr);
                               }));
    fFingerprint = SpkiFingerprintOf(lCert.get());
    // The server takes its own references to both.
    lServer->Http = std::make_unique<httplib::SSLServer>(lCert.get(), lKey.get());
  } else {
    lServer->Http = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *lServer->Http;
  if (!s.is_valid()) throw std::runtime_error("the HTTP server cannot be set up");
  // A worker waits at most a second for the next request on an idle connection, so such
  // connections do not hold Stop up for long.
  s.set_keep_alive_timeout(1);
  auto lHandler = [this](const httplib::Request& q, httplib::Response& r) { Handle(q, r); };
  // The pattern matches any path, so unknown paths also reach Handle and are recorded with their
  // 404. httplib sends HEAD to the Get handlers too, where the method check answers 405.
  s.Get(".*", lHandler);
  s.Post(".*", lHandler);
  s.Put(".*", lHandler);
  s.Delete(".*", lHandler);
  s.Patch(".*", lHandler);
  // Port 0 lets the system choose a free port, which fPort then holds.
  if (fOptions.Port == 0) {
    fPort = s.bind_to_any_port(fOptions.Address);
    if (fPort < 0) throw std::runtime_error("cannot listen on " + fOptions.Address);
  } else {
    if (!s.bind_to_port(fOptions.Address, fOptions.Port))
      throw std::runtime_error("cannot listen on " + fOptions.Address + ":" + std::to_string(fOptions.Port));
    fPort = fOptions.Port;
  }
  // Moves the pointer, not the server itself, so the reference s used by the thread below stays
  // valid.
  fServer = std::move(lServer);
  // The thread outlives this call, so it shares ownership of the flag rather than referring to a
  // local.
  auto lEnded = std::make_shared<std::atomic<bool>>(false);
  fThread = std::thread([&s, lEnded] {
    s.listen_after_bind();
    *lEnded = true;
  });
  // A stop before the server runs would not reach its accept loop.
  while (!s.is_running() && !*lEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // listen_after_bind has returned without serving. The join comes before the reset because the
  // thread still refers to the server.
  if (*lEnded) {
    fThread.join();
    fServer.reset();
    throw std::runtime_error("the HTTP server ended at once");
  }
}

void TDeviceSim::Stop() {
  if (!fServer) return;
  {
    // Held requests and endless bodies end, so that the server can.
    std::lock_guard<std::mutex> g(fLock);
    fStopping = true;
  }
  // Wakes the handlers waiting in WaitStopping; otherwise each would sleep out its interval before
  // seeing the flag.
  fStopChanged.notify_all();
  fServer->Http->stop();
  if (fThread.joinable()) fThread.join();
  // Only after the join is no thread left that uses the server.
  fServer.reset();
  if (!fOwnCertDir.empty()) {
    // The error_code form keeps a failed removal from throwing, which matters because the
    // destructor calls Stop.
    std::error_code ec;
    std::filesystem::remove_all(fOwnCertDir, ec);
    fOwnCertDir.clear();
  }
}

// Returns a copy, since server threads may append while the caller reads.
std::vector<TSimRequest> TDeviceSim::Requests() const {
  std::lock_guard<std::mutex> g(fLock);
  return fRequests;
}

void TDeviceSim::ClearRequests() {
  std::lock_guard<std::mutex> g(fLock);
  fRequests.clear();
}

// The checks run in a fixed order: 404 for the path, 405 for the method, 401 for the credentials.
// An endpoint set to misbehave therefore does so only for requests that pass all three.
void TDeviceSim::Handle(const httplib::Request& q, httplib::Response& r) {
  TSimRequest lRecord;
  lRecord.Method = q.method;
  lRecord.Target = q.target;
  lRecord.Path = q.path;
  lRecord.Body = q.body;
  // httplib adds these four entries to the headers itself; leaving them out keeps the record to
  // what the client sent.
  for (const auto& [lName, lValue] : q.headers)
    if (!SameText(lName, "REMOTE_ADDR") && !SameText(lName, "REMOTE_PORT") &&
        !SameText(lName, "LOCAL_ADDR") && !SameText(lName, "LOCAL_PORT"))
      lRecord.Headers.emplace_back(lName, lValue);
  std::string lMethod;
  lRecord.Endpoint = EndpointOf(q.path, lMethod);

  auto lAnswer = [&](int lCode, const std::string& lBody, const char* lType) {
    r.status = lCode;
    if (!lBody.empty()) r.set_content(lBody, lType);
  };

  if (lRecord.Endpoint.empty()) {
    lAnswer(404, "no such endpoint\n", "text/plain");
  } else if (q.method != lMethod) {
    lAnswer(405, "method not allowed\n", "text/plain");
  } else if (!Authorized(q, lRecord.Auth)) {
    const std::string lRealm = "realm=\"" + fOptions.Realm + "\"";
    if (fOptions.Auth == TSimAuth::Digest || fOptions.Auth == TSimAuth::Any) {
      const std::string lNonce = RandomHex(16);
      {
        std::lock_guard<std::mutex> g(fLock);
        // A nonce has to be stored before the client can answer it, as Authorized accepts only
        // those in this list. It drops out once 256 newer ones were issued, and a client still
        // using it gets a new 401.
        fNonces.push_back(lNonce);
        if (fNonces.size() > 256) fNonces.erase(fNonces.begin());
      }
      r.set_header("WWW-Authenticate", "Digest " + lRealm + ", qop=\"auth\", algorithm=MD5, nonce=\"" +
                                           lNonce + "\", opaque=\"" + RandomHex(8) + "\"");
    }
    // Under Any this adds a second WWW-Authenticate header beside the Digest one, and the client
    // chooses.
    if (fOptions.Auth == TSimAuth::Basic || fOptions.Auth == TSimAuth::Any)
      r.set_header("WWW-Authenticate", "Basic " + lRealm);
    lAnswer(401, "authentication required\n", "text/plain");
  } else if (const auto i = fOptions.Misbehave.find(lRecord.Endpoint); i != fOptions.Misbehave.end()) {
    // Recorded before misbehaving, because the silent case does not return until the server stops.
    // Status 0 stands for no answer sent.
    lRecord.Status = i->second == TSimMisbehaviour::Silent ? 0 : 200;
    Record(lRecord);
    Misbehave(i->second, r);
    return;
  } else {
    Answer(q, lRecord.Endpoint, r);
  }
  lRecord.Status = r.status;
  Record(lRecord);
}

void TDeviceSim::Record(const TSimRequest& lRequest) {
  {
    std::lock_guard<std::mutex> g(fLock);
    fRequests.push_back(lRequest);
  }
  // Called after the lock is released, so the callback may call Requests or ClearRequests without
  // a deadlock. It runs on the thread serving the request, possibly on several at once.
  if (OnRequest) OnRequest(lRequest);
}

// Returns true as soon as the server is stopping and false once lMs has passed. The predicate also
// catches a stop raised before the wait began; with 0 this is a plain check of the flag.
bool TDeviceSim::WaitStopping(int lMs) {
  std::unique_lock<std::mutex> g(fLock);
  return fStopChanged.wait_for(g, std::chrono::milliseconds(lMs), [this] { return fStopping; });
}

void TDeviceSim::Misbehave(TSimMisbehaviour lHow, httplib::Response& r) {
  switch (lHow) {
    case TSimMisbehaviour::Silent:
      // The time-out only starts another round; the loop ends when Stop raises the flag, and the
      // worker thread is occupied until then.
      while (!WaitStopping(1000)) {
      }
      r.status = 503;  // the server is closing: nothing reaches the client
      return;
    case TSimMisbehaviour::Trickle:
      r.status = 200;
      // httplib calls this after Handle has returned, so it captures only this and no locals. One
      // byte goes out per TrickleMs; returning false, on a stop or a failed write, breaks the
      // answer off.
      r.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& lSink) {
        return !WaitStopping(fOptions.TrickleMs) && lSink.write("x", 1);
      });
      return;
    case TSimMisbehaviour::Endless:
      r.status = 200;
      r.set_chunked_content_provider("image/jpeg", [this](size_t lOffset, httplib::DataSink& lSink) {
        // The limit is checked between blocks of 65536 bytes, so the body is rounded up to whole
        // blocks: with EndlessBytes 100000 it ends after 131072. Zero or less means no limit.
        if (fOptions.EndlessBytes > 0 && static_cast<int64_t>(lOffset) >= fOptions.EndlessBytes) {
          lSink.done();
          return true;
        }
        static const std::string kData(64 * 1024, '\xAB');
        return !WaitStopping(0) && lSink.write(kData.data(), kData.size());
      });
      return;
  }
}

// pScheme is filled only on success and stays empty when no authentication is required, which is
// what the request record then shows.
bool TDeviceSim::Authorized(const httplib::Request& q, std::string& pScheme) const {
  if (fOptions.Auth == TSimAuth::None) return true;
  const std::string lHeader = q.get_header_value("Authorization");
  const size_t lBlank = lHeader.find(' ');
  // Without a blank the whole header counts as the scheme. A missing header gives an empty one,
  // which matches neither.
  const std::string lScheme = lHeader.substr(0, lBlank);
  const std::string lRest = lBlank == std::string::npos ? "" : lHeader.substr(lBlank + 1);
  const bool lBasicAllowed = fOptions.Auth == TSimAuth::Basic || fOptions.Auth == TSimAuth::Any;
  const bool lDigestAllowed = fOptions.Auth == TSimAuth::Digest || fOptions.Auth == TSimAuth::Any;
  if (lBasicAllowed && SameText(lScheme, "Basic")) {
    if (lRest != Base64Encode(fOptions.User + ":" + fOptions.Password)) return false;
    pScheme = "basic";
    return true;
  }
  if (!lDigestAllowed || !SameText(lScheme, "Digest")) return false;
  // RFC 7616 with MD5 and qop=auth, as far as a client's answer needs it.
  auto p = DigestParams(lRest);
  // Looking up a missing parameter yields "", so it fails the comparisons. Only algorithm may be
  // absent, as MD5 is the default. The uri must equal the full target with its query, such as
  // /api/snapshot/jpeg?ch=1.
  if (p["username"] != fOptions.User || p["realm"] != fOptions.Realm || p["uri"] != q.target ||
      p["qop"] != "auth" || p["nc"].empty() || p["cnonce"].empty() ||
      (!p["algorithm"].empty() && !SameText(p["algorithm"], "MD5")))
    return false;
  {
    std::lock_guard<std::mutex> g(fLock);
    if (std::find(fNonces.begin(), fNonces.end(), p["nonce"]) == fNonces.end()) return false;
  }
  // The first hash covers user, realm and password, the second method and target; a response
  // computed for a GET thus does not fit a PUT.
  const std::string lHa1 = Md5Hex(fOptions.User + ":" + fOptions.Realm + ":" + fOptions.Password);
  const std::string lHa2 = Md5Hex(q.method + ":" + p["uri"]);
  const std::string lExpected =
      Md5Hex(lHa1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + lHa2);
  if (!SameText(p["response"], lExpected)) return false;
  pScheme = "digest";
  return true;
}

// Works out the endpoint's normal answer first and then lays the configured status, body and
// Location over it.
void TDeviceSim::Answer(const httplib::Request& q, const std::string& lEndpoint, httplib::Response& r) const {
  int lCode = 200;
  std::string lBody;
  const char* lType = "text/plain";
  bool lFlag = false;
  if (lEndpoint == "api/reboot") {
    lCode = 202;
  } else if (lEndpoint == "api/network/vsources") {
    // The AI-BOX's video sources, as the camera plug-in lists them.
    json lSources = json::array();
    // "no" counts from 0 while name and stream path count from 1: source 0 is "Camera 1" at
    // /live/ch1.
    for (int i = 0; i < fOptions.Channels; ++i)
      lSources.push_back({{"no", i},
                          {"name", "Camera " + std::to_string(i + 1)},
                          {"url", "rtsp://" + fOptions.Address + ":" + std::to_string(fOptions.RtspPort) +
                                      "/live/ch" + std::to_string(i + 1)}});
    lBody = lSources.dump();
    lType = "application/json";
  } else if (lEndpoint == "snapshot" || lEndpoint == "api/snapshot/jpeg") {
    int lChannel = 0;
    // Index 1 exists because EndpointOf reports "snapshot" only for paths of three parts. An
    // absent or non-numeric channel ends in 400.
    const std::string lText =
        lEndpoint == "snapshot" ? Split(StripSlashes(q.path), '/')[1] : q.get_param_value("ch");
    if (ParseInt(lText, lChannel)) {
      lBody = SnapshotJpeg(lChannel);
      lType = "image/jpeg";
    } else {
      lCode = 400;
    }
  } else if (lEndpoint == "api/arm" || lEndpoint == "api/settings/digital/outputs") {
    // The body must be exactly this text; even a trailing line break gives 400.
    lCode = q.body == "true" || q.body == "false" ? 204 : 400;
  } else if (lEndpoint == "api/rule/es/disarm" || lEndpoint == "api/board/io/relay") {
    // The device does what was asked and answers with its new state.
    const bool lDisarm = lEndpoint == "api/rule/es/disarm";
    // No state is kept: the reply repeats the flag received. For disarm the member name changes,
    // so {"is_disarm_req":true} is answered with {"is_disarmed":true}.
    if (JsonFlag(q.body, lDisarm ? "is_disarm_req" : "flag", lFlag)) {
      lBody = json{{lDisarm ? "is_disarmed" : "flag", lFlag}}.dump();
      lType = "application/json";
    } else {
      lCode = 400;
    }
  }
  // Coming after the checks above, a configured status replaces even a 400.
  if (const auto i = fOptions.Status.find(lEndpoint); i != fOptions.Status.end()) lCode = i->second;
  if (const auto i = fOptions.Body.find(lEndpoint); i != fOptions.Body.end()) {
    lBody = i->second;
    // Only the default type is changed, so a body configured for a successful snapshot is still
    // sent as image/jpeg.
    if (std::string(lType) == "text/plain" && json::accept(lBody)) lType = "application/json";
  }
  if (const auto i = fOptions.Location.find(lEndpoint); i != fOptions.Location.end())
    r.set_header("Location", i->second);
  r.status = lCode;
  // These answers carry no body.
  if (!lBody.empty() && lCode >= 200 && lCode != 204 && lCode != 304) r.set_content(lBody, lType);
}
