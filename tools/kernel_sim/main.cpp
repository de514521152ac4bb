// kernel_sim: a Kernel peer for tests, the demo and commissioning without a
// real Kernel. Listens on TCP and/or the local pipe, serves every driver that
// connects on its own thread and prints every frame it receives as a JSON
// line.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/CommandLine.hpp"
#include "kernel_link/FrameReader_Code.hpp"
#include "kernel_link/FrameVectors_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"
#include "kernel_peer/KernelPeerMedia.hpp"
#include "kernel_peer/KernelPeerSession.hpp"
#include "platform/clock.hpp"
#include "platform/codepage.hpp"
#include "platform/net.hpp"

using json = nlohmann::json;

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
                          (default ack). Registration (unless refused, below), status
                          and unregistration are always acknowledged.
  --type-policy T=P       reply to the driver's data frames of type T by policy P instead
                          (repeatable; e.g. 2543=silent holds back the multimedia parts)
  --no-confirm            acknowledge registration requests but never confirm them
  --refuse-registration N refuse the first N registration requests (direction 3, no
                          confirmation); later ones are served as usual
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
  --media-dir DIR         put the multimedia parts received (types 1154, 2543) together
                          and write each whole file into DIR (created when missing) as
                          <Id hex>.jpeg | .avi | .bin; prints a "media" line per file
  --no-frame-data         print frame lines without their data (a part of a picture is
                          about 700 KB of JSON text)
  --exit-after S          exit after S seconds
  --vectors               print the frame codec's known-answer vectors (Markdown) and exit
  --help                  this text

Standard input, one command a line: active | inactive | status | deregister |
  command <body> | close | policy ack|nack|invalid|silent | quit
  ("policy" changes the replies of every connection, also later ones, and is
  confirmed by {"event":"policy","policy":P})

Text of the device-parameter answers and control commands goes out in the ANSI code page
(ORVANE_ACP, default 1250), as the driver expects it; the driver's questions and command
statuses (types 2502, 2504), which come in that code page, are shown in UTF-8.

Several drivers may be connected at once; each connection is served on its own and the
commands go to every connection open at the time (to the next one when none is).

Output: one JSON object a line: listening, connected, frame (every frame received,
with its decoded data), bad_frame, sent, closed, error, media (a file put together:
path, bytes, parts, file_name, id, frame_type, media_type, camera, hardware_number,
object_id, driver_name, end_time), media_problem (a part not taken, or taken again);
the lines of a connection carry its number ("connection").
)";

// Peer is what each session receives; the other fields concern the process as a whole. TcpPort is
// optional because 0 is a real request (a free port) and must differ from an option that was not
// given. An empty MediaDir means that no multimedia is put together, and an unset ExitAfterS means
// that there is no time limit.
struct TSimOptions {
  std::optional<int> TcpPort;
  std::string TcpAddress = "127.0.0.1";
  std::string Pipe;
  std::string Mode = "INACTIVE";
  int RefuseRegistrations = 0;
  std::optional<int> ExitAfterS;
  std::string MediaDir;
  bool FrameData = true;
  TKernelPeerOptions Peer;
};

// Ends the process with status 2, while failures to set up the media directory or the listeners
// give 1 in main. ToPolicy and ReadStringArray rely on it not returning: they have no value to
// hand back after calling it.
[[noreturn]] void Usage(const std::string& lError) {
  std::cerr << "kernel_sim: " << lError << "\nTry 'kernel_sim --help'.\n";
  std::exit(2);
}

// Decimal, or any C base (0x...) when lAnyBase.
int ToInt(const std::string& lName, const std::string& lText, long lMin, long lMax, bool lAnyBase = false) {
  char* lEnd = nullptr;
  errno = 0;
  long v = std::strtol(lText.c_str(), &lEnd, lAnyBase ? 0 : 10);
  // On overflow strtol returns the nearest limit of long. Making it lMax + 1 lets the range test
  // below refuse it together with other bad values, so lMax must stay below LONG_MAX.
  if (errno == ERANGE) v = lMax + 1;
  // Each test catches a different input: an empty text leaves *lEnd at the terminator and would
  // otherwise read as 0, while "80x" stops at the x and leaves *lEnd non-zero. With lAnyBase the
  // prefix picks the base, so "0xC3A5" gives 50085.
  if (lText.empty() || *lEnd || v < lMin || v > lMax)
    Usage("invalid value for " + lName + ": '" + lText + "'");
  // The cast loses nothing as long as lMin and lMax themselves fit in an int.
  return static_cast<int>(v);
}

