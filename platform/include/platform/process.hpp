#pragma once
// Programs started by a tool (the demo runs the simulators and the driver):
// an argument vector (no shell), standard input and output as pipes or files,
// stopped by signal and reaped. Each child gets its own process group, so a
// Ctrl-C at the terminal reaches only the starter, which stops its children
// in its own order. A child is sent SIGTERM when the thread that started it
// ends (so also when the starter dies): start children from a thread that
// outlives them, such as the main thread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessLaunch {
  std::vector<std::string> Argv;  // Argv[0] is the program's path
  // "NAME=value" sets a variable, "NAME" alone removes it; the rest of the
  // environment is this process's.
  std::vector<std::string> Env;
  bool StdinPipe = false;   // else /dev/null
  bool StdoutPipe = false;  // else StdoutFile, else /dev/null
  bool StderrPipe = false;  // else StderrFile, else /dev/null
  std::string StdoutFile;   // created or truncated
  std::string StderrFile;
};

class Process {
 public:
  // Raises std::runtime_error with the OS error when the program cannot be
  // started (a missing program included).
  explicit Process(const ProcessLaunch& lLaunch);
  // Kills a child still running and reaps it.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int Pid() const { return fPid; }

  enum class Stream { Stdout, Stderr };
  // Reads what the pipe has, at most lCount bytes, waiting up to lTimeoutMs
  // for the first byte. 0: nothing within the time; nullopt: the output has
  // ended (or was not a pipe).
  std::optional<size_t> Read(Stream lStream, char* pBuffer, size_t lCount, int lTimeoutMs);
  // Writes all of lText to standard input; false when the child no longer
  // reads it (or it is not a pipe).
  bool WriteStdin(const std::string& lText);
  void CloseStdin();

  // SIGTERM while the child runs.
  void Terminate();
  // SIGKILL while the child runs.
  void Kill();
  // The exit code once the child has ended within lTimeoutMs (128 + the
  // signal's number when a signal ended it); nullopt while it still runs.
  std::optional<int> Wait(int lTimeoutMs);

 private:
  bool Reap(bool lBlock);

  int fPid = -1;
  int fStdin = -1;
  int fStdout = -1;
  int fStderr = -1;
  std::optional<int> fExitCode;
};

// From now on SIGINT and SIGTERM to this process only set a flag that
// StopRequested reports, so a tool can wind its children down in order.
void CatchStopRequests();
bool StopRequested();

}  // namespace platform
