#include "common/Logging.hpp"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr size_t kLineWidth = 130;
constexpr const char* kAppDriveDefault = "<AppDrive\\[LOG]\\AppName.txt>";
constexpr const char* kDefaultRequest = "<default>";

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
    size_t lLength = lLead < 0x80 ? 1 : (lLead >> 5) == 0x6 ? 2 : (lLead >> 4) == 0xE ? 3
                                      : (lLead >> 3) == 0x1E ? 4 : 1;
    lLength = std::min(lLength, lText.size() - i);
    lChars.push_back(lText.substr(i, lLength));
    i += lLength;
  }
  return lChars;
}

std::string DirectoryOf(const std::string& lPath) {
  std::string lDir = fs::path(lPath).parent_path().string();
  if (lDir.empty() || lDir.back() != '/') lDir += '/';
  return lDir;
}

}  // namespace

// ---- block texts of the two variants ----

struct TLogging::TBlockTexts {
  const char* ProgramLine;
  const char* Modified;
  const char* Size;
  const char* VersionSuffix;
  const char* SessionStarted;
  const char* SessionLasts;
  const char* HeaderMiddle;
  const char* KindHour;
  const char* KindDay;
  const char* KindHourGenitive;
  const char* KindDayGenitive;
  const char* KindLimited;  // before the size limit
  const char* LimitUnit;    // after it
  const char* Number;
  const char* ContinuationOf;
  const char* Overwritten;
  const char* ClosingMiddle;
  const char* ContinuedIn;
  const char* Order;
  const char* OrderCorrect;
  const char* OrderRepeated;
  const char* Attempts;
  const char* Failed;
  const char* WarningStart;
  const char* WarningHour;
  const char* WarningDay;
  const char* WarningLimited;
  const char* WarningLimitedEnd;
  const char* WarningEnd;
  const char* SessionEnd;
  const char* SessionEndLasted;
  const char* Days;
  const char* DurationUnits;
  const char* DayNames[7];
};

namespace {

const TLogging::TBlockTexts* PolishTexts();
const TLogging::TBlockTexts* EnglishTexts();

}  // namespace

const TLogging::TBlockTexts& TLogging::Texts() const {
  return fLanguage == TLogLanguage::English ? *EnglishTexts() : *PolishTexts();
}

