#pragma once
// What device_sim posts as a device event: the XML event document, JPEG
// images named with their time, and the multipart body holding them. Shared
// with the intake benchmark and the tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestPictures.hpp"

namespace device_sim {

struct TCounter {
  std::string Id;
  std::string Name;
  std::string Value;
};

struct TEventPost {
  std::string Host = "HW-0001";
  std::string Type = "LPR";
  std::string Channel = "cam1";
  std::string Zone;  // zone id; empty: no zone
  std::optional<TCounter> Counter;
  // Object texts: plates for LPR, "name/age/group/gender" faces for FR,
  // classes otherwise.
  std::vector<std::string> Objects;
  std::optional<int> ObjectCount;
  std::optional<std::string> Time;  // text of the time element; none: no element
};

std::string EventDocument(const TEventPost& lEvent);

// "2024-05-01T10:00:00.123Z"
std::string IsoUtcText(int64_t lUtcMs);

enum class TNameForm { Compact, Unix };
// Compact: "20240501T100000.123Z.jpg"; Unix: "1714557600123.jpg".
std::string ImageFileName(TNameForm lForm, int64_t lUtcMs);

// A baseline JPEG of lWidth x lHeight: a gradient with noise from lSeed
// (more noise, larger file). Raises std::runtime_error when encoding fails.
inline std::string MakeJpeg(int lWidth, int lHeight, uint32_t lSeed, int lQuality = 90, int lNoise = 16) {
  return GradientJpeg(lWidth, lHeight, lSeed, lQuality, lNoise);
}

struct TImagePart {
  std::string FileName;
  std::string Data;
};

// multipart/form-data body: the event part, then one part per image.
std::string MultipartBody(const std::string& lBoundary, const std::string& lEventDocument,
                          const std::vector<TImagePart>& lImages);
std::string MultipartContentType(const std::string& lBoundary);

}  // namespace device_sim
