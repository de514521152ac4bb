#include "queues/MultimediaBuffer_Code.hpp"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "QueueFiles.hpp"
#include "common/Base64_Code.hpp"
#include "common/CommonUtils.hpp"
#include "common/Logging.hpp"
#include "host/DriverLog.hpp"
#include "host/Signal_Code.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

using namespace queues_detail;
namespace fs = std::filesystem;

namespace {

// The error_code overload reports a failed query as false instead of throwing. A directory also
// gives false, since only regular files can be sent.
bool FileExists(const std::string& lPath) {
  std::error_code ec;
  return fs::is_regular_file(lPath, ec);
}

// Missing or unreadable numbers read as 0, like a missing element.
int64_t NumberOr0(const pugi::xml_node& lRoot, const char* lName) {
  const std::string text = lRoot.child(lName).text().get();
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    // The whole text must be a number: "12abc" stops after 2 of 5 characters and gives 0. Empty
    // and out-of-range texts make stoll throw and also end as 0.
    return used == text.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void TMultimediaRecord::SetFilePath(const std::string& lPath) {
  fFilePath = lPath;
  // Keeps only the last path component, so "/media/a.jpg" gives "a.jpg".
  fFileName = fs::path(lPath).filename().string();
}

uint16_t MultimediaPartFrameType(const TMultimediaFramePart& lPart) {
  return lPart.fObjectId.empty() ? ftMultimediaPart : ftMultimediaObjectPart;
}

namespace {

// Element text escaped as pugixml writes it in the other documents: "&", "<"
// and ">" as entities, control characters other than tab, line feed and
// carriage return as two-digit character references; the text ends at a NUL.
void AppendEscaped(std::string& pOut, const std::string& lText) {
  for (const char* p = lText.c_str(); *p != '\0'; ++p) {
    // The unsigned cast matters where char is signed: bytes of 128 and above, as in UTF-8 letters,
    // would otherwise be negative and be taken for control characters below.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '&') {
      pOut += "&amp;";
    } else if (c == '<') {
      pOut += "&lt;";
    } else if (c == '>') {
      pOut += "&gt;";
    } else if (c < 32 && c != '\t' && c != '\n' && c != '\r') {
      // Both digits are written even for small codes, so character 7 becomes "&#07;". Each
      // replacement is at most five characters long, which the size estimate in MultimediaPartBody
      // relies on.
      const char lReference[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10),
                                 ';'};
      pOut.append(lReference, sizeof lReference);
    } else {
      pOut += *p;
    }
  }
}

// Only the text is escaped. The name goes out as it is, so it must already be a valid element
// name.
void AppendElement(std::string& pOut, std::string_view lName, const std::string& lText) {
  pOut.append("<").append(lName).append(">");
  AppendEscaped(pOut, lText);
  pOut.append("</").append(lName).append(">");
}

}  // namespace

// Written directly rather than through a document tree: the part's Base64 is
// most of the body and goes straight into the one buffer, reserved once.
std::string MultimediaPartBody(const TMultimediaFramePart& lPart, const std::string& lData) {
  // The camera name travels as Base64 of its ANSI form, unlike the other texts, which stay UTF-8
  // and are escaped.
  const std::string lCameraName = platform::Utf8ToAnsi(lPart.fCameraName);
  // Room for the markup and the longest escaping of each text.
  const size_t lTexts = lPart.fObjectId.size() + lPart.fHardwareNumber.size() + lPart.fDriverName.size();
  std::string lBody;
  // The factor 5 covers a text made up entirely of characters that need the longest replacement.
  // The 320 is for the fixed markup, the GUID and the numbers; extending the markup calls for a
  // larger value, or the buffer may have to grow and copy the encoded data.
  lBody.reserve(320 + 5 * lTexts + Base64EncodedLength(lCameraName.size()) +
                Base64EncodedLength(lData.size()));
  lBody += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data>";
  AppendElement(lBody, "Id", GuidToString(lPart.fId));
  // Left out under the same condition that makes MultimediaPartFrameType choose ftMultimediaPart,
  // so frame type and body agree. Change both together.
  if (!lPart.fObjectId.empty()) AppendElement(lBody, "IdObject", lPart.fObjectId);
  AppendElement(lBody, "HN", lPart.fHardwareNumber);
  AppendElement(lBody, "DriverName", lPart.fDriverName);
  AppendElement(lBody, "EndTime", std::to_string(lPart.fEndTime));
  lBody += "<CameraName>";
  Base64EncodeAppend(lBody, lCameraName.data(), lCameraName.size());
  lBody += "</CameraName>";
  AppendElement(lBody, "MediaType", std::to_string(lPart.fMediaType));
  lBody += "<MediaData>";
  // Appended without escaping, because the Base64 alphabet contains none of the characters that
  // XML text has to escape.
  Base64EncodeAppend(lBody, lData.data(), lData.size());
  lBody += "</MediaData><AddObjectEvent>true</AddObjectEvent></Data>";
  return lBody;
}

