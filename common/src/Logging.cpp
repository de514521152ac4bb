/*
 * Appends texts to plain, hourly, daily and size-limited log files, with blocks of session data
 * around them. A write takes gLock and enters WriteLocked; there PrepareLogFile resolves the path,
 * finds its record, picks the target file, books the write and builds the header, and one append
 * carries the result. The records that Files returns hold the order, counts and last sizes that
 * later writes compare with. Methods ending in Locked expect the caller to hold gLock. Destroy
 * writes the session end, after which writes return false.
 */
#include "common/Logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"

#include "LogTexts.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr size_t kLineWidth = 130;
// A request with this text, in any case, counts in the constructor like an empty one and gives the
// fallback path.
constexpr const char* kAppDriveDefault = "<AppDrive\\[LOG]\\AppName.txt>";
constexpr const char* kDefaultRequest = "<default>";

// Zero-padded to at least lWidth characters; longer values are not cut, so 7 at width 2 gives 07
// and 12345 at width 4 stays 12345.
std::string Pad(int64_t lValue, int lWidth) {
  char lBuffer[32];
  std::snprintf(lBuffer, sizeof lBuffer, "%0*lld", lWidth, static_cast<long long>(lValue));
  return lBuffer;
}

// Code points of a UTF-8 text; the banner counts characters, not bytes.
std::vector<std::string> Utf8Chars(const std::string& lText) {
  std::vector<std::string> lChars;
  for (size_t i = 0; i < lText.size();) {
    unsigned char lLead = static_cast<unsigned char>(lText[i]);
    // The high bits of the lead byte tell the length: 0xC3 >> 5 is 6, so two bytes. A byte that
    // cannot lead a sequence counts as one character, so the loop moves on even in text that is
    // not UTF-8.
    size_t lLength = lLead < 0x80           ? 1
                     : (lLead >> 5) == 0x6  ? 2
                     : (lLead >> 4) == 0xE  ? 3
                     : (lLead >> 3) == 0x1E ? 4
                                            : 1;
    // A sequence cut off at the end of the text takes just the bytes that are left.
    lLength = std::min(lLength, lText.size() - i);
    lChars.push_back(lText.substr(i, lLength));
    i += lLength;
  }
  return lChars;
}

// The result ends in a slash, so callers can append a bare file name; the root directory already
// has one and gets no second.
std::string DirectoryOf(const std::string& lPath) {
  std::string lDir = fs::path(lPath).parent_path().string();
  if (lDir.empty() || lDir.back() != '/') lDir += '/';
  return lDir;
}

}  // namespace

const TLogging::TBlockTexts& TLogging::Texts() const {
  return fLanguage == TLogLanguage::English ? EnglishLogTexts() : PolishLogTexts();
}

// What choosing the file found out for one write.
struct TLogging::TPrepared {
  TLogType Type = ltLog;
  size_t Record = 0;                   // index in the kind's TCreatedFiles
  std::string FullPath;                // target file
  std::string Directory;               // with trailing separator
  std::string Target;                  // target file name, without directory
  uint32_t Number = 0;                 // number in the name of a size-limited file
  std::string Display;                 // how the request is shown in the blocks
  bool Changed = true;                 // another file than this record's last write
  bool Deleted = false;                // an old file of the name was removed (overwriting)
  std::string Blocks;                  // header block when one is needed
  std::vector<std::string> FullFiles;  // size-limited files passed over as full
};

// ---- TTime ----

int64_t TLogging::TTime::Read() {
  // Widens the 32-bit tick to 64 bits. A value below the last result means the tick has wrapped:
  // after 4294967290 a tick of 5 becomes 4294967301. Only one wrap is added per call, so the clock
  // must be read at least once in 2^32 ms, about 49.7 days.
  uint32_t lTick = platform::TickCount32();
  int64_t lValue = static_cast<int64_t>(lTick) + gTimerWrap;
  if (lValue < gTimerLastResult) {
    gTimerWrap += int64_t{1} << 32;
    lValue += int64_t{1} << 32;
  }
  gTimerLastResult = lValue;
  return lValue;
}

int64_t TLogging::TTime::GetTimer(bool lResultInSeconds) {
  int64_t lValue = Read();
  return lResultInSeconds ? lValue / 1000 : lValue;
}

bool TLogging::TTime::SetTimer(int64_t lNewValue, bool lValueInSeconds) {
  // Offset and last result move by the same amount. If only the offset moved, setting the clock
  // back from 5000 to 2000 would make the next reading look like a wrap and add 2^32.
  int64_t lDifference = (lValueInSeconds ? lNewValue * 1000 : lNewValue) - Read();
  gTimerWrap += lDifference;
  gTimerLastResult += lDifference;
  return true;
}

// ---- creation and destruction ----

TLogging::TLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs,
                   int64_t lLimitedLogMaxSize_KB, bool lUseIndependentTimeInFileNames)
    : TLogging(lDefaultFilePathName, lOverwriteOldLogs, lLimitedLogMaxSize_KB, lUseIndependentTimeInFileNames,
               TLogLanguage::Polish) {}