namespace {

const TLogging::TBlockTexts kPolish = {
    "> LOG ZAPISYWANY PRZEZ ",
    ", ZMODYFIKOWANY: ",
    ", WIELKOŚĆ: ",
    "",
    "> SESJA LOGOWANIA ROZPOCZĘŁA SIĘ ",
    ", TRWA ",
    " min.) ROZPOCZĘCIE ZAPISU: PLIK ",
    "GODZINNY ",
    "DZIENNY ",
    "GODZINNEGO ",
    "DZIENNEGO ",
    "OGRANICZONEJ WIELKOŚCI (~",
    "KB) ",
    "NR ",
    "> PLIK TEN STANOWI KONTYNUACJĘ DANYCH ZNAJDUJĄCYCH SIĘ W PLIKU NR ",
    "> UWAGA! ISTNIEJĄCY WCZEŚNIEJ PLIK O TEJ NAZWIE ZOSTAŁ NADPISANY.",
    " ZAKOŃCZENIE ZAPISU PLIKU ",
    "> KONTYNUACJA ZNAJDUJE SIĘ W PLIKU NR ",
    "> RZECZYWISTA KOLEJNOŚĆ ZAPISU PLIKÓW (WG ICH NUMERÓW): ",
    "POPRAWNA.",
    " (WYSTĘPUJĄ POWTÓRZENIA!).",
    "> SUMA PRÓB ZAPISU DO TEGO PLIKU: ",
    ", W TYM NIEUDANYCH: ",
    "> UWAGA! PLIK TEN (",
    "TYP: GODZINNY, NR ",
    "TYP: DZIENNY, NR ",
    "TYP: OGRANICZONEJ WIELKOŚCI (~",
    "KB), NR ",
    ") ZOSTAŁ ZMODYFIKOWANY LUB USUNIĘTY PODCZAS SESJI LOGOWANIA.",
    " ZAKOŃCZENIE SESJI LOGOWANIA ROZPOCZĘTEJ ",
    ", TRWAJĄCEJ ",
    " dni, ",
    " [g:m:s.ms]",
    {"Nd", "Pn", "Wt", "Śr", "Cz", "Pt", "So"},
};

const TLogging::TBlockTexts kEnglish = {
    "> LOG WRITTEN BY ",
    ", MODIFIED: ",
    ", SIZE: ",
    " (32 bit ANSI)",
    "> LOGGING SESSION STARTED ON ",
    " AND LASTS ",
    " mins) WRITING STARTED: ",
    "HOUR FILE ",
    "DAY FILE ",
    "HOUR FILE ",
    "DAY FILE ",
    "LIMITED SIZE FILE (~",
    "KiB) ",
    "NO ",
    "> THIS FILE IS A CONTINUATION OF DATA STORED IN FILE NO ",
    "> ATTENTION! THIS FILE HAS BEEN OVERWRITTEN.",
    " FILE WRITING END: ",
    "> WRITING CONTINUED IN FILE NO ",
    "> THE ACTUAL FILE WRITE ORDER IS (BASED ON THEIR NUMBERS): ",
    "CORRECT.",
    " (INCORRECT!).",
    "> TOTAL WRITE ATTEMPTS: ",
    ", INCLUDING UNSUCCESSFUL WRITE ATTEMPTS: ",
    "> ATTENTION! THIS FILE (",
    "TYPE: HOUR, NO ",
    "TYPE: DAY, NO ",
    "TYPE: LIMITED SIZE (~",
    "KiB), NO ",
    ") WAS MODIFIED OR DELETED DURING LOGGING SESSION.",
    " LOGGING SESSION FINISHED. IT WAS STARTED ON ",
    " AND LASTED ",
    " days, ",
    " [h:m:s.ms]",
    {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"},
};

const TLogging::TBlockTexts* PolishTexts() { return &kPolish; }
const TLogging::TBlockTexts* EnglishTexts() { return &kEnglish; }

}  // namespace

// What choosing the file found out for one write.
struct TLogging::TPrepared {
  TLogType Type = ltLog;
  size_t Record = 0;      // index in the kind's TCreatedFiles
  std::string FullPath;   // target file
  std::string Directory;  // with trailing separator
  std::string Blocks;     // header block when one is needed
  std::vector<std::string> FullFiles;  // size-limited files passed over as full
};

// ---- TTime ----

int64_t TLogging::TTime::Read() {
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
  try {
    int64_t lValue = Read();
    return lResultInSeconds ? lValue / 1000 : lValue;
  } catch (...) {
    return -1;
  }
}

bool TLogging::TTime::SetTimer(int64_t lNewValue, bool lValueInSeconds) {
  try {
    int64_t lDifference = (lValueInSeconds ? lNewValue * 1000 : lNewValue) - Read();
    gTimerWrap += lDifference;
    gTimerLastResult += lDifference;
    return true;
  } catch (...) {
    return false;
  }
}

// ---- creation and destruction ----

TLogging::TLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs,
                   int64_t lLimitedLogMaxSize_KB, bool lUseIndependentTimeInFileNames)
    : TLogging(lDefaultFilePathName, lOverwriteOldLogs, lLimitedLogMaxSize_KB,
               lUseIndependentTimeInFileNames, TLogLanguage::Polish) {}

