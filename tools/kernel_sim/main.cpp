// kernel_sim: a Kernel peer for tests, the demo and commissioning without a
// real Kernel. Listens on TCP and/or the local pipe, serves one driver
// connection at a time and prints every frame it receives as a JSON line.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel_link/FrameVectors_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"
#include "platform/net.hpp"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const char* kHelp =
    R"(kernel_sim - Kernel peer of the Kestrow driver

Usage: kernel_sim [options]

Listening (at least one of --tcp-port and --pipe):
  --tcp-port N            listen on TCP port N (0 = a free port); the first output line
                          is {"event":"listening","tcp_port":N,...}
  --tcp-address A         address to listen on (default 127.0.0.1)
  --pipe NAME             listen on the local pipe NAME ($ORVANE_PIPE_DIR/NAME,
                          default directory /run/orvane)

Behaviour:
  --installation-number N number given to the driver at registration (default 1)
  --policy P              reply to the driver's data frames (signals, events, multimedia,
                          questions, command status): ack | nack | invalid | silent
                          (default ack). Registration, status and unregistration are
                          always acknowledged.
  --no-confirm            acknowledge registration requests but never confirm them
  --mode M                Mode sent in status frames at first: ACTIVE or INACTIVE
                          (default INACTIVE)
  --status S              Status sent in status frames: OK or ERROR (default OK)
  --time-difference N     also send TimeDifference N (seconds since 1970, UTC)
  --status-interval S     send a status frame every S seconds once registered (default 10)
  --active-after S        switch to Mode ACTIVE S seconds after registration and send a
                          status frame at once
  --answers FILE          answers to device-parameter questions (type 2502): a JSON
                          array of strings, each one answer part (the last one ends it)
  --commands FILE         control commands (type 2503) to send after registration:
                          a JSON array of strings (bodies)
  --commands-after S      seconds after registration before the commands go (default 1)
  --security-key KEY      encipher sent frames with KEY (ASCII); enciphered frames are
                          always deciphered with it
  --iv-constant N         16-bit initialisation-vector constant, decimal or 0x hex
                          (default 0xC3A5; must equal the driver's SecurityIvConstant)
  --exit-after S          exit after S seconds
  --vectors               print the frame codec's known-answer vectors (Markdown) and exit
  --help                  this text

Standard input, one command a line: active | inactive | status | deregister |
  command <body> | close | quit

Output: one JSON object a line: listening, connected, frame (every frame received,
with its decoded data), bad_frame, sent, closed, error.
)";

struct Options {
  std::optional<int> tcpPort;
  std::string tcpAddress = "127.0.0.1";
  std::string pipe;
  uint16_t installation = 1;
  std::string policy = "ack";
  bool confirm = true;
  std::string mode = "INACTIVE";
  std::string status = "OK";
  std::optional<int64_t> timeDifference;
  int statusInterval = 10;
  std::optional<int> activeAfter;
  std::vector<std::string> answers;
  std::vector<std::string> commands;
  int commandsAfter = 1;
  TFrameSecurity security;
  std::optional<int> exitAfter;
};

[[noreturn]] void Usage(const std::string& lError) {
  std::cerr << "kernel_sim: " << lError << "\nTry 'kernel_sim --help'.\n";
  std::exit(2);
}

// Decimal, or any C base (0x...) when lAnyBase.
int ToInt(const std::string& lName, const std::string& lText, long lMin, long lMax,
          bool lAnyBase = false) {
  char* lEnd = nullptr;
  errno = 0;
  long v = std::strtol(lText.c_str(), &lEnd, lAnyBase ? 0 : 10);
  if (errno == ERANGE) v = lMax + 1;
  if (lText.empty() || *lEnd || v < lMin || v > lMax)
    Usage("invalid value for " + lName + ": '" + lText + "'");
  return static_cast<int>(v);
}

