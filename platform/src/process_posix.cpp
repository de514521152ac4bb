/*
 * Starts a child program with redirected standard streams and follows it to its exit. The
 * constructor forks and then waits until the exec has succeeded or failed, so a program that can't
 * be started raises at once. Afterwards the parent talks to the child through its pipe ends, and
 * the child's end is recorded in one place, Reap(), which keeps the exit code for later calls.
 * Apart from that, a signal handler sets a flag that tells this process to stop.
 */
#include "platform/process.hpp"

#include "write_all_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

namespace {

std::runtime_error OsError(const std::string& lWhat, int lCode) {
  return std::runtime_error(lWhat + ": " + std::strerror(lCode));
}

// The descriptors one child is started with; whatever is left open at the end
// of the start is closed by the destructor.
struct TStartFds {
  int Child[3] = {-1, -1, -1};   // the child's 0, 1, 2
  int Parent[3] = {-1, -1, -1};  // our ends of the pipes
  ~TStartFds() {
    for (int& fd : Child)
      if (fd >= 0) close(fd);
    for (int& fd : Parent)
      if (fd >= 0) close(fd);
  }
};

// A pipe for the child's descriptor lIndex (0 the child reads, else writes).
void MakePipe(TStartFds& pFds, int lIndex) {
  int p[2];
  // Close-on-exec keeps these ends out of the programs started; a stray copy of a write end would
  // hold back the reader's end of file.
  if (pipe2(p, O_CLOEXEC) != 0) throw OsError("pipe", errno);
  const bool lChildReads = lIndex == 0;
  pFds.Child[lIndex] = lChildReads ? p[0] : p[1];
  pFds.Parent[lIndex] = lChildReads ? p[1] : p[0];
}

void OpenFile(TStartFds& pFds, int lIndex, const std::string& lPath, int lFlags) {
  pFds.Child[lIndex] = open(lPath.c_str(), lFlags | O_CLOEXEC, 0644);
  if (pFds.Child[lIndex] < 0) throw OsError("open " + lPath, errno);
}

// Applies the changes in order to a copy of this process's environment: "A=1" sets or replaces A,
// a bare "A" removes it.
std::vector<std::string> Environment(const std::vector<std::string>& lChanges) {
  std::map<std::string, std::string> lVars;  // name -> whole entry
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string lEntry = *e;
    lVars[lEntry.substr(0, lEntry.find('='))] = lEntry;
  }
  for (const std::string& c : lChanges) {
    const size_t lEq = c.find('=');
    if (lEq == std::string::npos)
      lVars.erase(c);
    else
      lVars[c.substr(0, lEq)] = c;
  }
  std::vector<std::string> r;
  for (auto& [lName, lEntry] : lVars) r.push_back(lEntry);
  return r;
}

// The pointers lead into lTexts, which must stay alive and unchanged until the exec. The closing
// null is the end mark execve() looks for.
std::vector<char*> Pointers(std::vector<std::string>& lTexts) {
  std::vector<char*> r;
  r.reserve(lTexts.size() + 1);
  for (std::string& t : lTexts) r.push_back(t.data());
  r.push_back(nullptr);
  return r;
}

std::atomic<bool> gStopRequested{false};

extern "C" void OnStopSignal(int) { gStopRequested = true; }

}  // namespace

