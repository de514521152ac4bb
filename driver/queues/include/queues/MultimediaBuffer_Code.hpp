#pragma once
// Queue of image and video files for the Kernel, each sent in acknowledged
// parts of 512 KiB; every queued file has an ".mfh" description file.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mutex.hpp"
#include "queues/QueueTypes.hpp"

class TQuestionsBuffer;
class TLogging;

constexpr uint32_t kMultimediaPartSize = 524288;  // 0x80000
constexpr uint16_t ftMultimediaObjectPart = 1154;
constexpr uint16_t ftMultimediaPart = 2543;

// Texts are UTF-8.
struct TMultimediaRecord {
  uint16_t fMediaType = 1;  // 1 still image (JPEG), 2 video (AVI)
  std::string fExtension;
  std::string fFilePath;
  std::string fFileName;
  std::string fObjectId;
  std::string fHardwareNumber;
  int64_t fEndTime = 0;  // UTC seconds
  std::string fCameraName;
  std::string fDriverName;

  // Sets fFilePath and fFileName together.
  void SetFilePath(const std::string& lPath);
};

struct TMultimediaFramePart {
  TGUID fFrameGUID;
  uint8_t fDirection = 0;  // 1 for the last part of a file
  uint16_t fPartIndex = 0;
  TGUID fId;
  std::string fObjectId;
  std::string fHardwareNumber;
  std::string fDriverName;
  int64_t fEndTime = 0;
  std::string fCameraName;
  uint16_t fMediaType = 0;

  friend bool operator==(const TMultimediaFramePart&, const TMultimediaFramePart&) = default;
};

// Frame type of a part: 1154 when it names an object, 2543 otherwise.
uint16_t MultimediaPartFrameType(const TMultimediaFramePart& lPart);
// The part's message body (UTF-8 XML) with lData as its bytes.
std::string MultimediaPartBody(const TMultimediaFramePart& lPart, const std::string& lData);

// "Buffor" is the established spelling of this name; it must stay.
enum TMediaBufforItemState : uint8_t { rsNew, rsWaitForACK, rsReadyToSend, rsSended, rsError };

// "Buffor" is the established spelling of this name (and of its log text); it must stay.
class TMediaBufforItem {
 public:
  static constexpr int kMaxPreparations = 2;
  static constexpr int64_t kAckWaitSeconds = 60;

  TMediaBufforItem(const TMultimediaRecord& lMultimediaRecord, const std::string& lTempFilePath);

  // fPartTriesNumber counts the attempts that failed: refusals by the Kernel
  // and reads of the data file. The third attempt after two failures puts the
  // item into rsError.
  // pData's content is undefined when it fails; its capacity is reused, so a
  // caller that keeps one buffer for every part allocates it once.
  bool PreparePart(TMultimediaFramePart& pPart, std::string& pData);
  bool ConfirmReceivedPart(int lPartIndex);
  // An acknowledgement of the part before the current one: that part went out
  // more than once (repeated by the link, or sent again after the wait) and a
  // later copy was acknowledged too. It changes nothing.
  bool IsRepeatedAck(int lPartIndex) const;
  bool NactReceivedPart(int lPartIndex);
  // Throws when the file is not in place (it is written durably); lLog gets
  // a directory that could not be flushed.
  void SaveToFile(const std::string& lFilePath,
                  const std::function<void(const std::string&)>& lLog = {}) const;
  // The description file's text.
  std::string DescriptionText() const;
  // Deletes the description, then the data file; false when one is left.
  // Failures are logged and reported (lEvent) at most once a minute
  // (pLastEvent).
  bool DeleteMultimediaFile(int64_t& pLastEvent, const std::function<void(const std::string&)>& lLog,
                            const std::function<void(const std::string&, const std::string&)>& lEvent);
  bool HasDataFile() const;
  std::string ToString() const;
  // A part that waited longer than kAckWaitSeconds becomes ready to send again.
  bool ExpireAckWait(int64_t lNow);
  // The part in flight becomes ready to send again (its connection is gone).
  bool ResendPart();

