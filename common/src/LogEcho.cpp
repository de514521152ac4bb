/*
 * Echoes log lines to a console or journal through a writer running on its own thread, so that
 * callers do not wait for slow output. Echo formats the line on the calling thread and Enqueue
 * adds it to a bounded queue under fLock. Run takes the whole queue at once and writes it with the
 * lock released. Lines that find the queue full are counted, and the count is written after the
 * next batch. The destructor returns once the queued lines have been written.
 */
#include "common/LogEcho.hpp"

#include <cstdio>
#include <utility>

#include "platform/clock.hpp"

namespace {

// Length of the UTF-8 sequence at lText[i] and its code point; 0 when the
// bytes there are not a valid sequence.
size_t DecodeUtf8(const std::string& lText, size_t i, char32_t& pCodePoint) {
  const auto lByte = [&](size_t k) { return static_cast<unsigned char>(lText[k]); };
  const unsigned char lLead = lByte(i);
  size_t lLength = 0;
  char32_t lValue = 0;
  char32_t lMin = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past 0x10FFFF.
  if (lLead >= 0xC2 && lLead <= 0xDF) {
    lLength = 2, lValue = lLead & 0x1F, lMin = 0x80;
  } else if (lLead >= 0xE0 && lLead <= 0xEF) {
    lLength = 3, lValue = lLead & 0x0F, lMin = 0x800;
  } else if (lLead >= 0xF0 && lLead <= 0xF4) {
    lLength = 4, lValue = lLead & 0x07, lMin = 0x10000;
  } else {
    return 0;
  }
  if (i + lLength > lText.size()) return 0;
  for (size_t k = 1; k < lLength; ++k) {
    if ((lByte(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
    lValue = (lValue << 6) | (lByte(i + k) & 0x3F);
  }
  // lMin rejects overlong forms such as E0 80 80; surrogates are not characters in UTF-8 either.
  // pCodePoint is left untouched on failure.
  if (lValue < lMin || lValue > 0x10FFFF || (lValue >= 0xD800 && lValue <= 0xDFFF)) return 0;
  pCodePoint = lValue;
  return lLength;
}

bool IsControl(char32_t lCodePoint) {
  return lCodePoint < 0x20 || (lCodePoint >= 0x7F && lCodePoint <= 0x9F);
}

std::string LocalStamp() {
  const platform::DateTimeParts p = platform::SplitMs(platform::LocalNowMs());
  char lText[40];
  std::snprintf(lText, sizeof lText, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", p.year, p.month, p.day, p.hour,
                p.minute, p.second, p.millisecond);
  return lText;
}

}  // namespace

// Makes one line of the text: a run of control characters becomes a single blank, and none at the
// start or end, so "a\r\n\tb\n" gives "a b". The limit applies to this cleaned text.
std::string ConsoleText(const std::string& lText, size_t lMaxBytes) {
  std::string lOut;
  lOut.reserve(lText.size() < lMaxBytes ? lText.size() : lMaxBytes);
  bool lBlankDue = false;
  for (size_t i = 0; i < lText.size();) {
    char32_t lCodePoint = static_cast<unsigned char>(lText[i]);
    size_t lLength = 1;
    bool lValid = true;
    if (lCodePoint >= 0x80) {
      lLength = DecodeUtf8(lText, i, lCodePoint);
      lValid = lLength != 0;
      // Only the bad byte is skipped, since the next one may start a valid sequence.
      if (!lValid) lLength = 1;
    }
    if (lValid && IsControl(lCodePoint)) {
      lBlankDue = true;
    } else {
      if (lBlankDue && !lOut.empty()) lOut += ' ';
      lBlankDue = false;
      if (lValid)
        lOut.append(lText, i, lLength);
      else
        lOut += '?';
    }
    i += lLength;
  }
  return CutText(std::move(lOut), lMaxBytes);
}

// The cut moves back to the start of a character: "aé" has 3 bytes, and with a limit of 2 the cut
// falls inside "é", leaving "a" and "2 more bytes". The note comes on top of lMaxBytes.
std::string CutText(std::string_view lText, size_t lMaxBytes) {
  if (lText.size() <= lMaxBytes) return std::string(lText);
  size_t lCut = lMaxBytes;
  while (lCut > 0 && (static_cast<unsigned char>(lText[lCut]) & 0xC0) == 0x80) --lCut;
  // Only the kept part is copied: the text may be a device's answer of megabytes.
  return std::string(lText.substr(0, lCut)) + " … (" + std::to_string(lText.size() - lCut) + " more bytes)";
}

// The thread may enter Run at once, so fThread has to be initialised after the members Run uses.
TLogEcho::TLogEcho(TWriter lWriter, TOptions lOptions)
    : fWriter(std::move(lWriter)), fOptions(lOptions), fThread([this] { Run(); }) {}

TLogEcho::~TLogEcho() {
  {
    platform::MutexLock lGuard(fLock);
    // Set under the lock; otherwise the thread could test the condition, miss the notification and
    // wait forever.
    fStopping = true;
  }
  fChanged.notify_all();
  fThread.join();
}

std::string TLogEcho::FormatLine(const std::string& lText, bool lIsError) const {
  // The journal takes a leading "<n>" as the priority, so information lines
  // carry theirs too: a text that starts with such characters stays text.
  const std::string lPrefix = fOptions.Journal ? (lIsError ? "<3>" : "<6>") : LocalStamp();
  return lPrefix + ConsoleText(lText, fOptions.MaxLineBytes) + "\n";
}

// Formatting before queueing makes the stamp the time of the call, not of the writing.
void TLogEcho::Echo(const std::string& lText, bool lIsError) { Enqueue(FormatLine(lText, lIsError)); }

void TLogEcho::EchoSystemLogEntry(const std::string& lText, bool lIsError) {
  if (!fOptions.Journal) Echo(lText, lIsError);
}

void TLogEcho::Enqueue(std::string lLine) {
  {
    platform::MutexLock lGuard(fLock);
    // The newest line is dropped, not the oldest. A batch already taken by Run no longer counts
    // towards the limit.
    if (fQueue.size() >= fOptions.MaxQueuedLines) {
      ++fLeftOut;
      return;
    }
    fQueue.push_back(std::move(lLine));
  }
  fChanged.notify_one();
}

void TLogEcho::Run() {
  platform::UniqueLock lGuard(fLock);
  for (;;) {
    fChanged.wait(lGuard, [this] { return fStopping || !fQueue.empty(); });
    if (fQueue.empty()) break;  // stopping, everything written
    std::deque<std::string> lLines;
    lLines.swap(fQueue);
    // Lines left out while these waited are noted after them, where the gap is.
    const size_t lLeftOut = std::exchange(fLeftOut, 0);
    lGuard.Unlock();
    std::string lBytes;
    for (const std::string& lLine : lLines) lBytes += lLine;
    if (lLeftOut > 0)
      lBytes += FormatLine(
          "(" + std::to_string(lLeftOut) + " console lines left out: the console did not keep up)", false);
    // Must not throw: an exception leaving the thread function ends the program.
    fWriter(lBytes);
    lGuard.Lock();
  }
}
