/*
 * Turns a committed group into records of the multimedia buffer: as single images, as one panorama
 * or as one video, or drops it. The image processor offers its records through Records, so that
 * the processor thread can queue several groups together. Panorama and video read all images,
 * write a result file, queue it and only then delete the images. A false return or an exception
 * means failure, and the images then stay on disk for another try.
 */
#include "GroupMultimedia/GroupMultimediaProcessorType_Code.hpp"

#include <filesystem>
#include <optional>

#include "common/Timers_Code.hpp"
#include "media/ImagePanorama_Code.hpp"
#include "media/VideoWriter_Code.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

namespace {

bool QueueRecord(const TGroupMultimediaContext& lContext, const TMultimediaRecord& lRecord) {
  return lContext.MultimediaBuffer != nullptr && lContext.MultimediaBuffer->AddMultiMediaRecord(lRecord);
}

// Queues the group's result file; the images go once the buffer has it.
bool QueueResult(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext, uint16_t lMediaType,
                 const std::string& lFilePath) {
  if (!QueueRecord(lContext, GroupResultRecord(lGroup, lContext, lMediaType, lFilePath))) {
    lContext.WriteLog(lGroup.LogId() + " Cannot add multimedia tu buffer");
    return false;
  }
  // Only after the record is accepted: until then the images are the sole source from which a
  // retry can build the result.
  lGroup.DeleteFiles();
  return true;
}

// The bytes of every image of the group in order, or nothing when one is
// missing (logged with lWhat).
std::optional<std::vector<std::string>> ReadImages(TGroupMultimedia& lGroup,
                                                   const TGroupMultimediaContext& lContext,
                                                   const std::string& lWhat) {
  std::vector<std::string> images;
  const int count = lGroup.Count();
  for (int i = 0; i < count; ++i) {
    const std::string path = lGroup.GetItem(i).fFilePath;
    std::optional<std::string> bytes = platform::ReadWholeFile(path);
    // One missing image fails the whole group, so no result is made from part of an event's
    // pictures.
    if (!bytes) {
      lContext.WriteLog(lGroup.LogId() + " " + lWhat + ", missing image - " + path);
      return std::nullopt;
    }
    images.push_back(std::move(*bytes));
  }
  return images;
}

// A free name from the buffer's naming rule, with the extension ".jpg".
std::string PanoramaFileName(const std::string& lDirectory) {
  for (;;) {
    const std::string name = MakeBufferFileName(lDirectory, "mfh");
    const std::string file = lDirectory + std::filesystem::path(name).stem().string() + ".jpg";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return file;
  }
}

}  // namespace

TMultimediaRecord GroupResultRecord(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext,
                                    uint16_t lMediaType, const std::string& lFilePath) {
  const TSignal signal = lGroup.Signal();
  TMultimediaRecord record;
  record.fMediaType = lMediaType;
  // The extension follows the media type and not the file: a panorama stored as .jpg is recorded
  // with .jpeg, a video with none.
  record.fExtension = lMediaType == kMediaTypeImage ? ".jpeg" : "";
  record.SetFilePath(lFilePath);
  // Signal texts are ANSI; the buffer keeps UTF-8.
  record.fCameraName = platform::AnsiToUtf8(signal.Extension1.str());
  record.fEndTime = SourceTimeUtcSeconds(signal);
  record.fDriverName = lContext.DriverName;
  record.fHardwareNumber = platform::AnsiToUtf8(signal.HardwareNumber.str());
  return record;
}

// Dropping the images counts as success, so Finish removes the journal and the group does not come
// back.
bool TGroupMultimediaNoneProcessor::Process(TGroupMultimedia& lGroup) {
  lGroup.DeleteFiles();
  return true;
}

// Returns a list even for an empty group; having a value is what makes ProcessGroups batch the
// group instead of calling Process.
std::optional<std::vector<TMultimediaRecord>> TGroupMultimediaImageProcessor::Records(
    TGroupMultimedia& lGroup) {
  const int count = lGroup.Count();
  std::vector<TMultimediaRecord> records;
  for (int i = 0; i < count; ++i)
    records.push_back(GroupResultRecord(lGroup, fContext, kMediaTypeImage, lGroup.GetItem(i).fFilePath));
  return records;
}

