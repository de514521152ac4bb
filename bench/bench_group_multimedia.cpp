// Cost of the event picture work against the plain work it is made of:
// a panorama of three 1920x1080 JPEGs beside decoding and encoding the same
// three pictures with libjpeg-turbo, and a three-picture MJPEG video beside a
// durable write of the same JPEG bytes. Also the memory a large video takes
// while it is written (it goes to its file frame by frame). Prints figures;
// checks nothing.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchMetrics.hpp"
#include "TestPictures.hpp"
#include "media/ImagePanorama_Code.hpp"
#include "media/VideoWriter_Code.hpp"
#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A camera-like picture: smooth shading with fine noise, so that JPEG has
// detail to code.
std::string CameraPicture(int lSeed) {
  return GradientJpeg(kWidth, kHeight, static_cast<uint32_t>(lSeed), 90, 24);
}

double Seconds(const std::function<void()>& lWork) {
  const auto start = Clock::now();
  lWork();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median seconds of lRuns runs of each, after one warm-up run of each. The
// runs alternate, so that both see the same load of a shared machine.
std::pair<double, double> Medians(int lRuns, const std::function<void()>& lFirst,
                                  const std::function<void()>& lSecond) {
  lFirst();
  lSecond();
  std::vector<double> first, second;
  for (int i = 0; i < lRuns; ++i) {
    first.push_back(Seconds(lFirst));
    second.push_back(Seconds(lSecond));
  }
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  return {first[first.size() / 2], second[second.size() / 2]};
}

// What the panorama is made of: each picture decoded once and encoded once,
// with the panorama's quality and subsampling.
size_t PlainDecodeEncode(const std::vector<std::string>& lPictures) {
  tjhandle decoder = tjInitDecompress();
  tjhandle encoder = tjInitCompress();
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  size_t total = 0;
  for (const std::string& jpeg : lPictures) {
    tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(),
                  kWidth, 0, kHeight, TJPF_RGB, 0);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420,
                kPanoramaJpegQuality, 0);
    total += size;
    tjFree(out);
  }
  tjDestroy(decoder);
  tjDestroy(encoder);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics metrics(argc, argv);
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
  std::random_device rd;
  const fs::path root = fs::temp_directory_path() / ("kestrow_bench_gm_" + std::to_string(rd()));
  fs::create_directories(root);
  const std::vector<std::string> pictures = {CameraPicture(1), CameraPicture(2), CameraPicture(3)};
  std::printf("three %dx%d JPEGs of %zu, %zu and %zu bytes; median of %d runs\n", kWidth, kHeight,
              pictures[0].size(), pictures[1].size(), pictures[2].size(), runs);

  // First, while the process has freed nothing it could reuse: the resident
  // set while a video of ten times the pictures' bytes is written, against
  // the set before it.
  constexpr int kLargeVideoPictures = 12;
  std::vector<std::string> many;
  size_t manyBytes = 0;
  for (int k = 0; k < kLargeVideoPictures; ++k) {
    many.push_back(CameraPicture(10 + k));
    manyBytes += many.back().size();
  }
  std::vector<int> manyFrames;
  for (int k = 0; k < kLargeVideoPictures; ++k) manyFrames.insert(manyFrames.end(), 10, k);
  TVideoSettings largeMjpeg;
  largeMjpeg.CodecFourCCCode = "MJPG";
  const int64_t rssBefore = platform::WorkingSetBytes();
  int64_t rssPeak = rssBefore;
  const int64_t largeSize =
      WriteAviVideo((root / "large.avi").string(), many, manyFrames, largeMjpeg, [&](int) {
        rssPeak = std::max(rssPeak, platform::WorkingSetBytes());
        return true;
      });
  const double mib = 1024.0 * 1024.0;
  std::printf(
      "MJPEG video of %.1f MiB from %d pictures of %.1f MiB: resident set %.1f MiB before, %.1f MiB at most "
      "while written\n",
      largeSize / mib, kLargeVideoPictures, manyBytes / mib, rssBefore / mib, rssPeak / mib);
  metrics.Add("gm_large_video_mib", largeSize / mib);
  metrics.Add("gm_large_video_pictures_mib", manyBytes / mib);
  metrics.Add("gm_large_video_rss_before_mib", rssBefore / mib);
  metrics.Add("gm_large_video_rss_peak_mib", rssPeak / mib);
  many.clear();

  size_t panoramaSize = 0, plainSize = 0;
  const auto [panorama, plain] = Medians(
      runs, [&] { panoramaSize = ComposePanorama(pictures).size(); },
      [&] { plainSize = PlainDecodeEncode(pictures); });
  std::printf("panorama (decode 3, compose, labels, encode 1): %8.1f ms  (%zu bytes)\n", panorama * 1e3,
              panoramaSize);
  std::printf("plain libjpeg-turbo decode+encode of the 3:     %8.1f ms  (%zu bytes)\n", plain * 1e3,
              plainSize);
  std::printf("ratio panorama / plain:                         %8.2f  (goal at most 1.30)\n",
              panorama / plain);

  std::vector<int> frames;
  std::string frameBytes;
  for (int k = 0; k < 30; ++k) {
    frames.push_back(k / 10);
    frameBytes += pictures[static_cast<size_t>(k / 10)];
  }
  TVideoSettings mjpeg;
  mjpeg.CodecFourCCCode = "MJPG";
  const std::string videoPath = (root / "video.avi").string();
  const std::string rawPath = (root / "frames.bin").string();
  int64_t videoSize = 0;
  const auto [video, raw] = Medians(
      runs, [&] { videoSize = WriteAviVideo(videoPath, pictures, frames, mjpeg); },
      [&] { platform::WriteFileDurable(rawPath, frameBytes); });
  std::printf("MJPEG video of 3 pictures, 30 frames, durable:  %8.1f ms  (%lld bytes)\n", video * 1e3,
              static_cast<long long>(videoSize));
  std::printf("durable write of the same 30 JPEGs' bytes:      %8.1f ms  (%zu bytes)\n", raw * 1e3,
              frameBytes.size());
  std::printf("ratio video / write:                            %8.2f\n", video / raw);

  TVideoSettings xvid;
  xvid.CodecFourCCCode = "XVID";
  xvid.CompressionQuality = 3;
  xvid.KeyFrameEvery = 10;
  int64_t xvidSize = 0;
  WriteAviVideo(videoPath, pictures, frames, xvid);
  const double mpeg4 = Seconds([&] { xvidSize = WriteAviVideo(videoPath, pictures, frames, xvid); });
  std::printf("for comparison, MPEG-4 (XVID) re-encoded video: %8.1f ms  (%lld bytes, durable)\n",
              mpeg4 * 1e3, static_cast<long long>(xvidSize));

  metrics.Add("gm_panorama_ms", panorama * 1e3);
  metrics.Add("gm_plain_ms", plain * 1e3);
  metrics.Add("gm_video_ms", video * 1e3);
  metrics.Add("gm_write_ms", raw * 1e3);
  metrics.Add("gm_xvid_ms", mpeg4 * 1e3);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