// Resolves the default path first, because later requests are resolved against it. The sign of the
// size limit is dropped, so -2048 means 2048 KB.
TLogging::TLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs,
                   int64_t lLimitedLogMaxSize_KB, bool lUseIndependentTimeInFileNames, TLogLanguage lLanguage)
    : fLanguage(lLanguage),
      gUseIndependentTime(lUseIndependentTimeInFileNames),
      gLimitedLogMaxSize_KB(lLimitedLogMaxSize_KB < 0 ? -lLimitedLogMaxSize_KB : lLimitedLogMaxSize_KB),
      gOverwriteOldLogs(lOverwriteOldLogs) {
  std::string lFallback = AppDriveDefaultPath();
  std::string lGiven = Trim(lDefaultFilePathName);
  if (lGiven.empty() || SameText(lGiven, kAppDriveDefault))
    gDefaultFilePathName = lFallback;
  else
    gDefaultFilePathName = ResolveLogPath(lGiven, lFallback);

  gLoggingSessionStartTime = NowLocalMs();
  // The independent clock starts at the local start time. Its reading minus
  // gLoggingSessionStartTime is therefore the session's length, whatever happens to the wall clock
  // later.
  gClock.SetTimer(gLoggingSessionStartTime, false);

  const TBlockTexts& lTexts = Texts();
  // Timestamp indexes this list with the day of the week, so the order of DayNames must follow the
  // numbering of SplitMs.
  gShortDayNames.assign(std::begin(lTexts.DayNames), std::end(lTexts.DayNames));

  try {
    std::string lExePath = platform::ExecutablePath();
    std::string lInfo = lTexts.ProgramLine + platform::ExecutableName() +
                        " (PID: " + std::to_string(platform::ProcessId()) + ")";
    lInfo += " v. " + platform::ProgramVersionText() + lTexts.VersionSuffix;
    std::optional<int64_t> lSize = platform::FileSize(lExePath);
    if (lSize) {
      if (std::optional<int64_t> lWritten = platform::FileLastWriteUtcMs(lExePath))
        lInfo += lTexts.Modified + Timestamp(platform::UtcToLocalMs(*lWritten));
      lInfo += lTexts.Size + std::to_string(*lSize) + "B";
    }
    lInfo += " (" + platform::ExecutableDir() + ").";
    // Assigned only when the line is complete; after an exception gApplicationInfo keeps its
    // former value and the blocks show that.
    gApplicationInfo = lInfo;
  } catch (...) {
    // The program line is informative only.
  }
}

TLogging::~TLogging() { Destroy(true, false); }

// Only the first call has an effect, so a derived destructor can call it and the base destructor
// after it does nothing. While logging is suspended no session end is written, but the logger
// still counts as destroyed.
void TLogging::Destroy(bool lWriteSummaryHeader, bool lDetailed) {
  platform::RecursiveMutexLock lGuard(gLock);
  if (fDestroyed) return;
  try {
    if (lWriteSummaryHeader && !gLoggingSuspended) WriteSessionEndLocked(lDetailed);
  } catch (...) {
  }
  // Set after the summary, because WriteLocked refuses to write once the flag is set.
  fDestroyed = true;
}

std::string TLogging::AppDriveDefaultPath() {
  std::string lName = fs::path(platform::ExecutableName()).replace_extension(".txt").string();
  return "/[LOG]/" + lName;
}

// Turns a request into the absolute path that identifies its record. With the default
// /[LOG]/app.txt, the request trip gives /[LOG]/trip.txt and sub/ gives /[LOG]/sub/app.txt. A path
// that has been resolved once resolves to itself, which WriteToAllFilesLocked depends on.
std::string TLogging::ResolveLogPath(const std::string& lRequested, const std::string& lDefault) {
  std::string lText = Trim(lRequested);
  if (lText.empty() || SameText(lText, kDefaultRequest)) return lDefault;
  try {
    fs::path lDefaultPath(lDefault);
    fs::path lPath(lText);
    if (!lPath.is_absolute()) lPath = lDefaultPath.parent_path() / lPath;
    // Normalised before the file name is tested: a request ending in two dots becomes a directory
    // path with an empty file name, and the default's name is then added.
    lPath = lPath.lexically_normal();
    if (lPath.filename().empty()) lPath /= lDefaultPath.filename();
    if (lPath.extension().empty()) lPath += ".txt";
    return fs::absolute(lPath).lexically_normal().string();
  } catch (...) {
    // A path the library cannot handle sends the text to the default file instead of failing the
    // write.
    return lDefault;
  }
}

// ---- time and fixed texts ----

int64_t TLogging::NowLocalMs() { return platform::LocalNowMs(); }

int TLogging::Bias() { return platform::CurrentBiasMinutes(); }

std::string TLogging::Timestamp(int64_t lLocalMs) {
  platform::DateTimeParts lParts = platform::SplitMs(lLocalMs);
  // A day outside 0 to 6 leaves the name empty instead of reading past the list.
  std::string lDay = (lParts.dayOfWeek >= 0 && lParts.dayOfWeek < 7) ? gShortDayNames[lParts.dayOfWeek] : "";
  return Pad(lParts.day, 2) + "." + Pad(lParts.month, 2) + "." + Pad(lParts.year, 4) + " " + lDay + " " +
         Pad(lParts.hour, 2) + ":" + Pad(lParts.minute, 2) + ":" + Pad(lParts.second, 2) + "." +
         Pad(lParts.millisecond, 3);
}

