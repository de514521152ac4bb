#include "queues/SignalBuffer_Code.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "QueueFiles.hpp"
#include "common/CommonUtils.hpp"
#include "host/DriverLog.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

using namespace queues_detail;
namespace fs = std::filesystem;

namespace {

void Log(const std::string& lText) { DriverThreadLog(lText); }

void WriteSignalFile(const TSignalMem& lMem, platform::DurableTarget lTarget) {
  pugi::xml_document doc;
  AddDeclaration(doc);
  pugi::xml_node inner = doc.append_child("Signal").append_child("Signal");
  SignalToXml(lMem.Signal, inner);
  SaveDocument(doc, lMem.FileName, Log, lTarget);
}

template <size_t N>
void Clean(TShortString<N>& pText) {
  pText = CleanSignalText(pText.str(), N);
}

std::string Utf8(const auto& lAnsiText) { return platform::AnsiToUtf8(std::string(lAnsiText.view())); }

// The console's line for a signal the Kernel has acknowledged.
std::string DeliveredLine(const TSignal& lSignal) {
  return "Signal delivered: HN: " + Utf8(lSignal.HardwareNumber) + " Code: " + Utf8(lSignal.Code) +
         " Driver port: " + std::to_string(lSignal.DriverPort) +
         " Signal type: " + SignalTypeToStr(lSignal.SignalType);
}

std::string SignalLogLine(const TSignal& lSignal, bool lAdded) {
  std::string line = "New signal ";
  if (!lAdded) line += "NOT ";
  line += "added:";
  line += " HN: " + Utf8(lSignal.HardwareNumber);
  line += " Code: " + Utf8(lSignal.Code);
  line += " Ext1: " + Utf8(lSignal.Extension1);
  line += " Ext2: " + Utf8(lSignal.Extension2);
  line += " Ext3: " + Utf8(lSignal.Extension3);
  line += " Ext4: " + Utf8(lSignal.Extension4);
  line += " Ext5: " + Utf8(lSignal.Extension5);
  line += " Value: " + FormatSignalValue(lSignal.Value);
  line += " Driver port: " + std::to_string(lSignal.DriverPort);
  line += " Driver port name: " + Utf8(lSignal.DriverPortName);
  line += " Canal slot: " + Utf8(lSignal.CanalSlot);
  line += " Canal type: " + Utf8(lSignal.CanalType);
  line += " Signal type: " + SignalTypeToStr(lSignal.SignalType);
  std::string sourceTime;
  std::string receptionTime;
  // The line is also written for signals that were refused, so a time that cannot be converted
  // puts the error's text in both fields instead of losing the line.
  try {
    sourceTime = FormatDriverDateTime(UtcSecondsToLocal(lSignal.TimeSource));
    receptionTime = FormatDriverDateTime(UtcSecondsToLocal(lSignal.TimeIn));
  } catch (const std::exception& e) {
    sourceTime = receptionTime = ExceptionText(e);
  }
  line += " Source time: " + sourceTime;
  line += " Reception time: " + receptionTime;
  return line;
}

}  // namespace

std::string CleanSignalText(const std::string& lText, size_t lCapacity) {
  std::string result;
  result.reserve(lText.size());
  for (char c : lText) {
    const auto code = static_cast<unsigned char>(c);
    // The test needs the unsigned value: where char is signed, bytes from 128 up would be
    // negative, count as below 32 and be escaped, spoiling national letters.
    if (code < 32 || code == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "[%02X]", code);
      result += escaped;
    } else {
      result.push_back(c);
    }
  }
  // The capacity applies to the expanded text: "abc" and a line feed become "abc[0A]", which takes
  // 7 characters instead of 4.
  if (result.size() > lCapacity) result.resize(lCapacity);
  return result;
}

std::vector<TSignalPortLimits> SignalPortLimits(const std::vector<TReceivePort>& lPorts) {
  std::vector<TSignalPortLimits> result;
  result.reserve(lPorts.size());
  for (const TReceivePort& port : lPorts) {
    result.push_back({port.DriverPort, port.MaxSignalsPerMinute, port.MaxSilencePeriod});
  }
  return result;
}

