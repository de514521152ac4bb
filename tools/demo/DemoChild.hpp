#pragma once
// The demo's programs: each one's piped output is read on its own threads,
// every line kept in a file of the demo directory and handed, tagged with
// the program's role, to one queue that the demo's main loop takes from.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace demo {

struct TTaggedLine {
  std::string Tag;
  std::string Text;
};

class TLineQueue {
 public:
  void Push(TTaggedLine lLine);
  // The oldest line, waiting up to lTimeoutMs for one.
  std::optional<TTaggedLine> Pop(int lTimeoutMs);

 private:
  std::mutex fLock;
  std::condition_variable fArrived;
  std::deque<TTaggedLine> fLines;  // guarded by fLock
};

class TDemoChild {
 public:
  // Starts the program of lLaunch. Its standard output and error, when piped,
  // go line by line to lStdoutFile / lStderrFile and to lQueue, tagged lTag
  // and lTag + ".stderr".
  TDemoChild(std::string lTag, const platform::ProcessLaunch& lLaunch, TLineQueue& lQueue,
             const std::string& lStdoutFile, const std::string& lStderrFile);
  // Kills the program when it still runs and waits for its output to end.
  ~TDemoChild();
  TDemoChild(const TDemoChild&) = delete;
  TDemoChild& operator=(const TDemoChild&) = delete;

  platform::Process& Process() { return fProcess; }
  const std::string& Tag() const { return fTag; }

 private:
  void Pump(platform::Process::Stream lStream, const std::string& lFile);

  const std::string fTag;
  TLineQueue& fQueue;
  platform::Process fProcess;
  std::vector<std::thread> fReaders;
};

}  // namespace demo
