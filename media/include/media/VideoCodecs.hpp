#pragma once
// The video codecs the driver records with and the configuration control
// offers: one table from a FourCC to the encoder behind it, and which of
// those encoders this build of FFmpeg's libraries has.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TVideoCodec { Mjpeg = 0, Mpeg4 = 1, H264 = 2 };

struct TVideoCodecEntry {
  std::string_view FourCC;  // as it stands in the file and in the registry
  TVideoCodec Codec;
};

// MJPG: Motion JPEG. XVID, FMP4, DIVX: MPEG-4 part 2 under that FourCC.
// H264: H.264. In this order.
std::span<const TVideoCodecEntry> VideoCodecTable();

// Whether this build of the libraries can encode lCodec.
bool VideoEncoderAvailable(TVideoCodec lCodec);

// The table's FourCCs whose encoder this build has, in the table's order:
// the list a user chooses from.
std::vector<std::string> AvailableVideoCodecs();

struct TVideoCodecChoice {
  TVideoCodec Codec = TVideoCodec::Mjpeg;
  std::string FourCC = "MJPG";  // the stream's FourCC in the file
};

// The table's entry for lFourCC (letter case and surrounding blanks do not
// matter) when this build has its encoder; anything else, the empty text
// included: Motion JPEG.
TVideoCodecChoice ChooseVideoCodec(const std::string& lFourCC);