TSignalBuffer::TSignalBuffer(const std::string& lBufferPath, TQuestionsBuffer* lQuestions,
                             const std::vector<TSignalPortLimits>& lPorts)
    : gBufferPath(WithTrailingSeparator(lBufferPath)), gQuestions(lQuestions) {
  platform::MutexLock guard(gLock);
  try {
    EnsureDirectory(gBufferPath, Log);
    LoadDirectory();
  } catch (const std::exception& e) {
    // Not an empty queue: whatever lies there waits for a start that can read it.
    const std::string details = ExceptionText(e);
    DriverThreadLog("Signal buffer directory error: " + details);
    Event("Błąd odczytu sygnału z dysku!", details, true);
  }
  // Oldest first; files were listed by name, so equal times keep that order.
  gSignalList.sort([](const std::unique_ptr<TSignalMem>& a, const std::unique_ptr<TSignalMem>& b) {
    return a->Signal.TimeIn < b->Signal.TimeIn;
  });
  const int64_t now = QueueTickSeconds();
  for (const TSignalPortLimits& port : lPorts) {
    TSignalIntensity intensity;
    intensity.DriverPort = port.DriverPort;
    // Silence is counted from the start of the buffer, so a port gets its whole period before the
    // first report.
    intensity.LastsignalTime = now;
    // The smallest value makes the port's first signal open a new rate window, and adding the
    // window's length to it cannot overflow.
    intensity.IntensityCheckPeriodStart = std::numeric_limits<int64_t>::min();
    intensity.Counter = 0;
    intensity.InactivityMessageTimeout = port.MaxSilencePeriod;
    intensity.MaxReceiveSignals = port.MaxSignalsPerMinute;
    gSignalIntensity.push_back(intensity);
  }
}

// Files of signals taken out by RemoveDeferred may still be on disk; left there, they would be
// loaded and sent again at the next start.
TSignalBuffer::~TSignalBuffer() { DeleteRemovedFiles(TDeletionFlush::Now); }

void TSignalBuffer::Event(const std::string& lText, const std::string& lDetails, bool lIsError) {
  // SaveFailed can get here without gLock, so nothing the lock guards may be touched. Without a
  // questions buffer the event is dropped.
  if (gQuestions) gQuestions->AddEvent(lText, lDetails, lIsError);
}

void TSignalBuffer::LoadDirectory() {
  for (const std::string& path : ListQueueFiles(gBufferPath, ".sig")) {
    // A bad file costs only itself: it is reported and marked, and the loop goes on. A directory
    // that cannot be listed raises outside this try and ends up in the constructor's handler.
    try {
      pugi::xml_document doc;
      LoadDocument(doc, path, kSignalXmlParseOptions);
      const pugi::xml_node inner = doc.document_element().child("Signal");
      if (!inner) throw EXmlError("Węzeł XML o nazwie \"Signal\" nie istnieje!");
      auto mem = std::make_unique<TSignalMem>();
      mem->Signal = SignalFromXml(inner);  // stored times are UTC already
      // The file does not hold the GUID, so a reloaded signal gets a new one and an
      // acknowledgement meant for the earlier run matches nothing.
      mem->GUID = NewGuid();
      mem->FileName = path;
      gSignalList.push_back(std::move(mem));
    } catch (const std::exception& e) {
      Event("Błąd odczytu sygnału z dysku!", ExceptionText(e), true);
      MarkFileAsError(path);
    }
  }
}

// Add calls this before it checks the capacity, so refused signals count too, both for the rate
// and as a sign of life. A port without an entry is ignored.
void TSignalBuffer::RateStatistics(int32_t lDriverPort) {
  for (TSignalIntensity& intensity : gSignalIntensity) {
    if (intensity.DriverPort != lDriverPort) continue;
    const int64_t now = QueueTickSeconds();
    intensity.LastsignalTime = now;
    intensity.Counter++;
    if (now >= intensity.IntensityCheckPeriodStart + kRateWindowSeconds) {
      intensity.IntensityCheckPeriodStart = now;
      // The current signal already belongs to the new window, hence 1 and not 0.
      intensity.Counter = 1;
    }
    // Equality gives one event per window: with a limit of 3 the third signal reports, the fourth
    // and fifth do not. A limit of zero or less turns the check off.
    if (intensity.MaxReceiveSignals > 0 &&
        intensity.Counter == static_cast<uint32_t>(intensity.MaxReceiveSignals)) {
      Event(FormatText("Osiągnięto limit odebranych sygnałów na minutę ({0}) na porcie {1} .",
                       {intensity.MaxReceiveSignals, std::to_string(lDriverPort)}),
            "", true);
    }
    return;
  }
}

