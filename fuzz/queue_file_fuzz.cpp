// Queue files left on disk (a ".sig" signal or a ".que" message with any
// content) are loaded at start; a file that does not read is set aside as
// "<name>.error" and everything else carries on.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace fs = std::filesystem;

namespace {

void Clear(const fs::path& lDir) {
  std::error_code ec;
  fs::remove_all(lDir, ec);
  fs::create_directories(lDir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  static const fs::path sBase = fuzz::ScratchDirectory("queues");
  const fs::path lQuestionsDir = sBase / "questions";
  const fs::path lSignalsDir = sBase / "signals";
  Clear(lQuestionsDir);
  Clear(lSignalsDir);
  if (lSize == 0) return 0;
  const bool lSignalFile = (lData[0] & 1) != 0;
  const fs::path lFile = lSignalFile ? lSignalsDir / "0001A2B3C4.sig" : lQuestionsDir / "0001A2B3C4.que";
  {
    std::ofstream lOut(lFile, std::ios::binary);
    lOut.write(reinterpret_cast<const char*>(lData + 1), static_cast<std::streamsize>(lSize - 1));
  }
  const fs::path lError = lFile.string() + ".error";

  TEventSource lSource;
  lSource.ModuleName = [] { return std::string("Kestrow"); };
  lSource.ModuleIp = [] { return std::string("127.0.0.1"); };
  TQuestionsBuffer lQuestions(lQuestionsDir.string(), lSource);
  if (lSignalFile) {
    TSignalBuffer lSignals(lSignalsDir.string(), &lQuestions, {});
    const bool lLoaded = lSignals.Count() == 1;
    if (lLoaded == fs::exists(lError)) fuzz::Fail("a signal file neither loaded nor set aside");
    if (lLoaded != fs::exists(lFile)) fuzz::Fail("a signal file left in an odd state");
    if (lLoaded) {
      TSignal lSignal;
      TGUID lGuid;
      if (!lSignals.Get(lSignal, lGuid) || !lSignals.Remove(lGuid))
        fuzz::Fail("a loaded signal cannot be taken");
      if (fs::exists(lFile)) fuzz::Fail("a removed signal's file stays");
    }
  } else {
    const bool lSetAside = fs::exists(lError);
    if (lSetAside == fs::exists(lFile)) fuzz::Fail("a message file neither loaded nor set aside");
    // A bad file adds one event of its own; a good one is the single message.
    if (lQuestions.Count() != 1) fuzz::Fail("unexpected message count after loading");
    // What loaded must load again from the file it was rewritten to.
    if (!lSetAside) {
      TQuestionsBuffer lAgain(lQuestionsDir.string(), lSource);
      if (fs::exists(lError) || lAgain.Count() != 1) fuzz::Fail("a loaded message does not load again");
    }
  }
  return 0;
}
