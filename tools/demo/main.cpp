// kestrow_demo: the whole chain on loopback. kernel_sim plays the Kernel,
// device_sim the devices (events posted to two receive ports, a REST
// interface for a snapshot command), kestrow_drv runs on a registry made for
// the run; what the Kernel receives is shown as it comes. Everything the run
// leaves (registry, logs, outputs, reassembled media) stays in one directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "DemoChild.hpp"
#include "DemoPlan.hpp"
#include "KernelView.hpp"
#include "common/CommandLine.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"
#include "platform/sysinfo.hpp"

#ifndef KESTROW_DLL_PATH
// The build can define the directory of the TLS and video libraries; Start passes it to the
// driver's registry as DllPath.
#define KESTROW_DLL_PATH ""
#endif

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The timeout's default and the exit statuses told here are set in TOptions, Usage and Summary,
// and must be kept in step with them.
const char* kHelp =
    R"(kestrow_demo - the Kestrow driver end to end on this machine

Usage: kestrow_demo [--quick] [--dir DIR] [--bin DIR] [--timeout S]

Starts on loopback a Kernel simulator (kernel_sim), a simulated device with a
REST interface over HTTPS (device_sim serve) and the driver (kestrow_drv) on a
registry written for the run, with two receive ports: port 1 makes panoramas
of event images, port 2 videos. The Kernel simulator tells the driver the
device's address and credentials and sends it a snapshot command; device_sim
posts events (LPR, COUNTER, FR, test) with JPEG images to both ports. What the
Kernel receives is shown as it comes: signals with their fields, system
events, command statuses and the multimedia files put together from their
parts. Then everything stops.

  --quick      one event of each kind (the test runs this)
  --dir DIR    directory for the run's files (default: demo-<date>-<time> beside
               the directory of this program)
  --bin DIR    where kestrow_drv, kernel_sim and device_sim are (default: the
               directory of this program)
  --timeout S  give up waiting for the Kernel's deliveries after S seconds
               (default 60)
  --help       this text

Exit status 0 when everything expected reached the Kernel without errors and the driver
stopped cleanly, 1 otherwise, 2 for a bad command line.
)";

// An empty Dir or Bin means that Start works out the default.
struct TOptions {
  bool Quick = false;
  std::string Dir;
  std::string Bin;
  int TimeoutS = 60;
};

// Does not return, so option handlers can call it in the middle of a check and go on with a valid
// value afterwards.
[[noreturn]] void Usage(const std::string& lError) {
  std::cerr << "kestrow_demo: " << lError << "\nTry 'kestrow_demo --help'.\n";
  std::exit(2);
}

TOptions Parse(int argc, char** argv) {
  TOptions o;
  command_line::TCommandLine lLine(kHelp, command_line::ToolUsageTexts());
  lLine.Flag("--quick", [&] { o.Quick = true; });
  lLine.Option("--dir", [&](const std::string& v) { o.Dir = v; });
  lLine.Option("--bin", [&](const std::string& v) { o.Bin = v; });
  lLine.Option("--timeout", [&](const std::string& v) {
    char* lEnd = nullptr;
    const long s = std::strtol(v.c_str(), &lEnd, 10);
    // lEnd stops at the first character that is not part of the number, so "60s" is refused. Empty
    // text needs its own test, because lEnd then points at the closing zero. A number too big for
    // long is clamped by strtol and fails the upper limit.
    if (v.empty() || *lEnd || s < 5 || s > 3600) Usage("--timeout takes 5 to 3600 seconds");
    o.TimeoutS = static_cast<int>(s);
  });
  lLine.ParseOrExit(argc, argv, Usage);
  return o;
}

