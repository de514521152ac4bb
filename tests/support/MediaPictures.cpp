#include "support/MediaPictures.hpp"

extern "C" {
#include <libavformat/avformat.h>
}
#include <turbojpeg.h>

#include <stdexcept>

std::string EncodeJpeg(const std::vector<uint8_t>& lRgb, int lWidth, int lHeight, int lQuality) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed =
      tjCompress2(h, lRgb.data(), lWidth, 0, lHeight, TJPF_RGB, &out, &size, TJSAMP_420, lQuality, 0);
  std::string jpeg = failed ? std::string() : std::string(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(h);
  if (failed) throw std::runtime_error("libjpeg-turbo cannot encode the test picture");
  return jpeg;
}

std::string GradientJpeg(int lWidth, int lHeight, int lSeed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(lWidth) * lHeight * 3);
  for (int y = 0; y < lHeight; ++y) {
    for (int x = 0; x < lWidth; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * lWidth + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / lWidth);
      p[1] = static_cast<uint8_t>(y * 255 / lHeight);
      p[2] = static_cast<uint8_t>(lSeed * 70 + (x ^ y));
    }
  }
  return EncodeJpeg(rgb, lWidth, lHeight, 90);
}

std::string JpegClaiming(int lWidth, int lHeight) {
  std::string jpeg = GradientJpeg(16, 16, 0);
  // Height and width follow the frame header's marker, its length and the
  // precision.
  const size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos) throw std::runtime_error("no frame header in the test picture");
  const int sizes[] = {lHeight, lWidth};
  for (int k = 0; k < 2; ++k) {
    jpeg[sof + 5 + 2 * k] = static_cast<char>(sizes[k] >> 8);
    jpeg[sof + 6 + 2 * k] = static_cast<char>(sizes[k] & 0xFF);
  }
  return jpeg;
}

TReadBack ReadAvi(const std::string& lPath) {
  TReadBack result;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, lPath.c_str(), nullptr, nullptr) < 0) return result;
  result.Opened = avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1;
  if (result.Opened) {
    const AVStream* stream = format->streams[0];
    result.Codec = stream->codecpar->codec_id;
    const uint32_t tag = stream->codecpar->codec_tag;
    result.FourCC = {static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                     static_cast<char>((tag >> 16) & 0xFF), static_cast<char>(tag >> 24)};
    result.Width = stream->codecpar->width;
    result.Height = stream->codecpar->height;
    result.FrameRate = stream->avg_frame_rate;
    result.HeaderFrames = stream->nb_frames;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      result.Packets.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
      if (packet->flags & AV_PKT_FLAG_KEY) ++result.KeyPackets;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return result;
}
