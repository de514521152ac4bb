#pragma once
// rtsp_sim's channel 1 shows seven bars of full colour across the upper two
// thirds of its picture (white, yellow, cyan, green, magenta, red, blue).
// Checks a picture of 32-bit pixels in memory order B, G, R, A for them.
#include <cstdint>
#include <cstdlib>
#include <string>

// Where the bars of the picture at lPixels (lWidth x lHeight, lStride bytes a
// row) are not their colour, each channel within lTolerance: "" when all are.
// The bars are read at a third of the height, under the frame counter.
inline std::string ColourBarsMismatch(const uint8_t* lPixels, int lWidth, int lHeight, int lStride,
                                      int lTolerance = 40) {
  struct TRgb {
    int R, G, B;
  };
  static const TRgb kBars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
  std::string lWrong;
  const int y = lHeight / 3;
  for (int i = 0; i < 7; ++i) {
    const int x = (2 * i + 1) * lWidth / 14;  // the middle of bar i
    const uint8_t* p = lPixels + static_cast<size_t>(y) * lStride + static_cast<size_t>(x) * 4;
    if (std::abs(p[2] - kBars[i].R) > lTolerance || std::abs(p[1] - kBars[i].G) > lTolerance ||
        std::abs(p[0] - kBars[i].B) > lTolerance)
      lWrong += "bar " + std::to_string(i) + " at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]) + "; ";
  }
  return lWrong;
}
