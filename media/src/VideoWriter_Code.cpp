#include "media/VideoWriter_Code.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include "EncoderId.hpp"
#include "media/ImagePanorama_Code.hpp"
#include "platform/fs.hpp"

namespace {

std::string AvErrorText(int lError) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(lError, text, sizeof text);
  return text;
}

// The encoders' chatter would go to standard error; errors come back as codes.
void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

uint32_t FourCCTag(const std::string& lFourCC) {
  return MKTAG(lFourCC[0], lFourCC[1], lFourCC[2], lFourCC[3]);
}

// The container writes into the file as it goes (the AVI muxer seeks back to
// fill in its header and index), so memory does not grow with the video. An
// error of the file cannot pass through FFmpeg: it is kept and raised again
// once FFmpeg has returned.
struct TFileOutput {
  explicit TFileOutput(const std::string& lPath) : File(lPath) {}
  platform::DurableFileWriter File;
  std::exception_ptr Error;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteToFile(void* lOpaque, const uint8_t* lBuffer, int lSize) {
#else
int WriteToFile(void* lOpaque, uint8_t* lBuffer, int lSize) {
#endif
  auto* out = static_cast<TFileOutput*>(lOpaque);
  try {
    out->File.Write(reinterpret_cast<const char*>(lBuffer), static_cast<size_t>(lSize));
    return lSize;
  } catch (...) {
    out->Error = std::current_exception();
    return AVERROR(EIO);
  }
}

int64_t SeekInFile(void* lOpaque, int64_t lOffset, int lWhence) {
  auto* out = static_cast<TFileOutput*>(lOpaque);
  const int64_t size = out->File.Size();
  if (lWhence & AVSEEK_SIZE) return size;
  int64_t position = 0;
  switch (lWhence & ~AVSEEK_FORCE) {
    case SEEK_SET: position = lOffset; break;
    case SEEK_CUR: position = out->File.Position() + lOffset; break;
    case SEEK_END: position = size + lOffset; break;
    default: return AVERROR(EINVAL);
  }
  if (position < 0) return AVERROR(EINVAL);
  out->File.Seek(position);
  return position;
}

// Owns every FFmpeg object of one video.
class TAviBuilder {
 public:
  explicit TAviBuilder(const std::string& lPath) : fOutput(lPath) { QuietLibraries(); }
  ~TAviBuilder() {
    sws_freeContext(fScaler);
    av_frame_free(&fFrame);
    av_packet_free(&fPacket);
    avcodec_free_context(&fEncoder);
    if (fFormat) {
      if (fFormat->pb) {
        av_freep(&fFormat->pb->buffer);
        avio_context_free(&fFormat->pb);
      }
      avformat_free_context(fFormat);
    }
  }
  TAviBuilder(const TAviBuilder&) = delete;
  TAviBuilder& operator=(const TAviBuilder&) = delete;

  // The container with one video stream; lCopy: JPEG bytes go in as packets.
  void Open(const TVideoCodecChoice& lChoice, const TVideoSettings& lSettings, TPictureSize lSize,
            bool lCopy) {
    if (avformat_alloc_output_context2(&fFormat, nullptr, "avi", nullptr) < 0 || !fFormat)
      throw EVideoStartError("The AVI container is not available");
    constexpr int kIoBufferSize = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!ioBuffer) throw EVideoStartError("Out of memory");
    fFormat->pb = avio_alloc_context(ioBuffer, kIoBufferSize, 1, &fOutput, nullptr, WriteToFile, SeekInFile);
    if (!fFormat->pb) {
      av_free(ioBuffer);
      throw EVideoStartError("Out of memory");
    }
    fFormat->pb->direct = 1;  // frames go straight to the output, not through the buffer
    fFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    fStream = avformat_new_stream(fFormat, nullptr);
    if (!fStream) throw EVideoStartError("Cannot add the video stream");
    fPacket = av_packet_alloc();
    if (!fPacket) throw EVideoStartError("Out of memory");
    fStream->time_base = AVRational{1, kVideoFramesPerSecond};
    fStream->avg_frame_rate = AVRational{kVideoFramesPerSecond, 1};
    if (lCopy) {
      AVCodecParameters* par = fStream->codecpar;
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->codec_id = AV_CODEC_ID_MJPEG;
      par->width = lSize.Width;
      par->height = lSize.Height;
      par->format = AV_PIX_FMT_YUVJ420P;
    } else {
      OpenEncoder(lChoice, lSettings, lSize);
    }
    fStream->codecpar->codec_tag = FourCCTag(lChoice.FourCC);
    const int result = avformat_write_header(fFormat, nullptr);
    if (result < 0) {
      RethrowFileError();
      throw EVideoStartError("Cannot start the AVI file: " + AvErrorText(result));
    }
  }

  // The packet refers to lJpeg, which outlives the writing of the frame.
  void WriteJpegPacket(const std::string& lJpeg, int64_t lFrameNumber) {
    auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(lJpeg.data()));
    fPacket->buf = av_buffer_create(
        bytes, static_cast<int>(lJpeg.size()), [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!fPacket->buf) throw EVideoError("Out of memory");
    fPacket->data = bytes;
    fPacket->size = static_cast<int>(lJpeg.size());
    fPacket->flags |= AV_PKT_FLAG_KEY;
    fPacket->pts = fPacket->dts = lFrameNumber;
    WritePacket(AVRational{1, kVideoFramesPerSecond});
  }

  // Decodes and scales lJpeg into the frame that the following EncodeFrame
  // calls show.
  void SetPicture(const std::string& lJpeg) {
    const TPictureSize size = JpegSize(lJpeg);
    std::vector<uint8_t> rgb(static_cast<size_t>(size.Width) * size.Height * 3);
    tjhandle decoder = tjInitDecompress();
    if (!decoder) throw EVideoError("Cannot start the JPEG decoder");
    const int failed = tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(lJpeg.data()),
                                     static_cast<unsigned long>(lJpeg.size()), rgb.data(), size.Width, 0,
                                     size.Height, TJPF_RGB, 0);
    const bool fatal = failed && tjGetErrorCode(decoder) == TJERR_FATAL;
    const std::string error = fatal ? tjGetErrorStr2(decoder) : "";
    tjDestroy(decoder);
    if (fatal) throw EVideoError("Cannot decode a picture: " + error);

    Check(av_frame_make_writable(fFrame), "Cannot reuse the frame");
    fScaler = sws_getCachedContext(fScaler, size.Width, size.Height, AV_PIX_FMT_RGB24, fFrame->width,
                                   fFrame->height, static_cast<AVPixelFormat>(fFrame->format), SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!fScaler) throw EVideoError("Cannot scale the pictures");
    const uint8_t* source[] = {rgb.data()};
    const int sourceStride[] = {size.Width * 3};
    sws_scale(fScaler, source, sourceStride, 0, size.Height, fFrame->data, fFrame->linesize);
  }