// ---------------------------------------------------------------------------

TMediaBufforItem::TMediaBufforItem(const TMultimediaRecord& lMultimediaRecord,
                                   const std::string& lTempFilePath)
    : fId(NewGuid()),
      fFrameId(NewGuid()),
      fTempFilePath(lTempFilePath),
      fMultimediaRecord(lMultimediaRecord) {}

// Moves the item from ready to rsWaitForACK and fills pPart only after the bytes were read, so a
// failed read leaves pPart and the state as they were and costs one attempt. fPartIndex does not
// move here; only ConfirmReceivedPart advances it.
bool TMediaBufforItem::PreparePart(TMultimediaFramePart& pPart, std::string& pData) {
  if (!IsIsReadyToSend()) return false;
  // Only what speaks against the part counts: a refusal by the Kernel or a
  // data file that does not read. A part that went out and was lost with its
  // connection is simply sent again.
  if (fPartTriesNumber >= kMaxPreparations) {
    fState = rsError;
    return false;
  }
  bool lLast = false;
  if (!ReadPartAt(fPartIndex, pData, lLast)) {
    fPartTriesNumber++;
    return false;
  }
  // Remembered for ConfirmReceivedPart, which receives only an index and must know whether that
  // part ended the file.
  fLastPart = lLast;
  pPart = FramePart(fPartIndex, fLastPart);
  fState = rsWaitForACK;
  // Uses the monotonic clock, so setting the wall clock neither shortens nor stretches the wait
  // measured by ExpireAckWait.
  fWaitSince = QueueTickSeconds();
  return true;
}

TMultimediaFramePart TMediaBufforItem::FramePart(int32_t lPartIndex, bool lLast) const {
  TMultimediaFramePart lPart;
  // The same frame GUID is used for every part of the file; answers are told apart by the part
  // index alone.
  lPart.fFrameGUID = fFrameId;
  lPart.fDirection = lLast ? 1 : 0;
  lPart.fPartIndex = static_cast<uint16_t>(lPartIndex);
  lPart.fId = fId;
  lPart.fObjectId = fMultimediaRecord.fObjectId;
  lPart.fHardwareNumber = fMultimediaRecord.fHardwareNumber;
  lPart.fDriverName = fMultimediaRecord.fDriverName;
  lPart.fEndTime = fMultimediaRecord.fEndTime;
  lPart.fCameraName = fMultimediaRecord.fCameraName;
  lPart.fMediaType = fMultimediaRecord.fMediaType;
  return lPart;
}