void TSignalBuffer::OverflowCheck() {
  if (gSignalList.size() + gAddsInFlight.size() == static_cast<size_t>(kCapacity) && !gBufferSizeExceed) {
    Event("Bufor zdarzeń przepełniony!", "", true);
    // The flag holds back further overflow events until NormalisationCheck has seen the queue
    // below kNormalLevel, so a queue hovering at its limit does not report again and again.
    gBufferSizeExceed = true;
  }
}

void TSignalBuffer::NormalisationCheck() {
  if (gSignalList.size() < static_cast<size_t>(kNormalLevel) && gBufferSizeExceed) {
    Event("Bufor zdarzeń znormalizowany.", "", false);
    gBufferSizeExceed = false;
  }
}

bool TSignalBuffer::Add(const TSignal& lSignal) {
  TSignal s = lSignal;
  bool result = false;
  std::unique_ptr<TSignalMem> fresh;
  // Cleaning and converting touch only the copy, so the other receive
  // threads and the link do not wait for them.
  bool prepared = false;
  try {
    Clean(s.HardwareNumber);
    Clean(s.Code);
    Clean(s.Extension1);
    Clean(s.Extension2);
    Clean(s.Extension3);
    Clean(s.Extension4);
    Clean(s.Extension5);

    s.TimeIn = TimeInUtcSeconds(s);
    s.TimeSource = SourceTimeUtcSeconds(s);
    s.TimeInUtc = s.SourceTimeUtc = false;  // every time of a stored signal is UTC
    prepared = true;
  } catch (const std::exception& e) {
    NewSignalFailed(e);
  }
  platform::UniqueLock guard(gLock);
  try {
    RateStatistics(s.DriverPort);
    if (!prepared) {
      // Counted, not queued.
    } else if (gSignalList.size() + gAddsInFlight.size() >= static_cast<size_t>(kCapacity)) {
      OverflowCheck();
    } else {
      TSignalMem* replaced = nullptr;
      if (s.SignalType == stTest) {
        for (const auto& mem : gSignalList) {
          const TSignal& queued = mem->Signal;
          // One that went out stays as sent: the Kernel's acknowledgement of
          // it must not remove the new one.
          if (mem->Sent) continue;
          if (queued.SignalType == stTest && queued.DriverPort == s.DriverPort &&
              queued.HardwareNumber == s.HardwareNumber && queued.CanalType == s.CanalType &&
              queued.CanalSlot == s.CanalSlot) {
            replaced = mem.get();
            break;
          }
        }
      }
      if (replaced) {
        // Rewritten in place under the lock, so the link cannot send it
        // half-way through.
        const TSignal previous = replaced->Signal;
        replaced->Signal = s;
        try {
          WriteSignalFile(*replaced, platform::DurableTarget::Replace);
          result = true;
        } catch (const std::exception& e) {
          // The queued entry keeps what its file holds.
          replaced->Signal = previous;
          SaveFailed(e);
        }
      } else {
        fresh = std::make_unique<TSignalMem>();
        fresh->FileName = DrawFileName();
        fresh->GUID = NewGuid();
        fresh->Signal = s;
      }
    }
  } catch (const std::exception& e) {
    NewSignalFailed(e);
    result = false;
    if (fresh) gAddsInFlight.erase(fresh->FileName);
    fresh.reset();
  }
  if (fresh) {
    // The new entry is nobody else's until it is queued: its durable write
    // does not hold up the other receive threads and the link. The write
    // never replaces a file; a name taken meanwhile (by another program) is
    // drawn again.
    for (;;) {
      guard.Unlock();
      bool taken = false;
      try {
        WriteSignalFile(*fresh, platform::DurableTarget::New);
        result = true;
      } catch (const platform::FileError& e) {
        taken = e.Code() == EEXIST;
        if (!taken) SaveFailed(e);
      } catch (const std::exception& e) {
        SaveFailed(e);
      }
      guard.Lock();
      gAddsInFlight.erase(fresh->FileName);
      if (!taken) break;
      try {
        fresh->FileName = DrawFileName();
      } catch (const std::exception& e) {
        SaveFailed(e);
        break;
      }
    }
    if (result) gSignalList.push_back(std::move(fresh));
  }
  guard.Unlock();
  DriverThreadLog(SignalLogLine(s, result));
  return result;
}