// Measured on the independent clock, so setting the system time does not distort it. For example
// 93784005 ms is one day and 7384005 ms, printed as 1, the text for days, and 02:03:04.005.
std::string TLogging::Duration() {
  const TBlockTexts& lTexts = Texts();
  int64_t lMs = gClock.GetTimer(false) - gLoggingSessionStartTime;
  if (lMs < 0) return "?";
  int64_t lDays = lMs / 86400000;
  lMs %= 86400000;
  return std::to_string(lDays) + lTexts.Days + Pad(lMs / 3600000, 2) + ":" + Pad(lMs / 60000 % 60, 2) + ":" +
         Pad(lMs / 1000 % 60, 2) + "." + Pad(lMs % 1000, 3) + lTexts.DurationUnits;
}

std::string TLogging::SessionLine() {
  const TBlockTexts& lTexts = Texts();
  return lTexts.SessionStarted + Timestamp(gLoggingSessionStartTime) + lTexts.SessionLasts + Duration() + ".";
}

// A line of kLineWidth characters with the owner centred between two bars. An owner of 5
// characters takes 7 with its bars, leaving 61 signs on the left and 62 on the right; the odd one
// always goes to the right.
std::string TLogging::BannerLine() {
  std::string lLine(kLineWidth, '=');
  if (gLogOwner.empty()) return lLine;
  std::vector<std::string> lOwner = Utf8Chars(gLogOwner);
  // Cutting at 126 characters leaves room for both bars and one sign on each side.
  if (lOwner.size() > kLineWidth - 4) lOwner.resize(kLineWidth - 4);
  size_t lWidth = lOwner.size() + 2;
  size_t lLeft = (kLineWidth - lWidth) / 2;
  std::string lResult = lLine.substr(0, lLeft) + "|";
  for (const std::string& lChar : lOwner) lResult += lChar;
  return lResult + "|" + lLine.substr(0, kLineWidth - lLeft - lWidth);
}

// The genitive form serves the closing block and the plain form the header. The size-limited kind
// has one form for both, and a plain log has no kind word.
std::string TLogging::KindWord(TLogType lType, bool lGenitive) {
  const TBlockTexts& lTexts = Texts();
  switch (lType) {
    case ltHourlyLog: return lGenitive ? lTexts.KindHourGenitive : lTexts.KindHour;
    case ltDailyLog: return lGenitive ? lTexts.KindDayGenitive : lTexts.KindDay;
    case ltLimitedLog: return lTexts.KindLimited + std::to_string(gLimitedLogMaxSize_KB) + lTexts.LimitUnit;
    default: return "";
  }
}

// The one place that maps a kind to its records; the reference is to the member itself, so changes
// through it last.
TLogging::TCreatedFiles& TLogging::Files(TLogType lType) {
  switch (lType) {
    case ltHourlyLog: return gHourlyLogFiles;
    case ltDailyLog: return gDailyLogFiles;
    case ltLimitedLog: return gLimitedSizeFiles;
    default: return gLogFiles;
  }
}

// ---- choosing the file ----

void TLogging::FullFilePassedOver(const std::string&) {}

// Hook asked before a number is tried. Returning true makes ChooseLimitedFile skip the number even
// if no log file of that name exists.
bool TLogging::NumberTaken(const std::string&) { return false; }

namespace {

// The request as the blocks show it: nothing for a plain file asked for by
// its full path, the file name for the other kinds, else the request quoted.
std::string DisplayName(TLogType lType, const std::string& lRequested, const std::string& lResolved) {
  // The request is compared as it was given, so an empty one differs from its resolved path and
  // shows as an empty pair of quotes.
  if (lRequested != lResolved) return " <\"" + lRequested + "\">";
  return lType == ltLog ? "" : " <" + fs::path(lResolved).filename().string() + ">";
}

}  // namespace

// Runs before anything is written to the target. The order matters: the target depends on the
// record's last file, the booking on the target, and the blocks on the booking, since they read
// the new end of WritingOrder.
bool TLogging::PrepareLogFile(TLogType lType, const std::string& lRequested, const std::string& lNow,
                              int64_t lNowMs, TPrepared& pPrepared) {
  const std::string lResolved = ResolveLogPath(lRequested, gDefaultFilePathName);
  pPrepared.Type = lType;
  pPrepared.Directory = DirectoryOf(lResolved);
  pPrepared.Display = DisplayName(lType, lRequested, lResolved);
  TCreatedFile* lRecord = FindRecord(lType, lResolved);
  ChooseTarget(lResolved, lRecord, lNowMs, pPrepared);
  // RecordWrite may add to the vector lRecord points into, so from here on only the returned
  // reference is used.
  TCreatedFile& lWritten = RecordWrite(lResolved, lRecord, pPrepared);

  // The same file as last time needs no blocks while it is there.
  std::error_code lExistsError;
  // A file that has vanished since the last write gets a new header, but no closing block is
  // written, as the writing did not move to another file.
  if (!pPrepared.Changed && fs::exists(pPrepared.FullPath, lExistsError)) return true;

  // A plain log has a single target per record and is never continued elsewhere, so it needs no
  // closing block.
  if (lType != ltLog && lWritten.WritingOrder.size() > 1 && pPrepared.Changed)
    CloseContinuedFile(lWritten, lNow, pPrepared);
  pPrepared.Blocks = HeaderBlock(lWritten, lNow, pPrepared);
  return true;
}

