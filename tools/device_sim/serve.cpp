// device_sim serve: the device's REST interface until SIGTERM or SIGINT.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "DeviceSimRest.hpp"
#include "Subcommands.hpp"
#include "common/CommandLine.hpp"
#include "platform/fs.hpp"
#include "platform/service_host.hpp"

namespace {

// Shown for --help. The defaults and endpoint names in this text are repeated by hand from the
// code, so a change there must be made here too.
const char* kHelp =
    R"(device_sim serve - REST interface of a simulated VCA bridge / AI-BOX device

Usage: device_sim serve [options]

  --address A             address to listen on (default 127.0.0.1)
  --port N                port (default 0: a free port)
  --auth M                none | basic | digest | any (Basic and Digest offered)
                          (default none)
  --user NAME             user name the device accepts (default admin)
  --password TEXT         password the device accepts; required unless --auth none
  --realm TEXT            authentication realm (default device_sim)
  --tls                   serve HTTPS with a self-signed certificate made at start
  --cert-dir DIR          write cert.pem and key.pem there (default: a new temporary
                          directory, removed at exit)
  --status ENDPOINT=CODE  answer ENDPOINT with CODE (repeatable)
  --body ENDPOINT=TEXT    answer ENDPOINT with TEXT as body (repeatable)
  --location ENDPOINT=URL add a Location header to ENDPOINT's answers (with --status 3xx;
                          a Location naming the endpoint itself makes a redirect loop)
  --misbehave ENDPOINT=M  instead of answering ENDPOINT (once authorised): silent (take
                          the request and never answer), trickle (200, then one byte
                          of body every 200 ms) or endless (200 and a chunked body
                          without end); until the device stops (repeatable)
  --jpeg FILE             picture of the snapshot endpoints (default: one made per channel)
  --record FILE           also append every request's JSON line to FILE
  --channels N            video sources it lists (default 2)
  --rtsp-port N           their RTSP port, rtsp_sim's (default 554)
  --exit-after S          stop after S seconds
  --help                  this text

Endpoints (request, default answer):
  api/reboot                    POST                                    202
  snapshot                      GET snapshot/<channel>/<name>           200 JPEG
  api/snapshot/jpeg             GET api/snapshot/jpeg/?ch=<channel>     200 JPEG
  api/arm                       POST body true|false                    204
  api/rule/es/disarm            POST {"is_disarm_req": B}               200 {"is_disarmed":B}
  api/board/io/relay            POST {"flag": B}                        200 {"flag":B}
  api/settings/digital/outputs  PUT .../<n>/toggle body true|false      204
  api/network/vsources          GET api/network/vsources/               200 [{"no":0,"name":...,"url":...},...]
A body the device cannot read is answered 400.

Output on stdout, one JSON object a line: first
  {"event":"ready","port":N,"tls":B,"certificate":PATH,"fingerprint":"sha256//..."}
then {"event":"request",...} for every request (method, target, headers, body,
status, auth; status 0: not answered, a silent endpoint). Exit status 2 for a bad command line, 1 when it cannot serve.
)";

// Ends the process with code 2. Callers rely on it not returning: the code after a failed check
// uses the value as valid.
[[noreturn]] void Usage(const std::string& lError) {
  std::cerr << "device_sim serve: " << lError << "\nTry 'device_sim serve --help'.\n";
  std::exit(2);
}

// Refuses an empty text, trailing characters, overflow and numbers outside lMin..lMax. The
// caller's bounds must fit in int, as the result is cast without a further check.
int ToInt(const std::string& lName, const std::string& lText, long lMin, long lMax) {
  char* lEnd = nullptr;
  errno = 0;
  const long v = std::strtol(lText.c_str(), &lEnd, 10);
  if (lText.empty() || *lEnd || errno == ERANGE || v < lMin || v > lMax)
    Usage("invalid value for " + lName + ": '" + lText + "'");
  return static_cast<int>(v);
}

// "ENDPOINT=VALUE" with a known endpoint.
std::pair<std::string, std::string> EndpointValue(const std::string& lName, const std::string& lText) {
  // Splits at the first '=', so the value may contain more of them, as a URL with a query does.
  // Slashes around the endpoint are dropped to match the known names: "/api/arm/=500" gives
  // "api/arm" and "500". The value is kept as it is and may be empty.
  const size_t lEq = lText.find('=');
  if (lEq == std::string::npos) Usage(lName + " needs ENDPOINT=VALUE, got '" + lText + "'");
  std::string lEndpoint = lText.substr(0, lEq);
  while (!lEndpoint.empty() && lEndpoint.front() == '/') lEndpoint.erase(0, 1);
  while (!lEndpoint.empty() && lEndpoint.back() == '/') lEndpoint.pop_back();
  if (!IsDeviceSimEndpoint(lEndpoint)) Usage("unknown endpoint '" + lEndpoint + "' in " + lName);
  return {lEndpoint, lText.substr(lEq + 1)};
}

// Sim goes to the simulator unchanged; the other two are used by ServeMain. An empty Record means
// no file, and ExitAfter 0 means no time limit.
struct TServeOptions {
  TDeviceSimOptions Sim;
  std::string Record;
  int ExitAfter = 0;
};

