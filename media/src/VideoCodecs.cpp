/*
 * Matches the FourCC table against the encoders FFmpeg reports, asking it anew on each call, both
 * to list the choices and to resolve a configured one.
 */
#include "media/VideoCodecs.hpp"

#include <cctype>

#include "EncoderId.hpp"
#include "common/CommonUtils.hpp"

namespace {

constexpr TVideoCodecEntry kVideoCodecs[] = {
    {"MJPG", TVideoCodec::Mjpeg}, {"XVID", TVideoCodec::Mpeg4}, {"FMP4", TVideoCodec::Mpeg4},
    {"DIVX", TVideoCodec::Mpeg4}, {"H264", TVideoCodec::H264},
};

std::string Upper(std::string lText) {
  // toupper is undefined for negative values, which a plain char may hold.
  for (char& c : lText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return lText;
}

}  // namespace

std::span<const TVideoCodecEntry> VideoCodecTable() { return kVideoCodecs; }

bool VideoEncoderAvailable(TVideoCodec lCodec) { return avcodec_find_encoder(EncoderId(lCodec)) != nullptr; }

std::vector<std::string> AvailableVideoCodecs() {
  std::vector<std::string> lNames;
  for (const TVideoCodecEntry& e : kVideoCodecs) {
    if (VideoEncoderAvailable(e.Codec)) lNames.emplace_back(e.FourCC);
  }
  return lNames;
}

TVideoCodecChoice ChooseVideoCodec(const std::string& lFourCC) {
  const std::string lCode = Upper(Trim(lFourCC));
  for (const TVideoCodecEntry& e : kVideoCodecs) {
    // Keeps the FourCC asked for: " xvid " gives Mpeg4 tagged XVID. The code returned has exactly
    // four characters, as building the stream's tag requires.
    if (e.FourCC == lCode && VideoEncoderAvailable(e.Codec)) return TVideoCodecChoice{e.Codec, lCode};
  }
  return TVideoCodecChoice{};
}
