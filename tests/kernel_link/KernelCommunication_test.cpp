// The link threads against the Kernel peer library (and kernel_sim) on
// loopback and a local pipe in a temporary directory. Real threads and
// sockets with shortened waits.
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/Timers_Code.hpp"
#include "host/Signal_Code.hpp"
#include "kernel_link/FrameReader_Code.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"
#include "kernel_link/LinkTestSupport.hpp"
#include "kernel_peer/KernelPeerConnection.hpp"
#include "platform/fs.hpp"
#include "support/ChildProcess.hpp"
#include "support/FakeClock.hpp"
#include "support/Ports.hpp"
#include "support/ScopedEnv.hpp"
#include "support/Wait.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TKernelLinkTimings FastTimings() {
  TKernelLinkTimings t;
  t.FrameRepetitionInterval = 1;
  t.PollMs = 20;
  t.ReadStepMs = 10;
  t.ReadMaxSteps = 20;
  t.IoTimeoutMs = 500;
  t.ConnectTimeoutMs = 500;
  t.ReconnectPauseMs = 50;
  t.UnregisterWaitMs = 1000;
  return t;
}

// A Kernel that the test drives frame by frame.
class TestPeer {
 public:
  explicit TestPeer(platform::Listener lListener) : fListener(std::move(lListener)) {}
  static TestPeer Tcp() { return TestPeer(platform::Listener::ListenTcp("127.0.0.1", 0)); }
  int Port() const { return fListener.Port(); }

  bool Accept(int lMs = 3000) {
    platform::Socket lSocket = fListener.Accept(lMs);
    fConn.reset();
    if (!lSocket.IsOpen()) return false;
    fConn = std::make_unique<TKernelPeerConnection>(std::move(lSocket), Security);
    fConn->SetSendTimeoutMs(1000);
    return true;
  }
  void Close() { fConn.reset(); }

  // Next frame (decoded); nullopt on time-out or when the driver closed.
  std::optional<TZentraFrame> Next(int lMs = 3000) {
    auto lEnd = Clock::now() + std::chrono::milliseconds(lMs);
    while (fConn) {
      TKernelPeerConnection::TReceived r;
      try {
        r = fConn->Receive(20);
      } catch (const platform::NetError&) {
        r.Status = TKernelPeerConnection::TReceiveStatus::Closed;  // reset by the driver
      }
      switch (r.Status) {
        case TKernelPeerConnection::TReceiveStatus::Frame: EXPECT_EQ(r.DecodeError, ""); return r.Frame;
        case TKernelPeerConnection::TReceiveStatus::BadFrame:
          ADD_FAILURE() << "unreadable frame from the driver: " << FrameReadLogText(r.ReadResult);
          break;
        case TKernelPeerConnection::TReceiveStatus::Closed: fClosedByDriver = true; return std::nullopt;
        case TKernelPeerConnection::TReceiveStatus::Nothing: break;
      }
      if (Clock::now() >= lEnd) break;
    }
    return std::nullopt;
  }

  // Reads frames, acknowledging every data frame, until lStop says so.
  // Collects the texts of the system events that came.
  bool Serve(const std::function<bool(const TZentraFrame&)>& lStop, int lMs = 5000) {
    auto lEnd = Clock::now() + std::chrono::milliseconds(lMs);
    while (Clock::now() < lEnd) {
      auto f = Next(100);
      if (!f) {
        if (fClosedByDriver) return false;
        continue;
      }
      if (f->Header.FrameType == ftEvent && f->Header.Direction == fdData) {
        pugi::xml_document d;
        d.load_string(f->Data.c_str());
        Events.push_back(d.child("Data").child("SystemEvent").child_value("Text"));
        EventDetails.push_back(d.child("Data").child("SystemEvent").child_value("Details"));
      }
      if (f->Header.Direction == fdData && f->Header.FrameType == ftRegistration) {
        Reply(*f, fdACK);
        Confirm();
      } else if (f->Header.Direction == fdData) {
        Reply(*f, fdACK);
      }
      if (lStop(*f)) return true;
    }
    return false;
  }

  void SendBytes(const std::string& b) {
    try {
      fConn->SendBytes(b);
    } catch (const platform::NetError&) {
      fClosedByDriver = true;  // the driver closed first
    }
  }
  void Send(const TZentraFrame& f) { SendWith(f, Security); }
  // Sends with a cipher of its own (a clear frame while the driver expects
  // enciphered ones, say).
  void SendWith(TZentraFrame f, const TFrameSecurity& lSecurity) {
    PrepareFrameForSending(f, lSecurity);
    SendBytes(FrameToBytes(f));
  }
  // The peer takes nothing more; on a local pipe the driver's sends fail.
  void StopReceiving() { fConn->ShutdownReceive(); }
  void Reply(const TZentraFrame& lTo, uint8_t lDirection) { Send(fConn->ReplyTo(lTo, lDirection)); }
  TZentraFrame Data(uint16_t lType, const std::string& lBody) { return fConn->KernelFrame(lType, lBody); }
  void Confirm(uint16_t lInstallation = 5) {
    fConn->SetInstallation(lInstallation);
    Send(Data(ftRegistration, ""));
  }
  // Serves until the event has come (perhaps already).
  bool ServeUntilEvent(const std::string& lText, int lMs = 5000) {
    return HasEvent(lText) || Serve([&](const TZentraFrame&) { return HasEvent(lText); }, lMs);
  }
  bool HasEvent(const std::string& lText) const {
    return std::find(Events.begin(), Events.end(), lText) != Events.end();
  }

  std::vector<std::string> Events;
  std::vector<std::string> EventDetails;
  bool fClosedByDriver = false;
  TFrameSecurity Security;  // the cipher both ends use

 private:
  platform::Listener fListener;
  std::unique_ptr<TKernelPeerConnection> fConn;
};

