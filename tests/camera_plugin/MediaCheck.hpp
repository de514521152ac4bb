/*
 * Demuxes a file, decodes its best video stream to the end and tallies the pictures as they leave
 * the decoder. A file that cannot be opened, or has no video stream that can be decoded, gives
 * zero for both counts, so a caller must check Frames before a zero in Damaged means anything.
 */
#pragma once
// Reads a recorded file back with libavcodec itself: how many pictures it
// holds and how many of them the decoder had to conceal.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct TDecodedFile {
  int Frames = 0;
  int Damaged = 0;
};

inline TDecodedFile DecodeFile(const std::string& lFile) {
  TDecodedFile r;
  AVFormatContext* lContext = nullptr;
  if (avformat_open_input(&lContext, lFile.c_str(), nullptr, nullptr) < 0) return r;
  avformat_find_stream_info(lContext, nullptr);
  const AVCodec* lCodec = nullptr;
  const int lStream = av_find_best_stream(lContext, AVMEDIA_TYPE_VIDEO, -1, -1, &lCodec, 0);
  AVCodecContext* lDecoder = lStream >= 0 ? avcodec_alloc_context3(lCodec) : nullptr;
  if (lDecoder && avcodec_parameters_to_context(lDecoder, lContext->streams[lStream]->codecpar) >= 0 &&
      avcodec_open2(lDecoder, lCodec, nullptr) >= 0) {
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto lDrain = [&] {
      while (avcodec_receive_frame(lDecoder, f) == 0) {
        ++r.Frames;
        if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT)) ++r.Damaged;
        av_frame_unref(f);
      }
    };
    while (av_read_frame(lContext, p) >= 0) {
      if (p->stream_index == lStream) avcodec_send_packet(lDecoder, p);
      av_packet_unref(p);
      lDrain();
    }
    // A null packet tells the decoder that the input has ended. It then releases the pictures it
    // held back for reordering, which the count would otherwise miss.
    avcodec_send_packet(lDecoder, nullptr);
    lDrain();
    av_frame_free(&f);
    av_packet_free(&p);
  }
  avcodec_free_context(&lDecoder);
  avformat_close_input(&lContext);
  return r;
}
