// Kernel link throughput over loopback: signals delivered and acknowledged
// from a full signal buffer by the TCP link thread to an in-process Kernel,
// beside a bare request/acknowledge ping-pong of frames of the same size
// (the protocol's limit: one frame in flight at a time).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "common/Timers_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Signal_Code.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"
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

double LinkSignalsPerSecond(int lCount, size_t& pFrameSize) {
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

    auto lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
    lSettings.AddKernel("bench", "127.0.0.1", lListener.Port());
    std::atomic<bool> lStop{false};
    std::atomic<int> lAcked{0};
    std::atomic<size_t> lSize{0};
    std::thread lKernel([&] { Kernel(lListener, lStop, lAcked, lSize); });
    TKernelTCPCommunicationThread lThread(lContext);
    // Timing starts with the first signal on the wire.
    while (lAcked == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto lStart = Clock::now();
    int lFirst = lAcked;
    while (lSignals.Count() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double lSecs = std::chrono::duration<double>(Clock::now() - lStart).count();
    lRate = (lCount - lFirst) / lSecs;
    pFrameSize = lSize;
    lStop = true;
    lThread.Stop();
    lKernel.join();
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
  double lLink = LinkSignalsPerSecond(kSignals, lFrameSize);
  double lPing = PingPongPerSecond(lFrameSize, 20000);
  double lBuffer = BufferGetRemovePerSecond(kSignals);
  std::printf("signal frame size on the wire:            %zu bytes\n", lFrameSize);
  std::printf("link thread, signals delivered and acked: %.0f signals/s (%d signals)\n", lLink,
              kSignals);
  std::printf("bare request/ack ping-pong, same size:    %.0f frames/s\n", lPing);
  std::printf("ratio link / ping-pong:                   %.3f\n", lLink / lPing);
  std::printf("signal buffer Get+Remove alone (no link): %.0f signals/s\n", lBuffer);
  return 0;
}