std::string BadHeader() {
  std::string b(75, '\x5A');
  return b;
}

bool IsType(const TZentraFrame& f, uint16_t t, uint8_t d) {
  return f.Header.FrameType == t && f.Header.Direction == d;
}

// Stops a link whose Kernel is still there while the fake clock stands still:
// the unregistration wait runs on that clock, so it is moved on until the
// stop has come back.
void StopMovingTheClock(TKernelCommunicationThread& pThread, TFakeClock& pClock) {
  std::atomic<bool> lStopped{false};
  std::thread lStopper([&] {
    pThread.Stop();
    lStopped = true;
  });
  while (!lStopped) {
    pClock.Advance(1000);
    std::this_thread::sleep_for(10ms);
  }
  lStopper.join();
}

TEST(TcpLink, RegistersDeliversSurvivesBadInputAndUnregisters) {
  TLinkBuffers b;
  TestPeer lPeer = TestPeer::Tcp();
  std::string lTarget = "127.0.0.1:" + std::to_string(lPeer.Port());
  b.Settings.AddKernel("K1", "127.0.0.1", lPeer.Port());
  TSignal s;
  s.Code = "FIRE";
  ASSERT_TRUE(b.Signals->Add(s));

  auto lThread = std::make_unique<TKernelTCPCommunicationThread>(b.Context, FastTimings());
  ASSERT_TRUE(lPeer.Accept());
  auto r = lPeer.Next();
  ASSERT_TRUE(r);
  EXPECT_TRUE(IsType(*r, ftRegistration, fdData));
  pugi::xml_document d;
  d.load_string(r->Data.c_str());
  EXPECT_STREQ(d.child("Data").child_value("Name"), "Test Driver");
  lPeer.Reply(*r, fdACK);
  lPeer.Confirm(5);

  bool lSignalSeen = false;
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
    lSignalSeen = lSignalSeen || IsType(f, ftSignal, fdData);
    return lSignalSeen && lPeer.HasEvent("Rejestracja w Kernelu.") &&
           lPeer.HasEvent("Połączenie z Kernelem " + lTarget + " nawiązane.");
  }));
  EXPECT_EQ(b.Settings.GetInstallationNumber(), 5);
  EXPECT_TRUE(WaitUntil([&] { return b.Signals->Count() == 0; }, 1s));  // removed on acknowledgement
  // Its file goes as the link goes on, before anything else comes.
  auto lSigFiles = [&b] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(b.Dir))
      n += e.path().extension() == ".sig" ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return lSigFiles() == 0; }, 1s));

  // A bad header is drained; the connection stays and the next frame counts.
  lPeer.SendBytes(BadHeader());
  std::this_thread::sleep_for(150ms);
  auto lStatus = lPeer.Data(ftStatus, "<Data><Mode>ACTIVE</Mode><Status>OK</Status></Data>");
  lPeer.Send(lStatus);
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
    return f.Header.FrameGUID == lStatus.Header.FrameGUID && f.Header.Direction == fdACK;
  }));
  EXPECT_FALSE(b.Settings.GetSleepMode());
  EXPECT_FALSE(b.Settings.GetIsSystemError());

  // A frame that cannot be decoded is answered with direction 9.
  auto lOdd = lPeer.Data(ftStatus, "");
  lOdd.Header.Encryption = 2;
  lOdd.Data = "xx";
  lOdd.Header.DataSize = 2;
  lOdd.Header.DataCRC = CalculateCRC32(lOdd.Data);
  lOdd.Header.HeaderCRC = lOdd.Header.CalculateHeaderCRC();
  lPeer.SendBytes(FrameToBytes(lOdd));
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
    return f.Header.FrameGUID == lOdd.Header.FrameGUID && f.Header.Direction == fdInvalid;
  }));
  // A second one within the minute is answered too but raises no second event.
  lOdd.Header.FrameGUID = NewGuid();
  lOdd.Header.HeaderCRC = lOdd.Header.CalculateHeaderCRC();
  lPeer.SendBytes(FrameToBytes(lOdd));
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
    return f.Header.FrameGUID == lOdd.Header.FrameGUID && f.Header.Direction == fdInvalid;
  }));
  EXPECT_TRUE(lPeer.ServeUntilEvent("Błąd przetwarzania ramki komunikacyjnej!"));
  lPeer.Serve([](const TZentraFrame&) { return false; }, 300);
  EXPECT_EQ(std::count(lPeer.Events.begin(), lPeer.Events.end(), "Błąd przetwarzania ramki komunikacyjnej!"),
            1);
  // Status data that cannot be applied counts as a frame processing error too.
  auto lBadTime = lPeer.Data(ftStatus, "<Data><TimeDifference>12x</TimeDifference></Data>");
  lPeer.Send(lBadTime);
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
    return f.Header.FrameGUID == lBadTime.Header.FrameGUID && f.Header.Direction == fdInvalid;
  }));

  // Stop: unregistration goes out; the thread ends soon after our ACK.
  std::thread lStopper([&] { lThread.reset(); });
  auto lStart = Clock::now();
  bool lGotUnregistration =
      lPeer.Serve([&](const TZentraFrame& f) { return IsType(f, ftUnregistration, fdData); }, 3000);
  lStopper.join();
  EXPECT_TRUE(lGotUnregistration);
  EXPECT_LT(Clock::now() - lStart, 2s);
}

