// Kernel link throughput over loopback: signals delivered and acknowledged
// from a full signal buffer by the TCP link thread to kernel_sim (and, to
// separate the driver's share, to a bare in-process Kernel), beside the
// signal buffer's own Get+Remove (the durable deletion every delivered signal
// costs) and a bare request/acknowledge ping-pong of frames of the same size
// (the protocol's limit: one frame in flight at a time). The runs alternate
// round by round, so that each ratio compares runs under the same load.
// Options: [--signals N] [--rounds R] [--metrics FILE].
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchMetrics.hpp"
#include "BenchRounds.hpp"
#include "common/Timers_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Signal_Code.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"
#include "kernel_peer/KernelPeerSession.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// The bare Kernel: the peer library's session, acknowledging everything and
// confirming registration; counts the signals and notes their frame size.
class TSignalCounter final : public IKernelPeerObserver {
 public:
  std::atomic<int> Signals{0};
  std::atomic<size_t> SignalFrameSize{0};

  void FrameReceived(int, const TZentraFrame& f, const std::string&) override {
    if (f.Header.FrameType != ftSignal || f.Header.Direction != fdData) return;
    SignalFrameSize = TZentraFrameHeader::kSize + f.Header.DataSize;
    ++Signals;
  }
};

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
  TTempDir lDir("kestrow_bench");
  TQuestionBufferEx lQuestions(
      lDir.Dir(), {[] { return std::string("Bench"); }, [] { return std::string("127.0.0.1"); }});
  TSignalBuffer lSignals(lDir.Dir(), &lQuestions, {});
  FillSignals(lSignals, lCount);
  auto lStart = Clock::now();
  TSignal s;
  TGUID g;
  while (lSignals.Get(s, g)) lSignals.Remove(g);
  return lCount / std::chrono::duration<double>(Clock::now() - lStart).count();
}