std::vector<std::string> ReadStringArray(const std::string& lOption, const std::string& lPath) {
  std::ifstream lIn(lPath);
  if (!lIn) Usage("cannot read " + lOption + " file " + lPath);
  try {
    json j = json::parse(lIn);
    return j.get<std::vector<std::string>>();
  } catch (const std::exception& e) {
    Usage(lOption + " file " + lPath + " is not a JSON array of strings: " + e.what());
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + a);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      std::exit(0);
    } else if (a == "--vectors") {
      std::cout << KnownAnswerVectorsMarkdown();
      std::exit(0);
    } else if (a == "--tcp-port") {
      o.tcpPort = ToInt(a, next(), 0, 65535);
    } else if (a == "--tcp-address") {
      o.tcpAddress = next();
    } else if (a == "--pipe") {
      o.pipe = next();
    } else if (a == "--installation-number") {
      o.installation = static_cast<uint16_t>(ToInt(a, next(), 1, 65535));
    } else if (a == "--policy") {
      o.policy = next();
      if (o.policy != "ack" && o.policy != "nack" && o.policy != "invalid" && o.policy != "silent")
        Usage("--policy must be ack, nack, invalid or silent");
    } else if (a == "--no-confirm") {
      o.confirm = false;
    } else if (a == "--mode") {
      o.mode = next();
    } else if (a == "--status") {
      o.status = next();
    } else if (a == "--time-difference") {
      std::string v = next();
      char* lEnd = nullptr;
      errno = 0;
      long long x = std::strtoll(v.c_str(), &lEnd, 10);
      if (v.empty() || *lEnd || errno == ERANGE) Usage("invalid value for --time-difference: '" + v + "'");
      o.timeDifference = x;
    } else if (a == "--status-interval") {
      o.statusInterval = ToInt(a, next(), 1, 86400);
    } else if (a == "--active-after") {
      o.activeAfter = ToInt(a, next(), 0, 86400);
    } else if (a == "--answers") {
      o.answers = ReadStringArray(a, next());
    } else if (a == "--commands") {
      o.commands = ReadStringArray(a, next());
    } else if (a == "--commands-after") {
      o.commandsAfter = ToInt(a, next(), 0, 86400);
    } else if (a == "--security-key") {
      o.security.Enabled = true;
      o.security.Key = next();
    } else if (a == "--iv-constant") {
      o.security.IvConstant = static_cast<uint16_t>(ToInt(a, next(), 0, 65535, true));
    } else if (a == "--exit-after") {
      o.exitAfter = ToInt(a, next(), 0, 86400 * 365);
    } else {
      Usage("unknown option " + a);
    }
  }
  if (!o.tcpPort && o.pipe.empty()) Usage("give --tcp-port and/or --pipe");
  return o;
}