TEST(TcpLink, ReconnectsAfterPeerCloseAndAfterThreeBadFrames) {
  TLinkBuffers b;
  TestPeer lPeer = TestPeer::Tcp();
  std::string lTarget = "127.0.0.1:" + std::to_string(lPeer.Port());
  b.Settings.AddKernel("K1", "127.0.0.1", lPeer.Port());
  TKernelTCPCommunicationThread lThread(b.Context, FastTimings());

  ASSERT_TRUE(lPeer.Accept());
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) { return IsType(f, ftStatus, fdData); }));
  lPeer.Close();

  // Fresh connection, fresh registration.
  ASSERT_TRUE(lPeer.Accept());
  auto r = lPeer.Next();
  ASSERT_TRUE(r);
  EXPECT_TRUE(IsType(*r, ftRegistration, fdData));
  EXPECT_EQ(r->Header.SourceInstallationNumber, 0);
  lPeer.Reply(*r, fdACK);
  lPeer.Confirm(6);
  ASSERT_TRUE(lPeer.ServeUntilEvent("Połączenie z Kernelem " + lTarget + " zakończone."));

  // Three unreadable frames in a row close the connection.
  for (int i = 0; i < 3; ++i) {
    lPeer.SendBytes(BadHeader());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(lPeer.Serve([](const TZentraFrame&) { return false; }, 3000));
  EXPECT_TRUE(lPeer.fClosedByDriver);
  lPeer.fClosedByDriver = false;
  ASSERT_TRUE(lPeer.Accept());
  EXPECT_TRUE(lPeer.ServeUntilEvent("Odebrano nieprawidłową ramkę komunikacyjną."));
}

// A TCP link registered with lPeer and serving it, its unregistration wait
// lWaitMs; false when it did not get that far.
bool StartRegisteredTcpLink(TLinkBuffers& b, TestPeer& lPeer, int lWaitMs,
                            std::unique_ptr<TKernelTCPCommunicationThread>& pThread) {
  b.Settings.AddKernel("K1", "127.0.0.1", lPeer.Port());
  auto lTimings = FastTimings();
  lTimings.UnregisterWaitMs = lWaitMs;
  pThread = std::make_unique<TKernelTCPCommunicationThread>(b.Context, lTimings);
  return lPeer.Accept() && lPeer.Serve([&](const TZentraFrame& f) { return IsType(f, ftStatus, fdData); });
}

TEST(TcpLink, StopEndsAfterTheUnregistrationWaitWhenTheKernelIsSilent) {
  TLinkBuffers b;
  TestPeer lPeer = TestPeer::Tcp();
  std::unique_ptr<TKernelTCPCommunicationThread> lThread;
  ASSERT_TRUE(StartRegisteredTcpLink(b, lPeer, 400, lThread));
  auto lStart = Clock::now();
  lThread.reset();  // nobody answers the unregistration
  auto lTook = Clock::now() - lStart;
  EXPECT_GE(lTook, 350ms);
  EXPECT_LT(lTook, 1500ms);
  bool lUnregistration = false;
  while (auto f = lPeer.Next(200)) lUnregistration = lUnregistration || IsType(*f, ftUnregistration, fdData);
  EXPECT_TRUE(lUnregistration);
}

// The wait for the unregistration's acknowledgement runs on the platform
// clock: while the fake stands still the stop waits, and moving it past the
// wait ends the stop at once.
TEST(TcpLink, UnregistrationWaitRunsOnThePlatformClock) {
  TFakeClock lClock;
  TLinkBuffers b;
  TestPeer lPeer = TestPeer::Tcp();
  std::unique_ptr<TKernelTCPCommunicationThread> lThread;
  ASSERT_TRUE(StartRegisteredTcpLink(b, lPeer, 200, lThread));
  std::atomic<bool> lStopped{false};
  std::thread lStopper([&] {
    lThread.reset();  // nobody answers the unregistration
    lStopped = true;
  });
  std::optional<TZentraFrame> f;
  while ((f = lPeer.Next()) && !IsType(*f, ftUnregistration, fdData)) {
  }
  EXPECT_TRUE(f);   // and left unanswered
  lPeer.Next(500);  // real time passes; the platform clock does not
  EXPECT_FALSE(lStopped);
  lClock.Advance(200);
  const auto lEnd = Clock::now() + 5s;
  while (!lStopped && Clock::now() < lEnd) lPeer.Next(20);
  EXPECT_TRUE(lStopped);
  lStopper.join();
}