TLogging::TLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs,
                   int64_t lLimitedLogMaxSize_KB, bool lUseIndependentTimeInFileNames,
                   TLogLanguage lLanguage)
    : fLanguage(lLanguage),
      gUseIndependentTime(lUseIndependentTimeInFileNames),
      gLimitedLogMaxSize_KB(lLimitedLogMaxSize_KB < 0 ? -lLimitedLogMaxSize_KB
                                                      : lLimitedLogMaxSize_KB),
      gOverwriteOldLogs(lOverwriteOldLogs) {
  std::string lFallback = AppDriveDefaultPath();
  std::string lGiven = Trim(lDefaultFilePathName);
  if (lGiven.empty() || SameText(lGiven, kAppDriveDefault))
    gDefaultFilePathName = lFallback;
  else
    gDefaultFilePathName = ResolveLogPath(lGiven, lFallback);

  gLoggingSessionStartTime = NowLocalMs();
  gClock.SetTimer(gLoggingSessionStartTime, false);

  const TBlockTexts& lTexts = Texts();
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
    gApplicationInfo = lInfo;
  } catch (...) {
    // The program line is informative only.
  }
}

TLogging::~TLogging() { Destroy(true, false); }

void TLogging::Destroy(bool lWriteSummaryHeader, bool lDetailed) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  if (fDestroyed) return;
  try {
    if (lWriteSummaryHeader && !gLoggingSuspended) WriteSessionEndLocked(lDetailed);
  } catch (...) {
  }
  fDestroyed = true;
}

std::string TLogging::AppDriveDefaultPath() {
  std::string lName = fs::path(platform::ExecutableName()).replace_extension(".txt").string();
  return "/[LOG]/" + lName;
}

std::string TLogging::ResolveLogPath(const std::string& lRequested, const std::string& lDefault) {
  std::string lText = Trim(lRequested);
  if (lText.empty() || SameText(lText, kDefaultRequest)) return lDefault;
  try {
    fs::path lDefaultPath(lDefault);
    fs::path lPath(lText);
    if (!lPath.is_absolute()) lPath = lDefaultPath.parent_path() / lPath;
    lPath = lPath.lexically_normal();
    if (lPath.filename().empty()) lPath /= lDefaultPath.filename();
    if (lPath.extension().empty()) lPath += ".txt";
    return fs::absolute(lPath).lexically_normal().string();
  } catch (...) {
    return lDefault;
  }
}

// ---- time and fixed texts ----

int64_t TLogging::NowLocalMs() { return platform::LocalNowMs(); }

int TLogging::Bias() { return platform::CurrentBiasMinutes(); }

std::string TLogging::Timestamp(int64_t lLocalMs) {
  platform::DateTimeParts lParts = platform::SplitMs(lLocalMs);
  std::string lDay =
      (lParts.dayOfWeek >= 0 && lParts.dayOfWeek < 7) ? gShortDayNames[lParts.dayOfWeek] : "";
  return Pad(lParts.day, 2) + "." + Pad(lParts.month, 2) + "." + Pad(lParts.year, 4) + " " +
         lDay + " " + Pad(lParts.hour, 2) + ":" + Pad(lParts.minute, 2) + ":" +
         Pad(lParts.second, 2) + "." + Pad(lParts.millisecond, 3);
}

std::string TLogging::Duration() {
  const TBlockTexts& lTexts = Texts();
  int64_t lMs = gClock.GetTimer(false) - gLoggingSessionStartTime;
  if (lMs < 0) return "?";
  int64_t lDays = lMs / 86400000;
  lMs %= 86400000;
  return std::to_string(lDays) + lTexts.Days + Pad(lMs / 3600000, 2) + ":" +
         Pad(lMs / 60000 % 60, 2) + ":" + Pad(lMs / 1000 % 60, 2) + "." + Pad(lMs % 1000, 3) +
         lTexts.DurationUnits;
}

std::string TLogging::SessionLine() {
  const TBlockTexts& lTexts = Texts();
  return lTexts.SessionStarted + Timestamp(gLoggingSessionStartTime) + lTexts.SessionLasts +
         Duration() + ".";
}

std::string TLogging::BannerLine() {
  std::string lLine(kLineWidth, '=');
  if (gLogOwner.empty()) return lLine;
  std::vector<std::string> lOwner = Utf8Chars(gLogOwner);
  if (lOwner.size() > kLineWidth - 4) lOwner.resize(kLineWidth - 4);
  size_t lWidth = lOwner.size() + 2;
  size_t lLeft = (kLineWidth - lWidth) / 2;
  std::string lResult = lLine.substr(0, lLeft) + "|";
  for (const std::string& lChar : lOwner) lResult += lChar;
  return lResult + "|" + lLine.substr(0, kLineWidth - lLeft - lWidth);
}