// Computes the part's position from its index and reads it with a newly opened stream, so no file
// handle stays open between parts. Being const, it serves both PreparePart and the look-ahead in
// PeekNextPart.
bool TMediaBufforItem::ReadPartAt(int32_t lPartIndex, std::string& pData, bool& pLast) const {
  const std::string& path = fMultimediaRecord.fFilePath;
  if (!FileExists(path)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(path, ec));
  if (ec) return false;
  // Widened to 64 bits before multiplying, since part 4096 already starts at 2 GiB, beyond a
  // signed 32-bit value.
  const int64_t offset = static_cast<int64_t>(lPartIndex) * kMultimediaPartSize;
  const int64_t remaining = size - offset;
  // Negative when the file has become shorter than the parts already sent; there is nothing valid
  // left to read at this index.
  if (remaining < 0) return false;
  int64_t length = kMultimediaPartSize;
  bool last = false;
  // Only a part shorter than the full size is the last. A file of 600000 bytes gives 524288 and
  // then 75712 bytes, the second marked last. A file of exactly 1048576 bytes gives two full parts
  // and then an empty one marked last, and an empty file gives a single empty last part.
  if (remaining <= static_cast<int64_t>(kMultimediaPartSize) - 1) {
    length = remaining;
    last = true;
  }
  // Read straight into the caller's buffer: bytes of an earlier part there
  // are overwritten, not zero-filled first.
  pData.resize(static_cast<size_t>(length));
  if (length > 0) {
    file.seekg(offset);
    file.read(pData.data(), length);
    // A short read means the file changed after its size was taken. The part is refused rather
    // than sent with wrong bytes at its end.
    if (file.gcount() != length) return false;
  }
  pLast = last;
  return true;
}

// The state is not checked, only the index, so an acknowledgement that comes after ExpireAckWait
// released the part still advances the file. Any other index puts the item into rsError, and the
// following Get removes it; callers must therefore filter repeats with IsRepeatedAck first.
bool TMediaBufforItem::ConfirmReceivedPart(int lPartIndex) {
  if (lPartIndex != fPartIndex) {
    fState = rsError;
    return false;
  }
  if (fLastPart) {
    fState = rsSended;
  } else {
    fPartIndex++;
    // The limit on attempts applies to each part, so failures of an earlier part do not count
    // against the next one.
    fPartTriesNumber = 0;
    fState = rsReadyToSend;
  }
  return true;
}

bool TMediaBufforItem::IsRepeatedAck(int lPartIndex) const {
  // With part 2 acknowledged, fPartIndex is 3, and a second acknowledgement of 2 satisfies 2 + 1
  // == 3.
  return fState != rsError && lPartIndex + 1 == fPartIndex;
}

bool TMediaBufforItem::NactReceivedPart(int lPartIndex) {
  if (lPartIndex != fPartIndex) {
    fState = rsError;
    return false;
  }
  // fPartIndex stays, so the same part is read from the file and sent again.
  fPartTriesNumber++;  // refused by the Kernel
  fState = rsReadyToSend;
  return true;
}

bool TMediaBufforItem::ExpireAckWait(int64_t lNow) {
  // The wait must exceed the limit: after 60 seconds the part is still awaited, after 61 it is
  // released.
  if (fState != rsWaitForACK || lNow - fWaitSince <= kAckWaitSeconds) return false;
  // The part goes out again; a part never acknowledged ends in rsError
  // through the limit on preparations.
  fState = rsReadyToSend;
  return true;
}

// Leaves fPartIndex and fPartTriesNumber alone, so a broken connection uses up none of the part's
// attempts.
bool TMediaBufforItem::ResendPart() {
  if (fState != rsWaitForACK) return false;
  fState = rsReadyToSend;
  return true;
}

void TMediaBufforItem::SaveToFile(const std::string& lFilePath,
                                  const std::function<void(const std::string&)>& lLog) const {
  LogUnsynced(platform::WriteFileDurable(lFilePath, DescriptionText()), lFilePath, lLog);
}

