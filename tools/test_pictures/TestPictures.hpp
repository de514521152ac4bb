#pragma once
// JPEG pictures made with libjpeg-turbo, for the simulated device, the tests
// and the benchmarks. Each throws std::runtime_error when it cannot encode.
#include <cstdint>
#include <string>
#include <vector>

// RGB pixels, row after row, as a 4:2:0 JPEG.
std::string EncodeJpeg(const std::vector<uint8_t>& lRgb, int lWidth, int lHeight, int lQuality);

// A gradient (red across, green down, blue from lSeed), so that encoders have
// something to compress and pictures of one size tell their seeds apart.
// lNoise jitters every pixel by up to that much, the same for the same seed.
std::string GradientJpeg(int lWidth, int lHeight, uint32_t lSeed, int lQuality = 90, int lNoise = 0);

// One colour all over.
std::string SolidJpeg(int lWidth, int lHeight, uint8_t lRed, uint8_t lGreen, uint8_t lBlue,
                      int lQuality = 95);

// A small JPEG whose header claims lWidth x lHeight pixels: a few hundred
// bytes that would make a huge picture.
std::string JpegClaiming(int lWidth, int lHeight);