std::string TLogging::KindWord(TLogType lType, bool lGenitive) {
  const TBlockTexts& lTexts = Texts();
  switch (lType) {
    case ltHourlyLog:
      return lGenitive ? lTexts.KindHourGenitive : lTexts.KindHour;
    case ltDailyLog:
      return lGenitive ? lTexts.KindDayGenitive : lTexts.KindDay;
    case ltLimitedLog:
      return lTexts.KindLimited + std::to_string(gLimitedLogMaxSize_KB) + lTexts.LimitUnit;
    default:
      return "";
  }
}

TLogging::TCreatedFiles& TLogging::Files(TLogType lType) {
  switch (lType) {
    case ltHourlyLog:
      return gHourlyLogFiles;
    case ltDailyLog:
      return gDailyLogFiles;
    case ltLimitedLog:
      return gLimitedSizeFiles;
    default:
      return gLogFiles;
  }
}

// ---- choosing the file ----

void TLogging::FullFilePassedOver(const std::string&) {}

bool TLogging::NumberTaken(const std::string&) { return false; }

bool TLogging::PrepareLogFile(TLogType lType, const std::string& lRequested,
                              const std::string& lNow, int64_t lNowMs, TPrepared& pPrepared) {
  const TBlockTexts& lTexts = Texts();
  std::string lResolved = ResolveLogPath(lRequested, gDefaultFilePathName);
  fs::path lResolvedPath(lResolved);
  std::string lFileName = lResolvedPath.filename().string();
  std::string lStem = lResolvedPath.stem().string();
  std::string lExtension = lResolvedPath.extension().string();

  std::string lDisplay;
  if (lRequested == lResolved)
    lDisplay = lType == ltLog ? "" : " <" + lFileName + ">";
  else
    lDisplay = " <\"" + lRequested + "\">";

  pPrepared.Type = lType;
  pPrepared.Directory = DirectoryOf(lResolved);
  TCreatedFiles& lFiles = Files(lType);
  auto lRecordIt = std::find_if(lFiles.begin(), lFiles.end(), [&](const TCreatedFile& lFile) {
    return lFile.SourceFilePathName == lResolved;
  });
  TCreatedFile* lRecord = lRecordIt == lFiles.end() ? nullptr : &*lRecordIt;

  std::string lTarget;
  uint32_t lNumber = 0;
  switch (lType) {
    case ltLog:
      lTarget = lFileName;
      break;
    case ltHourlyLog:
    case ltDailyLog: {
      std::string lPrefix;
      int64_t lMs = lNowMs;
      if (gUseIndependentTime) {
        lPrefix = "CN";
        lMs = gClock.GetTimer(false);
      }
      platform::DateTimeParts lParts = platform::SplitMs(lMs);
      std::string lTime =
          lType == ltHourlyLog
              ? Pad(lParts.year, 4) + "." + Pad(lParts.month, 2) + "." + Pad(lParts.day, 2) +
                    "_" + Pad(lParts.hour, 2)
              : Pad(lParts.year, 4) + "." + Pad(lParts.month, 2) + "_" + Pad(lParts.day, 2);
      lTarget = lStem + "_" + lPrefix + lTime + lExtension;
      break;
    }
    case ltLimitedLog: {
      lNumber = 1;
      if (lRecord) lNumber = std::max<uint32_t>(1, lRecord->AllCreatedFiles[lRecord->WritingOrder.back()].FileNumber);
      const int64_t lLimit = gLimitedLogMaxSize_KB * 1024;
      for (;; ++lNumber) {
        lTarget = lStem + "_" + Pad(lNumber, 4) + lExtension;
        std::string lPath = pPrepared.Directory + lTarget;
        if (NumberTaken(lPath)) continue;
        std::error_code lError;
        if (!fs::exists(lPath, lError)) break;
        std::optional<int64_t> lSize = platform::FileSize(lPath);
        bool lFull = lSize && *lSize > lLimit;
        if (!lFull && !platform::IsReadOnly(lPath)) break;
        if (lFull) pPrepared.FullFiles.push_back(lPath);
      }
      break;
    }
  }
  pPrepared.FullPath = pPrepared.Directory + lTarget;

  bool lDeleted = false;
  auto lNewEntry = [&]() {
    TCreatedFileEntry lEntry;
    lEntry.FileName = lTarget;
    lEntry.FileNumber = lNumber;
    if (gOverwriteOldLogs) {
      std::error_code lError;
      if (fs::exists(pPrepared.FullPath, lError))
        lDeleted = fs::remove(pPrepared.FullPath, lError) && !lError;
    }
    return lEntry;
  };

  bool lChanged = true;
  if (!lRecord) {
    TCreatedFile lFile;
    lFile.SourceFilePathName = lResolved;
    lFile.AllCreatedFiles.push_back(lNewEntry());
    lFile.WritingOrder.push_back(0);
    lFiles.push_back(std::move(lFile));
    lRecord = &lFiles.back();
  } else if (lRecord->AllCreatedFiles[lRecord->WritingOrder.back()].FileName == lTarget) {
    lChanged = false;
    ++lRecord->AllCreatedFiles[lRecord->WritingOrder.back()].WritingCount;
  } else {
    auto lEntryIt = std::find_if(
        lRecord->AllCreatedFiles.begin(), lRecord->AllCreatedFiles.end(),
        [&](const TCreatedFileEntry& lEntry) { return lEntry.FileName == lTarget; });
    if (lEntryIt != lRecord->AllCreatedFiles.end()) {
      ++lEntryIt->WritingCount;
      lRecord->WritingOrder.push_back(
          static_cast<uint32_t>(lEntryIt - lRecord->AllCreatedFiles.begin()));
    } else {
      lRecord->AllCreatedFiles.push_back(lNewEntry());
      lRecord->WritingOrder.push_back(static_cast<uint32_t>(lRecord->AllCreatedFiles.size() - 1));
    }
  }
  pPrepared.Record = static_cast<size_t>(lRecord - lFiles.data());

  std::error_code lExistsError;
  if (!lChanged && fs::exists(pPrepared.FullPath, lExistsError)) return true;

  const std::vector<uint32_t>& lOrder = lRecord->WritingOrder;
  const uint32_t lPosition = lOrder.back() + 1;
  const bool lContinued = lType != ltLog && lOrder.size() > 1;

  if (lContinued && lChanged) {
    TCreatedFileEntry& lPrevious = lRecord->AllCreatedFiles[lOrder[lOrder.size() - 2]];
    std::string lPreviousPath = pPrepared.Directory + lPrevious.FileName;
    bool lInOrder = true;
    std::string lPositions;
    for (size_t i = 0; i < lOrder.size(); ++i) {
      if (lOrder[i] != i) lInOrder = false;
      if (i) lPositions += ", ";
      lPositions += std::to_string(lOrder[i] + 1);
    }
    std::string lBlock = std::string(kCrLf) + kCrLf + BannerLine() + kCrLf;
    lBlock += "> " + lNow + lTexts.ClosingMiddle + KindWord(lType, true) + lTexts.Number +
              std::to_string(lOrder[lOrder.size() - 2] + 1) + " (" + pPrepared.Directory +
              lPrevious.FileName + lDisplay + ")." + kCrLf;
    lBlock += lTexts.ContinuedIn + std::to_string(lPosition) + " (" + lTarget + ")." + kCrLf;
    lBlock += lTexts.Order + (lInOrder ? std::string(lTexts.OrderCorrect)
                                       : lPositions + lTexts.OrderRepeated) + kCrLf;
    lBlock += lTexts.Attempts + std::to_string(lPrevious.WritingCount + 1) + lTexts.Failed +
              std::to_string(lPrevious.ErrorsCount) + "." + kCrLf;
    lBlock += SessionLine() + kCrLf;
    lBlock += std::string(kLineWidth, '=') + kCrLf + kCrLf;
    ++lPrevious.WritingCount;
    std::error_code lError;
    if (fs::exists(lPreviousPath, lError)) {
      if (!platform::AppendToFile(lPreviousPath, platform::Utf8ToAnsi(lBlock)))
        ++lPrevious.ErrorsCount;
      lPrevious.LastSize = platform::FileSize(lPreviousPath).value_or(0);
    }
  }

  const int lBias = Bias();
  std::string lBlock = std::string(kCrLf) + BannerLine() + kCrLf;
  lBlock += "> " + lNow + " (= UTC" + (lBias > 0 ? " - " : " + ") +
            std::to_string(lBias < 0 ? -lBias : lBias) + lTexts.HeaderMiddle +
            KindWord(lType, false);
  if (lType == ltLog)
    lBlock += pPrepared.Directory + lTarget + lDisplay + ".";
  else
    lBlock += lTexts.Number + std::to_string(lPosition) + " (" + pPrepared.Directory + lTarget +
              lDisplay + ").";
  lBlock += kCrLf;
  if (lContinued)
    lBlock += lTexts.ContinuationOf + std::to_string(lOrder[lOrder.size() - 2] + 1) + " (" +
              lRecord->AllCreatedFiles[lOrder[lOrder.size() - 2]].FileName + ")." + kCrLf;
  if (lDeleted) lBlock += std::string(lTexts.Overwritten) + kCrLf;
  lBlock += SessionLine() + kCrLf;
  lBlock += gApplicationInfo + kCrLf;
  lBlock += std::string(kLineWidth, '=') + kCrLf + kCrLf;
  pPrepared.Blocks = lBlock;
  return true;
}

