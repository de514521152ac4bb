#pragma once
// What a committed group becomes: nothing, single images, one panorama
// picture or one video, queued in the multimedia buffer for the Kernel.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"
#include "queues/MultimediaBuffer_Code.hpp"

class IGroupMultimediaProcessor {
 public:
  virtual ~IGroupMultimediaProcessor() = default;
  // True when the group's result went where it belongs.
  virtual bool Process(TGroupMultimedia& lGroup) = 0;
  // The records that queue the group as it is, when queueing them is all
  // Process would do; nothing otherwise. The processor thread queues those of
  // the groups waiting together, so that they share one wait for the disk.
  virtual std::optional<std::vector<TMultimediaRecord>> Records(TGroupMultimedia&) { return std::nullopt; }
};

// Media types of the multimedia records.
inline constexpr uint16_t kMediaTypeImage = 1;
inline constexpr uint16_t kMediaTypeVideo = 2;

// The record that queues lFilePath as the group's result: camera name, end
// time (UTC) and hardware number from the committing signal.
TMultimediaRecord GroupResultRecord(TGroupMultimedia& lGroup, const TGroupMultimediaContext& lContext,
                                    uint16_t lMediaType, const std::string& lFilePath);

// Deletes the images and sends nothing.
class TGroupMultimediaNoneProcessor : public IGroupMultimediaProcessor {
 public:
  bool Process(TGroupMultimedia& lGroup) override;
};

// Queues every image as it is; the files then belong to the buffer.
class TGroupMultimediaImageProcessor : public IGroupMultimediaProcessor {
 public:
  explicit TGroupMultimediaImageProcessor(const TGroupMultimediaContext& lContext) : fContext(lContext) {}
  bool Process(TGroupMultimedia& lGroup) override;
  std::optional<std::vector<TMultimediaRecord>> Records(TGroupMultimedia& lGroup) override;

 private:
  const TGroupMultimediaContext& fContext;
};

// One picture of the first, the middle and the last image with their labels.
// A group with a missing image makes nothing (false, the files stay).
class TGroupMultimediaPanoramaProcessor : public IGroupMultimediaProcessor {
 public:
  explicit TGroupMultimediaPanoramaProcessor(const TGroupMultimediaContext& lContext) : fContext(lContext) {}
  bool Process(TGroupMultimedia& lGroup) override;

 private:
  const TGroupMultimediaContext& fContext;
};

// An AVI at 20 frames per second: with two or more images each one for half a
// second, a single image for one second. Writing stops, leaving no file and
// the images in place, at the context's time limit or when lStop is requested.
class TGroupMultimediaVideoProcessor : public IGroupMultimediaProcessor {
 public:
  static constexpr int kFramesPerPicture = 10;
  static constexpr int kFramesOfASinglePicture = 20;

  TGroupMultimediaVideoProcessor(const TGroupMultimediaContext& lContext, std::stop_token lStop = {})
      : fContext(lContext), fStop(std::move(lStop)) {}
  bool Process(TGroupMultimedia& lGroup) override;

  // Frames handed to the writer by the last Process.
  int FrameIndex() const { return fFrameIndex; }
  // The image of each frame: its index among lCount images.
  static std::vector<int> FrameList(int lCount);
  // One image path per frame.
  static std::vector<std::string> FramePaths(const std::vector<std::string>& lImages);

 private:
  const TGroupMultimediaContext& fContext;
  std::stop_token fStop;
  int fFrameIndex = 0;
};