// Compares the resolved paths exactly, including case. The pointer leads into the vector and holds
// only until a record is added.
TLogging::TCreatedFile* TLogging::FindRecord(TLogType lType, const std::string& lResolved) {
  TCreatedFiles& lFiles = Files(lType);
  auto lRecord = std::find_if(lFiles.begin(), lFiles.end(), [&](const TCreatedFile& lFile) {
    return lFile.SourceFilePathName == lResolved;
  });
  return lRecord == lFiles.end() ? nullptr : &*lRecord;
}

void TLogging::ChooseTarget(const std::string& lResolved, const TCreatedFile* lRecord, int64_t lNowMs,
                            TPrepared& pPrepared) {
  // Only the size-limited kind sets Number; the others keep 0.
  switch (pPrepared.Type) {
    case ltLog: pPrepared.Target = fs::path(lResolved).filename().string(); break;
    case ltHourlyLog:
    case ltDailyLog: pPrepared.Target = TimedFileName(pPrepared.Type, lResolved, lNowMs); break;
    case ltLimitedLog: ChooseLimitedFile(lResolved, lRecord, pPrepared); break;
  }
  pPrepared.FullPath = pPrepared.Directory + pPrepared.Target;
}

// <stem>_<time><extension>: the hour or the day of the wall clock, or of the
// independent clock (after "CN") when the logger was asked for it.
std::string TLogging::TimedFileName(TLogType lType, const std::string& lResolved, int64_t lNowMs) {
  std::string lPrefix;
  int64_t lMs = lNowMs;
  if (gUseIndependentTime) {
    lPrefix = "CN";
    lMs = gClock.GetTimer(false);
  }
  // The name changes when the hour or day of the chosen clock does, and that alone starts a new
  // file: an hourly name made at 14:59 ends in _14 and one made at 15:00 in _15.
  platform::DateTimeParts lParts = platform::SplitMs(lMs);
  std::string lTime = lType == ltHourlyLog
                          ? Pad(lParts.year, 4) + "." + Pad(lParts.month, 2) + "." + Pad(lParts.day, 2) +
                                "_" + Pad(lParts.hour, 2)
                          : Pad(lParts.year, 4) + "." + Pad(lParts.month, 2) + "_" + Pad(lParts.day, 2);
  const fs::path lPath(lResolved);
  return lPath.stem().string() + "_" + lPrefix + lTime + lPath.extension().string();
}

// <stem>_<number><extension>: from the record's current number on, the first
// that is free, or neither full nor read-only. Full files passed over are
// remembered for their closing.
void TLogging::ChooseLimitedFile(const std::string& lResolved, const TCreatedFile* lRecord,
                                 TPrepared& pPrepared) {
  const fs::path lPath(lResolved);
  uint32_t lNumber = 1;
  // Starts at the file written last, so numbers already left behind are not tested again in this
  // session. Without a record the search starts at 1 and meets files of earlier sessions.
  if (lRecord)
    lNumber = std::max<uint32_t>(1, lRecord->AllCreatedFiles[lRecord->WritingOrder.back()].FileNumber);
  // A file counts as full only above the limit: at 2 KB a file of 2048 bytes still takes a write
  // and may end larger. With a limit of 0 any file that is not empty is full, so each write opens
  // a new one.
  const int64_t lLimit = gLimitedLogMaxSize_KB * 1024;
  for (;; ++lNumber) {
    // Four digits at least; after 9999 the names simply get longer.
    pPrepared.Target = lPath.stem().string() + "_" + Pad(lNumber, 4) + lPath.extension().string();
    std::string lFull = pPrepared.Directory + pPrepared.Target;
    // Asked before the test for the file itself, since a taken number may have no log file any
    // more and would look free.
    if (NumberTaken(lFull)) continue;
    std::error_code lError;
    if (!fs::exists(lFull, lError)) break;
    std::optional<int64_t> lSize = platform::FileSize(lFull);
    // A size that cannot be read does not make the file full.
    bool lIsFull = lSize && *lSize > lLimit;
    if (!lIsFull && !platform::IsReadOnly(lFull)) break;
    // A read-only file that is not full is skipped too, but not listed, so FullFilePassedOver is
    // not called for it.
    if (lIsFull) pPrepared.FullFiles.push_back(lFull);
  }
  pPrepared.Number = lNumber;
}