// ---- writing ----

bool TLogging::WriteLocked(TLogType lType, const std::string& lText, bool lWriteDateTime,
                           const std::string& lFilePathName) {
  if (gLoggingSuspended || fDestroyed) return false;
  const TBlockTexts& lTexts = Texts();
  int64_t lNowMs = NowLocalMs();
  std::string lNow = Timestamp(lNowMs);

  TPrepared lPrepared;
  PrepareLogFile(lType, lFilePathName, lNow, lNowMs, lPrepared);
  TCreatedFile& lRecord = Files(lType)[lPrepared.Record];
  TCreatedFileEntry& lEntry = lRecord.AllCreatedFiles[lRecord.WritingOrder.back()];
  const uint32_t lPosition = lRecord.WritingOrder.back() + 1;

  // Full files are archived only after their closing block is in them.
  for (const std::string& lFull : lPrepared.FullFiles) FullFilePassedOver(lFull);

  std::error_code lError;
  if (fs::is_directory(lPrepared.FullPath, lError) ||
      (!fs::is_directory(lPrepared.Directory, lError) &&
       !fs::create_directories(lPrepared.Directory, lError))) {
    ++lEntry.ErrorsCount;
    return false;
  }

  std::string lData = lPrepared.Blocks;
  int64_t lSize = platform::FileSize(lPrepared.FullPath).value_or(0);
  if (lSize != lEntry.LastSize && lEntry.LastSize > 0) {
    lEntry.WasModified = true;
    std::string lWarning = lTexts.WarningStart;
    switch (lType) {
      case ltHourlyLog:
        lWarning += lTexts.WarningHour + std::to_string(lPosition) + ", ";
        break;
      case ltDailyLog:
        lWarning += lTexts.WarningDay + std::to_string(lPosition) + ", ";
        break;
      case ltLimitedLog:
        lWarning += lTexts.WarningLimited + std::to_string(gLimitedLogMaxSize_KB) +
                    lTexts.WarningLimitedEnd + std::to_string(lPosition) + ", ";
        break;
      default:
        break;
    }
    lWarning += lPrepared.FullPath + lTexts.WarningEnd;
    std::string lDashes(kLineWidth, '-');
    lData += std::string(kCrLf) + lDashes + kCrLf + lWarning + kCrLf + lDashes + kCrLf + kCrLf;
  }
  lData += lWriteDateTime ? lNow + " | " + lText : lText;
  lData += kCrLf;

  bool lWritten = platform::AppendToFile(lPrepared.FullPath, platform::Utf8ToAnsi(lData));
  lEntry.LastSize = platform::FileSize(lPrepared.FullPath).value_or(0);
  if (!lWritten) ++lEntry.ErrorsCount;
  return lWritten;
}