  bool IsValid() const { return fState != rsError; }
  bool IsIsReadyToSend() const { return fState == rsNew || fState == rsReadyToSend; }
  bool IsReadyToRemove() const { return fState == rsSended || fState == rsError; }

  TGUID fId;
  TGUID fFrameId;
  TMediaBufforItemState fState = rsNew;
  std::string fTempFilePath;
  TMultimediaRecord fMultimediaRecord;
  int32_t fPartIndex = 0;
  bool fLastPart = false;
  int32_t fPartTriesNumber = 0;
  int64_t fWaitSince = 0;  // tick seconds when the part in flight was prepared

  // Bytes of part lPartIndex into pData (content undefined on failure) and
  // whether it is the file's last; false when the data file does not read.
  // Changes nothing.
  bool ReadPartAt(int32_t lPartIndex, std::string& pData, bool& pLast) const;
  // The part record of part lPartIndex.
  TMultimediaFramePart FramePart(int32_t lPartIndex, bool lLast) const;
};

class TMultimediaBuffer {
 public:
  // lDirectory: the multimedia directory (created when missing); its ".mfh"
  // files are loaded. lLogger may be null (nothing is logged). lQuestions
  // receives the error events (may be null).
  TMultimediaBuffer(const std::string& lDirectory, const std::string& lDriverName, TLogging* lLogger,
                    TQuestionsBuffer* lQuestions);
  ~TMultimediaBuffer();
  TMultimediaBuffer(const TMultimediaBuffer&) = delete;
  TMultimediaBuffer& operator=(const TMultimediaBuffer&) = delete;

  // True only once the description file is on disk.
  bool AddMultiMediaRecord(const TMultimediaRecord& lScreenShotRecord);
  // All or none: true only once every description file is on disk, and then
  // the records are queued in order. The files are written and flushed
  // together, one wait for the disk instead of one or two per record.
  bool AddMultiMediaRecords(const std::vector<TMultimediaRecord>& lRecords);
  // The following part and its bytes; pData as for PreparePart.
  bool Get(TMultimediaFramePart& pPart, std::string& pData);
  // The part that Get will most likely return once the part in flight, of
  // the frame GUID lInFlight, is acknowledged, with its bytes (pData as for
  // PreparePart), so that the link can prepare it while it waits. Changes
  // nothing: a guess, which the link uses only when Get then returns the same
  // part with the same bytes.
  bool PeekNextPart(const TGUID& lInFlight, TMultimediaFramePart& pPart, std::string& pData);
  void MediaAck(const TGUID& lFrameGuid, uint16_t lFramePart);
  // A new connection to a Kernel: the parts that went out on the previous one
  // and were never answered will not be, so they go out again at once.
  void ResendAwaitingAck();
  void MediaNack(const TGUID& lFrameGuid, uint16_t lFramePart);
  int Count();
  // Paths of the data files of the queued items, and of the items put out of
  // the queue after an error, whose files wait for the following start.
  std::vector<std::string> DataFilePaths();

 private:
  void LoadDirectory() REQUIRES(fLock);
  void Log(const std::string& lText);
  void Event(const std::string& lText, const std::string& lDetails);
  // A description whose data file is gone gets ".error" appended.
  void SetAsideOrphan(const TMediaBufforItem& lItem);
  void Acknowledge(const TGUID& lFrameGuid, uint16_t lFramePart, bool lAck);

  TLogging* fLogger = nullptr;
  TQuestionsBuffer* fQuestions = nullptr;
  std::string fMultimediaDirecotryPath;
  std::string fDriverName;
  platform::Mutex fLock;
  std::vector<std::unique_ptr<TMediaBufforItem>> fMultimediaItems GUARDED_BY(fLock);
  std::vector<std::string> fPurgedDataFiles GUARDED_BY(fLock);
  int64_t fLastDeleteErrorEvent = std::numeric_limits<int64_t>::min();
};