// Books the write in the kind's records: a new record, another write to the
// last file, a return to an earlier file or a new one.
TLogging::TCreatedFile& TLogging::RecordWrite(const std::string& lResolved, TCreatedFile* lRecord,
                                              TPrepared& pPrepared) {
  // Keeps WritingOrder as a list of indexes into AllCreatedFiles whose last element is the file
  // being written. An index is added only when the target changes, so a return to the first of two
  // files gives 0, 1, 0.
  TCreatedFiles& lFiles = Files(pPrepared.Type);
  pPrepared.Changed = true;
  if (!lRecord) {
    TCreatedFile lFile;
    lFile.SourceFilePathName = lResolved;
    lFile.AllCreatedFiles.push_back(NewEntry(pPrepared));
    lFile.WritingOrder.push_back(0);
    lFiles.push_back(std::move(lFile));
    // Taken after the insertion, as that may have moved the records.
    lRecord = &lFiles.back();
  } else if (lRecord->AllCreatedFiles[lRecord->WritingOrder.back()].FileName == pPrepared.Target) {
    pPrepared.Changed = false;
    // Neither the order nor the list of files changes here; Changed being false is what spares the
    // blocks.
    ++lRecord->AllCreatedFiles[lRecord->WritingOrder.back()].WritingCount;
  } else {
    auto lEntry = std::find_if(lRecord->AllCreatedFiles.begin(), lRecord->AllCreatedFiles.end(),
                               [&](const TCreatedFileEntry& e) { return e.FileName == pPrepared.Target; });
    if (lEntry != lRecord->AllCreatedFiles.end()) {
      // Coming back to an earlier file reuses its entry, so its counts go on and NewEntry gets no
      // chance to remove it.
      ++lEntry->WritingCount;
      lRecord->WritingOrder.push_back(static_cast<uint32_t>(lEntry - lRecord->AllCreatedFiles.begin()));
    } else {
      lRecord->AllCreatedFiles.push_back(NewEntry(pPrepared));
      lRecord->WritingOrder.push_back(static_cast<uint32_t>(lRecord->AllCreatedFiles.size() - 1));
    }
  }
  // An index stays right when the vector grows, while a pointer would not.
  pPrepared.Record = static_cast<size_t>(lRecord - lFiles.data());
  return *lRecord;
}

// A file new to the session; an old one of its name goes first when the
// logger overwrites old logs.
TLogging::TCreatedFileEntry TLogging::NewEntry(TPrepared& pPrepared) {
  // Called only for a name the record does not hold yet, so a file is removed at most once per
  // entry and never when the session returns to it.
  TCreatedFileEntry lEntry;
  lEntry.FileName = pPrepared.Target;
  lEntry.FileNumber = pPrepared.Number;
  if (gOverwriteOldLogs) {
    std::error_code lError;
    if (fs::exists(pPrepared.FullPath, lError))
      pPrepared.Deleted = fs::remove(pPrepared.FullPath, lError) && !lError;
  }
  return lEntry;
}

// The closing block of the file written before, saying where writing goes on.
void TLogging::CloseContinuedFile(TCreatedFile& lRecord, const std::string& lNow,
                                  const TPrepared& lPrepared) {
  // Called after RecordWrite, so the last element of WritingOrder is the new file and the one
  // before it is the file to close. WritingOrder must hold at least two elements.
  const TBlockTexts& lTexts = Texts();
  const std::vector<uint32_t>& lOrder = lRecord.WritingOrder;
  const uint32_t lPosition = lOrder.back() + 1;
  TCreatedFileEntry& lPrevious = lRecord.AllCreatedFiles[lOrder[lOrder.size() - 2]];
  std::string lPreviousPath = lPrepared.Directory + lPrevious.FileName;
  bool lInOrder = true;
  std::string lPositions;
  for (size_t i = 0; i < lOrder.size(); ++i) {
    // The order is correct when each index equals its place. For 0, 1, 0 the third differs, and
    // the block lists 1, 2, 1, numbered from one like the files in the other blocks.
    if (lOrder[i] != i) lInOrder = false;
    if (i) lPositions += ", ";
    lPositions += std::to_string(lOrder[i] + 1);
  }
  std::string lBlock = std::string(kCrLf) + kCrLf + BannerLine() + kCrLf;
  lBlock += "> " + lNow + lTexts.ClosingMiddle + KindWord(lPrepared.Type, true) + lTexts.Number +
            std::to_string(lOrder[lOrder.size() - 2] + 1) + " (" + lPrepared.Directory + lPrevious.FileName +
            lPrepared.Display + ")." + kCrLf;
  lBlock += lTexts.ContinuedIn + std::to_string(lPosition) + " (" + lPrepared.Target + ")." + kCrLf;
  lBlock += lTexts.Order + (lInOrder ? std::string(lTexts.OrderCorrect) : lPositions + lTexts.OrderRepeated) +
            kCrLf;
  // The closing block counts as an attempt itself, hence the added one; the counter is raised
  // further down.
  lBlock += lTexts.Attempts + std::to_string(lPrevious.WritingCount + 1) + lTexts.Failed +
            std::to_string(lPrevious.ErrorsCount) + "." + kCrLf;
  lBlock += SessionLine() + kCrLf;
  lBlock += std::string(kLineWidth, '=') + kCrLf + kCrLf;
  ++lPrevious.WritingCount;
  std::error_code lError;
  // AppendToFile would start a missing file anew, so without this test a removed log would come
  // back holding nothing but a closing block.
  if (fs::exists(lPreviousPath, lError)) {
    if (!platform::AppendToFile(lPreviousPath, platform::Utf8ToAnsi(lBlock))) ++lPrevious.ErrorsCount;
    // Keeps our own block from being taken for a foreign change when writing returns to this file.
    lPrevious.LastSize = platform::FileSize(lPreviousPath).value_or(0);
  }
}

