#pragma once
// AVI files at 20 frames per second made of JPEG pictures, through FFmpeg's
// libraries. Each frame goes to the file as it is encoded, under a temporary
// name until the video is complete, so memory does not grow with the video
// and a video that fails or is abandoned leaves nothing behind.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GroupMultimedia/GroupMultimediaTypes_Code.hpp"
#include "common/CommonUtils.hpp"

KESTROW_EXCEPTION_CLASS(EVideoError, Exception);
// The encoder or the container refused to start.
KESTROW_EXCEPTION_CLASS(EVideoStartError, EVideoError);
// The frame check said stop.
KESTROW_EXCEPTION_CLASS(EVideoAborted, EVideoError);

inline constexpr int kVideoFramesPerSecond = 20;

enum class TVideoCodec { Mjpeg = 0, Mpeg4 = 1, H264 = 2 };

struct TVideoCodecChoice {
  TVideoCodec Codec = TVideoCodec::Mjpeg;
  std::string FourCC = "MJPG";  // the stream's FourCC in the file
};

// MJPG: Motion JPEG. XVID, FMP4, DIVX: MPEG-4 part 2 under that FourCC. H264:
// H.264 when this build of the libraries has an encoder for it. Anything
// else, the empty text included: Motion JPEG. Letter case and surrounding
// blanks do not matter.
TVideoCodecChoice ChooseVideoCodec(const std::string& lFourCC);
bool H264EncoderAvailable();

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
