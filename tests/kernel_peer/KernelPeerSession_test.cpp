// The Kernel peer's session over a scripted stream: a frame counts as sent
// only when all its bytes went, whatever the stream takes per call.
#include "kernel_peer/KernelPeerSession.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives the session what the test scripted and takes at most MaxPerSend bytes
// per send, as a socket does when its peer reads slowly; fails every send once
// FailAfter bytes have gone.
class TScriptedStream final : public IPeerStream {
 public:
  TScriptedStream(std::string lInput, size_t lMaxPerSend, size_t lFailAfter, std::string& pWritten)
      : fInput(std::move(lInput)), fMaxPerSend(lMaxPerSend), fFailAfter(lFailAfter), fWritten(pWritten) {}

  size_t Recv(void* pBuffer, size_t lCount, int) override {
    size_t n = std::min(lCount, fInput.size());
    std::memcpy(pBuffer, fInput.data(), n);
    fInput.erase(0, n);
    return n;
  }
  bool PeerClosed() override { return fInput.empty(); }
  size_t Send(const void* lBytes, size_t lCount, int) override {
    if (fWritten.size() >= fFailAfter) throw platform::NetError("send: Broken pipe", EPIPE);
    size_t n = std::min({lCount, fMaxPerSend, fFailAfter - fWritten.size()});
    fWritten.append(static_cast<const char*>(lBytes), n);
    return n;
  }
  void Close() override {}

 private:
  std::string fInput;
  const size_t fMaxPerSend;
  const size_t fFailAfter;
  std::string& fWritten;
};

struct TReport : IKernelPeerObserver {
  std::vector<TZentraFrame> Sent;
  std::vector<std::string> Errors;
  int Ends = 0;
  void FrameSent(int, const TZentraFrame& f, const std::string&) override { Sent.push_back(f); }
  void Error(int, const std::string& lText) override { Errors.push_back(lText); }
  void Closed(int, const std::string&) override { ++Ends; }
};

std::string RegistrationRequest() {
  TZentraFrame f = MakeFrame(ftRegistration, NewGuid(), "", fdData, TGUID{}, 0, {NewGuid(), 0});
  PrepareFrameForSending(f, TFrameSecurity{});
  return FrameToBytes(f);
}

std::vector<TZentraFrame> FramesIn(const std::string& lBytes, size_t& pLeft) {
  TFrameStreamReader lReader;
  lReader.Feed(lBytes.data(), lBytes.size());
  std::vector<TZentraFrame> lFrames;
  TZentraFrame f;
  TFrameReadResult r;
  while (lReader.Next(f, r)) {
    EXPECT_EQ(r, TFrameReadResult::Ok);
    lFrames.push_back(f);
  }
  pLeft = lReader.Buffered();
  return lFrames;
}

// Registration answered: acknowledgement, confirmation, first status.
TEST(KernelPeerSession, EveryFrameReportedSentWentWhole) {
  for (size_t lMaxPerSend : {size_t{1}, size_t{7}, size_t{74}, size_t{1} << 20}) {
    SCOPED_TRACE(lMaxPerSend);
    std::string lWritten;
    TReport lReport;
    TKernelPeerState lState;
    TKernelPeerSession lSession(TKernelPeerConnection(std::make_unique<TScriptedStream>(
                                    RegistrationRequest(), lMaxPerSend, std::string::npos, lWritten)),
                                TKernelPeerOptions{}, lState, lReport, 1, "test");
    lSession.Run();

    size_t lLeft = 0;
    const auto lFrames = FramesIn(lWritten, lLeft);
    EXPECT_EQ(lLeft, 0u);
    EXPECT_TRUE(lReport.Errors.empty());
    ASSERT_EQ(lReport.Sent.size(), 3u);
    ASSERT_EQ(lFrames.size(), lReport.Sent.size());
    for (size_t i = 0; i < lFrames.size(); ++i) {
      EXPECT_TRUE(lFrames[i].Header.FrameGUID == lReport.Sent[i].Header.FrameGUID);
      EXPECT_EQ(lFrames[i].Header.FrameType, lReport.Sent[i].Header.FrameType);
      EXPECT_EQ(lFrames[i].Header.Direction, lReport.Sent[i].Header.Direction);
    }
    EXPECT_EQ(lReport.Ends, 1);
  }
}

// A send that stops part-way (the stream fails, or a reader that has stalled
// takes nothing within the time-out) is an error of the session, never a
// frame sent; the session ends without sending more.
TEST(KernelPeerSession, SendThatStopsPartWayIsReportedAsFailed) {
  struct Case {
    const char* what;
    size_t maxPerSend;
    size_t failAfter;
    const char* error;
    size_t written;
  } lCases[] = {
      {"stream fails", 7, 10, "Broken pipe", 10},
      {"reader stalls", 0, std::string::npos, "nothing taken", 0},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.what);
    std::string lWritten;
    TReport lReport;
    TKernelPeerState lState;
    TKernelPeerSession lSession(TKernelPeerConnection(std::make_unique<TScriptedStream>(
                                    RegistrationRequest(), c.maxPerSend, c.failAfter, lWritten)),
                                TKernelPeerOptions{}, lState, lReport, 1, "test");
    lSession.Run();
    EXPECT_TRUE(lReport.Sent.empty());
    ASSERT_EQ(lReport.Errors.size(), 1u);
    EXPECT_NE(lReport.Errors[0].find(c.error), std::string::npos) << lReport.Errors[0];
    EXPECT_EQ(lWritten.size(), c.written);
    EXPECT_EQ(lReport.Ends, 1);
  }
}

}  // namespace