// No valid frame for 60 seconds of the tick clock: the connection is left
// and made again.
TEST(TcpLink, SilentKernelIsLeftAfterSixtySeconds) {
  TFakeClock lClock;
  {
    TLinkBuffers b;
    TestPeer lPeer = TestPeer::Tcp();
    b.Settings.AddKernel("K1", "127.0.0.1", lPeer.Port());
    TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
    ASSERT_TRUE(lPeer.Accept());
    auto r = lPeer.Next();
    ASSERT_TRUE(r);
    EXPECT_TRUE(IsType(*r, ftRegistration, fdData));  // never answered
    lClock.Advance(59'000);
    while (lPeer.Next(300)) {
    }
    EXPECT_FALSE(lPeer.fClosedByDriver);  // 59 s: still connected
    lClock.Advance(1'000);
    auto lEnd = Clock::now() + 2s;
    while (!lPeer.fClosedByDriver && Clock::now() < lEnd) lPeer.Next(100);
    EXPECT_TRUE(lPeer.fClosedByDriver);
    EXPECT_TRUE(lPeer.Accept());
    StopMovingTheClock(lThread, lClock);
  }
}

// With the transports' own timings an unanswered registration goes again
// after 5 seconds on TCP and 10 on the pipe, under the same GUID.
TEST(LinkTimings, RegistrationRepeatsEveryRepetitionInterval) {
  struct Case {
    bool pipe;
    int interval;
  } lCases[] = {{false, 5}, {true, 10}};
  for (auto c : lCases) {
    SCOPED_TRACE(c.pipe ? "pipe" : "tcp");
    TFakeClock lClock;
    TLinkBuffers b;
    TScopedEnv lPipeDir("ORVANE_PIPE_DIR", (b.Dir / "pipes").string());
    TestPeer lPeer = c.pipe ? TestPeer(platform::Listener::ListenLocal(platform::LocalPipePath("Orvane!")))
                            : TestPeer::Tcp();
    b.Settings.AddKernel("K1", "127.0.0.1", lPeer.Port());
    std::unique_ptr<TKernelCommunicationThread> lThread;
    if (c.pipe) {
      lThread = std::make_unique<TKernelNamedPipeCommunicationThread>(".", "Orvane!", b.Context);
    } else {
      lThread = std::make_unique<TKernelTCPCommunicationThread>(b.Context);
    }
    ASSERT_TRUE(lPeer.Accept());
    auto r = lPeer.Next();
    ASSERT_TRUE(r);
    EXPECT_TRUE(IsType(*r, ftRegistration, fdData));
    lClock.Advance((c.interval - 1) * 1000);
    EXPECT_FALSE(lPeer.Next(300));
    lClock.Advance(1000);
    auto r2 = lPeer.Next(1000);
    ASSERT_TRUE(r2);
    EXPECT_TRUE(IsType(*r2, ftRegistration, fdData));
    EXPECT_TRUE(r2->Header.FrameGUID == r->Header.FrameGUID);
    lPeer.Close();
    lThread.reset();
  }
}

TEST(TcpLink, FailsOverToTheNextKernelAndReportsTheFailureOnce) {
  TLinkBuffers b;
  const int lDeadPort = FreeTcpPort();
  TestPeer lPeer = TestPeer::Tcp();
  b.Settings.AddKernel("A", "127.0.0.1", lDeadPort);
  b.Settings.AddKernel("B", "127.0.0.1", lPeer.Port());
  TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
  ASSERT_TRUE(lPeer.Accept());
  std::string lFailure =
      "Nawiązanie połączenia z Kernelem 127.0.0.1:" + std::to_string(lDeadPort) + " jest niemożliwe!";
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame&) {
    return lPeer.HasEvent(lFailure) && lPeer.HasEvent("Rejestracja w Kernelu.");
  }));
  EXPECT_EQ(std::count(lPeer.Events.begin(), lPeer.Events.end(), lFailure), 1);
}

TEST(PipeLink, OpenRegisterCloseEvents) {
  TLinkBuffers b;
  std::string lDir = (b.Dir / "pipes").string();
  TScopedEnv lPipeDir("ORVANE_PIPE_DIR", lDir);
  TestPeer lPeer(platform::Listener::ListenLocal(platform::LocalPipePath("Orvane!")));
  {
    TKernelNamedPipeCommunicationThread lThread(".", "Orvane!", b.Context, FastTimings());
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame&) {
      return lPeer.HasEvent("Połączenie z serwerem potoków \\\\.\\pipe\\Orvane! nawiązane.") &&
             lPeer.HasEvent("Rejestracja modułu powiodła się.");
    }));
    lPeer.Close();
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.ServeUntilEvent("Połączenie potokowe \\\\.\\pipe\\Orvane! zostało zamknięte."));
  }
}

TEST(TcpLink, EmptyKernelListTriesNothingAndReportsNothing) {
  TLinkBuffers b;
  {
    TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
    std::this_thread::sleep_for(200ms);  // a few rounds at 50 ms spacing
  }
  EXPECT_TRUE(DrainEvents(*b.Questions).empty());
  EXPECT_FALSE(b.Settings.GetIsConnectionToKernel());
}

TEST(PipeLink, BadFrameThenSilenceTimesOutAndReopens) {
  TLinkBuffers b;
  std::string lDir = (b.Dir / "pipes").string();
  TScopedEnv lPipeDir("ORVANE_PIPE_DIR", lDir);
  TestPeer lPeer(platform::Listener::ListenLocal(platform::LocalPipePath("Orvane!")));
  {
    auto lTimings = FastTimings();
    lTimings.IoTimeoutMs = 200;
    TKernelNamedPipeCommunicationThread lThread(".", "Orvane!", b.Context, lTimings);
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) { return IsType(f, ftStatus, fdData); }));
    lPeer.SendBytes(BadHeader());  // the drain's read then times out
    auto lSilentUntil = Clock::now() + 2s;
    while (!lPeer.fClosedByDriver && Clock::now() < lSilentUntil) lPeer.Next(100);
    EXPECT_TRUE(lPeer.fClosedByDriver);
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.ServeUntilEvent("Błąd połączenia potokowego \\\\.\\pipe\\Orvane! !"));
    auto i = std::find(lPeer.Events.begin(), lPeer.Events.end(),
                       "Błąd połączenia potokowego \\\\.\\pipe\\Orvane! !");
    EXPECT_NE(lPeer.EventDetails[i - lPeer.Events.begin()].find("Read operation timeout!"),
              std::string::npos);
  }
}

