/*
 * Collects the Base64 parts of multimedia files from XML frames and writes each file once its
 * parts are complete. Take parses and checks a frame before locking, then works on both maps under
 * the lock. An Id passes from fPending to fCompleted only after its file is written, and parts
 * that come later are turned away. Take does not test the frame type itself; IsMediaFrame is there
 * for the caller to do so.
 */
#include "kernel_peer/KernelPeerMedia.hpp"

#include <filesystem>

#include <pugixml.hpp>

#include "common/Base64_Code.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"

namespace {

// A file begun this many times over without being finished says the driver
// is sending something else than whole files; the oldest is dropped then.
constexpr size_t kMaxIncomplete = 256;

std::string FileNameOf(const TGUID& lId, int lMediaType) {
  std::string lHex;
  for (char c : GuidToString(lId))
    if (c != '{' && c != '}' && c != '-') lHex += c;
  switch (lMediaType) {
    case 1: return lHex + ".jpeg";
    case 2: return lHex + ".avi";
  }
  return lHex + ".bin";
}

// The whole text must be a number: "12x" stops after two characters and fails, and an empty text,
// as a missing element gives, makes stoll throw. pValue may have been changed even when the result
// is false.
bool ReadNumber(const std::string& lText, int64_t& pValue) {
  try {
    size_t lUsed = 0;
    pValue = std::stoll(lText, &lUsed, 10);
    return lUsed == lText.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TMediaReassembler::TMediaReassembler(std::string lDirectory) : fDirectory(std::move(lDirectory)) {
  platform::CreateDirectoriesDurable(fDirectory);
}

bool TMediaReassembler::IsMediaFrame(const TZentraFrame& lFrame) {
  const uint16_t t = lFrame.Header.FrameType;
  return (t == ftMultimediaObjectPart || t == ftMultimediaPart) && lFrame.Header.Direction <= 1;
}

size_t TMediaReassembler::Incomplete() const {
  std::lock_guard<std::mutex> g(fLock);
  return fPending.size();
}

TMediaReassembler::TOutcome TMediaReassembler::Take(const TZentraFrame& lFrame) {
  TOutcome lOut;
  pugi::xml_document lDoc;
  if (!lDoc.load_buffer(lFrame.Data.data(), lFrame.Data.size())) {
    lOut.Problem = "multimedia part is not XML";
    return lOut;
  }
  const pugi::xml_node lRoot = lDoc.child("Data");
  TGUID lId;
  // The Id names the file on disk: only a well-formed GUID is taken.
  if (!lRoot || !StringToGuid(lRoot.child_value("Id"), lId)) {
    lOut.Problem = "multimedia part without a valid Id";
    return lOut;
  }
  int64_t lEndTime = 0, lMediaType = 0;
  if (!ReadNumber(lRoot.child_value("EndTime"), lEndTime) ||
      !ReadNumber(lRoot.child_value("MediaType"), lMediaType)) {
    lOut.Problem = "multimedia part with a bad EndTime or MediaType";
    return lOut;
  }
  if (!lRoot.child("MediaData")) {
    lOut.Problem = "multimedia part without MediaData";
    return lOut;
  }
  const std::string lKey = GuidToString(lId);
  const int lIndex = lFrame.Header.PartIndex;
  const bool lLast = lFrame.Header.Direction == 1;

  // Held until the end, through the disk write too, so two connections cannot both complete the
  // same file.
  std::lock_guard<std::mutex> g(fLock);
  if (fCompleted.count(lKey)) {
    lOut.Problem =
        "part " + std::to_string(lIndex) + " of " + lKey + " came again after the file was complete";
    return lOut;
  }
  auto lFound = fPending.find(lKey);
  if (lFound == fPending.end()) {
    if (fPending.size() >= kMaxIncomplete) fPending.erase(fPending.begin());
    lFound = fPending.emplace(lKey, TPending{}).first;
  }
  TPending& p = lFound->second;
  // A last part repeated with the same index passes. With another index the file's length is in
  // doubt, so all its parts go and a later part begins it afresh.
  if (lLast && p.LastIndex && *p.LastIndex != lIndex) {
    lOut.Problem = "two last parts (" + std::to_string(*p.LastIndex) + " and " + std::to_string(lIndex) +
                   ") of " + lKey + "; the file is dropped";
    fPending.erase(lFound);
    return lOut;
  }
  // Covers both orders of arrival: a part after the known last one, or a last part 3 when part 4
  // is already kept. The count check further down relies on no index lying above LastIndex.
  if ((p.LastIndex && lIndex > *p.LastIndex) ||
      (lLast && !p.Parts.empty() && p.Parts.rbegin()->first > lIndex)) {
    lOut.Problem = "part beyond the last one of " + lKey + "; the file is dropped";
    fPending.erase(lFound);
    return lOut;
  }
  if (lLast) p.LastIndex = lIndex;
  // Only a remark, as the part is still taken. Problem and Completed can both be set, for instance
  // when part 2 comes again, now marked as the last.
  if (p.Parts.count(lIndex)) lOut.Problem = "part " + std::to_string(lIndex) + " of " + lKey + " came again";
  // The latest copy of a part counts; the header of the latest part too.
  p.Parts[lIndex] = Base64Decode(lRoot.child_value("MediaData"));
  TMediaFile& h = p.Header;
  h.Id = lKey;
  h.FrameType = lFrame.Header.FrameType;
  h.ObjectId = lRoot.child_value("IdObject");
  h.HardwareNumber = lRoot.child_value("HN");
  h.DriverName = lRoot.child_value("DriverName");
  h.EndTime = lEndTime;
  h.CameraName = platform::AnsiToUtf8(Base64Decode(lRoot.child_value("CameraName")));
  h.MediaType = static_cast<int>(lMediaType);
  h.FileName = FileNameOf(lId, h.MediaType);

  // The indices are distinct and run from 0 to LastIndex at most, so the count alone shows gaps:
  // with last index 3, parts 0, 1 and 3 make three of four and the file waits.
  if (!p.LastIndex || p.Parts.size() != static_cast<size_t>(*p.LastIndex) + 1) return lOut;
  std::string lBytes;
  // The map runs in index order, whatever order the parts came in.
  for (const auto& [i, lData] : p.Parts) lBytes += lData;
  h.Path = (std::filesystem::path(fDirectory) / h.FileName).string();
  h.Bytes = lBytes.size();
  h.Parts = static_cast<int>(p.Parts.size());
  // If this raises, the parts stay in fPending, and any part sent again tries the write once more.
  platform::WriteFileDurable(h.Path, lBytes);
  lOut.Completed = h;
  fCompleted.insert(lKey);
  fPending.erase(lFound);
  return lOut;
}
