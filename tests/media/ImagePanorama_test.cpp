/*
 * Builds solid-colour JPEGs, joins them with ComposePanorama, decodes the result and samples
 * pixels to check where each picture, label strip and black gap lies. Solid input makes position
 * testable by colour alone, within the loss JPEG brings. The size limits are checked through
 * PanoramaLayout and JpegSize, which need no decoded pixels. Tests share only constants and
 * helpers, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "media/ImagePanorama_Code.hpp"
#include "support/MediaPictures.hpp"

using ::testing::IsEmpty;

namespace {

// Expected strip colours from left to right are green, red for the middle or the second of two,
// and orange for the last of three. Black is the unfilled canvas.
constexpr TRgb kGreen{0, 128, 0};
constexpr TRgb kRed{255, 0, 0};
constexpr TRgb kOrange{255, 165, 0};
constexpr TRgb kBlack{0, 0, 0};
// Picture colours, far from each other and from the label colours.
const TRgb kColours[] = {{30, 60, 200}, {220, 220, 40}, {120, 30, 120}, {40, 200, 200}, {200, 200, 200}};

// A decoded picture as the test reads it back.
struct TImage {
  // Rgb holds three bytes a pixel, row after row from the top with no padding. At relies on that
  // and checks no bounds: in a picture 320 wide, pixel (160, 4) starts at byte (4 * 320 + 160) * 3
  // = 4320.
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  TRgb At(int lX, int lY) const {
    const uint8_t* p = &Rgb[(static_cast<size_t>(lY) * Width + lX) * 3];
    return TRgb{p[0], p[1], p[2]};
  }
};

TImage Decode(const std::string& lJpeg) {
  tjhandle h = tjInitDecompress();
  TImage image;
  int subsampling = 0, colourspace = 0;
  // The header must be read first, since its sizes decide how large Rgb has to be before pixels
  // are written into it. ASSERT macros need a void function, so a failure here is only recorded
  // and the function goes on.
  EXPECT_EQ(tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(lJpeg.data()), lJpeg.size(),
                                &image.Width, &image.Height, &subsampling, &colourspace),
            0);
  image.Rgb.resize(static_cast<size_t>(image.Width) * image.Height * 3);
  EXPECT_EQ(tjDecompress2(h, reinterpret_cast<const unsigned char*>(lJpeg.data()), lJpeg.size(),
                          image.Rgb.data(), image.Width, 0, image.Height, TJPF_RGB, 0),
            0);
  tjDestroy(h);
  return image;
}

std::string SolidJpeg(int lWidth, int lHeight, TRgb lColour) {
  // The leading :: is needed: the three-argument function hides the global helper of the same
  // name.
  return ::SolidJpeg(lWidth, lHeight, lColour.R, lColour.G, lColour.B);
}

// JPEG keeps a solid colour within a few levels; edges between colours blur
// over a few pixels, so samples stay away from them.
constexpr int kTolerance = 12;
constexpr int kInset = 4;

::testing::AssertionResult Near(TRgb lActual, TRgb lExpected) {
  if (std::abs(lActual.R - lExpected.R) <= kTolerance && std::abs(lActual.G - lExpected.G) <= kTolerance &&
      std::abs(lActual.B - lExpected.B) <= kTolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << int(lActual.R) << "," << int(lActual.G) << "," << int(lActual.B) << ") expected ("
         << int(lExpected.R) << "," << int(lExpected.G) << "," << int(lExpected.B) << ")";
}

// The four corners of a rectangle, kInset inside it.
void ExpectCorners(const TImage& lImage, int lX, int lY, int lWidth, int lHeight, TRgb lColour) {
  // For a picture at x 160 that is 160 wide, the sampled columns are 164 and 315. A side must
  // exceed 2 * kInset, or the samples cross over.
  const int xs[] = {lX + kInset, lX + lWidth - 1 - kInset};
  const int ys[] = {lY + kInset, lY + lHeight - 1 - kInset};
  for (int x : xs) {
    for (int y : ys) EXPECT_TRUE(Near(lImage.At(x, y), lColour)) << "at " << x << "," << y;
  }
}

// Picture indexes both Sizes and kColours. X is the summed width of the shown pictures to its
// left, so pictures left out add nothing. Label only names the trace; the drawn text is checked as
// dark pixels.
struct TShown {
  int Picture;  // index into the group
  int X;
  const char* Label;
  TRgb LabelColour;
};

// Width and Height are those of the whole canvas. Sizes can hold at most five entries, one for
// each colour in kColours.
struct TGeometryCase {
  const char* Name;
  std::vector<TPictureSize> Sizes;
  int Width, Height;
  std::vector<TShown> Shown;
};

class PanoramaTest : public ::testing::Test {};

TEST_F(PanoramaTest, GeometryOfOneToFivePictures) {
  // The width is the sum of the shown widths, and the height is the tallest shown picture plus the
  // 32-row strip. In "four" the 176-wide picture is left out: 160 + 192 + 208 = 560, and 112 + 32
  // = 144.
  const TGeometryCase cases[] = {
      {"two equal", {{160, 96}, {160, 96}}, 320, 128, {{0, 0, "Przed", kGreen}, {1, 160, "Po", kRed}}},
      {"two of different heights",
       {{160, 64}, {192, 112}},
       352,
       144,
       {{0, 0, "Przed", kGreen}, {1, 160, "Po", kRed}}},
      {"three equal",
       {{160, 96}, {160, 96}, {160, 96}},
       480,
       128,
       {{0, 0, "Przed", kGreen}, {1, 160, "Alarm", kRed}, {2, 320, "Po", kOrange}}},
      {"three of different sizes",
       {{240, 80}, {160, 128}, {192, 96}},
       592,
       160,
       {{0, 0, "Przed", kGreen}, {1, 240, "Alarm", kRed}, {2, 400, "Po", kOrange}}},
      {"four",
       {{160, 96}, {176, 96}, {192, 112}, {208, 80}},
       560,
       144,
       {{0, 0, "Przed", kGreen}, {2, 160, "Alarm", kRed}, {3, 352, "Po", kOrange}}},
      {"five",
       {{160, 96}, {160, 96}, {224, 96}, {160, 96}, {176, 64}},
       560,
       128,
       {{0, 0, "Przed", kGreen}, {2, 160, "Alarm", kRed}, {4, 384, "Po", kOrange}}},
  };
  for (const TGeometryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> jpegs;
    for (size_t k = 0; k < c.Sizes.size(); ++k)
      jpegs.push_back(SolidJpeg(c.Sizes[k].Width, c.Sizes[k].Height, kColours[k]));
    const TImage image = Decode(ComposePanorama(jpegs));
    // A wrong size ends the test here, before samples are taken at positions that might lie
    // outside the image.
    ASSERT_EQ(image.Width, c.Width);
    ASSERT_EQ(image.Height, c.Height);
    const int labelTop = c.Height - kPanoramaLabelHeight;
    for (const TShown& shown : c.Shown) {
      SCOPED_TRACE(shown.Label);
      const TPictureSize size = c.Sizes[static_cast<size_t>(shown.Picture)];
      ExpectCorners(image, shown.X, 0, size.Width, size.Height, kColours[shown.Picture]);
      // The gap is sampled only if it is taller than both insets together. A picture 64 high above
      // a strip at 112 leaves 48 rows to check; one of 96 above a strip at 96 leaves none.
      if (size.Height + 2 * kInset < labelTop) {
        // Below a shorter picture the canvas is black.
        ExpectCorners(image, shown.X, size.Height, size.Width, labelTop - size.Height, kBlack);
      }
      // The strip is the picture's width; its corners keep the label colour
      // and black text sits in its middle.
      ExpectCorners(image, shown.X, labelTop, size.Width, kPanoramaLabelHeight, shown.LabelColour);
      // Starting from an inverted range means that a strip without dark pixels leaves right below
      // left, which the assertion catches.
      int left = image.Width, right = -1;
      // The first rows are skipped because the picture or black canvas above blurs into the strip
      // and could pass for text.
      for (int y = labelTop + kInset; y < image.Height; ++y) {
        for (int x = shown.X; x < shown.X + size.Width; ++x) {
          const TRgb p = image.At(x, y);
          // Each label colour has a channel of at least 128, so the background stays well clear of
          // this threshold.
          if (p.R < 60 && p.G < 60 && p.B < 60) {
            left = std::min(left, x);
            right = std::max(right, x);
          }
        }
      }
      ASSERT_GE(right, left) << "no text";
      EXPECT_GT(right - left, 20);
      // The middle of the dark span must lie near the middle of the strip: for x 160 and width
      // 160, within 4 pixels of 240.
      EXPECT_NEAR((left + right) / 2.0, shown.X + size.Width / 2.0, 4.0);
    }
  }
}

TEST_F(PanoramaTest, OnePictureIsKeptAsItIs) {
  const std::string jpeg = SolidJpeg(64, 48, kColours[0]);
  // Comparing the bytes shows that a lone picture is not encoded again; its layout gains no strip,
  // so the height stays 48.
  EXPECT_EQ(ComposePanorama({jpeg}), jpeg);
  const TPanoramaLayout layout = PanoramaLayout({{64, 48}});
  EXPECT_EQ(layout.Width, 64);
  EXPECT_EQ(layout.Height, 48);
  EXPECT_THAT(layout.Labels, IsEmpty());
}

TEST_F(PanoramaTest, ShownPicturesAreFirstMiddleAndLast) {
  struct TCase {
    int Count;
    std::vector<int> Shown;
  };
  // The middle is index Count / 2, so four pictures show 2 and six show 3. With one or two
  // pictures it coincides with the last and is listed once.
  const TCase cases[] = {{1, {0}},       {2, {0, 1}},    {3, {0, 1, 2}},
                         {4, {0, 2, 3}}, {5, {0, 2, 4}}, {6, {0, 3, 5}}};
  for (const TCase& c : cases) EXPECT_EQ(PanoramaPictures(c.Count), c.Shown) << c.Count;
}

TEST_F(PanoramaTest, AnUndecodablePictureFails) {
  const std::string good = SolidJpeg(64, 48, kColours[0]);
  // Of three pictures index 1 is the middle one and gets decoded; of four the shown ones are 0, 2
  // and 3.
  EXPECT_THROW(ComposePanorama({good, "not a jpeg", good}), EPanoramaError);
  // A picture the panorama does not show is not decoded.
  EXPECT_NO_THROW(ComposePanorama({good, "not a jpeg", good, good}));
}

TEST_F(PanoramaTest, APictureClaimingHugeSizeIsRefusedBeforeDecoding) {
  const std::string bomb = JpegClaiming(60000, 60000);
  EXPECT_THROW(JpegSize(bomb), EPanoramaError);
  EXPECT_THROW(ComposePanorama({bomb, bomb}), EPanoramaError);
  // A long side alone is no reason to refuse: 8192 x 8 is only 65,536 pixels.
  const TPictureSize size = JpegSize(SolidJpeg(8192, 8, kColours[0]));
  EXPECT_EQ(size.Width, 8192);
  EXPECT_EQ(size.Height, 8);
}

// Each picture may be within the limit while the canvas of two or three side
// by side is not: the canvas has the same pixel limit, and the JPEG encoder's
// largest side.
TEST_F(PanoramaTest, ACanvasLargerThanAllowedIsRefusedBeforeItIsMade) {
  struct TCase {
    const char* Name;
    std::vector<TPictureSize> Sizes;
    bool Allowed;
  };
  // The strip's 32 rows count towards both limits: 8160 + 32 gives 8192 rows, and one more row
  // exceeds 67,108,864 pixels. The 80000 x 832 canvas stays under that, so only its width can
  // refuse it; likewise 65490 + 32 = 65522 exceeds the side limit of 65500 on a canvas 2 wide.
  const TCase cases[] = {
      {"three tall and wide pictures", {{1024, 16000}, {16000, 1024}, {16000, 1024}}, false},
      {"exactly the pixel limit", {{4096, 8160}, {4096, 8160}}, true},  // 8192 x 8192
      {"one row over the pixel limit", {{4096, 8161}, {4096, 8161}}, false},
      {"the encoder's widest", {{32750, 500}, {32750, 500}}, true},  // 65500 x 532
      {"wider than the encoder takes", {{32751, 500}, {32751, 500}}, false},
      {"under the pixel limit, wider than the encoder takes", {{40000, 800}, {40000, 800}}, false},
      {"taller than the encoder takes with the labels", {{1, 65490}, {1, 10}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Allowed) {
      EXPECT_NO_THROW(PanoramaLayout(c.Sizes));
    } else {
      EXPECT_THROW(PanoramaLayout(c.Sizes), EPanoramaError);
    }
  }
  // The message is checked by hand because EXPECT_THROW looks only at the type. It depends on the
  // first case staying first: 1024 + 16000 + 16000 = 33024 wide, 16000 + 32 = 16032 high.
  try {
    PanoramaLayout(cases[0].Sizes);
    ADD_FAILURE() << "not refused";
  } catch (const EPanoramaError& e) {
    EXPECT_STREQ(e.what(), "A panorama of 33024x16032 pixels is larger than allowed");
  }
}

}  // namespace