// Zero-padded local time, so that directory names sort in the order of the runs. Two runs started
// in the same second get the same name.
std::string Stamp() {
  const platform::DateTimeParts t = platform::SplitMs(platform::LocalNowMs());
  char s[32];
  std::snprintf(s, sizeof s, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return s;
}

// A password for the simulated device, new for every run.
std::string NewPassword() {
  static const char kLetters[] = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device lRandom;
  std::string r;
  // sizeof counts the string's closing zero byte; without the - 1 that byte could end up in the
  // password.
  for (int i = 0; i < 20; ++i) r += kLetters[lRandom() % (sizeof kLetters - 1)];
  return r;
}

// The demo's output: lines with the time since the start; at a terminal a
// progress line stays below them, else it is printed when it changes (at
// most once a second).
class TScreen {
 public:
  explicit TScreen(int64_t lStartMs) : fStart(lStartMs), fTerminal(platform::StdoutIsTerminal()) {}

  // Erases the progress line, prints the text in its place and draws the progress again below it,
  // so the order of these calls matters. The time is padded to five characters, as in "[  2.5s] ".
  void Line(const std::string& lText) {
    ClearProgress();
    char lTime[16];
    std::snprintf(lTime, sizeof lTime, "[%5.1fs] ",
                  static_cast<double>(platform::MonotonicMs() - fStart) / 1000.0);
    std::cout << lTime << lText << "\n";
    ShowProgress();
    std::cout << std::flush;
  }
  void Plain(const std::string& lText) {
    ClearProgress();
    std::cout << lText << "\n";
    ShowProgress();
    std::cout << std::flush;
  }
  // Off a terminal the text is remembered even when it comes too soon to be printed. Calling again
  // with the same text returns at once, so a held-back line appears with the next change or
  // through Flush.
  void Progress(const std::string& lText) {
    if (lText == fProgress) return;
    fProgress = lText;
    if (fTerminal) {
      ClearProgress();
      ShowProgress();
      std::cout << std::flush;
    } else if (platform::MonotonicMs() - fLastPrinted >= 1000) {
      Flush();
    }
  }
  // The progress line, if it changed since it was last printed.
  void Flush() {
    // At a terminal the progress is drawn in place by ShowProgress, so there is nothing to print
    // here.
    if (fTerminal || fProgress == fPrinted) return;
    fPrinted = fProgress;
    fLastPrinted = platform::MonotonicMs();
    std::cout << "progress  " << fProgress << "\n" << std::flush;
  }
  void EndProgress() {
    if (fTerminal) {
      // Erase first, then forget: ClearProgress does nothing once the text is empty. With the text
      // gone, the summary lines that follow do not draw it again.
      ClearProgress();
      fProgress.clear();
    } else {
      Flush();
    }
  }

 private:
  void ClearProgress() {
    // Goes back to the first column and erases to the end of the row, leaving the cursor where the
    // next line starts.
    if (fTerminal && !fProgress.empty()) std::cout << "\r\033[K";
  }
  void ShowProgress() {
    if (fTerminal && !fProgress.empty()) std::cout << "\033[1m" << fProgress << "\033[0m";
  }

  const int64_t fStart;
  const bool fTerminal;
  std::string fProgress;
  // The last progress text written off a terminal; it differs from fProgress while a change is
  // held back.
  std::string fPrinted;
  int64_t fLastPrinted = 0;
};

// Runs the four kinds of child process and follows them through one queue. Run calls Start, Serve,
// Stop and Summary in that order. Pump takes the children's tagged lines from fQueue and gives
// them to Handle, which passes the kernel's to fView and shows or records the others. Each wait
// goes through Pump, so output keeps flowing while the demo waits for an event or an exit.
class TDemo {
 public:
  explicit TDemo(const TOptions& lOptions)
      : fOptions(lOptions), fPlan(demo::MakePlan(lOptions.Quick)), fView(fPlan, Reader()) {}

  int Run();

 private:
  static demo::TKernelView::TFileReader Reader() {
    return [](const std::string& lPath) { return platform::ReadWholeFile(lPath); };
  }
  std::string Path(const std::string& lName) const { return (fs::path(fDir) / lName).string(); }
  std::string Program(const std::string& lName) const { return (fs::path(fBin) / lName).string(); }

  bool Start();
  void Serve();
  void Stop();
  int Summary();

  // Takes queued lines for up to lTimeoutMs; false once a stop was asked for.
  bool Pump(int lTimeoutMs);
  void Handle(const demo::TTaggedLine& lLine);
  void HandleDevice(const std::string& lText);
  void HandlePost(const std::string& lText);
  void HandleDriver(const std::string& lText);
  // Waits for a line of lTag whose event is lEvent, handling the others.
  std::optional<json> AwaitEvent(const std::string& lTag, const std::string& lEvent, int lTimeoutMs);
  // Waits for lChild's end while still taking lines; its exit code.
  std::optional<int> AwaitExit(demo::TDemoChild& lChild, int lTimeoutMs);
  bool ReceivePortsOpen();
  void StartNextPost();

  // Refers to the caller's options, which must outlive this object.
  const TOptions& fOptions;
  // Must stay before fView, which keeps a reference to it. Start later fills in the password,
  // address and TCP ports, and the view sees them through that reference.
  demo::TDemoPlan fPlan;
  demo::TKernelView fView;
  std::string fDir;
  std::string fBin;
  const int64_t fStart = platform::MonotonicMs();
  TScreen fScreen{fStart};
  // Declared before the children, which are built on it, so that it is destroyed after them.
  demo::TLineQueue fQueue;

  std::unique_ptr<demo::TDemoChild> fDevice;
  std::unique_ptr<demo::TDemoChild> fKernel;
  std::unique_ptr<demo::TDemoChild> fDriver;
  std::unique_ptr<demo::TDemoChild> fPost;
  // Set by Handle when the awaited line arrives; while it is set, Pump returns early.
  std::optional<json> fAwaited;
  // An empty fAwaitEvent means that nothing is being awaited.
  std::string fAwaitTag, fAwaitEvent;

  bool fActivated = false;
  bool fPortsOpen = false;
  // Index of the next post to start. When it equals the number of posts, they have all been
  // started, though the last may still be running.
  size_t fNextPost = 0;
  int fPostsFailed = 0;
  bool fCommandSent = false;
  std::string fFingerprint;
  int fDeviceRequests = 0;
  std::vector<std::string> fDriverErrors;
  // Empty while the driver runs, and still empty if it had to be killed.
  std::optional<int> fDriverExit;
  bool fTimedOut = false;
  bool fInterrupted = false;
};

// Brings up the device, the Kernel and the driver in that order, since each needs what the one
// before reports: the Kernel's answer holds the device's address, and the registry holds the
// Kernel's port. On false or an exception some children may be running already; Run calls Stop in
// either case.
bool TDemo::Start() {
  fBin = fOptions.Bin.empty() ? platform::ExecutableDir() : fOptions.Bin;
  fDir =
      fOptions.Dir.empty()
          ? (fs::path(platform::ExecutableDir()).parent_path().parent_path() / ("demo-" + Stamp())).string()
          : fOptions.Dir;
  std::error_code ec;
  // The children are given these paths, so they are made absolute and do not depend on a working
  // directory.
  fDir = fs::absolute(fDir, ec).lexically_normal().string();
  // "run/" keeps its slash through normalizing; it goes here because the summary adds its own.
  if (!fDir.empty() && fDir.back() == '/') fDir.pop_back();
  // Checked before any directory is created, so a missing program leaves nothing behind.
  for (const char* lProgram : {"kestrow_drv", "kernel_sim", "device_sim"}) {
    if (!fs::exists(Program(lProgram))) {
      std::cerr << "kestrow_demo: " << Program(lProgram) << " is missing (build it first: make build)\n";
      return false;
    }
  }
  platform::CreateDirectoriesDurable(Path("driver/log"));
  platform::CreateDirectoriesDurable(Path("device_cert"));
  fScreen.Plain("Kestrow demo: kernel_sim, kestrow_drv and device_sim on 127.0.0.1; files in " + fDir);

  // The device first: the Kernel must know its address.
  fPlan.Device.Password = NewPassword();
  platform::ProcessLaunch lDevice;
  lDevice.Argv = {Program("device_sim"),
                  "serve",
                  "--tls",
                  "--cert-dir",
                  Path("device_cert"),
                  "--auth",
                  "digest",
                  "--user",
                  fPlan.Device.User,
                  "--password",
                  fPlan.Device.Password};
  lDevice.StdoutPipe = true;
  lDevice.StderrPipe = true;
  fDevice = std::make_unique<demo::TDemoChild>("device", lDevice, fQueue, Path("device_sim_serve.jsonl"),
                                               Path("device_sim_serve.stderr"));
  // The ready event carries the port and fingerprint used below.
  const auto lReady = AwaitEvent("device", "ready", 15000);
  if (!lReady) {
    std::cerr << "kestrow_demo: device_sim serve did not start; see " << Path("device_sim_serve.stderr")
              << "\n";
    return false;
  }
  fPlan.Device.Address = "https://127.0.0.1:" + std::to_string(lReady->value("port", 0)) + "/";
  fFingerprint = lReady->value("fingerprint", "");
  fScreen.Line("device_sim    device " + fPlan.Device.HardwareNumber + " serves its REST interface at " +
               fPlan.Device.Address + " (Digest, self-signed certificate " + fFingerprint + ")");

  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // kernel_sim starts and reads it. The address and password must be set by now, since the answer
  // contains them.
  std::ofstream(Path("kernel_answers.json"))
      << json::array({demo::ParameterAnswer(fPlan.Device)}).dump(2) << "\n";
  platform::ProcessLaunch lKernel;
  // With TCP port 0 the number is not known in advance; it is taken from the listening event.
  lKernel.Argv = {Program("kernel_sim"),       "--tcp-port",  "0",
                  "--status-interval",         "10",          "--answers",
                  Path("kernel_answers.json"), "--media-dir", Path("media")};
  // Commands go to kernel_sim on its standard input: "active", the snapshot command and finally
  // "quit".
  lKernel.StdinPipe = true;
  lKernel.StdoutPipe = true;
  lKernel.StderrPipe = true;
  fKernel = std::make_unique<demo::TDemoChild>("kernel", lKernel, fQueue, Path("kernel_sim.jsonl"),
                                               Path("kernel_sim.stderr"));
  // The wait's own result just shows that the event came. Handle gives the same line to fView
  // before the wait ends, so the port is already in the tally. A port of 0 counts as a failed
  // start.
  if (!AwaitEvent("kernel", "listening", 15000) || fView.Tally().KernelPort == 0) {
    std::cerr << "kestrow_demo: kernel_sim did not start; see " << Path("kernel_sim.stderr") << "\n";
    return false;
  }
  fScreen.Line("kernel_sim    the Kernel listens on 127.0.0.1:" + std::to_string(fView.Tally().KernelPort));

  // Free ports for the receive ports: both asked for at once, so they differ.
  {
    std::vector<platform::Listener> lHeld;
    for (demo::TDemoPort& p : fPlan.Ports) {
      // Port 0 lets the system choose a free port. The listeners close at the end of this block,
      // before the driver starts, so that it can open the same ports.
      lHeld.push_back(platform::Listener::ListenTcp("0.0.0.0", 0));
      p.TcpPort = lHeld.back().Port();
    }
  }
  demo::TDriverSetup lSetup;
  // Path returns no trailing slash, but the setup's directories need one.
  lSetup.WorkDir = Path("driver") + "/";
  lSetup.LogDir = Path("driver/log") + "/";
  lSetup.KernelPort = fView.Tally().KernelPort;
  lSetup.DllPath = KESTROW_DLL_PATH;
  // Has to follow the choice of the receive ports and the Kernel's port, because both are part of
  // what the driver is told.
  demo::WriteRegistry(Path("kestrow.reg"), fPlan, lSetup);

  platform::ProcessLaunch lDriver;
  lDriver.Argv = {Program("kestrow_drv"), "run", "--registry", Path("kestrow.reg"), "--verbose"};
  lDriver.Env = {"ORVANE_EVENTLOG=" + Path("eventlog.jsonl"), "ORVANE_PIPE_DIR=" + Path("pipe"),
                 "JOURNAL_STREAM"};
  lDriver.StderrPipe = true;  // its foreground lines
  fDriver = std::make_unique<demo::TDemoChild>("driver", lDriver, fQueue, "", Path("driver.log"));
  std::string lPorts;
  for (const demo::TDemoPort& p : fPlan.Ports)
    lPorts += (lPorts.empty() ? "" : ", ") + std::string("port ") + std::to_string(p.Number) + " " + p.Name +
              " on " + std::to_string(p.TcpPort) + " (" + p.Result + "s)";
  fScreen.Line("kestrow_drv   started on " + Path("kestrow.reg") + ": receive " + lPorts);
  return true;
}

// Works in rounds: take lines for about 100 ms, then see which step has become possible. The flags
// make activation, the opening of the ports and the snapshot command happen once each. It ends
// when everything has arrived, when the driver exits, at the deadline or on a stop request.
void TDemo::Serve() {
  // The limit counts from here, so the time Start took is not charged to it.
  const int64_t lDeadline = platform::MonotonicMs() + fOptions.TimeoutS * 1000LL;
  int64_t lNextPortCheck = 0;
  while (Pump(100)) {
    // Polls without blocking. The exit code is kept in fDriverExit, which tells Stop that there is
    // no driver left to terminate.
    if (fDriverExit = fDriver->Process().Wait(0); fDriverExit) {
      fScreen.Line("kestrow_drv   ended early with exit code " + std::to_string(*fDriverExit) + "; see " +
                   Path("driver.log"));
      return;
    }
    const int64_t lNow = platform::MonotonicMs();
    if (!fActivated && fView.Tally().Registered) {
      // The driver starts asleep: its receive ports open once the Kernel
      // says ACTIVE.
      fActivated = true;
      fKernel->Process().WriteStdin("active\n");
      fScreen.Line("Kernel →      Mode ACTIVE: the driver wakes up and opens its receive ports");
    }
    if (!fPortsOpen && fActivated && lNow >= lNextPortCheck) {
      // Tries the ports at most once in 200 ms while the driver is still opening them.
      lNextPortCheck = lNow + 200;
      if (ReceivePortsOpen()) {
        fPortsOpen = true;
        fScreen.Line("device_sim    the receive ports answer; posting the events");
      }
    }
    // Called in every round from now on: it also collects a finished post, and does nothing while
    // one is running.
    if (fPortsOpen) StartNextPost();
    if (!fCommandSent && fView.Tally().ParameterAnswers > 0) {
      // The driver has the device now; a command sent earlier would wait for
      // its device thread all the same.
      fCommandSent = true;
      fKernel->Process().WriteStdin("command " + demo::SnapshotCommand(fPlan.Device, fPlan.DriverName) +
                                    "\n");
    }
    // A complete tally is not enough: the last post must have been collected too, so that its exit
    // code is counted in fPostsFailed.
    if (fView.Complete() && fNextPost == fPlan.Posts.size() && !fPost) return;
    // Tested after completion, so a run that finishes in its last round is not reported as timed
    // out.
    if (lNow >= lDeadline) {
      fTimedOut = true;
      fScreen.Line("timeout       not everything arrived within " + std::to_string(fOptions.TimeoutS) + " s");
      return;
    }
  }
  // Reached only when Pump returns false, which means a stop was requested.
  fInterrupted = true;
  fScreen.Line("interrupted   stopping");
}

// Tries a connection to each port and drops it at once; what matters is whether it opens. One
// refusal is enough to wait for the next try, so the posts start when all ports answer.
bool TDemo::ReceivePortsOpen() {
  for (const demo::TDemoPort& p : fPlan.Ports) {
    try {
      platform::Socket::ConnectTcp("127.0.0.1", p.TcpPort, 200);
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

// Runs the posts one after another: a finished one is collected first, and the next starts in the
// same call.
void TDemo::StartNextPost() {
  if (fPost) {
    const std::optional<int> lExit = fPost->Process().Wait(0);
    // The current post is still running; the next round asks again.
    if (!lExit) return;
    if (*lExit != 0) ++fPostsFailed;
    fPost.reset();
  }
  if (fNextPost >= fPlan.Posts.size()) return;
  const demo::TDemoPost& p = fPlan.Posts[fNextPost];
  const demo::TDemoPort& lPort = fPlan.Ports[p.PortIndex];
  platform::ProcessLaunch s;
  s.Argv = {Program("device_sim")};
  for (const std::string& a : demo::PostArguments(fPlan, p)) s.Argv.push_back(a);
  s.StdoutPipe = true;
  s.StderrPipe = true;
  fScreen.Line("device_sim    posts " + std::to_string(p.Count) + " × " + p.EventType + " from " +
               lPort.Device + " with " + std::to_string(p.Images) + " images each to port " +
               std::to_string(lPort.Number) + " " + lPort.Name);
  // File names count from 1, so the post at index 0 writes device_sim_post_1.jsonl.
  const std::string lName = "device_sim_post_" + std::to_string(fNextPost + 1);
  fPost =
      std::make_unique<demo::TDemoChild>("post", s, fQueue, Path(lName + ".jsonl"), Path(lName + ".stderr"));
  ++fNextPost;
}

// Handles lines for the whole of lTimeoutMs and does not return after the first. It leaves early
// when an awaited event has come or a stop was requested. The queue is waited on for at most 50 ms
// at a time, so a stop is noticed soon even when no lines arrive.
bool TDemo::Pump(int lTimeoutMs) {
  const int64_t lEnd = platform::MonotonicMs() + lTimeoutMs;
  for (int64_t lLeft = lTimeoutMs; lLeft >= 0; lLeft = lEnd - platform::MonotonicMs()) {
    std::optional<demo::TTaggedLine> l = fQueue.Pop(static_cast<int>(std::min<int64_t>(lLeft, 50)));
    if (l) Handle(*l);
    if (fAwaited || platform::StopRequested()) break;
  }
  fScreen.Progress(fView.Progress());
  return !platform::StopRequested();
}

// Checks for the awaited event first, then handles the line as usual, so an awaited line is also
// shown and tallied.
void TDemo::Handle(const demo::TTaggedLine& l) {
  if (!fAwaitEvent.empty() && l.Tag == fAwaitTag) {
    const json j = json::parse(l.Text, nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.value("event", "") == fAwaitEvent) fAwaited = j;
  }
  if (l.Tag == "kernel") {
    for (const std::string& s : fView.Take(l.Text)) fScreen.Line(s);
  } else if (l.Tag == "device") {
    HandleDevice(l.Text);
  } else if (l.Tag == "post") {
    HandlePost(l.Text);
  } else if (l.Tag == "driver.stderr") {
    HandleDriver(l.Text);
  } else if (l.Tag.size() > 7 && l.Tag.compare(l.Tag.size() - 7, 7, ".stderr") == 0) {
    // The suffix ".stderr" has 7 characters: "kernel.stderr" is shown as "kernel says". The
    // driver's tag has been dealt with above and does not get here.
    fScreen.Line(l.Tag.substr(0, l.Tag.size() - 7) + " says   " + l.Text);
  }
}

void TDemo::HandleDevice(const std::string& lText) {
  const json j = json::parse(lText, nullptr, false);
  if (j.is_discarded() || j.value("event", "") != "request") return;
  ++fDeviceRequests;
  const std::string lAuth = j.value("auth", "");
  fScreen.Line("device REST   " + j.value("method", "") + " " + j.value("target", "") + " → " +
               std::to_string(j.value("status", 0)) + (lAuth.empty() ? "" : " (" + lAuth + ")"));
}

// These lines are for display; a failed post is counted by its exit code in StartNextPost.
void TDemo::HandlePost(const std::string& lText) {
  const json j = json::parse(lText, nullptr, false);
  if (j.is_discarded()) return;
  const std::string e = j.value("event", "");
  if (e == "summary")
    fScreen.Line("device_sim    " + std::to_string(j.value("ok", 0)) + " of " +
                 std::to_string(j.value("sent", 0)) + " events accepted (HTTP 200)");
  else if (e == "error")
    fScreen.Line("device_sim    post failed: " + j.value("error", ""));
}

void TDemo::HandleDriver(const std::string& lText) {
  // The driver's own lines go to driver.log; its errors are worth seeing here.
  if (lText.find("[error]") != std::string::npos) {
    // One such line is enough for Summary to call the run incomplete.
    fDriverErrors.push_back(lText);
    // Leaves out the first 24 characters of the line. The minimum keeps the start inside a shorter
    // line, where substr would otherwise throw.
    fScreen.Line("driver error  " + lText.substr(std::min<size_t>(lText.size(), 24)));
  }
}

// Returns the event's JSON, or nothing after the timeout or a stop request. Handle does the
// matching against the tag and name set here.
std::optional<json> TDemo::AwaitEvent(const std::string& lTag, const std::string& lEvent, int lTimeoutMs) {
  fAwaitTag = lTag;
  fAwaitEvent = lEvent;
  fAwaited.reset();
  const int64_t lEnd = platform::MonotonicMs() + lTimeoutMs;
  while (!fAwaited && platform::MonotonicMs() < lEnd && Pump(100)) {
  }
  // Ends the matching, so that a later line with the same event name is not caught.
  fAwaitEvent.clear();
  // Hands over the event and empties the member in one step. If it stayed set, each later Pump
  // would stop after a single look at the queue.
  return std::exchange(fAwaited, std::nullopt);
}

// Polls for the exit before testing the deadline, so a child that has already ended is reported
// even at the last moment. A stop request does not cut this wait short, because Pump's result is
// not used; Stop relies on that to give children time to end.
std::optional<int> TDemo::AwaitExit(demo::TDemoChild& lChild, int lTimeoutMs) {
  const int64_t lEnd = platform::MonotonicMs() + lTimeoutMs;
  for (;;) {
    if (const auto lCode = lChild.Process().Wait(0)) return lCode;
    if (platform::MonotonicMs() >= lEnd) return std::nullopt;
    Pump(50);
  }
}

// Also called after a partial Start, so each child is tested for existence first. kernel_sim goes
// last, so that it can still receive the driver's unregistration and remaining messages.
void TDemo::Stop() {
  fScreen.Line("stopping      the driver first (it unregisters), then the simulators");
  if (fPost) {
    fPost->Process().Terminate();
    AwaitExit(*fPost, 5000);
  }
  if (fDriver) {
    // A driver that ended early has its exit code already and is not terminated again.
    if (!fDriverExit) {
      fDriver->Process().Terminate();
      fDriverExit = AwaitExit(*fDriver, 20000);
      // After a kill fDriverExit stays empty, which Summary reports as not having stopped by
      // itself and counts as a failure.
      if (!fDriverExit) {
        fScreen.Line("kestrow_drv   did not stop within 20 s; killed");
        fDriver->Process().Kill();
      }
    }
  }
  if (fDevice) {
    fDevice->Process().Terminate();
    if (!AwaitExit(*fDevice, 5000)) fDevice->Process().Kill();
  }
  if (fKernel) {
    // kernel_sim is asked to quit through its input, unlike the others, and is killed if it has
    // not ended after 5 s.
    fKernel->Process().WriteStdin("quit\n");
    fKernel->Process().CloseStdin();
    if (!AwaitExit(*fKernel, 5000)) fKernel->Process().Kill();
  }
  // The children's destructors wait for the rest of their output.
  fPost.reset();
  // The children go before the queue is emptied below, so that their last lines still reach the
  // tally that Summary reads.
  fDriver.reset();
  fDevice.reset();
  fKernel.reset();
  while (const auto l = fQueue.Pop(0)) Handle(*l);
  fScreen.Progress(fView.Progress());
  // Settles the progress line before the summary is printed.
  fScreen.EndProgress();
}

int TDemo::Summary() {
  const demo::TTally& t = fView.Tally();
  std::string lCodes;
  for (const auto& [lCode, n] : t.SignalsByCode)
    lCodes += (lCodes.empty() ? "" : ", ") + lCode + " " + std::to_string(n);
  std::string lMedia;
  for (const auto& [lKind, n] : t.Media)
    lMedia += (lMedia.empty() ? "" : ", ") + std::to_string(n) + " " + lKind;
  // Looks in the driver's certificate file for the part of the fingerprint after "//": for
  // "kind//abc" it searches for "abc". The answer is shown in the summary but does not affect the
  // result.
  const bool lPinned = [&] {
    const auto lPins = platform::ReadWholeFile(Path("driver/DeviceCertificates.json"));
    return lPins && !fFingerprint.empty() &&
           lPins->find(fFingerprint.substr(fFingerprint.find("//") + 2)) != std::string::npos;
  }();
  // Stricter than Complete, which checks only that enough arrived: failed posts or commands, media
  // problems, error events, driver errors, a timeout or an interruption each spoil the run. An
  // empty fDriverExit is not equal to 0, so a killed driver fails as well.
  const bool lOk = fView.Complete() && fPostsFailed == 0 && fDriverExit == 0 && t.CommandFailures == 0 &&
                   t.MediaProblems == 0 && t.ErrorEvents == 0 && fDriverErrors.empty() && !fTimedOut &&
                   !fInterrupted;

  fScreen.Plain("");
  fScreen.Plain("Summary");
  fScreen.Plain("  signals        " + std::to_string(t.Signals) + " of " +
                std::to_string(fPlan.ExpectedSignals()) + " (" + lCodes + ")");
  fScreen.Plain("  media          " + (lMedia.empty() ? std::string("none") : lMedia) + " (" +
                std::to_string(t.MediaParts) + " parts)");
  fScreen.Plain("  command        SNAPSHOT: " + std::to_string(t.CommandStatuses) + " status message(s), " +
                std::to_string(t.CommandFailures) + " failed; " + std::to_string(fDeviceRequests) +
                " request(s) to the device");
  fScreen.Plain("  system events  " + std::to_string(t.SystemEvents) + " (" + std::to_string(t.ErrorEvents) +
                " errors)");
  if (!fDriverErrors.empty())
    fScreen.Plain("  driver errors  " + std::to_string(fDriverErrors.size()) + " line(s) in driver.log");
  fScreen.Plain("  device key     " +
                std::string(lPinned ? "pinned in driver/DeviceCertificates.json" : "not pinned"));
  fScreen.Plain("  driver         " +
                (fDriverExit ? "stopped with exit code " + std::to_string(*fDriverExit)
                             : std::string("did not stop by itself")) +
                (t.Unregistered ? ", unregistered" : ""));
  fScreen.Plain("  files          " + fDir + "/");
  fScreen.Plain("                 kestrow.reg, driver.log, driver/log/, eventlog.jsonl, kernel_sim.jsonl,");
  fScreen.Plain("                 device_sim_serve.jsonl, device_sim_post_*.jsonl, media/");
  fScreen.Plain(
      lOk ? "Demo complete: every event, the snapshot and its status reached the Kernel, without errors."
          : "Demo incomplete: see the lines above and the files in " + fDir);
  return lOk ? 0 : 1;
}

// Stop runs whether Start succeeded, failed or threw, so that children already started are shut
// down. A failed start returns 1 without a summary, while an exception out of Serve is printed and
// the summary still follows.
int TDemo::Run() {
  bool lStarted = false;
  try {
    lStarted = Start();
    if (lStarted) Serve();
  } catch (const std::exception& e) {
    std::cerr << "kestrow_demo: " << e.what() << "\n";
  }
  Stop();
  if (!lStarted) return 1;
  return Summary();
}

}  // namespace

int main(int argc, char** argv) {
  // Must outlive lDemo, which keeps a reference to it.
  const TOptions lOptions = Parse(argc, argv);
  // Set up before any child is started, so that a stop request ends the waiting loops and the run
  // still goes through Stop.
  platform::CatchStopRequests();
  TDemo lDemo(lOptions);
  return lDemo.Run();
}
