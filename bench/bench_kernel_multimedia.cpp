// Pictures through the Kernel link: the multimedia buffer filled with JPEG
// files of 100 KB to 2 MB (noise, so that deflate cannot shrink them), sent
// in acknowledged parts of 512 KiB by the TCP link thread to kernel_sim,
// which acknowledges every part. Beside it, from the same run, the two costs
// a stop-and-wait protocol cannot hide: (a) a bare ping-pong of the same
// frames over loopback (one frame in flight, its acknowledgement back), and
// (b) the frame preparation alone (part document with Base64, compression,
// cipher, CRC) of the same parts. The slower of the two bounds the link.
// Options: [--files N] [--rounds R] [--metrics FILE].
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "BenchMetrics.hpp"
#include "BenchRounds.hpp"
#include "EventPost.hpp"
#include "common/CommonUtils.hpp"
#include "host/Buffers_Code.hpp"
#include "kernel_link/FrameCipher_Code.hpp"
#include "kernel_link/FrameReader_Code.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/sysinfo.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

using Clock = std::chrono::steady_clock;

namespace {

const char* const kKey = "bench-key";

// A noisy JPEG of about lBytes: the size of a small one tells the area.
std::string JpegOfAbout(size_t lBytes, uint32_t lSeed) {
  const std::string lProbe = device_sim::MakeJpeg(640, 480, lSeed, 90, 24);
  const double lScale = std::sqrt(static_cast<double>(lBytes) / static_cast<double>(lProbe.size()));
  const int lWidth = std::max(64, static_cast<int>(640 * lScale) / 8 * 8);
  return device_sim::MakeJpeg(lWidth, lWidth * 3 / 4, lSeed, 90, 24);
}

// lCount pictures, their sizes spread from 100 KB to 2 MB.
std::vector<std::string> Pictures(int lCount) {
  const std::vector<size_t> kSizes = {100'000, 250'000, 500'000, 800'000, 1'200'000, 2'000'000};
  std::vector<std::string> lKinds;
  for (size_t i = 0; i < kSizes.size(); ++i)
    lKinds.push_back(JpegOfAbout(kSizes[i], static_cast<uint32_t>(i + 1)));
  std::vector<std::string> lPictures;
  for (int i = 0; i < lCount; ++i) lPictures.push_back(lKinds[static_cast<size_t>(i) % lKinds.size()]);
  return lPictures;
}

size_t TotalBytes(const std::vector<std::string>& lPictures) {
  size_t lTotal = 0;
  for (const auto& p : lPictures) lTotal += p.size();
  return lTotal;
}

TMultimediaFramePart PartOf(const TGUID& lId, uint16_t lIndex, bool lLast) {
  TMultimediaFramePart p;
  p.fFrameGUID = NewGuid();
  p.fDirection = lLast ? 1 : 0;
  p.fPartIndex = lIndex;
  p.fId = lId;
  p.fHardwareNumber = "BENCH-0001";
  p.fDriverName = "Bench";
  p.fEndTime = 1780308000;
  p.fCameraName = "Camera 1";
  p.fMediaType = 1;
  return p;
}

// (b) Every part of every picture made into the bytes of its frame, as the
// link makes them; the frames are kept for the ping-pong.
double PrepareSeconds(const std::vector<std::string>& lPictures, const TFrameSecurity& lSecurity,
                      std::vector<std::string>& pFrames) {
  pFrames.clear();
  const TFrameIdentity lSelf{NewGuid(), 1};
  const auto lStart = Clock::now();
  for (const std::string& lPicture : lPictures) {
    const TGUID lId = NewGuid();
    for (size_t lAt = 0, i = 0; lAt < lPicture.size(); lAt += kMultimediaPartSize, ++i) {
      const TMultimediaFramePart lPart =
          PartOf(lId, static_cast<uint16_t>(i), lAt + kMultimediaPartSize >= lPicture.size());
      TZentraFrame f = MakeFrame(MultimediaPartFrameType(lPart), lPart.fFrameGUID,
                                 MultimediaPartBody(lPart, lPicture.substr(lAt, kMultimediaPartSize)),
                                 lPart.fDirection, TGUID{}, 0, lSelf);
      f.Header.PartIndex = lPart.fPartIndex;
      PrepareFrameForSending(f, lSecurity);
      pFrames.push_back(FrameToBytes(f));
    }
  }
  return std::chrono::duration<double>(Clock::now() - lStart).count();
}

// Where the preparation of the parts goes: milliseconds per part for the
// part document (XML with Base64), the compression, the cipher, the CRC and
// the frame's bytes.
void PrintPreparationSteps(const std::vector<std::string>& lPictures, const TFrameSecurity& lSecurity,
                           const TBenchMetrics& pMetrics) {
  double lDocument = 0, lCompress = 0, lCipher = 0, lCrc = 0, lBytes = 0;
  int lParts = 0;
  auto lSince = [](Clock::time_point& pMark) {
    const auto lNow = Clock::now();
    const double lMs = std::chrono::duration<double, std::milli>(lNow - pMark).count();
    pMark = lNow;
    return lMs;
  };
  for (const std::string& lPicture : lPictures) {
    for (size_t lAt = 0; lAt < lPicture.size(); lAt += kMultimediaPartSize, ++lParts) {
      const TMultimediaFramePart lPart = PartOf(NewGuid(), 0, false);
      auto lMark = Clock::now();
      TZentraFrame f = MakeFrame(MultimediaPartFrameType(lPart), lPart.fFrameGUID,
                                 MultimediaPartBody(lPart, lPicture.substr(lAt, kMultimediaPartSize)),
                                 lPart.fDirection, TGUID{}, 0, {NewGuid(), 1});
      lDocument += lSince(lMark);
      PrepareFrameForSending(f, TFrameSecurity{});  // compression and the CRC
      lCompress += lSince(lMark);
      CryptFrameData(f.Data, lSecurity, f.Header.FrameType);
      lCipher += lSince(lMark);
      f.Header.DataCRC = CalculateCRC32(f.Data);
      lCrc += lSince(lMark);
      const std::string lFrame = FrameToBytes(f);
      lBytes += lSince(lMark);
    }
  }
  const double lSteps[] = {lDocument, lCompress - lCrc, lCipher, lCrc, lBytes};
  const char* const kNames[] = {"document", "compression", "cipher", "crc", "bytes"};
  std::printf("  preparation per part, ms:");
  for (size_t i = 0; i < std::size(lSteps); ++i) {
    std::printf(" %s %.1f", kNames[i], lSteps[i] / lParts);
    pMetrics.Add(std::string("mm_step_") + kNames[i] + "_ms", lSteps[i] / lParts);
  }
  std::printf("\n");
}

// Reads one whole frame from lSocket into lReader's buffer.
bool ReceiveFrame(platform::Socket& lSocket, TFrameStreamReader& pReader, std::vector<char>& pBuffer) {
  TZentraFrame f;
  TFrameReadResult r;
  while (!pReader.Next(f, r)) {
    const size_t n = lSocket.Recv(pBuffer.data(), pBuffer.size(), 5000);
    if (n == 0) return false;
    pReader.Feed(pBuffer.data(), n);
  }
  return r == TFrameReadResult::Ok;
}

// (a) The frames sent one at a time over loopback, each answered by a bare
// acknowledgement frame before the next goes.
double PingPongSeconds(const std::vector<std::string>& lFrames) {
  auto lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  TZentraFrame lAck = MakeFrame(ftMultimediaPart, NewGuid(), "", fdACK, TGUID{}, 0, {NewGuid(), 1});
  PrepareFrameForSending(lAck, TFrameSecurity{});
  const std::string lAckBytes = FrameToBytes(lAck);
  std::thread lKernel([&] {
    platform::Socket s = lListener.Accept(5000);
    TFrameStreamReader lReader;
    std::vector<char> lBuffer(256 * 1024);
    for (size_t i = 0; i < lFrames.size() && ReceiveFrame(s, lReader, lBuffer); ++i)
      s.Send(lAckBytes.data(), lAckBytes.size(), 5000);
  });
  platform::Socket c = platform::Socket::ConnectTcp("127.0.0.1", lListener.Port(), 5000);
  TFrameStreamReader lReader;
  std::vector<char> lBuffer(4096);
  const auto lStart = Clock::now();
  for (const std::string& lFrame : lFrames) {
    c.Send(lFrame.data(), lFrame.size(), 5000);
    if (!ReceiveFrame(c, lReader, lBuffer)) break;
  }
  const double lSeconds = std::chrono::duration<double>(Clock::now() - lStart).count();
  lKernel.join();
  return lSeconds;
}

// One zlib stream of each part document, as zlib makes it at its best level
// and as libdeflate makes it at lLevel (0: zlib); bytes out and seconds.
std::pair<size_t, double> Deflate(const std::vector<std::string>& lDocuments, int lLevel) {
  const auto lStart = Clock::now();
  size_t lOut = 0;
  if (lLevel == 0) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    for (const std::string& d : lDocuments) {
      deflateReset(&z);
      std::string o(deflateBound(&z, static_cast<uLong>(d.size())), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(d.data()));
      z.avail_in = static_cast<uInt>(d.size());
      z.next_out = reinterpret_cast<Bytef*>(o.data());
      z.avail_out = static_cast<uInt>(o.size());
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) return {0, 1};
      lOut += z.total_out;
    }
    deflateEnd(&z);
  } else {
    libdeflate_compressor* c = libdeflate_alloc_compressor(lLevel);
    for (const std::string& d : lDocuments) {
      std::string o(libdeflate_zlib_compress_bound(c, d.size()), '\0');
      lOut += libdeflate_zlib_compress(c, d.data(), d.size(), o.data(), o.size());
    }
    libdeflate_free_compressor(c);
  }
  return {lOut, std::chrono::duration<double>(Clock::now() - lStart).count()};
}