// A send that fails while the link acts on a received frame is a broken
// connection, not a frame that could not be processed: the connection closes
// with the link thread's error event and no frame-processing event.
TEST(PipeLink, FailedAcknowledgementSendClosesTheConnection) {
  TFakeClock lClock;  // frozen: nothing falls due while the test waits
  TLinkBuffers b;
  TScopedEnv lPipeDir("ORVANE_PIPE_DIR", (b.Dir / "pipes").string());
  TestPeer lPeer(platform::Listener::ListenLocal(platform::LocalPipePath("Orvane!")));
  {
    auto lTimings = FastTimings();
    lTimings.UnregisterWaitMs = 200;
    TKernelNamedPipeCommunicationThread lThread(".", "Orvane!", b.Context, lTimings);
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.ServeUntilEvent("Rejestracja modułu powiodła się."));
    lPeer.Serve([](const TZentraFrame&) { return false; }, 300);  // settles what is due, then idle
    ASSERT_FALSE(lPeer.fClosedByDriver);
    lPeer.StopReceiving();
    lPeer.Send(lPeer.Data(ftStatus, "<Data><Mode>ACTIVE</Mode></Data>"));
    ASSERT_TRUE(lPeer.Accept());  // closed and opened again
    StopMovingTheClock(lThread, lClock);
  }
  const auto lEvents = DrainEvents(*b.Questions);
  EXPECT_EQ(CountEvents(lEvents, "Błąd przetwarzania ramki komunikacyjnej!"), 0);
  EXPECT_EQ(CountEvents(lEvents, "Połączenie potokowe \\\\.\\pipe\\Orvane! zostało zamknięte."), 1);
  ASSERT_EQ(CountEvents(lEvents, "Błąd połączenia potokowego \\\\.\\pipe\\Orvane! !"), 1);
  for (const auto& e : lEvents) {
    if (e.Text.rfind("Błąd połączenia potokowego", 0) == 0) {
      EXPECT_EQ(e.EventType, "Error");
      EXPECT_NE(e.Details.find("Broken pipe"), std::string::npos) << e.Details;
    }
  }
  EXPECT_FALSE(b.Settings.GetSleepMode());  // the frame itself was applied
}

TEST(PipeLink, NoServerReportsOnce) {
  TLinkBuffers b;
  std::string lDir = (b.Dir / "nopipes").string();
  TScopedEnv lPipeDir("ORVANE_PIPE_DIR", lDir);
  {
    TKernelNamedPipeCommunicationThread lThread(".", "Orvane!", b.Context, FastTimings());
    std::this_thread::sleep_for(300ms);  // several attempts at 50 ms spacing
  }
  auto lEvents = DrainEvents(*b.Questions);
  EXPECT_EQ(
      CountEvents(lEvents, "Nie można nawiązać połączenia z wykorzystaniem potoków \\\\.\\pipe\\Orvane! !"),
      1);
}

std::string SimPath() { return KERNEL_SIM; }

// kernel_sim on a free TCP port, stopped when the test ends.
struct TSimProcess {
  std::unique_ptr<TChildProcess> Process;
  int Port = 0;
  bool Start(const std::vector<std::string>& lArgs, const std::vector<std::string>& lEnv = {}) {
    std::vector<std::string> lArgv{SimPath(), "--tcp-port", "0"};
    lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
    Process = std::make_unique<TChildProcess>(lArgv, lEnv);
    auto lListening = Process->WaitForLineContaining("\"event\":\"listening\"", 5000);
    if (lListening) Port = nlohmann::json::parse(*lListening).value("tcp_port", 0);
    return Port > 0;
  }
  // True when the process was still there to be ended.
  bool Kill() {
    if (!Process) return false;
    const bool lRunning = Process->Running();
    Process->Stop();
    return lRunning;
  }
};

// The real simulator: registration, status, the switch to ACTIVE, answers to
// a device-parameter question in two parts and a control command.
TEST(KernelSim, ServesTheDriver) {
  ASSERT_TRUE(std::filesystem::exists(SimPath())) << SimPath();
  TLinkBuffers b;
  std::string lAnswers = (b.Dir / "answers.json").string();
  std::string lCommands = (b.Dir / "commands.json").string();
  platform::WriteFileDurable(lAnswers, R"(["<Data><Part>1</Part></Data>", "<Data><Part>2</Part></Data>"])");
  platform::WriteFileDurable(lCommands, R"(["<Data><Command>Restart</Command></Data>"])");
  TSimProcess lSimProcess;
  ASSERT_TRUE(
      lSimProcess.Start({"--active-after", "1", "--commands-after", "0", "--answers", lAnswers, "--commands",
                         lCommands, "--installation-number", "42", "--exit-after", "15"}));
  const int lPort = lSimProcess.Port;

  std::mutex lLock;
  std::vector<int> lKinds;
  std::string lLastAnswer;
  std::vector<std::string> lControl;
  b.Context.Hooks.ControlCommand = [&](const std::string& lBody) {
    std::lock_guard<std::mutex> g(lLock);
    lControl.push_back(lBody);
  };
  TAnalyseFunction lCallback;
  lCallback.Owner = &lKinds;
  lCallback.Fn = [&](uint16_t, uint16_t, int, TQuestionBufferInfo lKind, const std::string& lBody) {
    std::lock_guard<std::mutex> g(lLock);
    lKinds.push_back(lKind);
    lLastAnswer = lBody;
  };
  ASSERT_GE(b.Questions->AddQuestion(ftDeviceParamQuestion, "<Data><Q/></Data>", lCallback, false), 0);
  b.Settings.AddKernel("sim", "127.0.0.1", lPort);
  {
    TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
    auto lDone = [&] {
      std::lock_guard<std::mutex> g(lLock);
      return !b.Settings.GetSleepMode() && lKinds.size() >= 3 && !lControl.empty();
    };
    WaitUntil(lDone, 4s);
    EXPECT_FALSE(b.Settings.GetSleepMode());
    EXPECT_EQ(b.Settings.GetInstallationNumber(), 42);
  }
  EXPECT_TRUE(lSimProcess.Kill());
  EXPECT_EQ(lKinds, (std::vector<int>{aifdQuestionACK, aifdAnswerPart, aifdAnswerEnd}));
  EXPECT_EQ(lLastAnswer, "<Data><Part>2</Part></Data>");
  EXPECT_EQ(lControl, std::vector<std::string>{"<Data><Command>Restart</Command></Data>"});

  // Every output line is one JSON object; the first says where it listens.
  std::vector<nlohmann::json> lJson;
  for (const std::string& lLine : lSimProcess.Process->StdoutLines())
    lJson.push_back(nlohmann::json::parse(lLine));
  ASSERT_FALSE(lJson.empty());
  EXPECT_EQ(lJson[0]["event"], "listening");
  EXPECT_EQ(lJson[0]["tcp_port"], lPort);
  auto lSeen = [&](int lType, int lDirection) {
    return std::any_of(lJson.begin(), lJson.end(), [&](const nlohmann::json& j) {
      return j["event"] == "frame" && j["type"] == lType && j["direction"] == lDirection;
    });
  };
  EXPECT_TRUE(lSeen(ftRegistration, fdData));
  EXPECT_TRUE(lSeen(ftDeviceParamQuestion, fdData));
  EXPECT_TRUE(lSeen(ftDeviceParamQuestion, fdAnswerACK));  // answers acknowledged with 7
  EXPECT_TRUE(lSeen(ftDriverObjectDeviceControl, fdACK));
  EXPECT_TRUE(lSeen(ftUnregistration, fdData));
}