std::vector<std::string> ReadStringArray(const std::string& lOption, const std::string& lPath) {
  std::ifstream lIn(lPath);
  if (!lIn) Usage("cannot read " + lOption + " file " + lPath);
  try {
    json j = json::parse(lIn);
    // Throws when the document is not an array or an element is not a string, so broken JSON and
    // JSON of the wrong shape end in the same message below.
    return j.get<std::vector<std::string>>();
  } catch (const std::exception& e) {
    Usage(lOption + " file " + lPath + " is not a JSON array of strings: " + e.what());
  }
}

// Returns nothing for an unknown name instead of ending the process, because TSimulator::Command
// also uses it, and a mistyped line on standard input must not stop the simulator. ToPolicy is the
// strict form for the command line.
std::optional<TReplyPolicy> PolicyFromName(const std::string& lName) {
  if (lName == "ack") return TReplyPolicy::Ack;
  if (lName == "nack") return TReplyPolicy::Nack;
  if (lName == "invalid") return TReplyPolicy::Invalid;
  if (lName == "silent") return TReplyPolicy::Silent;
  return std::nullopt;
}

TReplyPolicy ToPolicy(const std::string& lOption, const std::string& lText) {
  const auto lPolicy = PolicyFromName(lText);
  if (!lPolicy) Usage(lOption + " must be ack, nack, invalid or silent");
  return *lPolicy;
}

// The driver reads the bodies of answers and commands in the ANSI code page.
std::vector<std::string> AnsiTexts(std::vector<std::string> lTexts) {
  for (std::string& t : lTexts) t = platform::Utf8ToAnsi(t);
  return lTexts;
}

// Bodies the driver sends in the ANSI code page.
bool IsAnsiBody(const TZentraFrame& f) {
  // FrameReceived converts these two types to UTF-8 before they go into JSON; the bodies of other
  // types are passed on as they are.
  return f.Header.FrameType == ftDeviceParamQuestion || f.Header.FrameType == ftControlCommandStatus;
}

