// `device_sim serve` as a program: its command line, its ready line, its
// record of requests and its end on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/DeviceHttp_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/DeviceSimTestSupport.hpp"
#include "support/TempDir.hpp"

namespace {

using devices_test::kDevicePassword;
using devices_test::kDeviceUser;
using json = nlohmann::json;

std::vector<std::string> Serve(const std::vector<std::string>& lOptions) {
  std::vector<std::string> lArgv = {DEVICE_SIM, "serve"};
  lArgv.insert(lArgv.end(), lOptions.begin(), lOptions.end());
  return lArgv;
}

TEST(DeviceSimServe, CommandLineErrorsExitWith2) {
  const std::vector<std::vector<std::string>> kBad = {
      {"--bogus"},
      {"--port", "70000"},
      {"--port"},
      {"--auth", "ntlm"},
      {"--auth", "digest"},  // no password
      {"--status", "api/unknown=200"},
      {"--status", "api/reboot=abc"},
      {"--status", "api/reboot"},
      {"--jpeg", "/nonexistent/picture.jpeg"},
      {"--misbehave", "api/reboot=sleepy"},
      {"--misbehave", "api/unknown=silent"},
  };
  for (const auto& lOptions : kBad) {
    const auto r = TChildProcess::Run(Serve(lOptions));
    EXPECT_EQ(r.ExitCode, 2) << lOptions[0];
    EXPECT_NE(r.Stderr.find("device_sim serve: "), std::string::npos) << r.Stderr;
    EXPECT_TRUE(r.Stdout.empty()) << r.Stdout;
  }
  EXPECT_EQ(TChildProcess::Run({DEVICE_SIM, "nothing"}).ExitCode, 2);
  EXPECT_EQ(TChildProcess::Run({DEVICE_SIM}).ExitCode, 2);
}

TEST(DeviceSimServe, HelpDescribesTheEndpoints) {
  const auto r = TChildProcess::Run(Serve({"--help"}));
  EXPECT_EQ(r.ExitCode, 0);
  for (const char* lEndpoint : {"api/reboot", "api/snapshot/jpeg", "api/rule/es/disarm", "api/board/io/relay",
                                "api/settings/digital/outputs", "api/network/vsources", "--tls", "--auth"})
    EXPECT_NE(r.Stdout.find(lEndpoint), std::string::npos) << lEndpoint;
  EXPECT_EQ(TChildProcess::Run({DEVICE_SIM, "--help"}).ExitCode, 0);
}

// Over TLS with Digest: the ready line names the port and the certificate;
// every request comes out as a JSON line (and into the record file); SIGTERM
// ends it cleanly and takes its temporary certificate along.
TEST(DeviceSimServe, ServesRecordsAndStops) {
  TTempDir lDir("device_sim_serve");
  const std::string lRecord = lDir.File("requests.jsonl");
  TChildProcess lSim(Serve({"--tls", "--auth", "digest", "--user", kDeviceUser, "--password", kDevicePassword,
                            "--status", "/api/reboot/=200", "--record", lRecord}));
  const auto lReadyLine = lSim.WaitForLineContaining("\"event\":\"ready\"", 20000);
  ASSERT_TRUE(lReadyLine) << lSim.Stderr();
  const json lReady = json::parse(*lReadyLine);
  const int lPort = lReady["port"];
  EXPECT_GT(lPort, 0);
  EXPECT_TRUE(lReady["tls"].get<bool>());
  const std::string lCert = lReady["certificate"];
  EXPECT_TRUE(std::filesystem::exists(lCert));
  EXPECT_TRUE(lReady["fingerprint"].get<std::string>().starts_with("sha256//"));

  TDeviceHttpSettings s;
  s.UserName = kDeviceUser;
  s.Password = kDevicePassword;
  TDeviceHttpSession lSession(s);
  const std::string lBase = "https://127.0.0.1:" + std::to_string(lPort) + "/";
  EXPECT_EQ(lSession.Perform({"POST", lBase + "api/reboot", "", "text/plain", "application/json"}).Code, 200);

  const auto lLine = lSim.WaitForLine(
      [](const std::string& l) { return l.find("\"auth\":\"digest\"") != std::string::npos; }, 10000);
  ASSERT_TRUE(lLine);
  const json r = json::parse(*lLine);
  EXPECT_EQ(r["event"], "request");
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["target"], "/api/reboot");
  EXPECT_EQ(r["endpoint"], "api/reboot");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["headers"]["Content-Type"], "text/plain; charset=utf-8");
  // The record file: the challenge, then the answered request.
  std::vector<json> lRecorded;
  const std::string lText = ReadText(lRecord);
  for (size_t b = 0, e; (e = lText.find('\n', b)) != std::string::npos; b = e + 1)
    lRecorded.push_back(json::parse(lText.substr(b, e - b)));
  ASSERT_EQ(lRecorded.size(), 2u) << lText;
  EXPECT_EQ(lRecorded[0]["status"], 401);
  EXPECT_EQ(lRecorded[1], r);

  EXPECT_EQ(lSim.Stop(10000), 0);
  EXPECT_FALSE(std::filesystem::exists(lCert));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(lCert).parent_path()));
}

}  // namespace
