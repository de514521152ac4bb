// Kernel link throughput over loopback: signals delivered and acknowledged
// from a full signal buffer by the TCP link thread to kernel_sim (and, to
// separate the driver's share, to a bare in-process Kernel), beside a bare
// request/acknowledge ping-pong of frames of the same size (the protocol's
// limit: one frame in flight at a time).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <random>
#include <thread>

#include "common/Timers_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Signal_Code.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

using Clock = std::chrono::steady_clock;

namespace {

void Reply(platform::Socket& s, const TZentraFrame& lTo, uint8_t lDirection) {
  TZentraFrame r;
  r.Header = lTo.Header;
  r.Header.Direction = lDirection;
  PrepareFrameForSending(r, TFrameSecurity{});
  std::string b = FrameToBytes(r);
  s.Send(b.data(), b.size(), 1000);
}

// The Kernel: acknowledges everything, confirms registration, counts signals.
void Kernel(platform::Listener& lListener, std::atomic<bool>& lStop, std::atomic<int>& lSignals,
            std::atomic<size_t>& lSignalFrameSize) {
  platform::Socket s = lListener.Accept(5000);
  TFrameStreamReader lReader;
  char b[65536];
  while (!lStop && s.IsOpen()) {
    size_t n = s.Recv(b, sizeof b, 50);
    if (n == 0) {
      if (s.PeerClosed()) break;
      continue;
    }
    lReader.Feed(b, n);
    TZentraFrame f;
    TFrameReadResult r;
    while (lReader.Next(f, r)) {
      if (r != TFrameReadResult::Ok || f.Header.Direction != fdData) continue;
      Reply(s, f, fdACK);
      if (f.Header.FrameType == ftRegistration) {
        TZentraFrame c = MakeFrame(ftRegistration, NewGuid(), "", fdKernelData, TGUID{}, 1,
                                   {NewGuid(), 0});
        PrepareFrameForSending(c, TFrameSecurity{});
        std::string cb = FrameToBytes(c);
        s.Send(cb.data(), cb.size(), 1000);
      } else if (f.Header.FrameType == ftSignal) {
        lSignalFrameSize = TZentraFrameHeader::kSize + f.Header.DataSize;
        ++lSignals;
      }
    }
  }
}

void FillSignals(TSignalBuffer& lSignals, int lCount) {
  for (int i = 0; i < lCount; ++i) {
    TSignal s;
    s.TimeIn = s.TimeSource = 1700000000 + i;
    s.HardwareNumber = "BENCH-0001";
    s.Code = "ALARM";
    s.Extension1 = "Camera 1";
    lSignals.Add(s);
  }
}

// The signal buffer alone: Get and Remove (a durable file deletion each), no
// network, for comparison.
double BufferGetRemovePerSecond(int lCount) {
  std::random_device rd;
  auto lDir = std::filesystem::temp_directory_path() / ("kestrow_bench_" + std::to_string(rd()));
  std::filesystem::create_directories(lDir);
  double lRate = 0;
  {
    TQuestionBufferEx lQuestions(lDir.string() + "/", {[] { return std::string("Bench"); },
                                                       [] { return std::string("127.0.0.1"); }});
    TSignalBuffer lSignals(lDir.string() + "/", &lQuestions, {});
    FillSignals(lSignals, lCount);
    auto lStart = Clock::now();
    TSignal s;
    TGUID g;
    while (lSignals.Get(s, g)) lSignals.Remove(g);
    lRate = lCount / std::chrono::duration<double>(Clock::now() - lStart).count();
  }
  std::filesystem::remove_all(lDir);
  return lRate;
}

// kernel_sim from the benchmark's own directory, acknowledging everything;
// its JSON lines go to a file in lDir. Empty when it cannot be started.
struct TSim {
  int Pid = 0;
  int Port = 0;
  ~TSim() {
    if (Pid) std::system(("kill " + std::to_string(Pid) + " 2>/dev/null").c_str());
  }
};

bool StartSim(const std::filesystem::path& lDir, TSim& pSim) {
  std::string lSim = platform::ExecutableDir() + "kernel_sim";
  if (!std::filesystem::exists(lSim)) return false;
  std::string lOut = (lDir / "kernel_sim.jsonl").string();
  std::string lCmd = "exec " + lSim + " --tcp-port 0 --exit-after 600 > " + lOut +
                     " 2>&1 < /dev/null & echo $!";
  FILE* p = popen(lCmd.c_str(), "r");
  if (!p) return false;
  bool lOk = std::fscanf(p, "%d", &pSim.Pid) == 1;
  pclose(p);
  for (int i = 0; lOk && i < 250 && pSim.Port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto lText = platform::ReadWholeFile(lOut);
    auto lPos = lText ? lText->find("\"tcp_port\":") : std::string::npos;
    if (lPos != std::string::npos) pSim.Port = std::atoi(lText->c_str() + lPos + 11);
  }
  return pSim.Port > 0;
}

// Signals per second through the link thread to a Kernel on loopback: the
// in-process one, or kernel_sim when lUseSim. Nothing when kernel_sim is not
// there.
std::optional<double> LinkSignalsPerSecond(int lCount, bool lUseSim, size_t& pFrameSize) {
  std::random_device rd;
  auto lDir = std::filesystem::temp_directory_path() / ("kestrow_bench_" + std::to_string(rd()));
  std::filesystem::create_directories(lDir);
  double lRate = 0;
  {
    TKernelSettings lSettings;
    TQuestionBufferEx lQuestions(lDir.string() + "/", {[] { return std::string("Bench"); },
                                                       [] { return std::string("127.0.0.1"); }});
    TSignalBuffer lSignals(lDir.string() + "/", &lQuestions, {});
    FillSignals(lSignals, lCount);
    TKernelLinkContext lContext;
    lContext.KernelSettings = &lSettings;
    lContext.Questions = &lQuestions;
    lContext.Signals = &lSignals;
    lContext.DriverName = "Bench";
    lContext.ExecutablePath = platform::ExecutablePath();

    TSim lSim;
    platform::Listener lListener;
    if (lUseSim) {
      if (!StartSim(lDir, lSim)) {
        std::filesystem::remove_all(lDir);
        return std::nullopt;
      }
      lSettings.AddKernel("kernel_sim", "127.0.0.1", lSim.Port);
    } else {
      lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
      lSettings.AddKernel("bench", "127.0.0.1", lListener.Port());
    }
    std::atomic<bool> lStop{false};
    std::atomic<int> lAcked{0};
    std::atomic<size_t> lSize{0};
    std::thread lKernel;
    if (!lUseSim) lKernel = std::thread([&] { Kernel(lListener, lStop, lAcked, lSize); });
    TKernelTCPCommunicationThread lThread(lContext);
    // Timing starts with the first signal acknowledged.
    while (lSignals.Count() == lCount) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto lStart = Clock::now();
    int lFirst = lCount - lSignals.Count();
    while (lSignals.Count() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double lSecs = std::chrono::duration<double>(Clock::now() - lStart).count();
    lRate = (lCount - lFirst) / lSecs;
    if (!lUseSim) pFrameSize = lSize;
    lStop = true;
    lThread.Stop();
    if (lKernel.joinable()) lKernel.join();
  }
  std::filesystem::remove_all(lDir);
  return lRate;
}

double PingPongPerSecond(size_t lFrameSize, int lCount) {
  auto lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  std::thread lServer([&] {
    platform::Socket s = lListener.Accept(5000);
    TFrameStreamReader lReader;
    char b[65536];
    int lSeen = 0;
    while (lSeen < lCount) {
      size_t n = s.Recv(b, sizeof b, 1000);
      if (n == 0 && s.PeerClosed()) break;
      lReader.Feed(b, n);
      TZentraFrame f;
      TFrameReadResult r;
      while (lReader.Next(f, r)) {
        Reply(s, f, fdACK);
        ++lSeen;
      }
    }
  });
  platform::Socket c = platform::Socket::ConnectTcp("127.0.0.1", lListener.Port(), 1000);
  std::string lBody(lFrameSize > 75 ? lFrameSize - 75 : 0, 'x');
  TZentraFrame f = MakeFrame(ftSignal, NewGuid(), "", fdData, TGUID{}, 0, {NewGuid(), 1});
  f.Data = lBody;  // sent as it is, so the wire size matches
  f.Header.DataSize = static_cast<uint32_t>(lBody.size());
  f.Header.DataCRC = CalculateCRC32(lBody);
  f.Header.HeaderCRC = f.Header.CalculateHeaderCRC();
  std::string lBytes = FrameToBytes(f);
  TFrameStreamReader lReader;
  char b[4096];
  auto lStart = Clock::now();
  for (int i = 0; i < lCount; ++i) {
    c.Send(lBytes.data(), lBytes.size(), 1000);
    TZentraFrame a;
    TFrameReadResult r;
    while (!lReader.Next(a, r)) {
      size_t n = c.Recv(b, sizeof b, 1000);
      lReader.Feed(b, n);
    }
  }
  double lSecs = std::chrono::duration<double>(Clock::now() - lStart).count();
  lServer.join();
  return lCount / lSecs;
}

}  // namespace

int main() {
  const int kSignals = 1000;  // a full signal buffer
  size_t lFrameSize = 0;
  double lBare = LinkSignalsPerSecond(kSignals, false, lFrameSize).value_or(0);
  std::optional<double> lSim = LinkSignalsPerSecond(kSignals, true, lFrameSize);
  double lPing = PingPongPerSecond(lFrameSize, 20000);
  double lBuffer = BufferGetRemovePerSecond(kSignals);
  std::printf("signal frame size on the wire:              %zu bytes\n", lFrameSize);
  if (lSim) {
    std::printf("link thread -> kernel_sim, signals acked:   %.0f signals/s (%d signals)\n", *lSim,
                kSignals);
  } else {
    std::printf("link thread -> kernel_sim:                  skipped (no kernel_sim beside this program)\n");
  }
  std::printf("link thread -> bare in-process Kernel:      %.0f signals/s (%d signals)\n", lBare,
              kSignals);
  std::printf("bare request/ack ping-pong, same size:      %.0f frames/s\n", lPing);
  if (lSim) std::printf("ratio link (kernel_sim) / ping-pong:        %.3f\n", *lSim / lPing);
  std::printf("ratio link (bare Kernel) / ping-pong:       %.3f\n", lBare / lPing);
  std::printf("signal buffer Get+Remove alone (no link):   %.0f signals/s\n", lBuffer);
  return 0;
}