namespace {

std::string JoinValues(const TVarValues& lValues) {
  std::string lText;
  for (const TVarValue& lValue : lValues) lText += VarValueToText(lValue);
  return lText;
}

}  // namespace

#define KESTROW_LOG_OPERATION(Name, Type)                                                     \
  bool TLogging::Name(const std::string& lText, bool lWriteDateTime,                          \
                      const std::string& lFilePathName) {                                     \
    std::lock_guard<std::recursive_mutex> lGuard(gLock);                                      \
    try {                                                                                     \
      return WriteLocked(Type, lText, lWriteDateTime, lFilePathName);                         \
    } catch (...) {                                                                           \
      return false;                                                                           \
    }                                                                                         \
  }                                                                                           \
  bool TLogging::Name(const TVarValues& lValues, bool lWriteDateTime,                         \
                      const std::string& lFilePathName) {                                     \
    return Name(JoinValues(lValues), lWriteDateTime, lFilePathName);                          \
  }

KESTROW_LOG_OPERATION(Log, ltLog)
KESTROW_LOG_OPERATION(HourlyLog, ltHourlyLog)
KESTROW_LOG_OPERATION(DailyLog, ltDailyLog)
KESTROW_LOG_OPERATION(LtdLog, ltLimitedLog)
#undef KESTROW_LOG_OPERATION

