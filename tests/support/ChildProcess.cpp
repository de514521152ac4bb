/*
 * Starts a program with fork and execve, ties its standard streams to pipes, and runs a reader
 * thread that gathers output and error text into two strings. The reader appends under fLock and
 * signals fChanged; the line waits sleep on that condition and scan the text as it grows. The exit
 * status takes a separate way: Reap asks waitpid and keeps the code in fExitCode, which Wait,
 * Stop, Kill, Signal and Running go through. After an exit, Wait, Stop and Kill also give the
 * reader up to two seconds to reach the end of both pipes, so that the last output can be read.
 */
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Leaves -1 behind, so a second call does nothing and cannot close a number the system has since
// given to another file.
void CloseFd(int& pFd) {
  if (pFd >= 0) ::close(pFd);
  pFd = -1;
}

// Without '=' find returns npos and substr keeps the whole text, so "NAME" and "NAME=value" both
// give NAME.
std::string NameOf(const std::string& lEntry) { return lEntry.substr(0, lEntry.find('=')); }

// This process's environment with lChanges applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& lChanges) {
  std::vector<std::string> lEnv;
  for (char** e = environ; e && *e; ++e) {
    std::string lEntry = *e;
    bool lChanged = false;
    // An inherited entry goes when a change names it, whether to set or to remove it. With A=1 and
    // B=2 inherited and the changes "A=3" and "B", both are dropped here and A=3 alone is added
    // below.
    for (const std::string& c : lChanges) lChanged = lChanged || NameOf(c) == NameOf(lEntry);
    if (!lChanged) lEnv.push_back(lEntry);
  }
  for (const std::string& c : lChanges)
    if (c.find('=') != std::string::npos) lEnv.push_back(c);
  return lEnv;
}

// The pointers lead into the strings' own buffers, so lTexts must stay alive and unchanged while
// they are used. The closing nullptr is how execve finds the end of the list.
std::vector<char*> CArray(std::vector<std::string>& lTexts) {
  std::vector<char*> lOut;
  for (std::string& t : lTexts) lOut.push_back(t.data());
  lOut.push_back(nullptr);
  return lOut;
}

