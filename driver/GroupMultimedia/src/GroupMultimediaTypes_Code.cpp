#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"

#include "host/DriverLog.hpp"
#include "platform/fs.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

TVideoSettings VideoSettingsFromConfig(const TDriverConfig& lConfig) {
  TVideoSettings settings;
  settings.CodecFourCCCode = lConfig.CodecFourCCCode;
  settings.CompressionQuality = lConfig.CompressionQuality;
  settings.KeyFrameEvery = lConfig.KeyFrameEvery;
  return settings;
}

std::string TGroupMultimediaContext::Directory() const {
  // Either separator counts as an ending, so "/data" becomes "/data/" while "/data/" and
  // "C:\media\" come back unchanged.
  if (!MultimediaDirectory.empty() &&
      (MultimediaDirectory.back() == '/' || MultimediaDirectory.back() == '\\'))
    return MultimediaDirectory;
  return MultimediaDirectory + "/";
}

void TGroupMultimediaContext::WriteLog(const std::string& lText) const {
  // Calling an empty std::function would throw, so without a callback the text goes to the driver
  // log.
  if (Log) {
    Log(lText);
  } else {
    DriverLog(lText);
  }
}

// ---------------------------------------------------------------------------

TGroupMultimedia::TGroupMultimedia(const TGUID& lId, TMultimediaSaveAsType lSaveMultimediaAs,
                                   const TGroupMultimediaContext& lContext)
    : fId(lId),
      fDirectory(lContext.Directory()),
      fLog(lContext.Log ? lContext.Log : std::function<void(const std::string&)>(DriverLog)),
      fSaveMultimediaAs(lSaveMultimediaAs) {}

std::string TGroupMultimedia::LogId() const { return "[" + GuidToString(fId) + "]"; }

void TGroupMultimedia::AddStreamToMultimedia(std::string_view lData, int64_t lAddedTime) {
  // Durable once the journal is written: until then nothing refers to it and
  // the start-up sweep removes it after a crash.
  const std::string file = CreateGuidFileUnsynced(fDirectory, "jpg", lData);
  {
    platform::RecursiveMutexLock guard(fLock);
    fItems.push_back(TMultimediaItem{file, lAddedTime});
  }
  fLog(LogId() + " Saved multimedia item to file - " + file);
}

void TGroupMultimedia::AddStoredItem(const std::string& lFilePath, int64_t lAddedTime) {
  platform::RecursiveMutexLock guard(fLock);
  fItems.push_back(TMultimediaItem{lFilePath, lAddedTime});
}

void TGroupMultimedia::Commit(const TSignal& lSignal) {
  {
    // Signal and flag change under one lock, so a caller that sees IsCommited return true then
    // reads the signal given here.
    platform::RecursiveMutexLock guard(fLock);
    fSignal = lSignal;
    fIsCommited = true;
  }
  fLog(LogId() + " Finished commiting group multimedia");
}

bool TGroupMultimedia::IsCommited() {
  platform::RecursiveMutexLock guard(fLock);
  return fIsCommited;
}

void TGroupMultimedia::DeleteFiles() {
  {
    platform::RecursiveMutexLock guard(fLock);
    // Files go in reverse order of adding, with the lock held until the list is empty, so no
    // reader gets an item while its file is being removed. The commit flag and signal stay as they
    // were.
    for (auto it = fItems.rbegin(); it != fItems.rend(); ++it) platform::RemoveFileDurable(it->fFilePath);
    fItems.clear();
  }
  fLog(LogId() + " Finish deleting group multimedia");
}

TGroupMultimedia::TJournal TGroupMultimedia::Journal() {
  platform::RecursiveMutexLock guard(fLock);
  return fJournal;
}

void TGroupMultimedia::SetJournal(TJournal lValue) {
  platform::RecursiveMutexLock guard(fLock);
  fJournal = lValue;
}

TMultimediaSaveAsType TGroupMultimedia::GetSaveMultimediaAs() {
  platform::RecursiveMutexLock guard(fLock);
  return fSaveMultimediaAs;
}

void TGroupMultimedia::SetSaveMultimediaAs(TMultimediaSaveAsType lValue) {
  platform::RecursiveMutexLock guard(fLock);
  fSaveMultimediaAs = lValue;
}

int TGroupMultimedia::Count() {
  platform::RecursiveMutexLock guard(fLock);
  return static_cast<int>(fItems.size());
}

TSignal TGroupMultimedia::Signal() {
  platform::RecursiveMutexLock guard(fLock);
  return fSignal;
}

TMultimediaItem TGroupMultimedia::GetItem(int lIndex) {
  platform::RecursiveMutexLock guard(fLock);
  // With two items, 0 and 1 are valid and 2 raises. Count locks separately, so an index taken from
  // it can be out of range once DeleteFiles has run.
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= fItems.size()) {
    throw EAssertionFailed("Assertion failure");
  }
  return fItems[static_cast<size_t>(lIndex)];
}