bool TLogging::WriteToAllFiles(const std::string& lText, bool lWriteDateTime) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  try {
    return WriteToAllFilesLocked(lText, lWriteDateTime);
  } catch (...) {
    return false;
  }
}

bool TLogging::WriteToAllFilesLocked(const std::string& lText, bool lWriteDateTime) {
  bool lAll = true;
  for (TLogType lType : {ltLog, ltHourlyLog, ltDailyLog, ltLimitedLog}) {
    // Writing never adds a record here: each path resolves to itself.
    for (size_t i = 0; i < Files(lType).size(); ++i) {
      std::string lPath = Files(lType)[i].SourceFilePathName;
      if (!WriteLocked(lType, lText, lWriteDateTime, lPath)) lAll = false;
    }
  }
  return lAll;
}

void TLogging::WriteSessionEndLocked(bool lDetailed) {
  const TBlockTexts& lTexts = Texts();
  std::string lText = std::string(kCrLf) + BannerLine() + kCrLf;
  lText += "> " + Timestamp(NowLocalMs()) + lTexts.SessionEnd +
           Timestamp(gLoggingSessionStartTime) + lTexts.SessionEndLasted + Duration() + "." +
           kCrLf;
  if (lDetailed) lText += std::string(kCrLf) + GetAllFilesInfoLocked();
  lText += std::string(kLineWidth, '=') + kCrLf + kCrLf;
  WriteToAllFilesLocked(lText, false);
}

std::string TLogging::GetAllFilesInfoLocked() {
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
      std::string lOrder;
      for (size_t i = 0; i < lFile.WritingOrder.size(); ++i)
        lOrder += (i ? ", " : "") + std::to_string(lFile.WritingOrder[i] + 1);
      lInfo += ">   WritingOrder: " + lOrder + kCrLf;
    }
  }
  return lInfo;
}

std::string TLogging::GetAllFilesInfo() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return GetAllFilesInfoLocked();
}

// ---- properties and the rest ----

int64_t TLogging::GetIndependentTime(bool lResultInSeconds) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return gClock.GetTimer(lResultInSeconds);
}

bool TLogging::LoggingSuspended() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return gLoggingSuspended;
}