std::string TSignalBuffer::DrawFileName() {
  // Drawn under the lock and held until the entry is queued, so that two
  // writers of this buffer never share a name. Nothing is looked up on disk:
  // the write itself refuses a name that is taken.
  std::string name;
  do {
    name = BufferFileName(gBufferPath, ".sig");
  } while (gAddsInFlight.count(name));
  gAddsInFlight.insert(name);
  return name;
}

void TSignalBuffer::SaveFailed(const std::exception& lError) {
  const std::string details = ExceptionText(lError);
  DriverThreadLog("Save signal to file exception: " + details);
  Event("Błąd zapisu sygnału na dysku.", details, true);
}

void TSignalBuffer::NewSignalFailed(const std::exception& lError) {
  const std::string details = ExceptionText(lError);
  DriverThreadLog("New signal exception: " + details);
  Event("Błąd podczas dodawania sygnału!", details, true);
}

// The head stays where it is, so until it is removed or delayed each further call returns the same
// signal with the same GUID. That is how an unacknowledged signal gets repeated.
bool TSignalBuffer::Get(TSignal& pSignal, TGUID& pSignalFrameGUID) {
  platform::MutexLock guard(gLock);
  try {
    const int64_t now = QueueTickSeconds();
    // Walks from the back so that erasing is harmless: erase returns the element after the gap,
    // and the next step back lands on the one before it. With A, B and C delayed and A and C due,
    // C is queued first, then A, and B stays.
    for (auto it = gSignalListDelayed.end(); it != gSignalListDelayed.begin();) {
      --it;
      if ((*it)->DelayedTill <= now) {
        (*it)->DelayedTill = -1;
        gSignalList.push_back(std::move(*it));
        it = gSignalListDelayed.erase(it);
      }
    }
    if (gSignalList.empty()) return false;
    TSignalMem& head = *gSignalList.front();
    // From here on Add no longer overwrites this entry with a newer test signal.
    head.Sent = true;
    pSignal = head.Signal;
    pSignalFrameGUID = head.GUID;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The caller must hold gLock. Only the main list is searched, so a parked signal is not found
// until Get has brought it back.
bool TSignalBuffer::TakeOut(const TGUID& lSignalGUID) {
  for (auto it = gSignalList.begin(); it != gSignalList.end(); ++it) {
    if ((*it)->GUID == lSignalGUID) {
      // Acknowledged: the signal leaves the queue even when its file stays.
      DriverConsoleLog(DeliveredLine((*it)->Signal));
      // The path has to be saved before the erase, which destroys the entry; DeleteFiles works
      // through the saved paths later.
      gRemovedFiles.push_back((*it)->FileName);
      gSignalList.erase(it);
      NormalisationCheck();
      return true;
    }
  }
  return false;
}

void TSignalBuffer::DeleteFiles(bool lFlushEach) {
  for (const std::string& fileName : gRemovedFiles) {
    // One gLastDeleteErrorEvent serves all files, so the limit on error events applies to the
    // buffer as a whole and not to each file.
    const bool deleted = RemoveQueueFile(
        fileName, gLastDeleteErrorEvent, Log,
        [this](const std::string& lText, const std::string& lDetails) { Event(lText, lDetails, true); },
        lFlushEach);
    if (deleted && !lFlushEach) ++gUnflushedDeletions;
  }
  // Cleared whatever the outcome: a file that could not be deleted has been logged and is not
  // tried again from this list.
  gRemovedFiles.clear();
}

bool TSignalBuffer::Remove(const TGUID& lSignalGUID) {
  platform::MutexLock guard(gLock);
  try {
    const bool found = TakeOut(lSignalGUID);
    // Also deletes the files that earlier RemoveDeferred calls have left waiting.
    DeleteFiles();
    return found;
  } catch (const std::exception&) {
    return false;
  }
}

// Does no disk work, so the caller is not held up by a deletion. Until DeleteRemovedFiles runs,
// the file is still there and a restart would load the signal again.
bool TSignalBuffer::RemoveDeferred(const TGUID& lSignalGUID) {
  platform::MutexLock guard(gLock);
  try {
    return TakeOut(lSignalGUID);
  } catch (const std::exception&) {
    return false;
  }
}

void TSignalBuffer::DeleteRemovedFiles(TDeletionFlush lFlush) {
  platform::MutexLock guard(gLock);
  try {
    DeleteFiles(false);
    // A deletion that a power failure undoes only sends an acknowledged
    // signal once more, so the directory is flushed for several at a time:
    // by then, once the queue has run empty, or when asked.
    if (gUnflushedDeletions > 0 &&
        (lFlush == TDeletionFlush::Now || gUnflushedDeletions >= kDeletionsPerFlush || gSignalList.empty())) {
      // A failed flush is only logged, so the count starts from zero either way and the next flush
      // waits for further deletions.
      gUnflushedDeletions = 0;
      FlushQueueDirectory(gBufferPath, Log);
    }
  } catch (const std::exception& e) {
    DriverThreadLog("Signal file deletion error: " + ExceptionText(e));
  }
}

// The entry moves with its GUID and file unchanged. The time is kept in ticks and only in memory,
// so after a restart a delayed signal is queued at once.
bool TSignalBuffer::Delay(const TGUID& lSignalGUID, int64_t lDelayBy) {
  platform::MutexLock guard(gLock);
  for (auto it = gSignalList.begin(); it != gSignalList.end(); ++it) {
    if ((*it)->GUID == lSignalGUID) {
      (*it)->DelayedTill = QueueTickSeconds() + lDelayBy;
      gSignalListDelayed.push_back(std::move(*it));
      gSignalList.erase(it);
      return true;
    }
  }
  return false;
}

// Leaves out parked signals and those whose file is still being written.
int TSignalBuffer::Count() {
  platform::MutexLock guard(gLock);
  return static_cast<int>(gSignalList.size());
}

bool TSignalBuffer::CheckSilenceTime() {
  platform::MutexLock guard(gLock);
  try {
    const int64_t now = QueueTickSeconds();
    for (TSignalIntensity& intensity : gSignalIntensity) {
      if (intensity.InactivityMessageTimeout <= 0) continue;
      // The period must be exceeded: with a timeout of 60 and the last signal at tick 100, tick
      // 160 is still quiet and 161 reports.
      if (now > intensity.LastsignalTime + intensity.InactivityMessageTimeout) {
        Event(FormatText("Na porcie {0} nie odebrano żadnego zdarzenia przez dany okres czasu ({1} sek.).",
                         {std::to_string(intensity.DriverPort), intensity.InactivityMessageTimeout}),
              "", true);
        // Restarting the period makes a port that stays silent report once per period and not at
        // each call.
        intensity.LastsignalTime = now;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TSignalBuffer::GetSignalsTimeoutCount(int& pAmount, int& pSignalsCount) {
  platform::MutexLock guard(gLock);
  // Stored reception times are UTC, so the limit comes from the UTC clock and not from the ticks.
  // If kWaitingLimitSeconds were 30 and the time 1000, a signal received at 969 would count and
  // one at 970 would not.
  const int64_t limit = QueueUtcNowSeconds() - kWaitingLimitSeconds;
  // Set even when the result is false, so the caller can use the total in both cases.
  pSignalsCount = static_cast<int>(gSignalList.size());
  pAmount = static_cast<int>(std::count_if(gSignalList.begin(), gSignalList.end(),
                                           [limit](const auto& mem) { return mem->Signal.TimeIn < limit; }));
  return pAmount > 0;
}
