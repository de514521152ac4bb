#pragma once
// A program run by a test: started from an argument vector (no shell), its
// standard output and error collected as they come, stopped with SIGTERM and,
// when that is not enough, SIGKILL. The destructor stops a child still
// running, so no test leaves a process behind.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TChildProcess {
 public:
  // lArgv[0] is the program's path. Each lEnv entry "NAME=value" sets a
  // variable in the child's environment, "NAME" alone removes it; the rest is
  // this process's environment. Standard input is a pipe that stays open
  // until CloseStdin. Raises std::runtime_error when the program cannot be
  // started.
  explicit TChildProcess(const std::vector<std::string>& lArgv, const std::vector<std::string>& lEnv = {});
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  int Pid() const { return fPid; }

  // The first complete line of standard output for which lMatch holds (lines
  // seen before count too), waiting up to lTimeoutMs; nullopt when none came
  // in time or the output ended without one. lMatch runs under the helper's
  // lock: it must not call back into this object.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& lMatch,
                                         int lTimeoutMs);
  // True once lCount complete lines for which lMatch holds have come, within
  // lTimeoutMs.
  bool WaitForLines(const std::function<bool(const std::string&)>& lMatch, size_t lCount, int lTimeoutMs);
  std::optional<std::string> WaitForLineContaining(const std::string& lText, int lTimeoutMs);
  // Complete lines of standard output so far.
  std::vector<std::string> StdoutLines();
  std::string Stdout();
  std::string Stderr();

  void WriteStdin(const std::string& lText);
  void CloseStdin();

  // Sends a signal to the child while it runs.
  void Signal(int lSignal);
  // The exit code once the child has ended within lTimeoutMs (128 + the
  // signal's number when a signal ended it); nullopt while it still runs.
  std::optional<int> Wait(int lTimeoutMs);
  // SIGTERM, then SIGKILL after lGraceMs; returns the exit code. Also for a
  // child that has already ended.
  int Stop(int lGraceMs = 5000);
  // SIGKILL at once; returns the exit code.
  int Kill();
  // True while the child has not been seen to end.
  bool Running();

  struct TResult {
    int ExitCode = -1;
    std::string Stdout;
    std::string Stderr;
  };
  // Runs a program to its end with standard input closed; a program still
  // running after lTimeoutMs is stopped (its exit code tells).
  static TResult Run(const std::vector<std::string>& lArgv, const std::vector<std::string>& lEnv = {},
                     int lTimeoutMs = 30000);

 private:
  void ReadOutput();
  bool Reap(bool lBlock);
  // Waits until both output pipes have ended (the child and whatever
  // inherited them have gone), at most lTimeoutMs.
  void WaitOutputEnd(int lTimeoutMs);

  int fPid = -1;
  int fStdin = -1;
  int fStdout = -1;
  int fStderr = -1;
  std::optional<int> fExitCode;  // once reaped

  std::mutex fLock;  // guards the output and fOutputEnded
  std::condition_variable fChanged;
  std::string fOut;
  std::string fErr;
  bool fOutputEnded = false;
  std::atomic<bool> fStopReading{false};
  std::thread fReader;
};
