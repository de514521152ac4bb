#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "media/VideoCodecs.hpp"
#include "media/VideoWriter_Code.hpp"
#include "support/MediaPictures.hpp"
#include "support/TempDir.hpp"

using ::testing::Contains;

namespace {

const std::map<TVideoCodec, AVCodecID> kStreamCodec = {
    {TVideoCodec::Mjpeg, AV_CODEC_ID_MJPEG},
    {TVideoCodec::Mpeg4, AV_CODEC_ID_MPEG4},
    {TVideoCodec::H264, AV_CODEC_ID_H264},
};

TEST(VideoCodecs, FourCCChoosesTheEncoder) {
  struct TCase {
    const char* Code;
    TVideoCodec Codec;
    const char* FourCC;
  };
  const TCase cases[] = {
      {"MJPG", TVideoCodec::Mjpeg, "MJPG"},   {"", TVideoCodec::Mjpeg, "MJPG"},
      {" xvid ", TVideoCodec::Mpeg4, "XVID"}, {"FMP4", TVideoCodec::Mpeg4, "FMP4"},
      {"divx", TVideoCodec::Mpeg4, "DIVX"},   {"WMV3", TVideoCodec::Mjpeg, "MJPG"},
      {"H264", TVideoCodec::H264, "H264"},    {"H26", TVideoCodec::Mjpeg, "MJPG"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    const TVideoCodecChoice choice = ChooseVideoCodec(c.Code);
    // A codec this build cannot encode is recorded as Motion JPEG.
    const bool available = VideoEncoderAvailable(c.Codec);
    EXPECT_EQ(choice.Codec, available ? c.Codec : TVideoCodec::Mjpeg);
    EXPECT_EQ(choice.FourCC, available ? c.FourCC : "MJPG");
  }
}

// Every codec offered for choice records a video that reads back under its
// FourCC; every codec of the table not offered is recorded as Motion JPEG.
TEST(VideoCodecs, TheOfferedCodecsAreTheOnesThatRecord) {
  const std::vector<std::string> offered = AvailableVideoCodecs();
  ASSERT_THAT(offered, Contains("MJPG"));  // FFmpeg's own encoder, in every build
  TTempDir dir("kestrow_codecs");
  const std::vector<std::string> pictures = {GradientJpeg(96, 64, 0), GradientJpeg(96, 64, 1)};
  size_t next = 0;
  for (const TVideoCodecEntry& entry : VideoCodecTable()) {
    const std::string fourCC(entry.FourCC);
    SCOPED_TRACE(fourCC);
    const bool isOffered = next < offered.size() && offered[next] == fourCC;
    if (!isOffered) {
      EXPECT_EQ(ChooseVideoCodec(fourCC).FourCC, "MJPG");
      continue;
    }
    ++next;  // in the table's order
    TVideoSettings settings;
    settings.CodecFourCCCode = fourCC;
    const std::string path = dir.File(fourCC + ".avi");
    EXPECT_GT(WriteAviVideo(path, pictures, {0, 0, 1, 1}, settings), 0);
    const TReadBack video = ReadAvi(path);
    ASSERT_TRUE(video.Opened);
    EXPECT_EQ(video.FourCC, fourCC);
    EXPECT_EQ(video.Codec, kStreamCodec.at(entry.Codec));
    EXPECT_EQ(video.Packets.size(), 4u);
  }
  EXPECT_EQ(next, offered.size()) << "offered codecs outside the table or out of its order";
}

}  // namespace