Process::Process(const ProcessLaunch& lLaunch) {
  if (lLaunch.Argv.empty()) throw std::invalid_argument("no program to start");
  // Everything that allocates is built before the fork, because the child of a process with
  // threads must not call malloc() before its exec.
  std::vector<std::string> lArgs = lLaunch.Argv;
  std::vector<std::string> lEnv = Environment(lLaunch.Env);
  std::vector<char*> lArgv = Pointers(lArgs);
  std::vector<char*> lEnvp = Pointers(lEnv);

  TStartFds lFds;
  if (lLaunch.StdinPipe)
    MakePipe(lFds, 0);
  else
    OpenFile(lFds, 0, "/dev/null", O_RDONLY);
  const struct {
    bool Pipe;
    const std::string& File;
  } lOutputs[2] = {{lLaunch.StdoutPipe, lLaunch.StdoutFile}, {lLaunch.StderrPipe, lLaunch.StderrFile}};
  for (int i = 1; i <= 2; ++i) {
    if (lOutputs[i - 1].Pipe)
      MakePipe(lFds, i);
    else
      OpenFile(lFds, i, lOutputs[i - 1].File.empty() ? "/dev/null" : lOutputs[i - 1].File,
               O_WRONLY | O_CREAT | O_TRUNC);
  }
  int lExecReport[2];  // the child's exec error, or the end of file at exec
  if (pipe2(lExecReport, O_CLOEXEC) != 0) throw OsError("pipe", errno);

  const pid_t lParent = getpid();
  const pid_t lPid = fork();
  if (lPid < 0) {
    const int e = errno;
    close(lExecReport[0]);
    close(lExecReport[1]);
    throw OsError("fork", e);
  }
  if (lPid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl(). If it died earlier, the child
    // already has another parent and leaves here.
    if (getppid() != lParent) _exit(127);
    // In a group of its own the child isn't hit by a Ctrl-C meant for the parent's group.
    setpgid(0, 0);
    sigset_t lNone;
    sigemptyset(&lNone);
    // A blocked or ignored signal stays so across an exec, so the mask and these handlers are
    // reset for the new program.
    sigprocmask(SIG_SETMASK, &lNone, nullptr);
    for (int s : {SIGPIPE, SIGINT, SIGTERM}) signal(s, SIG_DFL);
    for (int i = 0; i < 3; ++i) dup2(lFds.Child[i], i);  // dup2 clears close-on-exec
    execve(lArgv[0], lArgv.data(), lEnvp.data());
    const int e = errno;
    [[maybe_unused]] ssize_t n = write(lExecReport[1], &e, sizeof e);
    _exit(127);
  }
  fPid = lPid;
  // With this copy still open, the read below would never see the end of file that a successful
  // exec causes.
  close(lExecReport[1]);
  int lExecError = 0;
  ssize_t n;
  do {
    n = read(lExecReport[0], &lExecError, sizeof lExecError);
  } while (n < 0 && errno == EINTR);
  close(lExecReport[0]);
  // A whole int is the child's errno; end of file means that the exec worked. The child is reaped
  // here because the destructor doesn't run when a constructor throws.
  if (n == static_cast<ssize_t>(sizeof lExecError)) {
    Reap(true);
    throw OsError("cannot start " + lLaunch.Argv[0], lExecError);
  }
  // The -1 left behind keeps the destructor of lFds from closing the ends that now belong to this
  // object.
  fStdin = std::exchange(lFds.Parent[0], -1);
  fStdout = std::exchange(lFds.Parent[1], -1);
  fStderr = std::exchange(lFds.Parent[2], -1);
}

Process::~Process() {
  // Once an exit code is known the pid may belong to another process, so it gets no signal.
  if (!fExitCode && fPid > 0) {
    kill(fPid, SIGKILL);
    Reap(true);
  }
  for (int fd : {fStdin, fStdout, fStderr})
    if (fd >= 0) close(fd);
}

// Zero means that nothing came in time, nullopt that the stream is over or was never a pipe.
std::optional<size_t> Process::Read(Stream lStream, char* pBuffer, size_t lCount, int lTimeoutMs) {
  int& fd = lStream == Stream::Stdout ? fStdout : fStderr;
  if (fd < 0) return std::nullopt;
  struct pollfd p {
    fd, POLLIN, 0
  };
  const int r = poll(&p, 1, lTimeoutMs);
  if (r < 0 && errno != EINTR) throw OsError("poll", errno);
  if (r <= 0) return 0;
  ssize_t n;
  do {
    n = read(fd, pBuffer, lCount);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<size_t>(n);
  // End of file and a read error both close our end, so later calls return nullopt without
  // polling.
  close(fd);
  fd = -1;
  return std::nullopt;
}

bool Process::WriteStdin(const std::string& lText) {
  return fStdin >= 0 && WriteAllWithoutSigpipe(fStdin, lText);
}

// The child reads end of file once it has taken what was written before.
void Process::CloseStdin() {
  if (fStdin >= 0) close(fStdin);
  fStdin = -1;
}

void Process::Terminate() {
  // A child that hasn't been reaped keeps its pid, so after this check the signal can't reach a
  // stranger.
  if (!fExitCode && !Reap(false)) kill(fPid, SIGTERM);
}

void Process::Kill() {
  if (!fExitCode && !Reap(false)) kill(fPid, SIGKILL);
}

// Looks every 10 ms, as waitpid() has no timeout. The child is checked before the clock, so a
// timeout of 0 is a single look.
std::optional<int> Process::Wait(int lTimeoutMs) {
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(lTimeoutMs);
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= lEnd) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fExitCode;
}

bool Process::Reap(bool lBlock) {
  if (fExitCode) return true;
  int lStatus = 0;
  pid_t r;
  do {
    r = waitpid(fPid, &lStatus, lBlock ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != fPid) return false;
  // A death by signal is reported as shells do it: SIGKILL, number 9, gives 137.
  fExitCode = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : 128 + WTERMSIG(lStatus);
  return true;
}

void CatchStopRequests() {
  struct sigaction a {};
  // The flags stay zero, without SA_RESTART, so a signal can break off a blocking call with EINTR
  // and let its caller look at StopRequested().
  a.sa_handler = OnStopSignal;
  sigemptyset(&a.sa_mask);
  sigaction(SIGINT, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
}

bool StopRequested() { return gStopRequested; }

}  // namespace platform