// Fills the options through one handler per option. A bad value ends the process through Usage, so
// a returned result has passed the checks.
TServeOptions Parse(int argc, char** argv) {
  TServeOptions o;
  o.Sim.User = "admin";
  bool lPasswordGiven = false;
  command_line::TCommandLine lLine(kHelp, command_line::ToolUsageTexts(true));
  lLine.Option("--address", [&](const std::string& v) { o.Sim.Address = v; });
  lLine.Option("--port", [&](const std::string& v) { o.Sim.Port = ToInt("--port", v, 0, 65535); });
  lLine.Option("--auth", [&](const std::string& v) {
    if (!ParseSimAuth(v, o.Sim.Auth)) Usage("invalid value for --auth: '" + v + "'");
  });
  lLine.Option("--user", [&](const std::string& v) { o.Sim.User = v; });
  lLine.Option("--password", [&](const std::string& v) {
    o.Sim.Password = v;
    lPasswordGiven = true;
  });
  lLine.Option("--channels", [&](const std::string& v) { o.Sim.Channels = ToInt("--channels", v, 0, 64); });
  lLine.Option("--rtsp-port",
               [&](const std::string& v) { o.Sim.RtspPort = ToInt("--rtsp-port", v, 1, 65535); });
  lLine.Option("--realm", [&](const std::string& v) { o.Sim.Realm = v; });
  lLine.Flag("--tls", [&] { o.Sim.Tls = true; });
  lLine.Option("--cert-dir", [&](const std::string& v) { o.Sim.CertDir = v; });
  lLine.Option("--status", [&](const std::string& v) {
    const auto [lEndpoint, lValue] = EndpointValue("--status", v);
    // Repeating the option for the same endpoint replaces the earlier code; different endpoints
    // add up. --body, --location and --misbehave work the same way.
    o.Sim.Status[lEndpoint] = ToInt("--status", lValue, 100, 599);
  });
  lLine.Option("--body", [&](const std::string& v) {
    const auto [lEndpoint, lValue] = EndpointValue("--body", v);
    o.Sim.Body[lEndpoint] = lValue;
  });
  lLine.Option("--location", [&](const std::string& v) {
    const auto [lEndpoint, lValue] = EndpointValue("--location", v);
    o.Sim.Location[lEndpoint] = lValue;
  });
  lLine.Option("--misbehave", [&](const std::string& v) {
    const auto [lEndpoint, lValue] = EndpointValue("--misbehave", v);
    // operator[] creates the map entry before the value is parsed. That does no harm, because
    // Usage ends the process when parsing fails.
    if (!ParseSimMisbehaviour(lValue, o.Sim.Misbehave[lEndpoint]))
      Usage("invalid value for --misbehave: '" + lValue + "'");
  });
  lLine.Option("--jpeg", [&](const std::string& lPath) {
    // The picture is read once, here, so later changes to the file have no effect. An empty file
    // is refused because an empty Jpeg would select the pictures made per channel.
    const auto lData = platform::ReadWholeFile(lPath);
    if (!lData || lData->empty()) Usage("cannot read --jpeg file " + lPath);
    o.Sim.Jpeg = *lData;
  });
  lLine.Option("--record", [&](const std::string& v) { o.Record = v; });
  lLine.Option("--exit-after",
               [&](const std::string& v) { o.ExitAfter = ToInt("--exit-after", v, 1, 86400 * 365); });
  lLine.ParseOrExit(argc, argv, Usage);
  // Checked after parsing because --auth and --password may come in either order. The user name
  // needs no such check, as it starts as "admin".
  if (o.Sim.Auth != TSimAuth::None && (!lPasswordGiven || o.Sim.Password.empty()))
    Usage("--auth other than none needs --password");
  return o;
}

}  // namespace

// Connects the simulator to the service host: the start function brings it up and prints the ready
// line, request lines follow from the server's threads, and the stop function shuts it down. The
// callbacks hold references to locals of this function, which live until RunService returns.
int ServeMain(int argc, char** argv) {
  const TServeOptions o = Parse(argc, argv);
  TDeviceSim lSim(o.Sim);
  // Keeps lines whole on stdout and in the record file, since requests may be reported from
  // several server threads.
  std::mutex lOutput;
  // Must be set before Start, because requests can arrive as soon as the simulator serves.
  lSim.OnRequest = [&](const TSimRequest& r) {
    const std::string lLine = r.ToJsonLine() + "\n";
    std::lock_guard<std::mutex> g(lOutput);
    std::cout << lLine << std::flush;
    // A failed append is reported on stderr for the request concerned, and serving goes on.
    if (!o.Record.empty() && !platform::AppendToFile(o.Record, lLine))
      std::cerr << "device_sim serve: cannot append to " << o.Record << "\n";
  };

  platform::ServiceDefinition lService;
  lService.name = "device_sim";
  lService.start = [&] {
    try {
      lSim.Start();
    } catch (const std::exception& e) {
      std::cerr << "device_sim serve: cannot serve: " << e.what() << "\n";
      // Tells the service host that starting failed, for example because the port is taken.
      return false;
    }
    // Built after Start, since with --port 0 the real port is known only then, as are the
    // certificate's path and fingerprint. ordered_json keeps the keys in the order written here.
    const nlohmann::ordered_json lReady = {{"event", "ready"},
                                           {"port", lSim.Port()},
                                           {"address", o.Sim.Address},
                                           {"tls", o.Sim.Tls},
                                           {"certificate", lSim.CertificatePath()},
                                           {"fingerprint", lSim.CertificateFingerprint()}};
    std::lock_guard<std::mutex> g(lOutput);
    std::cout << lReady.dump() << "\n" << std::flush;
    if (o.ExitAfter > 0)
      std::thread([s = o.ExitAfter] {
        std::this_thread::sleep_for(std::chrono::seconds(s));
        platform::RequestServiceStop();
      }).detach();
    return true;
  };
  lService.stop = [&] { lSim.Stop(); };
  return platform::RunService(lService);
}