  void EncodeFrame(int64_t lFrameNumber) {
    fFrame->pts = lFrameNumber;
    Check(avcodec_send_frame(fEncoder, fFrame), "Cannot encode a frame");
    DrainEncoder();
  }

  // Puts the file under its name; returns its size.
  int64_t Finish() {
    if (fEncoder) {
      Check(avcodec_send_frame(fEncoder, nullptr), "Cannot finish encoding");
      DrainEncoder();
    }
    Check(av_write_trailer(fFormat), "Cannot finish the AVI file");
    avio_flush(fFormat->pb);
    Check(fFormat->pb->error, "Cannot finish the AVI file");
    fOutput.File.Commit();
    return fOutput.File.Size();
  }

 private:
  void OpenEncoder(const TVideoCodecChoice& lChoice, const TVideoSettings& lSettings, TPictureSize lSize) {
    const AVCodecID id = EncoderId(lChoice.Codec);
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) throw EVideoStartError("No encoder for " + lChoice.FourCC);
    fEncoder = avcodec_alloc_context3(codec);
    if (!fEncoder) throw EVideoStartError("Out of memory");
    // Chroma at half resolution wants even sizes.
    fEncoder->width = std::max(2, lSize.Width & ~1);
    fEncoder->height = std::max(2, lSize.Height & ~1);
    fEncoder->pix_fmt = id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    fEncoder->time_base = AVRational{1, kVideoFramesPerSecond};
    fEncoder->framerate = AVRational{kVideoFramesPerSecond, 1};
    fEncoder->gop_size = static_cast<int>(std::clamp<uint32_t>(lSettings.KeyFrameEvery, 1, 1000));
    fEncoder->max_b_frames = 0;  // AVI has no presentation times
    fEncoder->thread_count = 1;  // the processor thread shares the machine with the ports
    fEncoder->codec_tag = FourCCTag(lChoice.FourCC);
    if (fFormat->oformat->flags & AVFMT_GLOBALHEADER) fEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (lSettings.CompressionQuality <= 4) {
      // 0.0 is the smallest file, 1.0 the best picture.
      const double quality = lSettings.CompressionQuality / 4.0;
      if (id == AV_CODEC_ID_H264) {
        av_opt_set_double(fEncoder->priv_data, "crf", 51.0 * (1.0 - quality), 0);
      } else {
        const int qscale = static_cast<int>(std::lround(31.0 - quality * 29.0));
        fEncoder->flags |= AV_CODEC_FLAG_QSCALE;
        fEncoder->global_quality = FF_QP2LAMBDA * qscale;
      }
    }
    const int opened = avcodec_open2(fEncoder, codec, nullptr);
    if (opened < 0)
      throw EVideoStartError("Cannot open the " + lChoice.FourCC + " encoder: " + AvErrorText(opened));
    Check(avcodec_parameters_from_context(fStream->codecpar, fEncoder), "Cannot describe the stream");