// The part documents of lPictures (the text that is compressed).
std::vector<std::string> PartDocuments(const std::vector<std::string>& lPictures) {
  std::vector<std::string> lDocuments;
  for (const std::string& lPicture : lPictures) {
    for (size_t lAt = 0; lAt < lPicture.size(); lAt += kMultimediaPartSize)
      lDocuments.push_back(
          MultimediaPartBody(PartOf(NewGuid(), 0, false), lPicture.substr(lAt, kMultimediaPartSize)));
  }
  return lDocuments;
}

// Seconds from registration until the link thread has had every picture
// acknowledged; nothing when kernel_sim is not there or the link stalls.
std::optional<double> LinkSeconds(const std::vector<std::string>& lPictures,
                                  const TFrameSecurity& lSecurity) {
  int lPort = 0;
  // Its frame lines without their data: no 700 KB of JSON text per part.
  std::unique_ptr<TChildProcess> lSim = StartKernelSim({"--security-key", kKey, "--no-frame-data"}, lPort);
  if (!lSim) return std::nullopt;
  TTempDir lDir("kestrow_bench_mm");
  const std::string lMediaDir = lDir.Dir() + "MultiMedia/";
  TQuestionBufferEx lQuestions(
      lDir.Dir(), {[] { return std::string("Bench"); }, [] { return std::string("127.0.0.1"); }});
  TMultimediaBuffer lMedia(lMediaDir, "Bench", nullptr, &lQuestions);
  for (size_t i = 0; i < lPictures.size(); ++i) {
    TMultimediaRecord r;
    r.fExtension = ".jpeg";
    r.SetFilePath(lMediaDir + "picture" + std::to_string(i) + ".jpeg");
    r.fHardwareNumber = "BENCH-0001";
    r.fEndTime = 1780308000;
    r.fCameraName = "Camera 1";
    r.fDriverName = "Bench";
    platform::WriteFileDurable(r.fFilePath, lPictures[i]);
    if (!lMedia.AddMultiMediaRecord(r)) return std::nullopt;
  }
  TKernelSettings lSettings;
  lSettings.AddKernel("kernel_sim", "127.0.0.1", lPort);
  TKernelLinkContext lContext;
  lContext.KernelSettings = &lSettings;
  lContext.Questions = &lQuestions;
  lContext.Multimedia = &lMedia;
  lContext.DriverName = "Bench";
  lContext.ExecutablePath = platform::ExecutablePath();
  lContext.Security = lSecurity;
  std::optional<double> lSeconds;
  {
    TKernelTCPCommunicationThread lThread(lContext);
    const auto lLimit = Clock::now() + std::chrono::seconds(120);
    while (!lSettings.GetIsConnectionToKernel() && Clock::now() < lLimit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto lStart = Clock::now();
    while (lMedia.Count() > 0 && Clock::now() < lLimit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (lMedia.Count() == 0) lSeconds = std::chrono::duration<double>(Clock::now() - lStart).count();
    lThread.Stop();
  }
  return lSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  TBenchMetrics lMetrics(argc, argv);
  const int kFiles = std::clamp(ArgValue(argc, argv, "--files", 30), 6, 300);
  const int kRounds = std::clamp(ArgValue(argc, argv, "--rounds", 3), 1, 20);
  const std::vector<std::string> lPictures = Pictures(kFiles);
  const double lMB = static_cast<double>(TotalBytes(lPictures)) / 1e6;
  const TFrameSecurity lSecurity{true, kKey};
  std::printf(
      "pictures: %d JPEG files, %.1f MB, from %.0f KB to %.0f KB, parts of %u KiB, enciphered\n", kFiles, lMB,
      static_cast<double>(lPictures.front().size()) / 1e3,
      static_cast<double>(std::max_element(lPictures.begin(), lPictures.end(),
                                           [](const auto& a, const auto& b) { return a.size() < b.size(); })
                              ->size()) /
          1e3,
      kMultimediaPartSize / 1024);
  {
    const std::vector<std::string> lDocuments = PartDocuments(lPictures);
    size_t lIn = 0;
    for (const auto& d : lDocuments) lIn += d.size();
    std::printf("compression of the %zu part documents (%.1f MB of XML with Base64), best of 3 runs:\n",
                lDocuments.size(), static_cast<double>(lIn) / 1e6);
    for (const int lLevel : {0, 6, 9, 12}) {
      std::pair<size_t, double> lBest{0, 1e9};
      for (int i = 0; i < 3; ++i) {
        const auto r = Deflate(lDocuments, lLevel);
        if (r.second < lBest.second) lBest = r;
      }
      const double lRate = static_cast<double>(lIn) / 1e6 / lBest.second;
      const double lRatio = static_cast<double>(lBest.first) / static_cast<double>(lIn);
      if (lLevel == 0) {
        std::printf("  zlib, level 9:        %.4f of the input, %6.1f MB/s\n", lRatio, lRate);
        lMetrics.Add("mm_zlib9_ratio", lRatio);
        lMetrics.Add("mm_zlib9_mb_per_s", lRate);
      } else {
        std::printf("  libdeflate, level %2d: %.4f of the input, %6.1f MB/s\n", lLevel, lRatio, lRate);
        lMetrics.Add("mm_libdeflate" + std::to_string(lLevel) + "_ratio", lRatio);
        lMetrics.Add("mm_libdeflate" + std::to_string(lLevel) + "_mb_per_s", lRate);
      }
    }
  }
  std::vector<double> lLinks, lPings, lPrepares, lRatios;
  std::vector<std::string> lFrames;
  for (int r = 0; r < kRounds; ++r) {
    const double lPrepare = lMB / PrepareSeconds(lPictures, lSecurity, lFrames);
    const double lPing = lMB / PingPongSeconds(lFrames);
    const std::optional<double> lLink = LinkSeconds(lPictures, lSecurity);
    if (!lLink) {
      std::printf("round %d: the link did not deliver every picture (or kernel_sim is missing)\n", r + 1);
      return 1;
    }
    lLinks.push_back(lMB / *lLink);
    lPings.push_back(lPing);
    lPrepares.push_back(lPrepare);
    lRatios.push_back(lLinks.back() / std::min(lPing, lPrepare));
    std::printf("round %d: link %.1f MB/s, ping-pong %.1f MB/s, preparation %.1f MB/s (%zu frames)\n", r + 1,
                lLinks.back(), lPing, lPrepare, lFrames.size());
  }
  const double lLink = Median(lLinks), lPing = Median(lPings), lPrepare = Median(lPrepares);
  std::printf("medians (min-max) of %d rounds, MB/s of picture data:\n", kRounds);
  std::printf("  link thread -> kernel_sim, every part acknowledged: %s\n", Spread(lLinks).c_str());
  std::printf("  (a) bare ping-pong of the same frames:               %s\n", Spread(lPings).c_str());
  std::printf("  (b) frame preparation of the same parts alone:       %s\n", Spread(lPrepares).c_str());
  std::printf("  ratio link / slower of (a) and (b): %.2f (goal at least 0.80)\n", Median(lRatios));
  PrintPreparationSteps(lPictures, lSecurity, lMetrics);
  lMetrics.Add("mm_files", kFiles);
  lMetrics.Add("mm_megabytes", lMB);
  lMetrics.Add("mm_link_mb_per_s", lLink);
  lMetrics.Add("mm_pingpong_mb_per_s", lPing);
  lMetrics.Add("mm_prepare_mb_per_s", lPrepare);
  // The range over the rounds, for the report's spread.
  for (const auto& [lName, lRates] : {std::pair{"mm_link_mb", &lLinks}, std::pair{"mm_pingpong_mb", &lPings},
                                      std::pair{"mm_prepare_mb", &lPrepares}}) {
    lMetrics.Add(std::string(lName) + "_min_per_s", *std::min_element(lRates->begin(), lRates->end()));
    lMetrics.Add(std::string(lName) + "_max_per_s", *std::max_element(lRates->begin(), lRates->end()));
  }
  lMetrics.Add("mm_ratio_min", *std::min_element(lRatios.begin(), lRatios.end()));
  lMetrics.Add("mm_ratio_max", *std::max_element(lRatios.begin(), lRatios.end()));
  lMetrics.Add("mm_ratio", Median(lRatios));
  return 0;
}