// Holds what is needed to queue the file again, but neither the part index nor the state. The
// driver name is left out too; LoadDirectory supplies it from the buffer.
std::string TMediaBufforItem::DescriptionText() const {
  pugi::xml_document doc;
  AddDeclaration(doc);
  pugi::xml_node root = doc.append_child("Data");
  auto add = [&root](const char* lName, const std::string& lText) {
    root.append_child(lName).text().set(lText.c_str());
  };
  add("Id", GuidToString(fId));
  add("MediaType", std::to_string(fMultimediaRecord.fMediaType));
  add("MediaExtension", fMultimediaRecord.fExtension);
  add("DataFileName", fMultimediaRecord.fFilePath);
  add("IdObject", fMultimediaRecord.fObjectId);
  add("HardwareNumber", fMultimediaRecord.fHardwareNumber);
  add("EndTime", std::to_string(fMultimediaRecord.fEndTime));
  add("CameraName", fMultimediaRecord.fCameraName);
  return DocumentText(doc);
}

bool TMediaBufforItem::DeleteMultimediaFile(
    int64_t& pLastEvent, const std::function<void(const std::string&)>& lLog,
    const std::function<void(const std::string&, const std::string&)>& lEvent) {
  // A failed item keeps both files for a later start, and leaving them there counts as success.
  if (fState == rsError) return true;
  // The description goes first: while it cannot be deleted its data stays
  // too, so the disk never holds a description whose data is gone.
  if (!RemoveQueueFile(fTempFilePath, pLastEvent, lLog, lEvent)) return false;
  return RemoveQueueFile(fMultimediaRecord.fFilePath, pLastEvent, lLog, lEvent);
}

bool TMediaBufforItem::HasDataFile() const { return FileExists(fMultimediaRecord.fFilePath); }

std::string TMediaBufforItem::ToString() const {
  const TMultimediaRecord& r = fMultimediaRecord;
  return "TMediaBufforItem - ID - " + GuidToString(fId) + " - FrameId - " + GuidToString(fFrameId) +
         " - State - " + std::to_string(static_cast<int>(fState)) + " - PartIndex - " +
         std::to_string(fPartIndex) + " - LastPart - " + (fLastPart ? "-1" : "0") + " - PartTriesNumber - " +
         std::to_string(fPartTriesNumber) + " - " + "TMultimediaRecord - MediaType - " +
         std::to_string(r.fMediaType) + " - Extension - " + r.fExtension + " - FilePath - " + r.fFileName +
         " - ObjectId - " + r.fObjectId + " - HardwareNumber - " + r.fHardwareNumber + " - EndTime - " +
         std::to_string(r.fEndTime) + " - CameraName - " + r.fCameraName + " - DriverName - " + r.fDriverName;
}

// ---------------------------------------------------------------------------

TMultimediaBuffer::TMultimediaBuffer(const std::string& lDirectory, const std::string& lDriverName,
                                     TLogging* lLogger, TQuestionsBuffer* lQuestions)
    : fLogger(lLogger),
      fQuestions(lQuestions),
      fMultimediaDirecotryPath(WithTrailingSeparator(lDirectory)),
      fDriverName(lDriverName) {
  // No other thread can see the object yet; the lock is taken because LoadDirectory requires it.
  platform::MutexLock guard(fLock);
  try {
    EnsureDirectory(fMultimediaDirecotryPath, [this](const std::string& lText) { Log(lText); });
    LoadDirectory();
  } catch (const std::exception& e) {
    // Not an empty queue: whatever lies there waits for a start that can read it.
    const std::string details = ExceptionText(e);
    Log("Multimedia directory error - " + details);
    Event("Błąd odczytu danych.", details);
  }
}

// The files stay on disk, so items still queued are loaded by the next buffer on this directory.
TMultimediaBuffer::~TMultimediaBuffer() = default;

// Called with fLock held, so it must not take that lock itself. Without a logger the text still
// goes to DriverConsoleLog.
void TMultimediaBuffer::Log(const std::string& lText) {
  if (fLogger) fLogger->LtdLog("[TMultimediaBuffer] " + lText, true, "Multimedia.log");
  DriverConsoleLog("[TMultimediaBuffer] " + lText);
}

void TMultimediaBuffer::Event(const std::string& lText, const std::string& lDetails) {
  if (fQuestions) fQuestions->AddEvent(lText, lDetails, true);
}