// The callbacks write straight into o, partly through p, which refers to o.Peer. Values are
// checked one by one as their options are met; a rule that spans several options has to wait until
// the whole line is parsed, as the one at the end does.
TSimOptions Parse(int argc, char** argv) {
  TSimOptions o;
  TKernelPeerOptions& p = o.Peer;
  command_line::TCommandLine lLine(kHelp, command_line::ToolUsageTexts());
  lLine.Flag("--vectors", [&] {
    std::cout << KnownAnswerVectorsMarkdown();
    lLine.Finish(0);
  });
  lLine.Option("--tcp-port", [&](const std::string& v) { o.TcpPort = ToInt("--tcp-port", v, 0, 65535); });
  lLine.Option("--tcp-address", [&](const std::string& v) { o.TcpAddress = v; });
  lLine.Option("--pipe", [&](const std::string& v) { o.Pipe = v; });
  lLine.Option("--installation-number", [&](const std::string& v) {
    p.Installation = static_cast<uint16_t>(ToInt("--installation-number", v, 1, 65535));
  });
  lLine.Option("--policy", [&](const std::string& v) { p.Policy = ToPolicy("--policy", v); });
  lLine.Option("--type-policy", [&](const std::string& v) {
    const size_t lEquals = v.find('=');
    if (lEquals == std::string::npos) Usage("--type-policy needs TYPE=POLICY");
    // "2543=silent" splits at index 4 into type 2543 and the policy silent. Both halves are
    // checked, so an empty type or an unknown policy ends the program.
    p.TypePolicies[static_cast<uint16_t>(ToInt("--type-policy", v.substr(0, lEquals), 0, 65535))] =
        ToPolicy("--type-policy", v.substr(lEquals + 1));
  });
  lLine.Flag("--no-confirm", [&] { p.Confirm = false; });
  lLine.Option("--refuse-registration", [&](const std::string& v) {
    o.RefuseRegistrations = ToInt("--refuse-registration", v, 1, 1'000'000'000);
  });
  lLine.Option("--mode", [&](const std::string& v) { o.Mode = v; });
  lLine.Option("--status", [&](const std::string& v) { p.Status = v; });
  lLine.Option("--time-difference", [&](const std::string& v) {
    char* lEnd = nullptr;
    errno = 0;
    // Read as 64 bits and not through ToInt, since seconds since 1970 pass the range of a 32-bit
    // int in 2038. Negative values are accepted; overflow is refused through errno.
    long long x = std::strtoll(v.c_str(), &lEnd, 10);
    if (v.empty() || *lEnd || errno == ERANGE) Usage("invalid value for --time-difference: '" + v + "'");
    p.TimeDifference = x;
  });
  lLine.Option("--status-interval",
               [&](const std::string& v) { p.StatusIntervalS = ToInt("--status-interval", v, 1, 86400); });
  lLine.Option("--active-after",
               [&](const std::string& v) { p.ActiveAfterS = ToInt("--active-after", v, 0, 86400); });
  lLine.Option("--answers",
               [&](const std::string& v) { p.Answers = AnsiTexts(ReadStringArray("--answers", v)); });
  lLine.Option("--commands",
               [&](const std::string& v) { p.Commands = AnsiTexts(ReadStringArray("--commands", v)); });
  lLine.Option("--commands-after",
               [&](const std::string& v) { p.CommandsAfterS = ToInt("--commands-after", v, 0, 86400); });
  lLine.Option("--security-key", [&](const std::string& v) {
    // Giving a key is what turns enciphering on. --iv-constant alone changes only the constant and
    // leaves Enabled untouched.
    p.Security.Enabled = true;
    p.Security.Key = v;
  });
  lLine.Option("--iv-constant", [&](const std::string& v) {
    p.Security.IvConstant = static_cast<uint16_t>(ToInt("--iv-constant", v, 0, 65535, true));
  });
  lLine.Option("--media-dir", [&](const std::string& v) {
    o.MediaDir = v;
    // An empty MediaDir means "no reassembly" to main, so an empty argument is refused here;
    // otherwise the option would silently do nothing.
    if (o.MediaDir.empty()) Usage("--media-dir needs a directory");
  });
  lLine.Flag("--no-frame-data", [&] { o.FrameData = false; });
  lLine.Option("--exit-after",
               [&](const std::string& v) { o.ExitAfterS = ToInt("--exit-after", v, 0, 86400 * 365); });
  lLine.ParseOrExit(argc, argv, Usage);
  // Possible only after parsing, as the two options may come in either order. "--tcp-port 0"
  // counts as given because the optional is then set.
  if (!o.TcpPort && o.Pipe.empty()) Usage("give --tcp-port and/or --pipe");
  return o;
}

std::mutex gOutLock;  // one line at a time, whichever connection writes
void Emit(const json& j) {
  std::lock_guard<std::mutex> g(gOutLock);
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8; with the default handler
  // dump would throw on such frame data. The indent of -1 keeps the object on one line, and endl
  // flushes it so that a program reading through a pipe sees each event at once.
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Values without a case, such as 4 or 8, give "unknown"; the frame line also carries the number
// itself, so nothing is lost.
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

// Every session's report as JSON lines.
class TJsonLines final : public IKernelPeerObserver {
 public:
  // lMedia (may be null) puts the multimedia parts together.
  // Without lFrameData, frame lines leave the data out.
  TJsonLines(TMediaReassembler* lMedia, bool lFrameData) : fMedia(lMedia), fFrameData(lFrameData) {}
  void Connected(int lConnection, const std::string& lVia) override {
    Emit({{"event", "connected"}, {"via", lVia}, {"connection", lConnection}});
  }
  void FrameReceived(int lConnection, const TZentraFrame& f, const std::string& lDecodeError) override {
    json j = {{"event", "frame"},
              {"connection", lConnection},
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
    // A frame line has either its data or the reason it could not be decoded. With --no-frame-data
    // a well decoded frame has neither key, so a reader must not take missing data for an error.
    if (lDecodeError.empty()) {
      if (fFrameData) j["data"] = IsAnsiBody(f) ? platform::AnsiToUtf8(f.Data) : f.Data;
    } else
      j["decode_error"] = lDecodeError;
    // The frame's own line goes out before TakeMedia, so a media line always follows the frame
    // that caused it. Lines of other connections may fall in between, because the output lock is
    // held for one line at a time.
    Emit(j);
    if (fMedia && lDecodeError.empty() && TMediaReassembler::IsMediaFrame(f)) TakeMedia(lConnection, f);
  }
  void BadFrame(int lConnection, TFrameReadResult lResult) override {
    Emit({{"event", "bad_frame"}, {"connection", lConnection}, {"error", FrameReadLogText(lResult)}});
  }
  void FrameSent(int lConnection, const TZentraFrame& f, const std::string& lWhat) override {
    Emit({{"event", "sent"},
          {"connection", lConnection},
          {"what", lWhat},
          {"type", f.Header.FrameType},
          {"direction", f.Header.Direction},
          {"guid", GuidToString(f.Header.FrameGUID)},
          {"part", f.Header.PartIndex}});
  }
  void Error(int lConnection, const std::string& lText) override {
    Emit({{"event", "error"}, {"connection", lConnection}, {"text", lText}});
  }
  void Closed(int lConnection, const std::string& lVia) override {
    Emit({{"event", "closed"}, {"via", lVia}, {"connection", lConnection}});
  }

 private:
  // Prints up to two lines for one frame: a problem and a completed file are tested separately. A
  // frame that brings neither prints nothing beyond its frame line.
  void TakeMedia(int lConnection, const TZentraFrame& f) {
    TMediaReassembler::TOutcome lOut;
    try {
      lOut = fMedia->Take(f);
    } catch (const std::exception& e) {
      // A failure while taking the part, for instance in writing the file, becomes a media_problem
      // line. The exception must not leave this call, since it would travel into the session that
      // reported the frame.
      lOut.Problem = e.what();
    }
    if (!lOut.Problem.empty())
      Emit({{"event", "media_problem"},
            {"connection", lConnection},
            {"part", f.Header.PartIndex},
            {"text", lOut.Problem}});
    if (!lOut.Completed) return;
    const TMediaFile& m = *lOut.Completed;
    Emit({{"event", "media"},
          {"connection", lConnection},
          {"path", m.Path},
          {"bytes", m.Bytes},
          {"parts", m.Parts},
          {"file_name", m.FileName},
          {"id", m.Id},
          {"frame_type", m.FrameType},
          {"media_type", m.MediaType},
          {"camera", m.CameraName},
          {"hardware_number", m.HardwareNumber},
          {"object_id", m.ObjectId},
          {"driver_name", m.DriverName},
          {"end_time", m.EndTime}});
  }

  // Not owned: main creates the reassembler before the simulator, so it outlives every session.
  // Both members are fixed at construction, so sessions on different threads can read them without
  // a lock.
  TMediaReassembler* const fMedia;
  const bool fFrameData;
};

// Commands typed on standard input.
std::mutex gInputLock;
std::deque<std::string> gInput;  // guarded by gInputLock

// Runs on a detached thread. The lock is taken only after getline has returned, so waiting for a
// line never holds up TakeInput. End of input ends this thread but not the program, which goes on
// serving; a test can therefore start it with standard input closed.
void ReadStdin() {
  std::string lLine;
  while (std::getline(std::cin, lLine)) {
    std::lock_guard<std::mutex> g(gInputLock);
    gInput.push_back(lLine);
  }
}

// Never waits for input. An empty result means that the queue is empty, which differs from an
// empty line that was typed.
std::optional<std::string> TakeInput() {
  std::lock_guard<std::mutex> g(gInputLock);
  if (gInput.empty()) return std::nullopt;
  std::string s = gInput.front();
  gInput.pop_front();
  return s;
}

// One connection being served on its own thread.
struct TServed {
  // Used by the connection's thread for as long as Run lasts, so Thread must be joined before this
  // object goes. Destroying a std::thread that is still joinable would also terminate the process.
  std::unique_ptr<TKernelPeerSession> Session;
  std::thread Thread;
  // Set by the thread once Run has returned. It lets the main thread find ended connections
  // without blocking in join.
  std::atomic<bool> Done{false};
};

// Owns the connections. The main thread alone calls its methods: Serve starts a session on a new
// thread, Command posts typed lines to the sessions, ReapFinished removes those that have ended
// and StopAll ends the rest. fServed, fPending and fConnections therefore need no lock.
class TSimulator {
 public:
  // lMedia (may be null) puts the multimedia parts together.
  TSimulator(const TSimOptions& lOptions, TMediaReassembler* lMedia)
      : fOptions(lOptions),
        fState(lOptions.Mode, lOptions.RefuseRegistrations),
        fOutput(lMedia, lOptions.FrameData) {}
  // The body runs before the members are destroyed, so no session thread is left when fState and
  // fOutput go. After an earlier StopAll the list is empty and this call does nothing.
  ~TSimulator() { StopAll(); }

  void Serve(platform::Socket lSocket, const std::string& lVia) {
    // The socket is moved into the connection and the connection into the session, so the session
    // owns it from here on. Connections are numbered from 1 across TCP and pipe together, and no
    // number is used again.
    TKernelPeerConnection lConnection(std::move(lSocket), fOptions.Peer.Security);
    auto lServed = std::make_unique<TServed>();
    lServed->Session = std::make_unique<TKernelPeerSession>(std::move(lConnection), fOptions.Peer, fState,
                                                            fOutput, ++fConnections, lVia);
    // Commands typed while nobody was connected go to the first one.
    for (const std::string& c : fPending) lServed->Session->Post(c);
    fPending.clear();
    TServed* lRaw = lServed.get();
    // Started after the waiting commands were posted, so Run finds them already queued. The thread
    // keeps a plain pointer, which stays valid when the unique_ptr moves into fServed, because the
    // TServed object itself stays where it is. Done must be set last: after it the main thread may
    // join and delete the object.
    lServed->Thread = std::thread([lRaw] {
      lRaw->Session->Run();
      lRaw->Done = true;
    });
    fServed.push_back(std::move(lServed));
  }

  // A command line from standard input; false for "quit".
  bool Command(const std::string& lLine) {
    if (lLine == "quit") return false;
    if (lLine.empty()) return true;
    // Comparing rfind from position 0 with 0 tests for the prefix: "policy nack" matches and
    // substr(7) leaves "nack". A bare "policy" without the space does not match and goes on to the
    // test for session commands.
    if (lLine.rfind("policy ", 0) == 0) {
      const std::string lName = lLine.substr(7);
      const auto lPolicy = PolicyFromName(lName);
      if (!lPolicy) {
        Emit({{"event", "error"}, {"text", "policy must be ack, nack, invalid or silent: " + lLine}});
      } else {
        // Changes the state common to all sessions instead of posting to each one, so it takes
        // effect with no connection open as well. For the same reason nothing is put into
        // fPending.
        fState.SetPolicy(*lPolicy);
        Emit({{"event", "policy"}, {"policy", lName}});
      }
      return true;
    }
    // Tested before anything is queued, so a mistyped command is reported at once even when it
    // would have had to wait for a connection.
    if (!TKernelPeerSession::IsCommand(lLine)) {
      Emit({{"event", "error"}, {"text", "unknown command: " + lLine}});
      return true;
    }
    // A connection that has ended stays in fServed until it is reaped. Without this call the
    // command could go to such a session alone and be lost, instead of waiting in fPending for the
    // next driver.
    ReapFinished();
    // Only "command <body>" carries free text, so it alone is converted from UTF-8; the whole line
    // is converted, prefix included.
    const std::string lCommand = lLine.rfind("command ", 0) == 0 ? platform::Utf8ToAnsi(lLine) : lLine;
    // With no connection the line is kept and the loop below has nothing to do; otherwise every
    // open session gets its own copy and nothing is kept.
    if (fServed.empty()) fPending.push_back(lCommand);
    for (auto& s : fServed) s->Session->Post(lCommand);
    return true;
  }

  void ReapFinished() {
    for (auto i = fServed.begin(); i != fServed.end();) {
      // Done is set after Run returns, so the join waits at most for the thread's last few
      // instructions. erase returns the next element, which is why i advances only in the other
      // branch.
      if ((*i)->Done) {
        (*i)->Thread.join();
        i = fServed.erase(i);
      } else {
        ++i;
      }
    }
  }

  void StopAll() {
    // All sessions are told to stop before the first join, so they wind down side by side;
    // stopping and joining one at a time would add up their delays. Every entry still has a thread
    // to join, because reaped ones have left the list.
    for (auto& s : fServed) s->Session->Stop();
    for (auto& s : fServed) s->Thread.join();
    fServed.clear();
  }

 private:
  // A reference, so the options must outlive the simulator; main declares them first.
  const TSimOptions& fOptions;
  // One state and one output for all sessions. They are declared before fServed, so they are
  // destroyed after it.
  TKernelPeerState fState;
  TJsonLines fOutput;
  int fConnections = 0;
  std::list<std::unique_ptr<TServed>> fServed;  // the main thread's only
  // Filled only while fServed is empty and emptied by the next Serve, so each waiting line goes to
  // one connection.
  std::vector<std::string> fPending;
};

}  // namespace

int main(int argc, char** argv) {
  const TSimOptions lOptions = Parse(argc, argv);
  std::unique_ptr<TMediaReassembler> lMedia;
  try {
    if (!lOptions.MediaDir.empty()) lMedia = std::make_unique<TMediaReassembler>(lOptions.MediaDir);
  } catch (const std::exception& e) {
    std::cerr << "kernel_sim: cannot use the media directory: " << e.what() << "\n";
    return 1;
  }
  // Both start closed, and the loop below asks IsOpen to see which ones were requested.
  platform::Listener lTcp, lPipe;
  try {
    json lListening = {{"event", "listening"}};
    if (lOptions.TcpPort) {
      lTcp = platform::Listener::ListenTcp(lOptions.TcpAddress, *lOptions.TcpPort);
      // Asked of the listener rather than copied from the option: with "--tcp-port 0" this is how
      // a test learns which port it got.
      lListening["tcp_port"] = lTcp.Port();
      lListening["tcp_address"] = lOptions.TcpAddress;
    }
    if (!lOptions.Pipe.empty()) {
      std::string lPath = platform::LocalPipePath(lOptions.Pipe);
      lPipe = platform::Listener::ListenLocal(lPath);
      lListening["pipe"] = lPath;
    }
    // Printed once every requested listener is open, so whoever reads the line can connect
    // straight away. If either one fails, no listening line appears and the status is 1.
    Emit(lListening);
  } catch (const std::exception& e) {
    std::cerr << "kernel_sim: cannot listen: " << e.what() << "\n";
    return 1;
  }
  // Detached because a getline waiting on standard input cannot be interrupted; a join would keep
  // the program alive after --exit-after until someone typed a line.
  std::thread(ReadStdin).detach();
  // Counted from the moment listening has begun. The LL keeps the product in 64 bits: the longest
  // value, 31536000 seconds, is 31536000000 ms. Without the option this is simply the present
  // time, and the loop does not look at it.
  const int64_t lDeadline = platform::MonotonicMs() + lOptions.ExitAfterS.value_or(0) * 1000LL;
  TSimulator lSimulator(lOptions, lMedia.get());
  int lResult = 0;
  try {
    bool lRunning = true;
    // One thread takes turns at the deadline, typed commands, ended connections and new ones.
    // Nothing in a round may wait for long, or the other tasks are held up.
    while (lRunning) {
      if (lOptions.ExitAfterS && platform::MonotonicMs() >= lDeadline) break;
      // Takes every line waiting, in the order typed, before accepting anyone. Lines after "quit"
      // are left unread.
      while (auto lLine = TakeInput()) {
        lRunning = lSimulator.Command(*lLine);
        if (!lRunning) break;
      }
      if (!lRunning) break;
      lSimulator.ReapFinished();
      if (lTcp.IsOpen()) {
        // When nobody has connected the returned socket is not open and the round goes on. The
        // wait is halved when the pipe is served too, so a round with both still adds up to 50 (25
        // + 25).
        platform::Socket s = lTcp.Accept(lPipe.IsOpen() ? 25 : 50);
        if (s.IsOpen()) lSimulator.Serve(std::move(s), "tcp");
      }
      if (lPipe.IsOpen()) {
        platform::Socket s = lPipe.Accept(25);
        if (s.IsOpen()) lSimulator.Serve(std::move(s), "pipe");
      }
    }
  } catch (const std::exception& e) {
    // Reported as a JSON line, as the output is already being read as such. The sessions are still
    // stopped below before status 1 is returned.
    Emit({{"event", "error"}, {"text", e.what()}});
    lResult = 1;
  }
  lSimulator.StopAll();
  return lResult;
}
