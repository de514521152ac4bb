#pragma once
// The images that a device sends with one event: one group, committed by the
// event's signal and then handed to the port's processor thread.
//
// Life of a group (the request handler's side):
//   TGroupMultimedia group(NewGuid(), port default save mode, context);
//   group.AddStreamToMultimedia(jpegBytes, imageTimeMs);   // per image part
//   group.Commit(signal);                                   // per event part
//   processor.StartProcess(groupPtr);                       // true: processor owns it
// When StartProcess refuses a group that no signal committed, the handler
// calls DeleteFiles before freeing it, so that the images of an event that
// never became a signal do not pile up in the multimedia directory. A group
// refused for a full queue has already lost its files. Freeing a group never
// deletes files: after processing they belong to the multimedia buffer, and
// after a failure they stay for inspection.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/CommonUtils.hpp"
#include "host/Config_Code.hpp"
#include "host/Guid_Code.hpp"
#include "host/Signal_Code.hpp"
#include "media/VideoWriter_Code.hpp"
#include "platform/mutex.hpp"

class TMultimediaBuffer;

KESTROW_EXCEPTION_CLASS(EAssertionFailed, Exception);

TVideoSettings VideoSettingsFromConfig(const TDriverConfig& lConfig);

// What groups and processors need from the driver, handed down by the
// receiver that owns them. Time comes from the platform clock.
struct TGroupMultimediaContext {
  std::string MultimediaDirectory;                // where images and results are written
  TMultimediaBuffer* MultimediaBuffer = nullptr;  // null: every result is refused
  std::string DriverName;                         // UTF-8, the configured name
  TVideoSettings Video;
  std::function<void(const std::string&)> Log;  // DriverLog when empty
  // Signal port whose unfinished groups a processor takes up when it starts;
  // negative: none.
  int DriverPort = -1;

  // MultimediaDirectory with one trailing separator.
  std::string Directory() const;
  void WriteLog(const std::string& lText) const;
};

// One received image.
struct TMultimediaItem {
  std::string fFilePath;
  int64_t fFileAddedTime = 0;  // image time in ms from its file name; not used by processing
};

class TGroupMultimedia {
 public:
  // Not committed, no items. Keeps a copy of the context's directory and log.
  TGroupMultimedia(const TGUID& lId, TMultimediaSaveAsType lSaveMultimediaAs,
                   const TGroupMultimediaContext& lContext);
  TGroupMultimedia(const TGroupMultimedia&) = delete;
  TGroupMultimedia& operator=(const TGroupMultimedia&) = delete;

  TGUID GetId() const { return fId; }  // fixed at creation, no lock needed
  // "[" + GUID text + "]", the group's prefix in log lines.
  std::string LogId() const;

  // Writes the image to a new file in the multimedia directory and appends
  // it; the group's journal makes it durable (SaveGroupJournal). Throws when
  // the file cannot be written (nothing is appended).
  void AddStreamToMultimedia(std::string_view lData, int64_t lAddedTime);
  // Appends an image already on disk (a group taken up again after a start).
  void AddStoredItem(const std::string& lFilePath, int64_t lAddedTime);
  // Keeps a copy of the signal; a later event of the same request commits again.
  void Commit(const TSignal& lSignal);
  bool IsCommited();
  // Deletes the image files, last first, and empties the group.
  void DeleteFiles();

  TMultimediaSaveAsType GetSaveMultimediaAs();
  void SetSaveMultimediaAs(TMultimediaSaveAsType lValue);
  int Count();
  TSignal Signal();
  // Throws EAssertionFailed when lIndex is not below Count.
  TMultimediaItem GetItem(int lIndex);
  // Whether a journal on disk stands for the group (see
  // GroupMultimediaJournal_Code.hpp), and whether the group was taken up
  // again from one after a start.
  enum class TJournal : uint8_t { None, Written, Recovered };
  TJournal Journal();
  void SetJournal(TJournal lValue);
  // The group's own lock, for callers that need several reads to agree.
  platform::RecursiveMutex& Lock() { return fLock; }

 private:
  const TGUID fId;
  const std::string fDirectory;
  const std::function<void(const std::string&)> fLog;

  platform::RecursiveMutex fLock;
  TMultimediaSaveAsType fSaveMultimediaAs GUARDED_BY(fLock);
  TSignal fSignal GUARDED_BY(fLock);
  bool fIsCommited GUARDED_BY(fLock) = false;
  std::vector<TMultimediaItem> fItems GUARDED_BY(fLock);
  TJournal fJournal GUARDED_BY(fLock) = TJournal::None;
};