    fFrame = av_frame_alloc();
    if (!fFrame) throw EVideoStartError("Out of memory");
    fFrame->format = fEncoder->pix_fmt;
    fFrame->width = fEncoder->width;
    fFrame->height = fEncoder->height;
    fFrame->quality = fEncoder->global_quality;
    Check(av_frame_get_buffer(fFrame, 0), "Cannot allocate a frame");
  }

  void DrainEncoder() {
    for (;;) {
      const int received = avcodec_receive_packet(fEncoder, fPacket);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      Check(received, "Cannot encode a frame");
      WritePacket(fEncoder->time_base);
    }
  }

  void WritePacket(AVRational lTimeBase) {
    fPacket->stream_index = fStream->index;
    av_packet_rescale_ts(fPacket, lTimeBase, fStream->time_base);
    Check(av_interleaved_write_frame(fFormat, fPacket), "Cannot write a frame");
  }

  void Check(int lResult, const std::string& lWhat) {
    if (lResult >= 0) return;
    RethrowFileError();
    throw EVideoError(lWhat + ": " + AvErrorText(lResult));
  }

  // The file's own error (platform::FileError) rather than FFmpeg's code.
  void RethrowFileError() {
    if (fOutput.Error) std::rethrow_exception(fOutput.Error);
  }

 private:
  TFileOutput fOutput;  // destroyed last: without a Commit it removes the file
  AVFormatContext* fFormat = nullptr;
  AVStream* fStream = nullptr;
  AVCodecContext* fEncoder = nullptr;
  AVFrame* fFrame = nullptr;
  AVPacket* fPacket = nullptr;
  SwsContext* fScaler = nullptr;
};

}  // namespace

int64_t WriteAviVideo(const std::string& lPath, const std::vector<std::string>& lPictures,
                      const std::vector<int>& lFrames, const TVideoSettings& lSettings,
                      const TVideoFrameCheck& lCheck) {
  if (lFrames.empty()) throw EVideoError("A video needs at least one frame");
  std::vector<TPictureSize> sizes;
  for (size_t k = 0; k < lPictures.size(); ++k) {
    try {
      sizes.push_back(JpegSize(lPictures[k]));
    } catch (const EPanoramaError& e) {
      throw EVideoError("Picture " + std::to_string(k + 1) + ": " + e.what());
    }
  }
  for (int index : lFrames) {
    if (index < 0 || static_cast<size_t>(index) >= lPictures.size())
      throw EVideoError("A frame names no picture");
  }
  const TPictureSize videoSize = sizes[static_cast<size_t>(lFrames.front())];
  const TVideoCodecChoice choice = ChooseVideoCodec(lSettings.CodecFourCCCode);
  const bool copy =
      choice.Codec == TVideoCodec::Mjpeg && std::all_of(lFrames.begin(), lFrames.end(), [&](int lIndex) {
        const TPictureSize& s = sizes[static_cast<size_t>(lIndex)];
        return s.Width == videoSize.Width && s.Height == videoSize.Height;
      });

  TAviBuilder builder(lPath);
  builder.Open(choice, lSettings, videoSize, copy);
  int shown = -1;
  for (size_t k = 0; k < lFrames.size(); ++k) {
    if (lCheck && !lCheck(static_cast<int>(k)))
      throw EVideoAborted("Abandoned before frame " + std::to_string(k));
    const int picture = lFrames[k];
    if (copy) {
      builder.WriteJpegPacket(lPictures[static_cast<size_t>(picture)], static_cast<int64_t>(k));
      continue;
    }
    if (picture != shown) {
      builder.SetPicture(lPictures[static_cast<size_t>(picture)]);
      shown = picture;
    }
    builder.EncodeFrame(static_cast<int64_t>(k));
  }
  if (lCheck && !lCheck(static_cast<int>(lFrames.size()))) throw EVideoAborted("Abandoned before the end");
  return builder.Finish();
}
