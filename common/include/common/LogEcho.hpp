#pragma once
// The console echo of the driver's lines: standard error when the driver runs
// in the foreground, the systemd journal when it runs as a service. Every text
// becomes exactly one line: control characters (also those that would steer a
// terminal) and broken UTF-8 are neutralised and long texts are cut. The
// echo's own thread does the writing, so a console that does not keep up
// never holds a thread of the driver; lines that find the queue full are
// left out and counted, and the count is shown once there is room again.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/mutex.hpp"

class TLogEcho {
 public:
  // Writes the bytes of one or more whole lines; false when it could not.
  using TWriter = std::function<bool(const std::string& lBytes)>;

  struct TOptions {
    // The journal stamps lines itself and reads a priority prefix ("<3>"
    // error, "<6>" information); other consoles get the local time in front.
    bool Journal = false;
    size_t MaxQueuedLines = 10000;
    size_t MaxLineBytes = 1024;  // of the text, before the cut is marked
  };

  TLogEcho(TWriter lWriter, TOptions lOptions);
  // Writes what is still queued, then ends the thread.
  ~TLogEcho();
  TLogEcho(const TLogEcho&) = delete;
  TLogEcho& operator=(const TLogEcho&) = delete;

  void Echo(const std::string& lText, bool lIsError = false);
  // An entry that the system log has received too: left out when the console
  // is the journal, which shows the system log already.
  void EchoSystemLogEntry(const std::string& lText, bool lIsError);

  // The console line of one text, line end included.
  std::string FormatLine(const std::string& lText, bool lIsError) const;

 private:
  void Enqueue(std::string lLine);
  void Run();

  const TWriter fWriter;
  const TOptions fOptions;

  platform::Mutex fLock;  // guards the fields below
  platform::CondVar fChanged;
  std::deque<std::string> fQueue;
  size_t fLeftOut = 0;  // lines dropped since the last note
  bool fStopping = false;

  std::thread fThread;  // last: starts once the fields above exist
};

// lText cut at a character boundary to at most lMaxBytes, the cut marked
// with the number of bytes left out: " … (N more bytes)".
std::string CutText(std::string_view lText, size_t lMaxBytes);

// Text of one console line: control characters, in runs, become one blank;
// bytes that are not UTF-8 become "?"; a text longer than lMaxBytes is cut at
// a character boundary and the cut marked with the number of bytes left out.
std::string ConsoleText(const std::string& lText, size_t lMaxBytes);
