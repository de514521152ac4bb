#pragma once
// AVI files at 20 frames per second made of JPEG pictures, through FFmpeg's
// libraries. Each frame goes to the file as it is encoded, under a temporary
// name until the video is complete, so memory does not grow with the video
// and a video that fails or is abandoned leaves nothing behind.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/CommonUtils.hpp"
#include "media/VideoCodecs.hpp"

KESTROW_EXCEPTION_CLASS(EVideoError, Exception);
// The encoder or the container refused to start.
KESTROW_EXCEPTION_CLASS(EVideoStartError, EVideoError);
// The frame check said stop.
KESTROW_EXCEPTION_CLASS(EVideoAborted, EVideoError);

inline constexpr int kVideoFramesPerSecond = 20;

// How a group of pictures becomes a video.
struct TVideoSettings {
  std::string CodecFourCCCode;          // a FourCC of the codec table; others: MJPG
  uint32_t CompressionQuality = 10000;  // 0..4 -> 0.0..1.0; others: the encoder's default
  uint32_t KeyFrameEvery = 1;           // key-frame interval in frames (0 counts as 1)
  int64_t TimeLimitMs = 60000;          // a video not written by then (monotonic clock) is abandoned
};

// Called before frame lFrameIndex is written and once more (with the frame
// count) before the file is closed; false abandons the video (EVideoAborted).
using TVideoFrameCheck = std::function<bool(int lFrameIndex)>;

// Writes the AVI file lPath durably (replacing one that is there) and returns
// its size: frame k shows lPictures[lFrames[k]], at the size of the first
// frame's picture. Motion JPEG takes JPEG bytes as they are when every
// picture has that size; otherwise, and for the other codecs, pictures are
// decoded, scaled and encoded (quality and key-frame interval from
// lSettings). Throws EVideoStartError, EVideoAborted or EVideoError, and
// platform::FileError when the file cannot be written; lPath is then left
// as it was.
int64_t WriteAviVideo(const std::string& lPath, const std::vector<std::string>& lPictures,
                      const std::vector<int>& lFrames, const TVideoSettings& lSettings,
                      const TVideoFrameCheck& lCheck = {});
