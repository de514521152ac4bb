/*
 * Builds JPEG pictures in memory and returns their bytes in a std::string. The gradient and the
 * solid colour fill an RGB buffer and pass it to one shared encoder, which alone talks to
 * libjpeg-turbo. The picture with a false size starts as a small gradient whose header is then
 * overwritten.
 */
#include "TestPictures.hpp"

#include <turbojpeg.h>

#include <stdexcept>

std::string EncodeJpeg(const std::vector<uint8_t>& lRgb, int lWidth, int lHeight, int lQuality) {
  if (lWidth <= 0 || lHeight <= 0) throw std::runtime_error("image size must be positive");
  // tjCompress2 is not told the buffer's length, so a short one would be read past its end.
  if (lRgb.size() != static_cast<size_t>(lWidth) * lHeight * 3)
    throw std::runtime_error("the pixels do not fill the picture");
  tjhandle lHandle = tjInitCompress();
  if (!lHandle) throw std::runtime_error("libjpeg-turbo cannot be initialised");
  // Starting from null lets the library allocate the output, which is why tjFree releases it.
  unsigned char* lJpeg = nullptr;
  unsigned long lSize = 0;
  const int lResult = tjCompress2(lHandle, lRgb.data(), lWidth, 0, lHeight, TJPF_RGB, &lJpeg, &lSize,
                                  TJSAMP_420, lQuality, 0);
  std::string lOut;
  if (lResult == 0) lOut.assign(reinterpret_cast<const char*>(lJpeg), lSize);
  // The message is fetched while the handle still exists; the throw waits until both resources are
  // released.
  const std::string lError = lResult == 0 ? std::string() : tjGetErrorStr2(lHandle);
  tjFree(lJpeg);
  tjDestroy(lHandle);
  if (lResult != 0) throw std::runtime_error("JPEG encoding failed: " + lError);
  return lOut;
}

std::string GradientJpeg(int lWidth, int lHeight, uint32_t lSeed, int lQuality, int lNoise) {
  if (lWidth <= 0 || lHeight <= 0) throw std::runtime_error("image size must be positive");
  std::vector<uint8_t> lPixels(static_cast<size_t>(lWidth) * lHeight * 3);
  uint32_t lState = lSeed * 2654435761u + 1;
  auto lClamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < lHeight; ++y) {
    for (int x = 0; x < lWidth; ++x) {
      uint8_t* p = &lPixels[(static_cast<size_t>(y) * lWidth + x) * 3];
      lState = lState * 1664525u + 1013904223u;
      // For lNoise 3 the remainder runs from 0 to 6, so n lies between -3 and 3. All three colours
      // of a pixel get the same n.
      const int n = lNoise ? static_cast<int>((lState >> 24) % (2 * lNoise + 1)) - lNoise : 0;
      p[0] = lClamp(x * 255 / lWidth + n);
      p[1] = lClamp(y * 255 / lHeight + n);
      // 37 is odd, so seeds 0 to 255 each give a different blue; seed 7 gives 259 % 256 = 3.
      p[2] = lClamp(static_cast<int>((lSeed * 37) % 256) + n);
    }
  }
  return EncodeJpeg(lPixels, lWidth, lHeight, lQuality);
}

std::string SolidJpeg(int lWidth, int lHeight, uint8_t lRed, uint8_t lGreen, uint8_t lBlue, int lQuality) {
  if (lWidth <= 0 || lHeight <= 0) throw std::runtime_error("image size must be positive");
  std::vector<uint8_t> lPixels(static_cast<size_t>(lWidth) * lHeight * 3);
  for (size_t i = 0; i < lPixels.size(); i += 3) {
    lPixels[i] = lRed;
    lPixels[i + 1] = lGreen;
    lPixels[i + 2] = lBlue;
  }
  return EncodeJpeg(lPixels, lWidth, lHeight, lQuality);
}

std::string JpegClaiming(int lWidth, int lHeight) {
  std::string lJpeg = GradientJpeg(16, 16, 0);
  // Height and width follow the frame header's marker, its length and the
  // precision.
  const size_t lFrame = lJpeg.find("\xFF\xC0");
  if (lFrame == std::string::npos) throw std::runtime_error("no frame header in the test picture");
  const int lSizes[] = {lHeight, lWidth};
  for (int k = 0; k < 2; ++k) {
    // JPEG stores these sizes as two bytes, high byte first: 1920 becomes 07 80. Sizes above 65535
    // do not fit.
    lJpeg[lFrame + 5 + 2 * k] = static_cast<char>(lSizes[k] >> 8);
    lJpeg[lFrame + 6 + 2 * k] = static_cast<char>(lSizes[k] & 0xFF);
  }
  return lJpeg;
}