// A driver that sends its registration and goes away before the answers
// ends that session only; the simulator serves the next connection.
TEST(KernelSim, SurvivesADriverLeavingMidExchange) {
  TLinkBuffers b;
  TSimProcess lSim;
  ASSERT_TRUE(lSim.Start({"--installation-number", "9", "--exit-after", "15"}));
  TZentraFrame lRegistration = MakeFrame(ftRegistration, NewGuid(), "", fdData, TGUID{}, 0, {NewGuid(), 0});
  PrepareFrameForSending(lRegistration, TFrameSecurity{});
  const std::string lBytes = FrameToBytes(lRegistration);
  for (int i = 0; i < 3; ++i) {
    auto s = platform::Socket::ConnectTcp("127.0.0.1", lSim.Port, 1000);
    ASSERT_EQ(s.Send(lBytes.data(), lBytes.size(), 1000), lBytes.size());
    s.Close();
    std::this_thread::sleep_for(50ms);
  }
  auto s = platform::Socket::ConnectTcp("127.0.0.1", lSim.Port, 1000);
  ASSERT_EQ(s.Send(lBytes.data(), lBytes.size(), 1000), lBytes.size());
  TFrameStreamReader lReader;
  std::vector<TZentraFrame> lGot;
  auto lEnd = Clock::now() + 3s;
  while (lGot.size() < 2 && Clock::now() < lEnd) {
    char lBuffer[4096];
    size_t n = s.Recv(lBuffer, sizeof lBuffer, 100);
    if (n == 0 && s.PeerClosed()) break;
    lReader.Feed(lBuffer, n);
    TZentraFrame f;
    TFrameReadResult r;
    while (lReader.Next(f, r)) lGot.push_back(f);
  }
  ASSERT_GE(lGot.size(), 2u);
  EXPECT_TRUE(IsType(lGot[0], ftRegistration, fdACK));
  EXPECT_TRUE(IsType(lGot[1], ftRegistration, fdKernelData));
  EXPECT_EQ(lGot[1].Header.DestinationInstallationNumber, 9);
  EXPECT_TRUE(lSim.Kill());
}

// The command line: help, and a clear message with exit code 2 for what is
// wrong.
TEST(KernelSim, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* output;
  } lCases[] = {
      {{"--help"}, 0, "Usage: kernel_sim [options]"},
      {{}, 2, "kernel_sim: give --tcp-port and/or --pipe"},
      {{"--tcp-port", "70000"}, 2, "kernel_sim: invalid value for --tcp-port: '70000'"},
      {{"--tcp-port", "99999999999999999999"}, 2, "invalid value for --tcp-port"},
      {{"--tcp-port", "08", "--policy", "maybe"}, 2, "--policy must be ack, nack, invalid or silent"},
      {{"--tcp-port", "0", "--bogus"}, 2, "kernel_sim: unknown option --bogus"},
      {{"--tcp-port", "0", "--policy"}, 2, "kernel_sim: missing value for --policy"},
      {{"--tcp-port", "0", "--answers", "/nonexistent/answers.json"},
       2,
       "kernel_sim: cannot read --answers file /nonexistent/answers.json"},
      {{"--tcp-port", "0", "--time-difference", "12x"}, 2, "invalid value for --time-difference: '12x'"},
      {{"--tcp-port", "0", "--tcp-address", "1.2.3"}, 1, "kernel_sim: cannot listen: not an IPv4 address"},
  };
  for (const auto& c : lCases) {
    std::vector<std::string> lArgv{SimPath()};
    lArgv.insert(lArgv.end(), c.args.begin(), c.args.end());
    const std::string lShown = ::testing::PrintToString(c.args);
    const auto lRun = TChildProcess::Run(lArgv);
    const std::string lOut = lRun.Stdout + lRun.Stderr;
    EXPECT_NE(lOut.find(c.output), std::string::npos) << lShown << "\n" << lOut;
    EXPECT_EQ(lRun.ExitCode, c.code) << lShown << "\n" << lOut;
    if (c.code == 2) {
      EXPECT_NE(lRun.Stderr.find("Try 'kernel_sim --help'."), std::string::npos) << lShown;
    }
  }
}

// kernel_sim on the local pipe: the pipe transport registers with it and
// takes the Mode of its status.
TEST(KernelSim, ServesThePipe) {
  TLinkBuffers b;
  std::string lPipes = (b.Dir / "pipes").string();
  TSimProcess lSim;
  ASSERT_TRUE(lSim.Start(
      {"--pipe", "Orvane!", "--mode", "ACTIVE", "--installation-number", "17", "--exit-after", "15"},
      {"ORVANE_PIPE_DIR=" + lPipes}));
  TScopedEnv lPipeDir("ORVANE_PIPE_DIR", lPipes);
  {
    TKernelNamedPipeCommunicationThread lThread(".", "Orvane!", b.Context, FastTimings());
    WaitUntil([&] { return b.Settings.GetInstallationNumber() == 17 && !b.Settings.GetSleepMode(); }, 3s);
    EXPECT_TRUE(lThread.Registered());
    EXPECT_EQ(b.Settings.GetInstallationNumber(), 17);
    EXPECT_FALSE(b.Settings.GetSleepMode());
  }
  EXPECT_TRUE(lSim.Kill());
}

