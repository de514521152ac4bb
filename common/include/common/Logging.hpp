#pragma once
// File logger: plain, hourly, daily and size-limited files, each made readable
// on its own by header, closing, warning and session-end blocks. Texts are
// UTF-8 in the interface and written in the ANSI code page.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "common/CommonUtils.hpp"
#include "platform/mutex.hpp"

enum TLogType { ltLog = 0, ltHourlyLog = 1, ltDailyLog = 2, ltLimitedLog = 3 };

enum class TLogLanguage { Polish, English };

class TLogging {
 public:
  // Settable millisecond clock running on the 32-bit tick count; independent
  // of changes of the system clock. No lock: the logger's lock guards it.
  class TTime {
   public:
    int64_t GetTimer(bool lResultInSeconds = false);
    bool SetTimer(int64_t lNewValue, bool lValueInSeconds = false);

   private:
    int64_t Read();
    int64_t gTimerWrap = 0;
    int64_t gTimerLastResult = 0;
  };

  struct TCreatedFileEntry {
    std::string FileName;       // without directory
    uint32_t FileNumber = 0;    // number in the name of a size-limited file
    uint32_t WritingCount = 1;  // write attempts
    uint32_t ErrorsCount = 0;   // failed attempts
    int64_t LastSize = 0;       // size after this logger's last write
    bool WasModified = false;   // changed by someone else between two writes
  };

  struct TCreatedFile {
    std::string SourceFilePathName;  // resolved requested path (the key)
    std::vector<TCreatedFileEntry> AllCreatedFiles;
    std::vector<uint32_t> WritingOrder;  // indexes into AllCreatedFiles
  };
  using TCreatedFiles = std::vector<TCreatedFile>;

