#pragma once
// Requests of the intake benchmarks: device events as device_sim posts them
// (an XML event and two JPEGs of about 100 KB), sent by several clients at
// once to one or more receive ports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "EventPost.hpp"
#include "intake/SignalIn_Thr.hpp"
#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "platform/sysinfo.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace intake_bench {

constexpr int kClients = 8;

struct TRequestBody {
  std::string ContentType;
  std::string Body;
};

// About 100 KB: the noise keeps the encoder from squeezing the picture.
inline std::string HundredKilobyteJpeg(uint32_t lSeed) {
  std::string lJpeg;
  for (int lSide = 200; lSide < 2000; lSide += 8) {
    lJpeg = device_sim::MakeJpeg(lSide, lSide * 3 / 4, lSeed, 90, 24);
    if (lJpeg.size() >= 100 * 1024) break;
  }
  return lJpeg;
}

// Request number lIndex; made by the client as it goes, so that the requests
// do not sit in the process's memory.
inline TRequestBody MakeRequest(int lIndex, const std::string& lImageA, const std::string& lImageB) {
  const int64_t lTime = 1'780'315'200'000 + lIndex;
  device_sim::TEventPost e;
  e.Host = "BENCH-HW";
  e.Type = "LPR";
  e.Channel = "cam-" + std::to_string(lIndex);  // distinct events: no repeats
  e.Objects = {"WX1234", "KR5678"};
  e.Time = device_sim::IsoUtcText(lTime);
  const std::string lBoundary = "----bench" + std::to_string(lIndex);
  return {device_sim::MultipartContentType(lBoundary),
          device_sim::MultipartBody(
              lBoundary, device_sim::EventDocument(e),
              {{device_sim::ImageFileName(device_sim::TNameForm::Compact, lTime), lImageA},
               {device_sim::ImageFileName(device_sim::TNameForm::Unix, lTime + 500), lImageB}})};
}

struct TRun {
  double Seconds = 0;
  int Ok = 0;
};

// kClients connections at a time, one request per connection, until all
// went; request i goes to lPorts[i % lPorts.size()].
inline TRun PostAll(const std::vector<int>& lPorts, int lCount, const std::string& lImageA,
                    const std::string& lImageB) {
  std::atomic<int> lNext{0};
  std::atomic<int> lOk{0};
  const auto lStart = std::chrono::steady_clock::now();
  std::vector<std::thread> lThreads;
  for (int t = 0; t < kClients; ++t) {
    lThreads.emplace_back([&] {
      for (int i = lNext++; i < lCount; i = lNext++) {
        httplib::Client lClient("127.0.0.1", lPorts[static_cast<size_t>(i) % lPorts.size()]);
        lClient.set_read_timeout(60, 0);
        lClient.set_tcp_nodelay(true);  // as device_sim posts
        const TRequestBody lRequest = MakeRequest(i, lImageA, lImageB);
        auto r = lClient.Post("/", lRequest.Body, lRequest.ContentType.c_str());
        if (r && r->status == 200) ++lOk;
      }
    });
  }
  for (auto& t : lThreads) t.join();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count(), lOk.load()};
}

struct TIntake {
  TRun Run;
  int Queued = 0;
  int64_t IdleRss = 0;
  int64_t PeakRss = 0;
};

// lPorts receive ports sharing their buffers on lRoot; the requests go to
// them in turn. Idle RSS is taken with the ports open, peak RSS while they
// work.
inline TIntake Intake(const std::filesystem::path& lRoot, int lPorts, int lCount, const std::string& lImageA,
                      const std::string& lImageB) {
  const std::string lCache = (lRoot / "Temp" / "Kestrow_Cache").string() + "/";
  const std::string lMultimediaDir = lCache + "MultiMedia/";
  std::filesystem::create_directories(lMultimediaDir);
  TIntake lResult;
  TDriverConfig lConfig;
  lConfig.Path = lRoot.string() + "/";
  lConfig.Name = "Kestrow Bench";
  for (int i = 1; i <= lPorts; ++i) {
    TReceivePort lPort;
    lPort.DriverPort = i;
    lPort.Port = 0;
    lPort.Name = "Bench " + std::to_string(i);
    lPort.DefaultSaveMultimediaAs = msatSaveAsImages;
    lConfig.ReceivePorts.push_back(lPort);
  }
  TQuestionsBuffer lQuestions(lCache);
  TSignalBuffer lSignals(lCache, &lQuestions, SignalPortLimits(lConfig.ReceivePorts));
  TMultimediaBuffer lMultimedia(lMultimediaDir, lConfig.Name, nullptr, &lQuestions);
  TSignalMultimediaLimiter lLimiter(true, 5);
  TSignalInContext lContext;
  lContext.Config = &lConfig;
  lContext.SignalBuffer = &lSignals;
  lContext.QuestionsBuffer = &lQuestions;
  lContext.Limiter = &lLimiter;
  lContext.GroupContext.MultimediaDirectory = lMultimediaDir;
  lContext.GroupContext.MultimediaBuffer = &lMultimedia;
  lContext.GroupContext.DriverName = lConfig.Name;
  lContext.ListenAddress = "127.0.0.1";
  std::vector<std::unique_ptr<TSignalIn_Thr>> lReceivers;
  std::vector<int> lBound;
  for (const TReceivePort& lPort : lConfig.ReceivePorts) {
    lReceivers.push_back(std::make_unique<TSignalIn_Thr>(lPort.DriverPort, lPort, lContext));
    lBound.push_back(lReceivers.back()->BoundPort());
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lResult.IdleRss = platform::WorkingSetBytes();
  std::atomic<bool> lDone{false};
  std::atomic<int64_t> lPeak{lResult.IdleRss};
  std::thread lSampler([&] {
    while (!lDone) {
      lPeak = std::max<int64_t>(lPeak, platform::WorkingSetBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  lResult.Run = PostAll(lBound, lCount, lImageA, lImageB);
  lDone = true;
  lSampler.join();
  lResult.PeakRss = lPeak;
  lResult.Queued = lSignals.Count();
  return lResult;
}

}  // namespace intake_bench