void TLogging::SetLoggingSuspended(bool lValue) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  gLoggingSuspended = lValue;
}

int TLogging::Tag() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return gTag;
}

void TLogging::SetTag(int lValue) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  gTag = lValue;
}

std::string TLogging::LogOwner() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return gLogOwner;
}

void TLogging::SetLogOwner(const std::string& lValue) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  gLogOwner = lValue;
}

uint16_t TLogging::MaxMemLogCount() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return gMaxMemLogCount;
}

void TLogging::SetMaxMemLogCount(uint16_t lValue) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  gMaxMemLogCount = lValue;
  if (gMemLogs.size() > lValue)
    gMemLogs.erase(gMemLogs.begin(), gMemLogs.end() - static_cast<ptrdiff_t>(lValue));
}

void TLogging::AddMemLog(const std::string& lText) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  if (gMaxMemLogCount == 0) return;
  if (gMemLogs.size() >= gMaxMemLogCount) gMemLogs.erase(gMemLogs.begin());
  gMemLogs.emplace_back(NowLocalMs(), lText);
}

bool TLogging::WriteMemLogs(bool lWriteDateTime, const std::string& lFilePathName) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  bool lAll = true;
  try {
    // Each text keeps the time at which it was added.
    for (const auto& [lTime, lText] : gMemLogs)
      if (!WriteLocked(ltLog, lWriteDateTime ? Timestamp(lTime) + " | " + lText : lText, false,
                       lFilePathName))
        lAll = false;
  } catch (...) {
    return false;
  }
  return lAll;
}

void TLogging::ClearMemLogs() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  gMemLogs.clear();
}

int TLogging::MemLogCount() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return static_cast<int>(gMemLogs.size());
}

std::string TLogging::DefaultFilePathName() {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return gDefaultFilePathName;
}

TLogging::TCreatedFiles TLogging::CreatedFiles(TLogType lType) {
  std::lock_guard<std::recursive_mutex> lGuard(gLock);
  return Files(lType);
}

// ---- the plug-in's variant ----

TPluginLogging::TPluginLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs,
                               int64_t lLimitedLogMaxSize_KB, bool lUseIndependentTimeInFileNames)
    : TLogging(lDefaultFilePathName, lOverwriteOldLogs, lLimitedLogMaxSize_KB,
               lUseIndependentTimeInFileNames, TLogLanguage::English) {}

TPluginLogging::~TPluginLogging() { Destroy(true, false); }

namespace {

std::string ArchivePath(const std::string& lFullPath) {
  return fs::path(lFullPath).replace_extension(".zip").string();
}

}  // namespace

bool TPluginLogging::NumberTaken(const std::string& lFullPath) {
  std::error_code lError;
  return fs::exists(ArchivePath(lFullPath), lError);
}

void TPluginLogging::FullFilePassedOver(const std::string& lFullPath) {
  std::string lArchive = ArchivePath(lFullPath);
  int lError = 0;
  zip_t* lZip = zip_open(lArchive.c_str(), ZIP_CREATE | ZIP_EXCL, &lError);
  if (!lZip) return;
  bool lDone = false;
  zip_source_t* lSource = zip_source_file(lZip, lFullPath.c_str(), 0, 0);
  if (lSource) {
    std::string lName = fs::path(lFullPath).filename().string();
    zip_int64_t lIndex = zip_file_add(lZip, lName.c_str(), lSource, ZIP_FL_ENC_GUESS);
    if (lIndex < 0) {
      zip_source_free(lSource);
    } else {
      zip_set_file_compression(lZip, static_cast<zip_uint64_t>(lIndex), ZIP_CM_DEFLATE, 0);
      if (zip_close(lZip) == 0) {
        lDone = true;
        lZip = nullptr;
      }
    }
  }
  if (lZip) zip_discard(lZip);
  std::error_code lIgnored;
  if (lDone) {
    fs::remove(lFullPath, lIgnored);
  } else {
    // A half-written archive would pass the number over without the data.
    fs::remove(lArchive, lIgnored);
  }
}
