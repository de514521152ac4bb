// Helper of the crash test: fills the three buffers of a cache directory and
// reports on standard output each item the moment its buffer has accepted
// it, and each removal before and after it happens, until it is killed.
//
//   queue_crash_child <cache directory> <first number>
//
// Lines: "ready", then "<kind>+ <n>" (accepted), "<kind>? <n>" (about to be
// removed), "<kind>- <n>" (removed), kind S (signal), E (event), M
// (multimedia). Every item carries its number: signal code "S<n>", event
// text "E<n>", multimedia hardware number "M<n>" and data file "M<n>.jpg"
// holding MediaContent(n).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CrashItems.hpp"
#include "host/Signal_Code.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace {

void Report(const char* lWhat, long lNumber) {
  // One write per line, flushed at once: a line seen by the test means the
  // step before it has returned.
  std::printf("%s %ld\n", lWhat, lNumber);
  std::fflush(stdout);
}

long NumberOf(const std::string& lName) { return std::strtol(lName.c_str() + 1, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: queue_crash_child <cache directory> <first number>\n");
    return 2;
  }
  const std::string cache = crash_items::WithSlash(argv[1]);
  const std::string media = cache + "MultiMedia/";
  long n = std::strtol(argv[2], nullptr, 10);

  TQuestionBufferEx questions(cache, crash_items::Source());
  TSignalBuffer signals(cache, &questions, {});
  TMultimediaBuffer multimedia(media, "Crash", nullptr, &questions);
  std::printf("ready\n");
  std::fflush(stdout);

  for (;; ++n) {
    if (signals.Add(crash_items::MakeSignal(n))) Report("S+", n);
    if (questions.AddEvent("E" + std::to_string(n), "crash test", false)) Report("E+", n);
    const std::string data = media + "M" + std::to_string(n) + ".jpg";
    platform::WriteFileDurable(data, crash_items::MediaContent(n));
    if (multimedia.AddMultiMediaRecord(crash_items::MediaRecord(n, data))) Report("M+", n);

    if (n % 3 != 0) continue;
    // Take the oldest of each kind out as the Kernel's acknowledgement would.
    TSignal signal;
    TGUID guid;
    if (signals.Get(signal, guid)) {
      const long s = NumberOf(signal.Code.str());
      Report("S?", s);
      if (signals.Remove(guid)) Report("S-", s);
    }
    uint16_t type = 0, installation = 0;
    std::string body;
    TGUID module;
    uint8_t direction = 0;
    if (questions.GetQuestion(type, body, guid, installation, module, direction)) {
      const long e = crash_items::EventNumber(body);
      Report("E?", e);
      TQuestionAnswer ack;
      ack.FrameType = type;
      ack.FrameGUID = guid;
      ack.Direction = 2;
      if (questions.AddAnswer(ack)) Report("E-", e);
    }
    TMultimediaFramePart part;
    if (multimedia.Get(part, body)) {
      const long m = NumberOf(part.fHardwareNumber);
      Report("M?", m);
      multimedia.MediaAck(part.fFrameGUID, part.fPartIndex);
      Report("M-", m);
    }
  }
}