// The header block that opens a file's part of the session.
std::string TLogging::HeaderBlock(const TCreatedFile& lRecord, const std::string& lNow,
                                  const TPrepared& lPrepared) {
  const TBlockTexts& lTexts = Texts();
  const std::vector<uint32_t>& lOrder = lRecord.WritingOrder;
  const uint32_t lPosition = lOrder.back() + 1;
  // True from the second file of a record on; only then is there an earlier element of
  // WritingOrder to name.
  const bool lContinued = lPrepared.Type != ltLog && lOrder.size() > 1;
  const int lBias = Bias();
  std::string lBlock = std::string(kCrLf) + BannerLine() + kCrLf;
  // The bias is what must be added to local time to get UTC, so its sign is turned round: -60
  // prints UTC + 60 and 300 prints UTC - 300.
  lBlock += "> " + lNow + " (= UTC" + (lBias > 0 ? " - " : " + ") +
            std::to_string(lBias < 0 ? -lBias : lBias) + lTexts.HeaderMiddle +
            KindWord(lPrepared.Type, false);
  if (lPrepared.Type == ltLog)
    lBlock += lPrepared.Directory + lPrepared.Target + lPrepared.Display + ".";
  else
    lBlock += lTexts.Number + std::to_string(lPosition) + " (" + lPrepared.Directory + lPrepared.Target +
              lPrepared.Display + ").";
  lBlock += kCrLf;
  if (lContinued)
    lBlock += lTexts.ContinuationOf + std::to_string(lOrder[lOrder.size() - 2] + 1) + " (" +
              lRecord.AllCreatedFiles[lOrder[lOrder.size() - 2]].FileName + ")." + kCrLf;
  if (lPrepared.Deleted) lBlock += std::string(lTexts.Overwritten) + kCrLf;
  lBlock += SessionLine() + kCrLf;
  lBlock += gApplicationInfo + kCrLf;
  lBlock += std::string(kLineWidth, '=') + kCrLf + kCrLf;
  return lBlock;
}

// ---- writing ----

bool TLogging::WriteLocked(TLogType lType, const std::string& lText, bool lWriteDateTime,
                           const std::string& lFilePathName) {
  // The caller holds gLock. A suspended or destroyed logger refuses before anything is booked, so
  // such calls leave the counts untouched.
  if (gLoggingSuspended || fDestroyed) return false;
  const TBlockTexts& lTexts = Texts();
  // Read once, so that the time in the line, the time in the blocks and a file name made from the
  // wall clock agree even at the turn of an hour.
  int64_t lNowMs = NowLocalMs();
  std::string lNow = Timestamp(lNowMs);

  TPrepared lPrepared;
  PrepareLogFile(lType, lFilePathName, lNow, lNowMs, lPrepared);
  // Nothing below adds a record or a file entry, so these references stay valid to the end.
  TCreatedFile& lRecord = Files(lType)[lPrepared.Record];
  TCreatedFileEntry& lEntry = lRecord.AllCreatedFiles[lRecord.WritingOrder.back()];
  const uint32_t lPosition = lRecord.WritingOrder.back() + 1;

  // Full files are archived only after their closing block is in them.
  for (const std::string& lFull : lPrepared.FullFiles) FullFilePassedOver(lFull);

  std::error_code lError;
  // The write is already booked, so a failure here is counted on its entry. The directory is
  // tested first because create_directories also returns false for one that exists.
  if (fs::is_directory(lPrepared.FullPath, lError) ||
      (!fs::is_directory(lPrepared.Directory, lError) &&
       !fs::create_directories(lPrepared.Directory, lError))) {
    ++lEntry.ErrorsCount;
    return false;
  }

  std::string lData = lPrepared.Blocks;
  int64_t lSize = platform::FileSize(lPrepared.FullPath).value_or(0);
  // A size other than the one left by our last write means that something else touched the file:
  // 620 bytes after 500, or 0 after it was deleted. A last size of 0 gives nothing to compare
  // with, so no warning is made.
  if (lSize != lEntry.LastSize && lEntry.LastSize > 0) {
    lEntry.WasModified = true;
    std::string lWarning = lTexts.WarningStart;
    switch (lType) {
      case ltHourlyLog: lWarning += lTexts.WarningHour + std::to_string(lPosition) + ", "; break;
      case ltDailyLog: lWarning += lTexts.WarningDay + std::to_string(lPosition) + ", "; break;
      case ltLimitedLog:
        lWarning += lTexts.WarningLimited + std::to_string(gLimitedLogMaxSize_KB) + lTexts.WarningLimitedEnd +
                    std::to_string(lPosition) + ", ";
        break;
      default: break;
    }
    lWarning += lPrepared.FullPath + lTexts.WarningEnd;
    std::string lDashes(kLineWidth, '-');
    lData += std::string(kCrLf) + lDashes + kCrLf + lWarning + kCrLf + lDashes + kCrLf + kCrLf;
  }
  lData += lWriteDateTime ? lNow + " | " + lText : lText;
  lData += kCrLf;

  // Blocks, warning and text go out in one append, converted from UTF-8 to the ANSI code page only
  // here.
  bool lWritten = platform::AppendToFile(lPrepared.FullPath, platform::Utf8ToAnsi(lData));
  // Read even after a failed append, so that a partly written text does not raise the warning next
  // time.
  lEntry.LastSize = platform::FileSize(lPrepared.FullPath).value_or(0);
  if (!lWritten) ++lEntry.ErrorsCount;
  return lWritten;
}