// The events the link has queued (and not sent: it is not registered), taken
// out and added to pSeen until lDone holds or about lMs have passed.
bool CollectEvents(TQuestionsBuffer& lQuestions, std::vector<TQueuedEvent>& pSeen,
                   const std::function<bool(const std::vector<TQueuedEvent>&)>& lDone, int lMs = 5000) {
  const auto lEnd = Clock::now() + std::chrono::milliseconds(lMs);
  for (;;) {
    for (auto& e : DrainEvents(lQuestions)) pSeen.push_back(std::move(e));
    if (lDone(pSeen)) return true;
    if (Clock::now() >= lEnd) return false;
    std::this_thread::sleep_for(20ms);
  }
}

auto AtLeast(const std::string& lText, int lCount) {
  return [lText, lCount](const std::vector<TQueuedEvent>& e) { return CountEvents(e, lText) >= lCount; };
}

// A Kernel that cannot be reached is reported once, and once more after some
// Kernel has confirmed a registration.
TEST(TcpLink, ConnectionErrorIsReportedAgainAfterARegistration) {
  TLinkBuffers b;
  const int lPort = FreeTcpPort();
  const std::string lFailure =
      "Nawiązanie połączenia z Kernelem 127.0.0.1:" + std::to_string(lPort) + " jest niemożliwe!";
  b.Settings.AddKernel("K1", "127.0.0.1", lPort);
  TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
  std::vector<TQueuedEvent> lSeen;
  ASSERT_TRUE(CollectEvents(*b.Questions, lSeen, AtLeast(lFailure, 1)));
  // Further failed attempts (every 50 ms) add nothing.
  CollectEvents(*b.Questions, lSeen, AtLeast(lFailure, 2), 300);
  EXPECT_EQ(CountEvents(lSeen, lFailure), 1);
  {
    TestPeer lPeer(platform::Listener::ListenTcp("127.0.0.1", lPort));
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.ServeUntilEvent("Rejestracja w Kernelu."));
  }  // the Kernel goes away
  EXPECT_TRUE(CollectEvents(*b.Questions, lSeen, AtLeast(lFailure, 2)));
}

// A pipe that cannot be opened is reported once, and once more after an open
// has succeeded.
TEST(PipeLink, OpenErrorIsReportedAgainAfterASuccessfulOpen) {
  TLinkBuffers b;
  TScopedEnv lPipeDir("ORVANE_PIPE_DIR", (b.Dir / "pipes").string());
  const std::string lFailure =
      "Nie można nawiązać połączenia z wykorzystaniem potoków \\\\.\\pipe\\Orvane! !";
  TKernelNamedPipeCommunicationThread lThread(".", "Orvane!", b.Context, FastTimings());
  std::vector<TQueuedEvent> lSeen;
  ASSERT_TRUE(CollectEvents(*b.Questions, lSeen, AtLeast(lFailure, 1)));
  CollectEvents(*b.Questions, lSeen, AtLeast(lFailure, 2), 300);
  EXPECT_EQ(CountEvents(lSeen, lFailure), 1);
  {
    TestPeer lPeer(platform::Listener::ListenLocal(platform::LocalPipePath("Orvane!")));
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.Next());  // the registration request: the pipe is open
  }                             // the pipe server goes away
  EXPECT_TRUE(CollectEvents(*b.Questions, lSeen, AtLeast(lFailure, 2)));
}

// Three unreadable frames close the connection each time; the event says so
// at most once a minute.
TEST(TcpLink, BadFrameClosesAreReportedAtMostOncePerMinute) {
  TFakeClock lClock;
  TLinkBuffers b;
  TestPeer lPeer = TestPeer::Tcp();
  b.Settings.AddKernel("K1", "127.0.0.1", lPeer.Port());
  TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
  std::vector<TQueuedEvent> lSeen;
  const std::string lBadFrames = "Odebrano nieprawidłową ramkę komunikacyjną.";
  for (int lClose = 1; lClose <= 3; ++lClose) {
    SCOPED_TRACE(lClose);
    ASSERT_TRUE(lPeer.Accept());
    ASSERT_TRUE(lPeer.Next());  // registration: the driver reads now
    if (lClose == 3) {
      // A minute goes by on a healthy connection: the Kernel's status every
      // 15 s keeps the silence limit from ending it first.
      for (int i = 0; i < 4; ++i) {
        lClock.AdvanceSeconds(15);
        auto lStatus = lPeer.Data(ftStatus, "<Data><Mode>ACTIVE</Mode></Data>");
        lPeer.Send(lStatus);
        ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
          return f.Header.FrameGUID == lStatus.Header.FrameGUID && f.Header.Direction == fdACK;
        }));
      }
    }
    for (int i = 0; i < 3; ++i) {
      lPeer.SendBytes(BadHeader());
      std::this_thread::sleep_for(100ms);  // one bad header per read, not one drain for all
    }
    const auto lEnd = Clock::now() + 3s;
    while (!lPeer.fClosedByDriver && Clock::now() < lEnd) lPeer.Next(100);
    ASSERT_TRUE(lPeer.fClosedByDriver);
    lPeer.fClosedByDriver = false;
    CollectEvents(*b.Questions, lSeen, AtLeast(lBadFrames, lClose == 3 ? 2 : 1), 500);
    EXPECT_EQ(CountEvents(lSeen, lBadFrames), lClose == 3 ? 2 : 1);
  }
  StopMovingTheClock(lThread, lClock);
}

