#pragma once
// Pictures made with libjpeg-turbo itself and videos read back with
// FFmpeg's libraries, for the tests of what media/ makes.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <string>
#include <vector>

// RGB pixels, row after row, as a 4:2:0 JPEG.
std::string EncodeJpeg(const std::vector<uint8_t>& lRgb, int lWidth, int lHeight, int lQuality);
// A picture with a gradient, so that encoders have something to compress;
// lSeed tells pictures of one size apart.
std::string GradientJpeg(int lWidth, int lHeight, int lSeed);

// A small JPEG whose header claims lWidth x lHeight pixels: a few hundred
// bytes that would make a huge picture.
std::string JpegClaiming(int lWidth, int lHeight);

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