std::mutex gOutLock;
void Emit(const json& j) {
  std::lock_guard<std::mutex> g(gOutLock);
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Commands typed on standard input.
std::mutex gInputLock;
std::deque<std::string> gInput;
std::atomic<bool> gInputClosed{false};

void ReadStdin() {
  std::string lLine;
  while (std::getline(std::cin, lLine)) {
    std::lock_guard<std::mutex> g(gInputLock);
    gInput.push_back(lLine);
  }
  gInputClosed = true;
}

std::optional<std::string> TakeInput() {
  std::lock_guard<std::mutex> g(gInputLock);
  if (gInput.empty()) return std::nullopt;
  std::string s = gInput.front();
  gInput.pop_front();
  return s;
}

bool QuitRequested() {
  std::lock_guard<std::mutex> g(gInputLock);
  for (const auto& s : gInput)
    if (s == "quit") return true;
  return false;
}

const char* DirectionName(uint8_t d) {
  switch (d) {
    case 0: return "kernel-data";
    case 1: return "data";
    case 2: return "ack";
    case 3: return "nack";
    case 5: return "answer-part";
    case 6: return "answer-end";
    case 7: return "answer-ack";
    case 9: return "invalid";
  }
  return "unknown";
}

class Session {
 public:
  Session(platform::Socket lSocket, Options& lOptions, const std::string& lVia)
      : fSocket(std::move(lSocket)), fOpt(lOptions), fVia(lVia) {
    fKernelGuid = NewGuid();
  }

  // Serves the connection until it closes; false when the program should stop.
  bool Run(const Clock::time_point& lDeadline) {
    Emit({{"event", "connected"}, {"via", fVia}});
    char lBuffer[65536];
    // A driver that goes away mid-exchange (reset, broken pipe on a send)
    // ends this session only; the next driver is served as usual.
    try {
      while (true) {
        if (fOpt.exitAfter && Clock::now() >= lDeadline) return false;
        if (!HandleInput()) return false;
        if (fClosing) break;
        Timers();
        if (!fSocket.WaitReadable(20)) continue;
        size_t n = fSocket.Recv(lBuffer, sizeof lBuffer, 0);
        if (n == 0) {
          if (fSocket.PeerClosed()) break;
          continue;
        }
        fReader.Feed(lBuffer, n);
        TZentraFrame lFrame;
        TFrameReadResult lResult;
        while (fReader.Next(lFrame, lResult)) {
          if (lResult != TFrameReadResult::Ok) {
            Emit({{"event", "bad_frame"}, {"error", FrameReadLogText(lResult)}});
            continue;
          }
          Handle(lFrame);
        }
      }
    } catch (const std::exception& e) {
      Emit({{"event", "error"}, {"text", e.what()}});
    }
    Emit({{"event", "closed"}, {"via", fVia}});
    return true;
  }

 private:
  TFrameIdentity Self() const { return {fKernelGuid, 0}; }

  void Send(TZentraFrame f, const char* lWhat) {
    PrepareFrameForSending(f, fOpt.security);
    std::string lBytes = FrameToBytes(f);
    fSocket.Send(lBytes.data(), lBytes.size(), 5000);
    Emit({{"event", "sent"},
          {"what", lWhat},
          {"type", f.Header.FrameType},
          {"direction", f.Header.Direction},
          {"guid", GuidToString(f.Header.FrameGUID)},
          {"part", f.Header.PartIndex}});
  }

  void Reply(const TZentraFrame& lTo, uint8_t lDirection, const char* lWhat) {
    TZentraFrame r;
    r.Header = lTo.Header;
    r.Header.Direction = lDirection;
    r.Header.SourceModuleGUID = fKernelGuid;
    r.Header.SourceInstallationNumber = 0;
    r.Header.DestinationModuleGUID = lTo.Header.SourceModuleGUID;
    r.Header.DestinationInstallationNumber = lTo.Header.SourceInstallationNumber;
    r.Data.clear();
    Send(r, lWhat);
  }

  TZentraFrame Data(uint16_t lType, const std::string& lBody, uint8_t lDirection = 0) {
    TZentraFrame f = MakeFrame(lType, NewGuid(), lBody, lDirection, fDriverGuid,
                               fOpt.installation, Self());
    f.Header.SourceInstallationNumber = 0;
    return f;
  }

  void SendStatus() {
    std::string lBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data><Mode>" + fOpt.mode +
                        "</Mode><Status>" + fOpt.status + "</Status>";
    if (fOpt.timeDifference)
      lBody += "<TimeDifference>" + std::to_string(*fOpt.timeDifference) + "</TimeDifference>";
    lBody += "</Data>";
    Send(Data(ftStatus, lBody), "status");
    fNextStatus = Clock::now() + std::chrono::seconds(fOpt.statusInterval);
  }

  void Handle(TZentraFrame& f) {
    json j = {{"event", "frame"},
              {"type", f.Header.FrameType},
              {"direction", f.Header.Direction},
              {"direction_name", DirectionName(f.Header.Direction)},
              {"guid", GuidToString(f.Header.FrameGUID)},
              {"part", f.Header.PartIndex},
              {"source_module", GuidToString(f.Header.SourceModuleGUID)},
              {"source_installation", f.Header.SourceInstallationNumber},
              {"destination_installation", f.Header.DestinationInstallationNumber},
              {"encryption", f.Header.Encryption},
              {"compression", f.Header.Compression},
              {"size", f.Header.DataSize}};
    try {
      TFrameSecurity lSec = fOpt.security;
      lSec.Enabled = false;  // accept clear frames too
      DecodeFrameData(f, lSec);
      j["data"] = f.Data;
    } catch (const std::exception& e) {
      j["decode_error"] = e.what();
      Emit(j);
      Reply(f, fdInvalid, "invalid");
      return;
    }
    Emit(j);
    fDriverGuid = f.Header.SourceModuleGUID;
    const uint8_t d = f.Header.Direction;
    if (d != fdKernelData && d != fdData) return;  // replies to our frames need no answer

    switch (f.Header.FrameType) {
      case ftRegistration:
        Reply(f, fdACK, "ack");
        if (fOpt.confirm) {
          Send(Data(ftRegistration, ""), "registration-confirmation");
          fRegisteredAt = Clock::now();
          fNextStatus = Clock::now();
          fCommandsDue = Clock::now() + std::chrono::seconds(fOpt.commandsAfter);
        }
        return;
      case ftUnregistration:
      case ftStatus:
        Reply(f, fdACK, "ack");
        return;
      default:
        break;
    }
    if (fOpt.policy == "silent") return;
    if (fOpt.policy == "nack") return Reply(f, fdNACK, "nack");
    if (fOpt.policy == "invalid") return Reply(f, fdInvalid, "invalid");
    Reply(f, fdACK, "ack");
    if (f.Header.FrameType == ftDeviceParamQuestion && !fOpt.answers.empty()) {
      for (size_t i = 0; i < fOpt.answers.size(); ++i) {
        TZentraFrame a = Data(ftDeviceParamQuestion, fOpt.answers[i],
                              i + 1 == fOpt.answers.size() ? fdAnswerEnd : fdAnswerPart);
        a.Header.FrameGUID = f.Header.FrameGUID;
        a.Header.PartIndex = static_cast<uint16_t>(i);
        Send(a, "answer");
      }
    }
  }

  void Timers() {
    if (!fRegisteredAt) return;
    auto now = Clock::now();
    if (fOpt.activeAfter && !fActivated &&
        now >= *fRegisteredAt + std::chrono::seconds(*fOpt.activeAfter)) {
      fActivated = true;
      fOpt.mode = "ACTIVE";
      SendStatus();
    }
    if (now >= fNextStatus) SendStatus();
    if (!fCommandsSent && now >= fCommandsDue) {
      fCommandsSent = true;
      for (const auto& c : fOpt.commands) Send(Data(ftDriverObjectDeviceControl, c), "command");
    }
  }

  bool HandleInput() {
    while (auto lLine = TakeInput()) {
      std::string s = *lLine;
      if (s == "quit") return false;
      if (s == "close") {
        fClosing = true;
      } else if (s == "active" || s == "inactive") {
        fOpt.mode = s == "active" ? "ACTIVE" : "INACTIVE";
        SendStatus();
      } else if (s == "status") {
        SendStatus();
      } else if (s == "deregister") {
        Send(Data(ftDeregistration, ""), "deregistration");
      } else if (s.rfind("command ", 0) == 0) {
        Send(Data(ftDriverObjectDeviceControl, s.substr(8)), "command");
      } else if (!s.empty()) {
        Emit({{"event", "error"}, {"text", "unknown command: " + s}});
      }
    }
    return true;
  }

  platform::Socket fSocket;
  Options& fOpt;
  std::string fVia;
  TFrameStreamReader fReader;
  TGUID fKernelGuid;
  TGUID fDriverGuid;
  std::optional<Clock::time_point> fRegisteredAt;
  Clock::time_point fNextStatus;
  Clock::time_point fCommandsDue;
  bool fActivated = false;
  bool fCommandsSent = false;
  bool fClosing = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options lOptions = Parse(argc, argv);
  platform::Listener lTcp, lPipe;
  try {
    json lListening = {{"event", "listening"}};
    if (lOptions.tcpPort) {
      lTcp = platform::Listener::ListenTcp(lOptions.tcpAddress, *lOptions.tcpPort);
      lListening["tcp_port"] = lTcp.Port();
      lListening["tcp_address"] = lOptions.tcpAddress;
    }
    if (!lOptions.pipe.empty()) {
      std::string lPath = platform::LocalPipePath(lOptions.pipe);
      lPipe = platform::Listener::ListenLocal(lPath);
      lListening["pipe"] = lPath;
    }
    Emit(lListening);
  } catch (const std::exception& e) {
    std::cerr << "kernel_sim: cannot listen: " << e.what() << "\n";
    return 1;
  }
  std::thread(ReadStdin).detach();
  auto lDeadline = Clock::now() + std::chrono::seconds(lOptions.exitAfter.value_or(0));
  try {
    while (true) {
      if (lOptions.exitAfter && Clock::now() >= lDeadline) break;
      if (QuitRequested()) break;
      platform::Socket s;
      std::string lVia;
      if (lTcp.IsOpen()) {
        s = lTcp.Accept(lPipe.IsOpen() ? 25 : 50);
        lVia = "tcp";
      }
      if (!s.IsOpen() && lPipe.IsOpen()) {
        s = lPipe.Accept(25);
        lVia = "pipe";
      }
      if (!s.IsOpen()) continue;
      Session lSession(std::move(s), lOptions, lVia);
      if (!lSession.Run(lDeadline)) break;
    }
  } catch (const std::exception& e) {
    Emit({{"event", "error"}, {"text", e.what()}});
    return 1;
  }
  return 0;
}
