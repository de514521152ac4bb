#pragma once
// FFmpeg's encoder of each codec of the table.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/VideoCodecs.hpp"

inline AVCodecID EncoderId(TVideoCodec lCodec) {
  switch (lCodec) {
    case TVideoCodec::H264: return AV_CODEC_ID_H264;
    case TVideoCodec::Mpeg4: return AV_CODEC_ID_MPEG4;
    case TVideoCodec::Mjpeg: break;
  }
  return AV_CODEC_ID_MJPEG;
}
