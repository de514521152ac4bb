#pragma once
// Test pictures, and videos read back with FFmpeg's libraries, for the tests
// of what media/ makes.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "TestPictures.hpp"

// What libavformat reads back from an AVI file.
struct TReadBack {
  bool Opened = false;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  std::string FourCC;
  int Width = 0, Height = 0;
  AVRational FrameRate{0, 1};
  int64_t HeaderFrames = 0;
  std::vector<std::string> Packets;
  int KeyPackets = 0;
};
TReadBack ReadAvi(const std::string& lPath);
