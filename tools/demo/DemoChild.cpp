/*
 * Runs a child program and turns its piped output into whole lines for another thread. Each piped
 * stream has a thread in Pump, which cuts the bytes at newlines, keeps the lines in a file if one
 * is named and pushes them, tagged, into the shared TLineQueue, from which Pop takes them in order
 * of arrival. The queue is held by reference and must outlive the child.
 */
#include "DemoChild.hpp"

#include <chrono>
#include <fstream>
#include <utility>

namespace demo {

void TLineQueue::Push(TTaggedLine lLine) {
  {
    std::lock_guard<std::mutex> g(fLock);
    fLines.push_back(std::move(lLine));
  }
  // Called after the lock is released, so the woken thread need not wait for it.
  fArrived.notify_one();
}

std::optional<TTaggedLine> TLineQueue::Pop(int lTimeoutMs) {
  std::unique_lock<std::mutex> g(fLock);
  // The condition covers false wake-ups and lines queued before the wait; a timeout of 0 just
  // polls.
  if (!fArrived.wait_for(g, std::chrono::milliseconds(lTimeoutMs), [&] { return !fLines.empty(); }))
    return std::nullopt;
  TTaggedLine r = std::move(fLines.front());
  fLines.pop_front();
  return r;
}

TDemoChild::TDemoChild(std::string lTag, const platform::ProcessLaunch& lLaunch, TLineQueue& lQueue,
                       const std::string& lStdoutFile, const std::string& lStderrFile)
    : fTag(std::move(lTag)), fQueue(lQueue), fProcess(lLaunch) {
  if (lLaunch.StdoutPipe)
    fReaders.emplace_back([this, lStdoutFile] { Pump(platform::Process::Stream::Stdout, lStdoutFile); });
  if (lLaunch.StderrPipe)
    fReaders.emplace_back([this, lStderrFile] { Pump(platform::Process::Stream::Stderr, lStderrFile); });
}

TDemoChild::~TDemoChild() {
  // The readers end only with the pipes, so a running program is killed before the joins.
  if (!fProcess.Wait(0)) {
    fProcess.Kill();
    fProcess.Wait(5000);
  }
  for (std::thread& t : fReaders) t.join();
}

void TDemoChild::Pump(platform::Process::Stream lStream, const std::string& lFile) {
  const std::string lTag = lStream == platform::Process::Stream::Stdout ? fTag : fTag + ".stderr";
  // The file is made with the first line, so a quiet stream leaves none.
  std::ofstream lOut;
  auto lKeep = [&](const std::string& lLine) {
    if (lFile.empty()) return;
    if (!lOut.is_open()) lOut.open(lFile, std::ios::binary | std::ios::trunc);
    lOut << lLine << '\n' << std::flush;
  };
  std::string lPending;
  char lBuffer[8192];
  // Ends with the output: when the program and whatever inherited its pipe
  // have gone.
  while (const std::optional<size_t> n = fProcess.Read(lStream, lBuffer, sizeof lBuffer, 250)) {
    lPending.append(lBuffer, *n);
    size_t lStart = 0;
    for (size_t lEnd; (lEnd = lPending.find('\n', lStart)) != std::string::npos; lStart = lEnd + 1) {
      std::string lLine = lPending.substr(lStart, lEnd - lStart);
      lKeep(lLine);
      fQueue.Push({lTag, std::move(lLine)});
    }
    // Keeps the unfinished line for the next read: "ab\ncd" delivers "ab" and leaves "cd".
    lPending.erase(0, lStart);
  }
  // The last line may lack its newline.
  if (!lPending.empty()) {
    lKeep(lPending);
    fQueue.Push({lTag, lPending});
  }
}

}  // namespace demo