// The images themselves are the queued files, so success must not delete them as the other
// processors do. The dereference relies on Records returning a value in every case.
bool TGroupMultimediaImageProcessor::Process(TGroupMultimedia& lGroup) {
  const std::vector<TMultimediaRecord> records = *Records(lGroup);
  // Queued together, one wait for the disk per group. Refused, none is sent:
  // the group counts as failed, so that its journal stays and the images go
  // after the following start.
  if (fContext.MultimediaBuffer == nullptr || !fContext.MultimediaBuffer->AddMultiMediaRecords(records)) {
    for (size_t i = 0; i < records.size(); ++i)
      fContext.WriteLog(lGroup.LogId() + " Cannot add multimedia tu buffer");
    return false;
  }
  return true;
}

bool TGroupMultimediaPanoramaProcessor::Process(TGroupMultimedia& lGroup) {
  const auto images = ReadImages(lGroup, fContext, "Cannot compose panorama");
  if (!images) return false;
  const std::string panorama = ComposePanorama(*images);
  const std::string file = PanoramaFileName(fContext.Directory());
  platform::WriteFileDurable(file, panorama);
  return QueueResult(lGroup, fContext, kMediaTypeImage, file);
}

// Lists a picture's index once per frame. If kFramesPerPicture were 2, three pictures would give
// 0, 0, 1, 1, 2, 2. A single picture uses kFramesOfASinglePicture instead, and a count of zero
// gives an empty list.
std::vector<int> TGroupMultimediaVideoProcessor::FrameList(int lCount) {
  std::vector<int> frames;
  const int repeat = lCount == 1 ? kFramesOfASinglePicture : kFramesPerPicture;
  for (int k = 0; k < lCount; ++k) frames.insert(frames.end(), static_cast<size_t>(repeat), k);
  return frames;
}

std::vector<std::string> TGroupMultimediaVideoProcessor::FramePaths(const std::vector<std::string>& lImages) {
  std::vector<std::string> paths;
  for (int index : FrameList(static_cast<int>(lImages.size())))
    paths.push_back(lImages[static_cast<size_t>(index)]);
  return paths;
}

bool TGroupMultimediaVideoProcessor::Process(TGroupMultimedia& lGroup) {
  fFrameIndex = 0;
  const auto images = ReadImages(lGroup, fContext, "Cannot record video");
  if (!images || images->empty()) return false;
  const std::vector<int> frames = FrameList(static_cast<int>(images->size()));
  const std::string output = MakeBufferFileName(fContext.Directory(), "avi");
  const TVideoCodecChoice choice = ChooseVideoCodec(fContext.Video.CodecFourCCCode);
  const std::string codecIndex = std::to_string(static_cast<int>(choice.Codec));
  fContext.WriteLog("Starting recording with codec - " + codecIndex);

  // The limit covers writing the video, not reading the images. It is tested with >=, so a limit
  // of 0 abandons the video at the first check.
  const int64_t deadline = TickNow() + fContext.Video.TimeLimitMs;
  bool timedOut = false;
  try {
    // Runs before each frame and once more before the file is closed, so even a fully encoded
    // video can still be abandoned. The stop is tested first, which leaves timedOut false and lets
    // the log tell the two causes apart.
    WriteAviVideo(output, *images, frames, fContext.Video, [&](int lFrameIndex) {
      fFrameIndex = lFrameIndex;  // frames handed so far
      if (fStop.stop_requested()) return false;
      timedOut = TickNow() >= deadline;
      return !timedOut;
    });
  } catch (const EVideoStartError& e) {
    // The start and abort errors derive from EVideoError, so their handlers must come before the
    // general one.
    fContext.WriteLog("Cannot start recording - " + codecIndex);
    fContext.WriteLog(lGroup.LogId() + " " + e.what());
    return false;
  } catch (const EVideoAborted&) {
    fContext.WriteLog(
        lGroup.LogId() + " Video recording abandoned after " + std::to_string(fFrameIndex) + " of " +
        std::to_string(frames.size()) + " frames: " +
        (timedOut ? "the time limit of " + std::to_string(fContext.Video.TimeLimitMs) + " ms has passed"
                  : std::string("the processor is stopping")));
    return false;
  } catch (const EVideoError& e) {
    fContext.WriteLog(lGroup.LogId() + " Cannot record video - " + e.what());
    return false;
  }
  return QueueResult(lGroup, fContext, kMediaTypeVideo, output);
}
