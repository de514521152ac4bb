/*
 * Opens a video with libavformat and copies its stream properties and packets into a plain struct
 * that tests can compare.
 */
#include "support/MediaPictures.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

TReadBack ReadAvi(const std::string& lPath) {
  TReadBack result;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, lPath.c_str(), nullptr, nullptr) < 0) return result;
  // A file with two streams, or none, counts as not opened, and the other fields keep their
  // defaults.
  result.Opened = avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1;
  if (result.Opened) {
    const AVStream* stream = format->streams[0];
    result.Codec = stream->codecpar->codec_id;
    const uint32_t tag = stream->codecpar->codec_tag;
    // The first character sits in the lowest byte: 0x47504A4D reads as "MJPG".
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
      // The bytes are already copied into Packets; the packet must drop its buffer before it is
      // reused.
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return result;
}