namespace {

// The values follow each other without a separator; callers supply their own spaces.
std::string JoinValues(const TVarValues& lValues) {
  std::string lText;
  for (const TVarValue& lValue : lValues) lText += VarValueToText(lValue);
  return lText;
}

}  // namespace

// Returns false so that a handler can pass it on as the result. The text stays until the next
// exception replaces it; a write that merely returns false does not change it.
bool TLogging::WriteFailed(const std::exception& lError) {
  fLastWriteError = lError.what();
  return false;
}

std::string TLogging::LastWriteError() {
  platform::RecursiveMutexLock lGuard(gLock);
  return fLastWriteError;
}

// Defines two overloads per operation: the one for values joins them and calls the one for text,
// which locks and writes. File system errors derive from std::runtime_error and end as false;
// exceptions of other types reach the caller.
#define KESTROW_LOG_OPERATION(Name, Type)                                                                 \
  bool TLogging::Name(const std::string& lText, bool lWriteDateTime, const std::string& lFilePathName) {  \
    platform::RecursiveMutexLock lGuard(gLock);                                                           \
    try {                                                                                                 \
      return WriteLocked(Type, lText, lWriteDateTime, lFilePathName);                                     \
    } catch (const std::runtime_error& e) {                                                               \
      return WriteFailed(e);                                                                              \
    } catch (const std::bad_alloc& e) {                                                                   \
      return WriteFailed(e);                                                                              \
    }                                                                                                     \
  }                                                                                                       \
  bool TLogging::Name(const TVarValues& lValues, bool lWriteDateTime, const std::string& lFilePathName) { \
    return Name(JoinValues(lValues), lWriteDateTime, lFilePathName);                                      \
  }

// The kind passed here decides which records are used and how the file is named.
KESTROW_LOG_OPERATION(Log, ltLog)
KESTROW_LOG_OPERATION(HourlyLog, ltHourlyLog)
KESTROW_LOG_OPERATION(DailyLog, ltDailyLog)
KESTROW_LOG_OPERATION(LtdLog, ltLimitedLog)
#undef KESTROW_LOG_OPERATION

bool TLogging::WriteToAllFiles(const std::string& lText, bool lWriteDateTime) {
  platform::RecursiveMutexLock lGuard(gLock);
  try {
    return WriteToAllFilesLocked(lText, lWriteDateTime);
  } catch (const std::runtime_error& e) {
    return WriteFailed(e);
  } catch (const std::bad_alloc& e) {
    return WriteFailed(e);
  }
}

// Writes once per record, to the file that is current for it now, not to every file the session
// has created. A failure does not stop the rest. Without records the result is true.
bool TLogging::WriteToAllFilesLocked(const std::string& lText, bool lWriteDateTime) {
  bool lAll = true;
  for (TLogType lType : {ltLog, ltHourlyLog, ltDailyLog, ltLimitedLog}) {
    // Writing never adds a record here: each path resolves to itself.
    for (size_t i = 0; i < Files(lType).size(); ++i) {
      // A copy, so the path does not refer into records that WriteLocked is changing.
      std::string lPath = Files(lType)[i].SourceFilePathName;
      if (!WriteLocked(lType, lText, lWriteDateTime, lPath)) lAll = false;
    }
  }
  return lAll;
}

void TLogging::WriteSessionEndLocked(bool lDetailed) {
  const TBlockTexts& lTexts = Texts();
  std::string lText = std::string(kCrLf) + BannerLine() + kCrLf;
  lText += "> " + Timestamp(NowLocalMs()) + lTexts.SessionEnd + Timestamp(gLoggingSessionStartTime) +
           lTexts.SessionEndLasted + Duration() + "." + kCrLf;
  // The list is made before the block is written, so its counts do not include this last write.
  if (lDetailed) lText += std::string(kCrLf) + GetAllFilesInfoLocked();
  lText += std::string(kLineWidth, '=') + kCrLf + kCrLf;
  // No time is put in front, since the block carries its own.
  WriteToAllFilesLocked(lText, false);
}