void TMultimediaBuffer::SetAsideOrphan(const TMediaBufforItem& lItem) {
  // The changed name keeps LoadDirectory, which lists ".mfh" files, from picking the description
  // up again.
  MarkFileAsError(lItem.fTempFilePath);
  Log("Description without its data file set aside - " + lItem.ToString());
}

// Each description is handled on its own, so one that cannot be read does not keep the others from
// loading. The data file is not checked here; if it is missing, that shows when its first part is
// prepared.
void TMultimediaBuffer::LoadDirectory() {
  for (const std::string& path : ListQueueFiles(fMultimediaDirecotryPath, ".mfh")) {
    try {
      pugi::xml_document doc;
      LoadDocument(doc, path);
      const pugi::xml_node root = doc.document_element();
      TMultimediaRecord record;
      record.fMediaType = static_cast<uint16_t>(NumberOr0(root, "MediaType"));
      record.fExtension = root.child("MediaExtension").text().get();
      record.SetFilePath(root.child("DataFileName").text().get());
      record.fObjectId = root.child("IdObject").text().get();
      record.fHardwareNumber = root.child("HardwareNumber").text().get();
      record.fEndTime = NumberOr0(root, "EndTime");
      record.fCameraName = root.child("CameraName").text().get();
      record.fDriverName = fDriverName;
      // The item gets new GUIDs, as the stored Id is not read back, and starts at part 0.
      fMultimediaItems.push_back(std::make_unique<TMediaBufforItem>(record, path));
    } catch (const std::exception& e) {
      // Set aside like the other queues do, instead of failing the start.
      const std::string details = ExceptionText(e);
      MarkFileAsError(path);
      Log("Cannot load multimedia description file " + path + " - " + details);
      Event("Błąd odczytu danych.", details);
    }
  }
}

bool TMultimediaBuffer::AddMultiMediaRecord(const TMultimediaRecord& lScreenShotRecord) {
  platform::MutexLock guard(fLock);
  try {
    const std::string descriptionFile = MakeGuidFileName(fMultimediaDirecotryPath, "mfh");
    auto item = std::make_unique<TMediaBufforItem>(lScreenShotRecord, descriptionFile);
    EnsureDirectory(fMultimediaDirecotryPath, [this](const std::string& lText) { Log(lText); });
    // Throws when the file is not in place, which skips the push below: an item in the list always
    // had its description written first.
    item->SaveToFile(descriptionFile, [this](const std::string& lText) { Log(lText); });
    const std::string text = item->ToString();
    fMultimediaItems.push_back(std::move(item));
    Log("Item added - " + text);
    return true;
  } catch (const std::exception& e) {
    Log(std::string("AddMultiMediaRecord Exception - ") + e.what());
    return false;
  }
}

bool TMultimediaBuffer::AddMultiMediaRecords(const std::vector<TMultimediaRecord>& lRecords) {
  // The files are nobody's until their items are queued: they are written,
  // flushed and named without the buffer's lock, which the link takes for
  // every part it sends.
  const auto log = [this](const std::string& lText) { Log(lText); };
  std::vector<std::unique_ptr<TMediaBufforItem>> items;
  std::vector<std::string> written;  // temporary files, then the renamed ones
  try {
    EnsureDirectory(fMultimediaDirecotryPath, log);
    // Names are not looked up beforehand (each look-up waits for the busy
    // directory's lock): the temporary file is created exclusively and the
    // rename does not replace, and a name taken meanwhile is drawn again.
    const std::string& dir = fMultimediaDirecotryPath;
    for (const TMultimediaRecord& record : lRecords) {
      items.push_back(std::make_unique<TMediaBufforItem>(record, GuidFileName(dir, "mfh")));
      TMediaBufforItem& item = *items.back();
      const std::string text = item.DescriptionText();
      item.fTempFilePath = TakeGuidFileName(
          dir, "mfh",
          [&](const std::string& lName) { platform::WriteFileUnsynced(lName + platform::kTempSuffix, text); },
          item.fTempFilePath);
      written.push_back(item.fTempFilePath + platform::kTempSuffix);
    }
    platform::SyncFiles(written);
    for (size_t i = 0; i < items.size(); ++i) {
      items[i]->fTempFilePath = TakeGuidFileName(
          dir, "mfh", [&](const std::string& lName) { platform::RenameFileNoReplace(written[i], lName); },
          items[i]->fTempFilePath);
      written[i] = items[i]->fTempFilePath;
    }
    LogUnsynced(platform::FlushDirectory(fMultimediaDirecotryPath), fMultimediaDirecotryPath, log);
  } catch (const std::exception& e) {
    // None is queued, so none may be loaded at the following start.
    for (const std::string& path : written) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
    Log(std::string("AddMultiMediaRecords Exception - ") + e.what());
    return false;
  }
  platform::MutexLock guard(fLock);
  for (auto& item : items) {
    const std::string text = item->ToString();
    fMultimediaItems.push_back(std::move(item));
    Log("Item added - " + text);
  }
  return true;
}