  // A negative size limit counts as its absolute value. lDefaultFilePathName
  // "<AppDrive\[LOG]\AppName.txt>" or empty selects /[LOG]/<program>.txt.
  // Times come from the platform's clock: the local wall clock and zone bias
  // for what is written, its tick count for the independent clock.
  TLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs, int64_t lLimitedLogMaxSize_KB,
           bool lUseIndependentTimeInFileNames);
  // Session-end block without the file summary (unless already destroyed).
  virtual ~TLogging();
  TLogging(const TLogging&) = delete;
  TLogging& operator=(const TLogging&) = delete;

  // Ends the logging session: session-end block only when
  // lWriteSummaryHeader, with the summary of created files when lDetailed.
  // Afterwards nothing more is written; the destructor adds nothing.
  void Destroy(bool lWriteSummaryHeader, bool lDetailed);

  bool Log(const std::string& lText, bool lWriteDateTime = true,
           const std::string& lFilePathName = "<default>");
  bool HourlyLog(const std::string& lText, bool lWriteDateTime = true,
                 const std::string& lFilePathName = "<default>");
  bool DailyLog(const std::string& lText, bool lWriteDateTime = true,
                const std::string& lFilePathName = "<default>");
  bool LtdLog(const std::string& lText, bool lWriteDateTime = true,
              const std::string& lFilePathName = "<default>");
  // Values joined without separators (see VarValueToText).
  bool Log(const TVarValues& lValues, bool lWriteDateTime = true,
           const std::string& lFilePathName = "<default>");
  bool HourlyLog(const TVarValues& lValues, bool lWriteDateTime = true,
                 const std::string& lFilePathName = "<default>");
  bool DailyLog(const TVarValues& lValues, bool lWriteDateTime = true,
                const std::string& lFilePathName = "<default>");
  bool LtdLog(const TVarValues& lValues, bool lWriteDateTime = true,
              const std::string& lFilePathName = "<default>");

  // Writes through every (kind, path) used so far; true when all succeeded.
  bool WriteToAllFiles(const std::string& lText, bool lWriteDateTime = true);
  // Why the last write that raised failed (a code page without a
  // conversion, a file-system error, no memory); empty when none has.
  std::string LastWriteError();

  int64_t GetIndependentTime(bool lResultInSeconds = false);

  bool LoggingSuspended();
  void SetLoggingSuspended(bool lValue);
  int Tag();
  void SetTag(int lValue);
  std::string LogOwner();
  void SetLogOwner(const std::string& lValue);
  uint16_t MaxMemLogCount();
  void SetMaxMemLogCount(uint16_t lValue);

  // In-memory texts, written later to a file in one go.
  void AddMemLog(const std::string& lText);
  bool WriteMemLogs(bool lWriteDateTime = true, const std::string& lFilePathName = "<default>");
  void ClearMemLogs();
  int MemLogCount();

  // Summary of every file created in the logging session, one line each.
  std::string GetAllFilesInfo();

  std::string DefaultFilePathName();
  // Bookkeeping snapshot of one kind.
  TCreatedFiles CreatedFiles(TLogType lType);

  // "<default>" or empty -> default; a relative path is relative to the
  // default's directory; no file name -> default's; no extension -> ".txt".
  static std::string ResolveLogPath(const std::string& lRequested, const std::string& lDefault);
  // The default when "<AppDrive\[LOG]\AppName.txt>" or empty is given.
  static std::string AppDriveDefaultPath();

 protected:
  TLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs, int64_t lLimitedLogMaxSize_KB,
           bool lUseIndependentTimeInFileNames, TLogLanguage lLanguage);

  // Called with the lock held for a size-limited file passed over because it
  // is full, after its closing block was written; the plug-in's variant
  // archives it.
  virtual void FullFilePassedOver(const std::string& lFullPath);
  // Whether the number of this size-limited file is used up by something
  // other than the file itself (the plug-in's archives).
  virtual bool NumberTaken(const std::string& lFullPath);

 public:
  struct TBlockTexts;  // the fixed texts of one variant

 private:
  struct TPrepared;

  bool WriteLocked(TLogType lType, const std::string& lText, bool lWriteDateTime,
                   const std::string& lFilePathName) REQUIRES(gLock);
  bool WriteToAllFilesLocked(const std::string& lText, bool lWriteDateTime) REQUIRES(gLock);
  // Records the failure of a write that raised; false, the write's result.
  bool WriteFailed(const std::exception& lError) REQUIRES(gLock);
  // Chooses the file of one write and the blocks it needs, in the steps below.
  bool PrepareLogFile(TLogType lType, const std::string& lRequested, const std::string& lNow, int64_t lNowMs,
                      TPrepared& pPrepared);
  TCreatedFile* FindRecord(TLogType lType, const std::string& lResolved);
  void ChooseTarget(const std::string& lResolved, const TCreatedFile* lRecord, int64_t lNowMs,
                    TPrepared& pPrepared);
  std::string TimedFileName(TLogType lType, const std::string& lResolved, int64_t lNowMs);
  void ChooseLimitedFile(const std::string& lResolved, const TCreatedFile* lRecord, TPrepared& pPrepared);
  TCreatedFile& RecordWrite(const std::string& lResolved, TCreatedFile* lRecord, TPrepared& pPrepared);
  TCreatedFileEntry NewEntry(TPrepared& pPrepared);
  void CloseContinuedFile(TCreatedFile& lRecord, const std::string& lNow, const TPrepared& lPrepared);
  std::string HeaderBlock(const TCreatedFile& lRecord, const std::string& lNow, const TPrepared& lPrepared);
  TCreatedFiles& Files(TLogType lType);
  void WriteSessionEndLocked(bool lDetailed) REQUIRES(gLock);
  std::string GetAllFilesInfoLocked() REQUIRES(gLock);
  int64_t NowLocalMs();
  int Bias();
  std::string Timestamp(int64_t lLocalMs);
  std::string Duration();
  std::string SessionLine();
  std::string BannerLine();
  std::string KindWord(TLogType lType, bool lGenitive);
  const TBlockTexts& Texts() const;

  platform::RecursiveMutex gLock;
  TLogLanguage fLanguage = TLogLanguage::Polish;
  std::vector<std::string> gShortDayNames;  // Sunday to Saturday
  TTime gClock;
  bool gUseIndependentTime = false;
  std::string gDefaultFilePathName;
  TCreatedFiles gLogFiles GUARDED_BY(gLock);
  TCreatedFiles gHourlyLogFiles GUARDED_BY(gLock);
  TCreatedFiles gDailyLogFiles GUARDED_BY(gLock);
  TCreatedFiles gLimitedSizeFiles GUARDED_BY(gLock);
  std::atomic<bool> gLoggingSuspended{false};  // set under gLock
  int64_t gLoggingSessionStartTime = 0;
  int64_t gLimitedLogMaxSize_KB = 0;
  bool gOverwriteOldLogs = false;
  std::string gApplicationInfo;
  std::atomic<int> gTag{0};
  std::string gLogOwner;
  uint16_t gMaxMemLogCount = 50;
  std::vector<std::pair<int64_t, std::string>> gMemLogs GUARDED_BY(gLock);
  bool fDestroyed GUARDED_BY(gLock) = false;
  std::string fLastWriteError GUARDED_BY(gLock);
};