// Text after the last newline is left out, as its line may still be arriving: "a\nb" gives just
// "a".
std::vector<std::string> CompleteLines(const std::string& lText) {
  std::vector<std::string> lLines;
  size_t lStart = 0;
  for (size_t lEnd; (lEnd = lText.find('\n', lStart)) != std::string::npos; lStart = lEnd + 1)
    lLines.push_back(lText.substr(lStart, lEnd - lStart));
  return lLines;
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& lArgv, const std::vector<std::string>& lEnv) {
  if (lArgv.empty()) throw std::invalid_argument("no program to start");
  // Everything execve needs is built before the fork, because allocating memory in the child is
  // not async-signal-safe: another thread may have held the allocator's lock at the fork.
  std::vector<std::string> lArgs = lArgv;
  std::vector<std::string> lEnvironment = ChildEnvironment(lEnv);
  std::vector<char*> lArgsC = CArray(lArgs);
  std::vector<char*> lEnvC = CArray(lEnvironment);

  // One pipe for each standard stream, and lExec to report a failed exec. Close-on-exec keeps
  // these ends out of other children, where a stray write end would hold a pipe open.
  int lIn[2], lOut[2], lErr[2], lExec[2];
  if (pipe2(lIn, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(lOut, O_CLOEXEC) != 0 || pipe2(lErr, O_CLOEXEC) != 0 || pipe2(lExec, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

  fPid = fork();
  if (fPid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (fPid == 0) {
    // Only async-signal-safe calls from here to exec. The child starts with
    // no blocked signals and SIGPIPE as usual, whatever the test changed.
    sigset_t lNone;
    sigemptyset(&lNone);
    sigprocmask(SIG_SETMASK, &lNone, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The dup2 copies do not carry close-on-exec, so 0, 1 and 2 survive the exec while the
    // original pipe ends close.
    dup2(lIn[0], 0);
    dup2(lOut[1], 1);
    dup2(lErr[1], 2);
    // Returns only on failure. The path is used as given, with no search through PATH.
    execve(lArgsC[0], lArgsC.data(), lEnvC.data());
    int lError = errno;
    ssize_t lIgnored = write(lExec[1], &lError, sizeof lError);
    (void)lIgnored;
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
  }
  ::close(lIn[0]);
  ::close(lOut[1]);
  ::close(lErr[1]);
  ::close(lExec[1]);
  // The child's ends must be closed here first: with a write end left open in this process, read
  // would never see the end of output, and the exec pipe below would block for good.
  fStdin = lIn[1];
  fStdout = lOut[0];
  fStderr = lErr[0];

  // The exec pipe closes on a successful exec; an errno comes when it failed.
  int lError = 0;
  ssize_t n;
  do {
    n = ::read(lExec[0], &lError, sizeof lError);
  } while (n < 0 && errno == EINTR);
  ::close(lExec[0]);
  // A successful exec gives 0 bytes, a failed one a whole int. The child is then about to leave,
  // so the blocking reap is short. Cleanup is done here because the destructor does not run when a
  // constructor throws.
  if (n == static_cast<ssize_t>(sizeof lError)) {
    Reap(true);
    CloseFd(fStdin);
    CloseFd(fStdout);
    CloseFd(fStderr);
    throw std::runtime_error("cannot start " + lArgv[0] + ": " + std::strerror(lError));
  }
  // Started last, when the descriptors are set and nothing more can throw: destroying a thread
  // that is still joinable ends the process.
  fReader = std::thread([this] { ReadOutput(); });
}

TChildProcess::~TChildProcess() {
  // Stop lets the reader drain what is left. fStopReading matters when something else still holds
  // the pipes; an idle reader sees it within about 50 ms. The output descriptors are closed after
  // the join, so the reader never polls a closed or reused number.
  Stop();
  CloseStdin();
  fStopReading = true;
  if (fReader.joinable()) fReader.join();
  CloseFd(fStdout);
  CloseFd(fStderr);
}

void TChildProcess::ReadOutput() {
  bool lOutOpen = true, lErrOpen = true;
  char lBuffer[65536];
  while (lOutOpen || lErrOpen) {
    // poll ignores a negative descriptor and reports no events for it, so an ended stream drops
    // out while the other is still read.
    pollfd lFds[2] = {{lOutOpen ? fStdout : -1, POLLIN, 0}, {lErrOpen ? fStderr : -1, POLLIN, 0}};
    int lReady = ::poll(lFds, 2, 50);
    if (lReady < 0 && errno == EINTR) continue;
    if (lReady <= 0) {
      // Idle: a grandchild holding the pipes must not keep us here.
      if (fStopReading || lReady < 0) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (lFds[i].revents == 0) continue;
      // A hang-up is handled like data: what is left in the pipe is read first, then read returns
      // 0 and marks the stream as ended.
      ssize_t lRead = ::read(lFds[i].fd, lBuffer, sizeof lBuffer);
      if (lRead < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lGuard(fLock);
      if (lRead <= 0) {
        (i == 0 ? lOutOpen : lErrOpen) = false;
      } else {
        (i == 0 ? fOut : fErr).append(lBuffer, static_cast<size_t>(lRead));
      }
      fChanged.notify_all();
    }
  }
  std::lock_guard<std::mutex> lGuard(fLock);
  fOutputEnded = true;
  fChanged.notify_all();
}

std::optional<std::string> TChildProcess::WaitForLine(const std::function<bool(const std::string&)>& lMatch,
                                                      int lTimeoutMs) {
  // The wrapped predicate keeps the matching line, since WaitForLines itself reports just success
  // or failure.
  std::optional<std::string> lFound;
  WaitForLines(
      [&](const std::string& lLine) {
        if (!lFound && lMatch(lLine)) lFound = lLine;
        return lFound.has_value();
      },
      1, lTimeoutMs);
  return lFound;
}

bool TChildProcess::WaitForLines(const std::function<bool(const std::string&)>& lMatch, size_t lCount,
                                 int lTimeoutMs) {
  // A fixed deadline, so that wake-ups for other output do not lengthen the wait.
  const auto lDeadline = Clock::now() + std::chrono::milliseconds(lTimeoutMs);
  size_t lMatched = 0;
  size_t lScanned = 0;  // the output only grows: each complete line is matched once
  std::unique_lock<std::mutex> lGuard(fLock);
  // Matches the lines that arrived since the last look without holding the
  // lock: matching may parse long lines, and the reader thread must keep
  // draining the child's pipe meanwhile or the child stalls on its output.
  auto lEnough = [&] {
    // Repeats until a look at fOut finds no new complete line. False is returned with the lock
    // still held since that look, so no output can slip in before the wait on fChanged. With
    // "ab\ncd" a pass takes "ab" and moves lScanned to 3; "cd" stays until its newline comes.
    for (;;) {
      std::vector<std::string> lNew;
      for (size_t lEnd; (lEnd = fOut.find('\n', lScanned)) != std::string::npos; lScanned = lEnd + 1)
        lNew.push_back(fOut.substr(lScanned, lEnd - lScanned));
      if (lNew.empty()) return false;
      lGuard.unlock();
      bool lDone = false;
      for (const std::string& lLine : lNew) {
        if (lMatch(lLine) && ++lMatched >= lCount) {
          lDone = true;
          break;
        }
      }
      lGuard.lock();
      if (lDone) return true;
    }
  };
  for (;;) {
    // Lines are checked before the end flag, so a match in the very last output still counts.
    if (lEnough()) return true;
    if (fOutputEnded) return false;
    // One last look, as lines may have come just as the time ran out.
    if (fChanged.wait_until(lGuard, lDeadline) == std::cv_status::timeout) return lEnough();
  }
}

std::optional<std::string> TChildProcess::WaitForLineContaining(const std::string& lText, int lTimeoutMs) {
  return WaitForLine([&](const std::string& lLine) { return lLine.find(lText) != std::string::npos; },
                     lTimeoutMs);
}

std::vector<std::string> TChildProcess::StdoutLines() {
  std::lock_guard<std::mutex> lGuard(fLock);
  return CompleteLines(fOut);
}

std::string TChildProcess::Stdout() {
  std::lock_guard<std::mutex> lGuard(fLock);
  return fOut;
}

std::string TChildProcess::Stderr() {
  std::lock_guard<std::mutex> lGuard(fLock);
  return fErr;
}

void TChildProcess::WriteStdin(const std::string& lText) {
  if (fStdin < 0) throw std::logic_error("standard input already closed");
  // A child that has gone must fail the write, not end the test with SIGPIPE.
  static const bool sIgnored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sIgnored;
  size_t lDone = 0;
  // A pipe may take just part of the text, so writing goes on from lDone. The call blocks while
  // the pipe is full and the child does not read.
  while (lDone < lText.size()) {
    ssize_t n = ::write(fStdin, lText.data() + lDone, lText.size() - lDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("write to the child: ") + std::strerror(errno));
    lDone += static_cast<size_t>(n);
  }
}

void TChildProcess::CloseStdin() { CloseFd(fStdin); }

void TChildProcess::Signal(int lSignal) {
  // Once reaped, the pid may belong to another process, so no signal is sent then. A child that
  // ends after Reap(false) said no keeps its pid until it is waited for.
  if (!fExitCode && !Reap(false)) ::kill(fPid, lSignal);
}

bool TChildProcess::Reap(bool lBlock) {
  // waitpid hands over a child's status once, so later calls answer from the stored code.
  if (fExitCode) return true;
  int lStatus = 0;
  pid_t lRc;
  do {
    lRc = ::waitpid(fPid, &lStatus, lBlock ? 0 : WNOHANG);
  } while (lRc < 0 && errno == EINTR);
  if (lRc == 0) return false;
  if (lRc < 0) {
    fExitCode = -1;  // not ours any more; nothing to wait for
    return true;
  }
  // "exit 3" gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
  fExitCode = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : 128 + WTERMSIG(lStatus);
  return true;
}

void TChildProcess::WaitOutputEnd(int lTimeoutMs) {
  std::unique_lock<std::mutex> lGuard(fLock);
  // Bounded, because a grandchild may hold the pipes open long after the child has gone.
  fChanged.wait_for(lGuard, std::chrono::milliseconds(lTimeoutMs), [this] { return fOutputEnded; });
}

std::optional<int> TChildProcess::Wait(int lTimeoutMs) {
  const auto lDeadline = Clock::now() + std::chrono::milliseconds(lTimeoutMs);
  // The child is checked before the clock, so even a timeout of 0 notices one that has ended.
  while (!Reap(false)) {
    if (Clock::now() >= lDeadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The last output may still be in the pipes. This can add up to two seconds to lTimeoutMs.
  WaitOutputEnd(2000);
  return fExitCode;
}

bool TChildProcess::Running() { return !Reap(false); }

int TChildProcess::Stop(int lGraceMs) {
  // kill with a pid of 0 or below would address a process group or every process within reach.
  if (fPid <= 0) return -1;
  if (!Reap(false)) {
    ::kill(fPid, SIGTERM);
    if (!Wait(lGraceMs)) return Kill();
  }
  WaitOutputEnd(2000);
  // The code is set on this path, since Reap answers true only with fExitCode filled.
  return *fExitCode;
}

int TChildProcess::Kill() {
  if (fPid <= 0) return -1;
  if (!Reap(false)) {
    ::kill(fPid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this waits without a time limit.
    Reap(true);
  }
  WaitOutputEnd(2000);
  return *fExitCode;
}

TChildProcess::TResult TChildProcess::Run(const std::vector<std::string>& lArgv,
                                          const std::vector<std::string>& lEnv, int lTimeoutMs) {
  TChildProcess lChild(lArgv, lEnv);
  lChild.CloseStdin();
  TResult lResult;
  std::optional<int> lCode = lChild.Wait(lTimeoutMs);
  // After a timeout the code comes from Stop: 143 or 137 when a signal ended the program, or its
  // own code if it handled SIGTERM and exited.
  lResult.ExitCode = lCode ? *lCode : lChild.Stop();
  lResult.Stdout = lChild.Stdout();
  lResult.Stderr = lChild.Stderr();
  return lResult;
}