// Signals per second through the link thread to a Kernel on loopback: the
// in-process one, or kernel_sim when lUseSim. Nothing when kernel_sim is not
// there.
std::optional<double> LinkSignalsPerSecond(int lCount, bool lUseSim, size_t& pFrameSize) {
  TTempDir lDir("kestrow_bench");
  TKernelSettings lSettings;
  TQuestionBufferEx lQuestions(
      lDir.Dir(), {[] { return std::string("Bench"); }, [] { return std::string("127.0.0.1"); }});
  TSignalBuffer lSignals(lDir.Dir(), &lQuestions, {});
  FillSignals(lSignals, lCount);
  TKernelLinkContext lContext;
  lContext.KernelSettings = &lSettings;
  lContext.Questions = &lQuestions;
  lContext.Signals = &lSignals;
  lContext.DriverName = "Bench";
  lContext.ExecutablePath = platform::ExecutablePath();

  std::unique_ptr<TChildProcess> lSim;
  platform::Listener lListener;
  if (lUseSim) {
    int lPort = 0;
    lSim = StartKernelSim({}, lPort);
    if (!lSim) return std::nullopt;
    lSettings.AddKernel("kernel_sim", "127.0.0.1", lPort);
  } else {
    lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
    lSettings.AddKernel("bench", "127.0.0.1", lListener.Port());
  }
  TSignalCounter lCounter;
  TKernelPeerState lState;
  std::thread lKernelThread;
  if (!lUseSim) {
    lKernelThread = std::thread([&] {
      platform::Socket s = lListener.Accept(5000);
      if (!s.IsOpen()) return;
      TKernelPeerSession(TKernelPeerConnection(std::move(s)), TKernelPeerOptions{}, lState, lCounter, 1,
                         "tcp")
          .Run();
    });
  }
  double lRate = 0;
  {
    TKernelTCPCommunicationThread lThread(lContext);
    // Timing starts with the first signal acknowledged. The count is looked
    // at once a millisecond: more often, the looking competes with the link
    // thread for the buffer's lock.
    while (lSignals.Count() == lCount) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto lStart = Clock::now();
    int lFirst = lCount - lSignals.Count();
    while (lSignals.Count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double lSecs = std::chrono::duration<double>(Clock::now() - lStart).count();
    lRate = (lCount - lFirst) / lSecs;
    if (!lUseSim) pFrameSize = lCounter.SignalFrameSize;
    lThread.Stop();
  }
  // The in-process Kernel's session ends when the link thread has closed the
  // connection.
  if (lKernelThread.joinable()) lKernelThread.join();
  return lRate;
}

double PingPongPerSecond(size_t lFrameSize, int lCount) {
  auto lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  std::thread lServer([&] {
    TKernelPeerConnection lKernel(lListener.Accept(5000));
    for (int lSeen = 0; lSeen < lCount;) {
      auto r = lKernel.Receive(1000);
      if (r.Status == TKernelPeerConnection::TReceiveStatus::Closed) break;
      if (r.Status != TKernelPeerConnection::TReceiveStatus::Frame) continue;
      lKernel.Send(lKernel.ReplyTo(r.Frame, fdACK));
      ++lSeen;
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

int main(int argc, char** argv) {
  TBenchMetrics lMetrics(argc, argv);
  const int kSignals = std::clamp(ArgValue(argc, argv, "--signals", 1000), 10, 1000);  // 1000: a full buffer
  const int kRounds = std::clamp(ArgValue(argc, argv, "--rounds", 3), 1, 20);
  size_t lFrameSize = 0;
  std::vector<double> lBuffers, lSims, lBares, lSimRatios, lBareRatios;
  bool lHaveSim = true;
  for (int r = 0; r < kRounds; ++r) {
    const double lBuffer = BufferGetRemovePerSecond(kSignals);
    std::optional<double> lSim = LinkSignalsPerSecond(kSignals, true, lFrameSize);
    const double lBare = LinkSignalsPerSecond(kSignals, false, lFrameSize).value_or(0);
    std::printf("round %d: buffer Get+Remove %.0f/s, link -> kernel_sim %s/s, link -> bare Kernel %.0f/s\n",
                r + 1, lBuffer, lSim ? std::to_string(static_cast<int>(*lSim)).c_str() : "-", lBare);
    lBuffers.push_back(lBuffer);
    lBares.push_back(lBare);
    lBareRatios.push_back(lBare / lBuffer);
    if (lSim) {
      lSims.push_back(*lSim);
      lSimRatios.push_back(*lSim / lBuffer);
    } else {
      lHaveSim = false;
    }
  }
  const double lPing = PingPongPerSecond(lFrameSize, 20000);
  const double lBuffer = Median(lBuffers), lBare = Median(lBares);
  std::printf("medians of %d rounds of %d signals each:\n", kRounds, kSignals);
  std::printf("signal frame size on the wire:              %zu bytes\n", lFrameSize);
  if (lHaveSim) {
    std::printf("link thread -> kernel_sim, signals acked:   %.0f signals/s\n", Median(lSims));
  } else {
    std::printf("link thread -> kernel_sim:                  skipped (no kernel_sim beside this program)\n");
  }
  std::printf("link thread -> bare in-process Kernel:      %.0f signals/s\n", lBare);
  std::printf("signal buffer Get+Remove alone (no link):   %.0f signals/s\n", lBuffer);
  std::printf("bare request/ack ping-pong, same size:      %.0f frames/s\n", lPing);
  if (lHaveSim) {
    std::printf("ratio link (kernel_sim) / buffer Get+Remove: %.3f (goal at least 0.80)\n",
                Median(lSimRatios));
  }
  std::printf("ratio link (bare Kernel) / buffer Get+Remove: %.3f\n", Median(lBareRatios));
  if (lHaveSim) std::printf("ratio link (kernel_sim) / ping-pong:        %.3f\n", Median(lSims) / lPing);
  std::printf("ratio link (bare Kernel) / ping-pong:       %.3f\n", lBare / lPing);

  lMetrics.Add("link_frame_bytes", static_cast<double>(lFrameSize));
  lMetrics.Add("link_buffer_per_s", lBuffer);
  lMetrics.Add("link_bare_per_s", lBare);
  lMetrics.Add("link_bare_ratio", Median(lBareRatios));
  lMetrics.Add("link_pingpong_per_s", lPing);
  if (lHaveSim) {
    lMetrics.Add("link_sim_per_s", Median(lSims));
    lMetrics.Add("link_sim_ratio", Median(lSimRatios));
  }
  return 0;
}