std::string TLogging::GetAllFilesInfoLocked() {
  // Indexed by the enum value, so the names must stay in the order of TLogType.
  static const char* const kKinds[] = {"ltLog", "ltHourlyLog", "ltDailyLog", "ltLimitedLog"};
  std::string lInfo;
  for (TLogType lType : {ltLog, ltHourlyLog, ltDailyLog, ltLimitedLog}) {
    for (const TCreatedFile& lFile : Files(lType)) {
      lInfo += std::string("> ") + kKinds[lType] + ": " + lFile.SourceFilePathName + kCrLf;
      for (size_t i = 0; i < lFile.AllCreatedFiles.size(); ++i) {
        const TCreatedFileEntry& lEntry = lFile.AllCreatedFiles[i];
        lInfo += ">   " + std::to_string(i + 1) + ". " + lEntry.FileName +
                 " (WritingCount: " + std::to_string(lEntry.WritingCount) +
                 ", ErrorsCount: " + std::to_string(lEntry.ErrorsCount) +
                 ", LastSize: " + std::to_string(lEntry.LastSize) +
                 (lEntry.WasModified ? ", WasModified" : "") + ")" + kCrLf;
      }
      // Numbers from one, matching the numbered list of files above it.
      std::string lOrder;
      for (size_t i = 0; i < lFile.WritingOrder.size(); ++i)
        lOrder += (i ? ", " : "") + std::to_string(lFile.WritingOrder[i] + 1);
      lInfo += ">   WritingOrder: " + lOrder + kCrLf;
    }
  }
  return lInfo;
}

std::string TLogging::GetAllFilesInfo() {
  platform::RecursiveMutexLock lGuard(gLock);
  return GetAllFilesInfoLocked();
}

// ---- properties and the rest ----

int64_t TLogging::GetIndependentTime(bool lResultInSeconds) {
  // Locked although it only asks for the time, because each reading updates the wrap state of the
  // clock.
  platform::RecursiveMutexLock lGuard(gLock);
  return gClock.GetTimer(lResultInSeconds);
}

bool TLogging::LoggingSuspended() { return gLoggingSuspended; }

void TLogging::SetLoggingSuspended(bool lValue) {
  // Under the lock: a write already running ends before the change counts.
  platform::RecursiveMutexLock lGuard(gLock);
  gLoggingSuspended = lValue;
}

int TLogging::Tag() { return gTag; }

void TLogging::SetTag(int lValue) { gTag = lValue; }

std::string TLogging::LogOwner() {
  platform::RecursiveMutexLock lGuard(gLock);
  return gLogOwner;
}

void TLogging::SetLogOwner(const std::string& lValue) {
  platform::RecursiveMutexLock lGuard(gLock);
  // Shows from the next banner on; blocks already in the files keep the former owner.
  gLogOwner = lValue;
}

uint16_t TLogging::MaxMemLogCount() {
  platform::RecursiveMutexLock lGuard(gLock);
  return gMaxMemLogCount;
}

void TLogging::SetMaxMemLogCount(uint16_t lValue) {
  platform::RecursiveMutexLock lGuard(gLock);
  gMaxMemLogCount = lValue;
  // Drops the oldest texts first: with 5 stored and a new limit of 3, the first two go. A limit of
  // 0 empties the list.
  if (gMemLogs.size() > lValue)
    gMemLogs.erase(gMemLogs.begin(), gMemLogs.end() - static_cast<ptrdiff_t>(lValue));
}

void TLogging::AddMemLog(const std::string& lText) {
  platform::RecursiveMutexLock lGuard(gLock);
  // A limit of 0 switches the memory log off. Otherwise the oldest text makes room, so the list
  // never grows past the limit.
  if (gMaxMemLogCount == 0) return;
  if (gMemLogs.size() >= gMaxMemLogCount) gMemLogs.erase(gMemLogs.begin());
  gMemLogs.emplace_back(NowLocalMs(), lText);
}

bool TLogging::WriteMemLogs(bool lWriteDateTime, const std::string& lFilePathName) {
  platform::RecursiveMutexLock lGuard(gLock);
  // The texts stay in memory after writing, so a second call writes them again unless ClearMemLogs
  // is called. A failed text does not stop the others, but an exception ends the loop.
  bool lAll = true;
  try {
    // Each text keeps the time at which it was added.
    for (const auto& [lTime, lText] : gMemLogs)
      if (!WriteLocked(ltLog, lWriteDateTime ? Timestamp(lTime) + " | " + lText : lText, false,
                       lFilePathName))
        lAll = false;
  } catch (const std::runtime_error& e) {
    return WriteFailed(e);
  } catch (const std::bad_alloc& e) {
    return WriteFailed(e);
  }
  return lAll;
}

void TLogging::ClearMemLogs() {
  platform::RecursiveMutexLock lGuard(gLock);
  gMemLogs.clear();
}

int TLogging::MemLogCount() {
  platform::RecursiveMutexLock lGuard(gLock);
  return static_cast<int>(gMemLogs.size());
}

std::string TLogging::DefaultFilePathName() {
  platform::RecursiveMutexLock lGuard(gLock);
  return gDefaultFilePathName;
}

// Returns a copy, which the caller can read without the lock while writing goes on.
TLogging::TCreatedFiles TLogging::CreatedFiles(TLogType lType) {
  platform::RecursiveMutexLock lGuard(gLock);
  return Files(lType);
}