bool TMultimediaBuffer::Get(TMultimediaFramePart& pPart, std::string& pData) {
  platform::MutexLock guard(fLock);
  // Runs from the end so that erasing an entry shifts only those already visited.
  for (size_t i = fMultimediaItems.size(); i-- > 0;) {
    TMediaBufforItem& item = *fMultimediaItems[i];
    if (item.IsValid()) continue;
    const TMultimediaRecord& r = item.fMultimediaRecord;
    if (fQuestions) {
      fQuestions->AddEvent(
          "Błąd wysyłania multimedia do kernela.",
          FormatText("Wystąpił błąd podczas wysyłania multimedium z urządzenia o identyfikatorze {0} oraz "
                     "dacie {1}. Sprawdź dostępność katalogu multimedia.",
                     {r.fHardwareNumber, FormatDriverDateTime(r.fEndTime)}),
          true);
    }
    Log("Removed media with error - " + item.ToString());
    // Kept for a later start only while there is something to send.
    if (!item.HasDataFile())
      SetAsideOrphan(item);
    else
      fPurgedDataFiles.push_back(r.fFilePath);
    fMultimediaItems.erase(fMultimediaItems.begin() + static_cast<std::ptrdiff_t>(i));
  }

  const int64_t now = QueueTickSeconds();
  // All waits are checked before a part is chosen, so an early item whose wait has just run out
  // can go out again in this same call.
  for (const auto& item : fMultimediaItems) {
    if (item->ExpireAckWait(now)) Log("Multimedia ACK timeout " + item->ToString());
  }

  for (const auto& item : fMultimediaItems) {
    // Items awaiting an answer are passed over, so several files can each have one part in flight.
    if (!item->IsIsReadyToSend()) continue;
    // A data file that cannot be read fails in two calls, the third call puts the item into
    // rsError, and the fourth removes it above and goes on to the next item.
    if (!item->PreparePart(pPart, pData)) {
      Log("Cannot prepare multimedia part");
      return false;
    }
    Log("Got part od multimedia " + std::to_string(pPart.fPartIndex) + " - " + item->ToString());
    return true;
  }
  return false;
}

// Walks the list in the same order as Get, but treats the item in flight as already acknowledged.
// It neither expires waits nor removes failed items, which is one reason why Get may return
// something else.
bool TMultimediaBuffer::PeekNextPart(const TGUID& lInFlight, TMultimediaFramePart& pPart,
                                     std::string& pData) {
  platform::MutexLock guard(fLock);
  for (const auto& item : fMultimediaItems) {
    int32_t lIndex = item->fPartIndex;
    if (item->fFrameId == lInFlight) {
      // Its acknowledgement makes the following part ready, unless this is the last.
      if (item->fState != rsWaitForACK || item->fLastPart) continue;
      ++lIndex;
    } else if (!item->IsIsReadyToSend()) {
      continue;
    }
    bool lLast = false;
    // Get would stop at this item too, so looking further would give a wrong guess.
    if (!item->ReadPartAt(lIndex, pData, lLast)) return false;
    pPart = item->FramePart(lIndex, lLast);
    return true;
  }
  return false;
}