// A frame that cannot be enciphered ends the connection as a thread error;
// thread-error events come at most once a minute however often it happens.
TEST(TcpLink, EncryptionErrorEndsTheConnectionAndThreadErrorsAreReportedOncePerMinute) {
  TFakeClock lClock;
  TLinkBuffers b;
  b.Context.Security.Enabled = true;  // and no key: nothing with data can be enciphered
  auto lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  const std::string lTarget = "127.0.0.1:" + std::to_string(lListener.Port());
  b.Settings.AddKernel("K1", "127.0.0.1", lListener.Port());
  std::atomic<bool> lStop{false};
  std::thread lAcceptor([&] {
    while (!lStop) lListener.Accept(20);  // each connection is taken and dropped
  });
  std::vector<TQueuedEvent> lSeen;
  const std::string lThreadError = "Błąd wątku połączenia z Kernelem.";
  const std::string lClosed = "Połączenie z Kernelem " + lTarget + " zakończone.";
  {
    TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
    EXPECT_TRUE(CollectEvents(*b.Questions, lSeen, AtLeast(lClosed, 4)));
    EXPECT_EQ(CountEvents(lSeen, lThreadError), 1);
    lClock.AdvanceSeconds(60);
    const int lClosedBefore = CountEvents(lSeen, lClosed);
    EXPECT_TRUE(CollectEvents(*b.Questions, lSeen, AtLeast(lClosed, lClosedBefore + 3)));
    EXPECT_EQ(CountEvents(lSeen, lThreadError), 2);
  }
  lStop = true;
  lAcceptor.join();
  for (const auto& e : lSeen) {
    if (e.Text == lThreadError) {
      EXPECT_EQ(e.EventType, "Error");
      EXPECT_NE(e.Details.find("Frame encryption error!"), std::string::npos) << e.Details;
    }
  }
}

// With security on, a frame that comes in clear is answered with direction 9
// and the connection stays; enciphered frames go on as before.
TEST(TcpLink, ClearFrameWhileSecurityIsOnIsAnsweredInvalidAndTheConnectionStays) {
  TLinkBuffers b;
  b.Context.Security.Enabled = true;
  b.Context.Security.Key = "klucz-testowy";
  TestPeer lPeer = TestPeer::Tcp();
  lPeer.Security = b.Context.Security;
  b.Settings.AddKernel("K1", "127.0.0.1", lPeer.Port());
  TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
  ASSERT_TRUE(lPeer.Accept());
  auto r = lPeer.Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header.Encryption, 1);
  lPeer.Reply(*r, fdACK);
  lPeer.Confirm();
  ASSERT_TRUE(lPeer.ServeUntilEvent("Rejestracja w Kernelu."));

  auto lClear = lPeer.Data(ftStatus, "<Data><Mode>ACTIVE</Mode></Data>");
  lPeer.SendWith(lClear, TFrameSecurity{});
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
    return f.Header.FrameGUID == lClear.Header.FrameGUID && f.Header.Direction == fdInvalid;
  }));
  EXPECT_TRUE(b.Settings.GetSleepMode());  // not applied
  ASSERT_TRUE(lPeer.ServeUntilEvent("Błąd przetwarzania ramki komunikacyjnej!"));

  auto lEnciphered = lPeer.Data(ftStatus, "<Data><Mode>ACTIVE</Mode></Data>");
  lPeer.Send(lEnciphered);
  ASSERT_TRUE(lPeer.Serve([&](const TZentraFrame& f) {
    return f.Header.FrameGUID == lEnciphered.Header.FrameGUID && f.Header.Direction == fdACK;
  }));
  EXPECT_FALSE(b.Settings.GetSleepMode());
  EXPECT_FALSE(lPeer.fClosedByDriver);
  const auto i =
      std::find(lPeer.Events.begin(), lPeer.Events.end(), "Błąd przetwarzania ramki komunikacyjnej!");
  EXPECT_NE(lPeer.EventDetails[i - lPeer.Events.begin()].find("Odebrano niezaszyfrofaną ramkę"),
            std::string::npos);
}

// kernel_sim with a key: the link enciphers what it sends and deciphers what
// it gets, from registration to the delivery of a signal.
TEST(KernelSim, ServesTheDriverEnciphered) {
  TLinkBuffers b;
  b.Context.Security.Enabled = true;
  b.Context.Security.Key = "klucz-testowy";
  TSignal s;
  s.Code = "ENCIPHERED";
  ASSERT_TRUE(b.Signals->Add(s));
  TSimProcess lSim;
  ASSERT_TRUE(lSim.Start({"--security-key", "klucz-testowy", "--mode", "ACTIVE", "--exit-after", "15"}));
  b.Settings.AddKernel("sim", "127.0.0.1", lSim.Port);
  {
    TKernelTCPCommunicationThread lThread(b.Context, FastTimings());
    for (int i = 0; i < 250 && (b.Signals->Count() > 0 || b.Settings.GetSleepMode()); ++i)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(b.Signals->Count(), 0);         // acknowledged
    EXPECT_FALSE(b.Settings.GetSleepMode());  // the sim's enciphered status was read
  }
  EXPECT_TRUE(lSim.Kill());
  bool lSignalSeen = false;
  for (const std::string& lLine : lSim.Process->StdoutLines()) {
    const auto j = nlohmann::json::parse(lLine, nullptr, false);
    if (j.is_discarded() || j.value("event", "") != "frame") continue;
    EXPECT_FALSE(j.contains("decode_error")) << lLine;
    if (j.value("size", 0) > 0) {
      EXPECT_EQ(j.value("encryption", 0), 1) << lLine;
    }
    if (j.value("type", 0) == ftSignal && j.value("direction", 0) == fdData) {
      lSignalSeen = true;
      EXPECT_NE(j.value("data", "").find("<Code>ENCIPHERED</Code>"), std::string::npos) << lLine;
    }
  }
  EXPECT_TRUE(lSignalSeen);
}

}  // namespace
