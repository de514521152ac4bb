// The live view's conversion to the screen on pictures made here, of one
// colour each: limited-range YUV as H.264 cameras send it, full range as
// MJPEG decodes, shrunk to nearest pixels (sampled first, then coloured), kept
// at their size and enlarged (coloured in one step); screen widths in whole
// groups of 16 pixels and not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camera_plugin/video/VideoGrabber_Code.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

using camera::TScreenConverter;

struct TFrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
using TFrame = std::unique_ptr<AVFrame, TFrameFree>;

struct TFlatCase {
  const char* Name;
  AVPixelFormat Format;
  uint8_t Y, U, V;
  int FromWidth, FromHeight;  // the picture's
  int Width, Height;          // the screen's
  uint8_t B, G, R;
};

TFrame FlatPicture(AVPixelFormat lFormat, int lWidth, int lHeight, uint8_t lY, uint8_t lU, uint8_t lV) {
  TFrame f(av_frame_alloc());
  f->format = lFormat;
  f->width = lWidth;
  f->height = lHeight;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(lFormat);
  const uint8_t lValues[3] = {lY, lU, lV};
  for (int p = 0; p < 3; ++p) {
    const int h = p == 0 ? lHeight : AV_CEIL_RSHIFT(lHeight, d->log2_chroma_h);
    const int w = p == 0 ? lWidth : AV_CEIL_RSHIFT(lWidth, d->log2_chroma_w);
    for (int y = 0; y < h; ++y)
      std::fill_n(f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p], w, lValues[p]);
  }
  return f;
}

class ScreenConverterColours : public ::testing::TestWithParam<TFlatCase> {};

TEST_P(ScreenConverterColours, EveryPixelHasThePicturesColourAndNothingPastTheScreenIsWritten) {
  const TFlatCase& c = GetParam();
  const TFrame lPicture = FlatPicture(c.Format, c.FromWidth, c.FromHeight, c.Y, c.U, c.V);
  ASSERT_NE(lPicture, nullptr);
  TScreenConverter lConverter;
  const int lStride = TScreenConverter::StrideFor(c.Width);
  const size_t lScreen = static_cast<size_t>(lStride) * static_cast<size_t>(c.Height);
  std::vector<uint8_t> lPixels(lScreen + 64, 0x5A);  // 64 bytes after the screen: not its
  // Twice: the second conversion reuses what the first set up.
  for (int lRound = 0; lRound < 2; ++lRound) {
    ASSERT_TRUE(lConverter.Convert(*lPicture, c.Width, c.Height, lPixels.data(), lStride));
    std::string lWrong;
    for (int y = 0; y < c.Height && lWrong.empty(); ++y)
      for (int x = 0; x < c.Width && lWrong.empty(); ++x) {
        const uint8_t* p = &lPixels[static_cast<size_t>(y) * lStride + static_cast<size_t>(x) * 4];
        if (std::abs(p[0] - c.B) > 3 || std::abs(p[1] - c.G) > 3 || std::abs(p[2] - c.R) > 3)
          lWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is B" + std::to_string(p[0]) +
                   " G" + std::to_string(p[1]) + " R" + std::to_string(p[2]);
      }
    EXPECT_EQ(lWrong, "") << "round " << lRound;
    EXPECT_EQ(std::count(lPixels.begin() + static_cast<ptrdiff_t>(lScreen), lPixels.end(), 0x5A), 64)
        << "round " << lRound;
  }
}

TEST(ScreenConverter, AShortLineIsRefused) {
  const TFrame lPicture = FlatPicture(AV_PIX_FMT_YUV420P, 320, 240, 180, 128, 128);
  ASSERT_NE(lPicture, nullptr);
  TScreenConverter lConverter;
  std::vector<uint8_t> lPixels(static_cast<size_t>(TScreenConverter::StrideFor(100)) * 74, 0x5A);
  EXPECT_FALSE(lConverter.Convert(*lPicture, 100, 74, lPixels.data(), 100 * 4 - 4));
  EXPECT_EQ(std::count(lPixels.begin(), lPixels.end(), 0x5A), static_cast<ptrdiff_t>(lPixels.size()));
  EXPECT_GE(TScreenConverter::StrideFor(100), 100 * 4);
}

// 75% grey and red in BT.601: limited range Y 180 / full range Y 191 for the
// grey; red is Y 81 U 90 V 240 limited, Y 76 U 85 V 255 full. 694x390 is
// 1920x1080 in the camera screen.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ScreenConverterColours,
    ::testing::Values(
        TFlatCase{"GreyLimitedShrunk", AV_PIX_FMT_YUV420P, 180, 128, 128, 320, 240, 100, 74, 191, 191, 191},
        TFlatCase{"GreyLimitedShrunkToTheScreen", AV_PIX_FMT_YUV420P, 180, 128, 128, 1920, 1080, 694, 390,
                  191, 191, 191},
        TFlatCase{"RedLimitedShrunkToWholeGroupsAndAHalf", AV_PIX_FMT_YUV420P, 81, 90, 240, 1920, 1080, 696,
                  392, 0, 0, 255},
        TFlatCase{"GreyLimitedSameSize", AV_PIX_FMT_YUV420P, 180, 128, 128, 320, 240, 320, 240, 191, 191,
                  191},
        TFlatCase{"RedLimitedSameSizeNotWholeGroups", AV_PIX_FMT_YUV420P, 81, 90, 240, 330, 240, 330, 240, 0,
                  0, 255},
        TFlatCase{"GreyFullShrunk", AV_PIX_FMT_YUVJ420P, 191, 128, 128, 320, 240, 100, 74, 191, 191, 191},
        TFlatCase{"RedFullShrunk", AV_PIX_FMT_YUVJ422P, 76, 85, 255, 320, 240, 100, 74, 0, 0, 254},
        TFlatCase{"RedFullSameSizeNotWholeGroups", AV_PIX_FMT_YUVJ422P, 76, 85, 255, 330, 240, 330, 240, 0, 0,
                  254},
        TFlatCase{"GreyLimitedEnlarged", AV_PIX_FMT_YUV420P, 180, 128, 128, 320, 240, 650, 488, 191, 191,
                  191}),
    [](const auto& lInfo) { return std::string(lInfo.param.Name); });

}  // namespace
