#pragma once
// What a committed group becomes: nothing, single images, one panorama
// picture or one video, queued in the multimedia buffer for the Kernel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"
#include "queues/MultimediaBuffer_Code.hpp"

class IGroupMultimediaProcessor {
 public:
  virtual ~IGroupMultimediaProcessor() = default;
  // True when the group's result went where it belongs.
  virtual bool Process(TGroupMultimedia& lGroup) = 0;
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

 private:
  const TGroupMultimediaContext& fContext;
};
