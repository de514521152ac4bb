#pragma once
// The panorama picture of an event: the first, the middle and the last image
// side by side, each above a label strip ("Przed", "Alarm", "Po"); two images
// give "Przed" and "Po"; one image is kept as it is.
#include <cstdint>
#include <string>
#include <vector>

#include "common/CommonUtils.hpp"

KESTROW_EXCEPTION_CLASS(EPanoramaError, Exception);

inline constexpr int kPanoramaLabelHeight = 32;
inline constexpr int kPanoramaJpegQuality = 90;
// A few bytes of JPEG may claim a picture of gigabytes; cameras send at most
// a few tens of megapixels. The panorama's canvas has the same limit.
inline constexpr int64_t kMaxPicturePixels = 64LL * 1024 * 1024;
// The longest side the JPEG encoder writes (libjpeg's JPEG_MAX_DIMENSION).
inline constexpr int kMaxJpegSide = 65500;

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

struct TPictureSize {
  int Width = 0;
  int Height = 0;
};

struct TPanoramaLabel {
  std::string Text;
  TRgb Colour;
  int X = 0;
  int Width = 0;
};

struct TPanoramaLayout {
  std::vector<int> PictureX;  // left edge of each shown picture
  int Width = 0;
  int Height = 0;
  int LabelTop = 0;  // top of the label strips (the tallest picture's height)
  std::vector<TPanoramaLabel> Labels;
};

// Indexes of the images a panorama of lCount images shows, left to right:
// the first, the middle (lCount div 2) and the last; both of two; the one.
std::vector<int> PanoramaPictures(int lCount);

// Layout for the sizes of the shown pictures (one to three). Each picture
// starts where the previous one ends and each label is as wide as its
// picture, so pictures of different widths neither overlap nor crop. Throws
// EPanoramaError when the canvas would have more than kMaxPicturePixels or a
// side longer than kMaxJpegSide.
TPanoramaLayout PanoramaLayout(const std::vector<TPictureSize>& lShown);

// Width and height from a JPEG's header; throws EPanoramaError when the bytes
// are not a JPEG picture or it has more than kMaxPicturePixels.
TPictureSize JpegSize(const std::string& lJpeg);

// The panorama of the JPEG images, as JPEG bytes. One image comes back
// unchanged. Throws EPanoramaError when a shown image cannot be decoded or the
// label font is missing.
std::string ComposePanorama(const std::vector<std::string>& lJpegs, int lQuality = kPanoramaJpegQuality);

// The label font's file: the first of the usual locations that exists.
// Throws EPanoramaError naming the locations tried when none does.
std::string LabelFontPath();