void TMultimediaBuffer::Acknowledge(const TGUID& lFrameGuid, uint16_t lFramePart, bool lAck) {
  platform::MutexLock guard(fLock);
  for (auto it = fMultimediaItems.begin(); it != fMultimediaItems.end(); ++it) {
    TMediaBufforItem& item = **it;
    // An answer whose frame GUID matches no item, such as one for a file already removed, falls
    // through the loop without effect.
    if (!(item.fFrameId == lFrameGuid)) continue;
    // Must come before ConfirmReceivedPart, which would take the old index for a mismatch and put
    // the item into rsError.
    if (lAck && item.IsRepeatedAck(lFramePart)) {
      Log("Multimedia ACK repeated " + item.ToString());
      return;
    }
    const bool ok = lAck ? item.ConfirmReceivedPart(lFramePart) : item.NactReceivedPart(lFramePart);
    if (!ok) {
      Log((lAck ? "Multimedia ACK failed " : "Multimedia NACK failed ") + item.ToString());
      return;
    }
    Log((lAck ? "Multimedia ACK " : "Multimedia NACK ") + item.ToString());
    // Reached only by an acknowledged last part: a refusal makes the item ready again, and a
    // mismatch has returned above.
    if (item.IsReadyToRemove()) {
      // Ownership is taken before the erase, so the item outlives its list entry and can still be
      // logged and its files deleted.
      std::unique_ptr<TMediaBufforItem> removed = std::move(*it);
      fMultimediaItems.erase(it);
      if (!removed->HasDataFile()) {
        // Its data went while it was sent: the description would be loaded,
        // fail and stay at every start.
        SetAsideOrphan(*removed);
        Event("Błąd odczytu danych.", "Missing data file " + removed->fMultimediaRecord.fFilePath);
      } else if (removed->DeleteMultimediaFile(
                     fLastDeleteErrorEvent, [this](const std::string& lText) { Log(lText); },
                     [this](const std::string& lText, const std::string& lDetails) {
                       Event(lText, lDetails);
                     })) {
        Log("Multimedia removed " + removed->ToString());
      } else {
        // The item has left the queue all the same. If its description is still on disk, the next
        // start loads it and sends the file again.
        Log("Cannot delete multimedia file");
      }
    }
    return;
  }
}

void TMultimediaBuffer::ResendAwaitingAck() {
  platform::MutexLock guard(fLock);
  // Does not wait for kAckWaitSeconds; the next Get can return these parts, and PreparePart then
  // starts a new wait.
  for (auto& item : fMultimediaItems)
    if (item->ResendPart()) Log("Multimedia part sent again after reconnection " + item->ToString());
}

void TMultimediaBuffer::MediaAck(const TGUID& lFrameGuid, uint16_t lFramePart) {
  Acknowledge(lFrameGuid, lFramePart, true);
}

void TMultimediaBuffer::MediaNack(const TGUID& lFrameGuid, uint16_t lFramePart) {
  Acknowledge(lFrameGuid, lFramePart, false);
}

int TMultimediaBuffer::Count() {
  platform::MutexLock guard(fLock);
  // Includes items awaiting an answer and failed ones that Get has not removed yet.
  return static_cast<int>(fMultimediaItems.size());
}

std::vector<std::string> TMultimediaBuffer::DataFilePaths() {
  platform::MutexLock guard(fLock);
  std::vector<std::string> r;
  r.reserve(fMultimediaItems.size());
  for (const auto& item : fMultimediaItems) r.push_back(item->fMultimediaRecord.fFilePath);
  // Paths of removed items stay in this list for the life of the buffer, because their files
  // remain on disk.
  r.insert(r.end(), fPurgedDataFiles.begin(), fPurgedDataFiles.end());
  return r;
}
