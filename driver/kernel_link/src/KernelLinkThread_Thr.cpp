/*
 * Runs one connection to the Kernel on its own thread, over a transport that a derived class
 * supplies through virtual methods such as Open, ReadBytes and WaitForInput. Execute chooses a
 * target, connects, stays in InnerLoop until the link fails or Stop is called, then closes and
 * pauses before the next try. InnerLoop alternates between sending what gCommunicationData has
 * ready and handing received frames to it, with callbacks for the replies. Errors not handled
 * below reach Execute as exceptions and become events at a limited rate. A stopped thread
 * unregisters if it is still connected.
 */
#include "kernel_link/KernelLinkThread_Thr.hpp"

#include <chrono>
#include <optional>

#include "common/CommonUtils.hpp"
#include "common/Timers_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "host/DriverLog.hpp"
#include "kernel_link/FrameReader_Code.hpp"
#include "platform/clock.hpp"
#include "platform/sysinfo.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace {

int64_t NowSecs() { return TickNow(cuSecs); }

// kLongAgo marks an event not reported yet, which is due at once; it is tested by itself rather
// than put through the subtraction.
bool EventDue(int64_t lLast, int64_t lLimit) {
  return lLast == TCommunicationData::kLongAgo || NowSecs() - lLast >= lLimit;
}

uint8_t AckDirection(uint8_t lDirection) {
  switch (lDirection) {
    case fdKernelData:
    case fdData: return fdACK;
    case fdAnswerPart:
    case fdAnswerEnd: return fdAnswerACK;
    default: return lDirection;
  }
}

}  // namespace

TKernelCommunicationThread::TKernelCommunicationThread(const TKernelLinkContext& lContext,
                                                       const TKernelLinkTimings& lTimings,
                                                       const TKernelLinkTexts& lTexts)
    : fContext(lContext),
      fTimings(lTimings),
      fTexts(lTexts),
      // The session refers to this object's copy of the context.
      gCommunicationData(
          std::make_unique<TCommunicationData>(15, lTimings.FrameRepetitionInterval, fContext)),
      fLastFrameErrorEvent(TCommunicationData::kLongAgo),
      fLastThreadErrorEvent(TCommunicationData::kLongAgo) {}

// Derived destructors have to call Stop first, because Execute uses their overrides and members,
// which are gone when this one runs. A repeated Stop does no harm: the thread is no longer
// joinable.
TKernelCommunicationThread::~TKernelCommunicationThread() { Stop(); }

void TKernelCommunicationThread::Start() {
  fThread = std::thread([this] { Execute(); });
}

void TKernelCommunicationThread::Stop() {
  {
    // The flag changes under the lock that Pause waits with; otherwise the notification could fall
    // between its test of the flag and its sleep, and the stop would wait out the whole pause.
    platform::MutexLock lGuard(fWakeLock);
    fTerminated = true;
  }
  fWake.notify_all();
  // A thread cannot join itself, so a call from the connection thread sets the flag without
  // waiting.
  if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void TKernelCommunicationThread::Pause(int lMs) {
  platform::UniqueLock lGuard(fWakeLock);
  fWake.wait_for(lGuard, std::chrono::milliseconds(lMs), [this] { return fTerminated.load(); });
}

void TKernelCommunicationThread::Log(const std::string& lText) {
  DriverThreadLog(std::to_string(platform::CurrentThreadId()) + " " + fTexts.LogName + " (" +
                  fContext.DriverName + "): " + lText);
}

std::string TKernelCommunicationThread::TargetText(const char* lText) const {
  return FormatText(lText, {Target()});
}

void TKernelCommunicationThread::Connect() {
  try {
    Open();
    Log(TargetText(fTexts.Established));
    OnOpened();
  } catch (const std::exception& e) {
    std::string lText = ExceptionText(e);
    Log(TargetText(fTexts.ConnectFailed) + lText);
    // Each failed attempt is logged, but the event is added once, until
    // SetConnectionErrorReported(false) arms it again.
    if (!ConnectionErrorReported()) {
      fContext.AddEvent(TargetText(fTexts.ConnectFailedEvent), lText, true);
      SetConnectionErrorReported(true);
    }
  }
}

void TKernelCommunicationThread::CloseConnection() {
  try {
    // Read before Close, since afterwards the link would count as closed and the closing would not
    // be reported.
    bool lWasConnected = IsConnected();
    Close();
    fContext.KernelSettings->SetIsConnectionToKernel(false);
    if (lWasConnected) {
      Log(TargetText(fTexts.Closed));
      fContext.AddEvent(TargetText(fTexts.ClosedEvent), "", false);
    }
  } catch (const std::exception& e) {
    Log(fTexts.CloseFailed + ExceptionText(e));
  }
}

void TKernelCommunicationThread::SendFrame(TZentraFrame lFrame) {
  PrepareFrameForSending(lFrame, fContext.Security);
  std::string lBytes = FrameToBytes(lFrame);
  // A partial write leaves the peer in the middle of a frame, so the connection cannot go on: from
  // InnerLoop the exception reaches Execute, which closes it.
  if (WriteBytes(lBytes) != lBytes.size()) throw Exception("Nieudana próba wysłania danych.");
}

void TKernelCommunicationThread::SendReply(TZentraFrame lFrame, const TGUID& lFrameGUID,
                                           const TGUID& lDestinationModuleGUID,
                                           uint16_t lDestinationInstallationNumber) {
  TFrameIdentity lSelf = fContext.Identity();
  lFrame.Header.FrameGUID = lFrameGUID;
  lFrame.Header.DestinationModuleGUID = lDestinationModuleGUID;
  lFrame.Header.SourceModuleGUID = lSelf.ModuleGUID;
  lFrame.Header.SourceInstallationNumber = lSelf.InstallationNumber;
  lFrame.Header.DestinationInstallationNumber =
      lDestinationInstallationNumber != 0 ? lDestinationInstallationNumber : lSelf.InstallationNumber;
  SendFrame(std::move(lFrame));
}

// Empty copy of the received frame with the given direction, sent back to
// its sender.
void TKernelCommunicationThread::SendAnswer(const TZentraFrame& lFrame, uint8_t lDirection) {
  // The reply keeps the frame type, GUID and part index of the received header, while SendReply
  // turns the former source into the destination.
  TZentraFrame lReply;
  lReply.Header = lFrame.Header;
  lReply.Header.Direction = lDirection;
  SendReply(std::move(lReply), lFrame.Header.FrameGUID, lFrame.Header.SourceModuleGUID,
            lFrame.Header.SourceInstallationNumber);
}

void TKernelCommunicationThread::SendACK(const TZentraFrame& lFrame) {
  SendAnswer(lFrame, AckDirection(lFrame.Header.Direction));
}

void TKernelCommunicationThread::SendNACK(const TZentraFrame& lFrame) { SendACK(lFrame); }

void TKernelCommunicationThread::SendInvalid(const TZentraFrame& lFrame) { SendAnswer(lFrame, fdInvalid); }

void TKernelCommunicationThread::Execute() {
  Log("connection thread start");
  while (!Terminated()) {
    try {
      fContext.KernelSettings->SetIsConnectionToKernel(false);
      if (ChooseTarget()) {
        if (!IsConnected()) {
          fContext.KernelSettings->SetIsConnectionToKernel(false);
          Connect();
        }
        if (IsConnected()) {
          fContext.AddEvent(TargetText(fTexts.ConnectedEvent), "", false);
          InnerLoop();
        }
      }
    } catch (const std::exception& e) {
      std::string lText = ExceptionText(e);
      Log("Communication thread exception: " + lText);
      if (EventDue(fLastThreadErrorEvent, fTimings.EventLimitSeconds)) {
        fContext.AddEvent(TargetText(fTexts.ThreadErrorEvent), lText, true);
        fLastThreadErrorEvent = NowSecs();
      }
    }
    fRegistered = false;
    // Checked before the close, so that on termination the connection is still open for Unregister
    // below.
    if (Terminated()) break;
    CloseConnection();
    fContext.KernelSettings->SetIsConnectionToKernel(false);
    Pause(fTimings.ReconnectPauseMs);
  }
  if (IsConnected()) Unregister();
  Log("connection thread stop");
}

// Returns when the peer is gone, when three bad reads follow each other or when no valid frame
// comes in time, and throws on a failed send. Unless the thread is stopping, Execute then closes
// the connection and tries again.
void TKernelCommunicationThread::InnerLoop() {
  TCommunicationData& lComm = *gCommunicationData;
  lComm.Reset();
  // The old installation number must not get into the frames of the new session, which take their
  // identity from KernelSettings.
  fContext.KernelSettings->SetInstallationNumber(0);
  int64_t lLastValidFrame = NowSecs();
  int lFailures = 0;
  auto lAck = [this](const TZentraFrame& f) { SendACK(f); };
  auto lNack = [this](const TZentraFrame& f) { SendNACK(f); };
  auto lInvalid = [this](const TZentraFrame& f) { SendInvalid(f); };
  auto lReader = [this](uint8_t* p, size_t n) { return ReadBytes(p, n); };

  // Whatever way the loop ends, acknowledged signals lose their files.
  struct TDeleteRemoved {
    TSignalBuffer* Signals;
    ~TDeleteRemoved() {
      if (Signals) Signals->DeleteRemovedFiles(TSignalBuffer::TDeletionFlush::Now);
    }
  } lDeleteRemoved{fContext.Signals};

  while (!Terminated()) {
    TZentraFrame lOut;
    if (lComm.GetFrame(lOut)) SendFrame(std::move(lOut));
    // The files of acknowledged signals are deleted while the Kernel answers
    // the frame just sent, not before it goes.
    if (fContext.Signals) fContext.Signals->DeleteRemovedFiles();
    // So is the following multimedia part prepared.
    lComm.PrepareAhead();

    int lInput = WaitForInput(fTimings.PollMs);
    if (lInput < 0) break;
    if (lInput > 0) {
      TZentraFrame lFrame;
      TFrameReadResult lResult = ReadFrame(lReader, lFrame);
      if (lResult == TFrameReadResult::Ok) {
        lFailures = 0;
        // A frame with both CRCs correct shows that the link is alive, even if its content is
        // refused below.
        lLastValidFrame = NowSecs();
        // Kept from before AnalyseFrame, so the change to registered is seen once and its event
        // and OnRegistered are not repeated for later frames.
        bool lWasRegistered = lComm.Registered();
        // Only a frame that does not decode, or whose data cannot be
        // applied, is a frame-processing error. A failed send or a buffer
        // error leaves this loop like any other error of the connection.
        std::optional<std::string> lFrameError;
        try {
          DecodeFrameData(lFrame, fContext.Security);
        } catch (const std::exception& e) {
          lFrameError = ExceptionText(e);
        }
        if (!lFrameError) {
          try {
            lComm.AnalyseFrame(lFrame, lAck, lNack, lInvalid);
          } catch (const EFrameDataError& e) {
            lFrameError = e.what();
          }
        }
        if (lFrameError) {
          const std::string& lText = *lFrameError;
          Log("frame processing error: " + lText);
          if (EventDue(fLastFrameErrorEvent, fTimings.EventLimitSeconds)) {
            fContext.AddEvent("Błąd przetwarzania ramki komunikacyjnej!", lText, true);
            fLastFrameErrorEvent = NowSecs();
          }
          // DecodeFrameData leaves the header as received, so the refusal still carries the right
          // GUID and addresses.
          SendInvalid(lFrame);
          continue;
        }
        fRegistered = lComm.Registered();
        if (!lWasRegistered && lComm.Registered()) {
          fContext.AddEvent(fTexts.RegisteredEvent, fTexts.RegisteredEventNamesTarget ? Target() : "", false);
          OnRegistered();
        }
      } else {
        ++lFailures;
        Log(FrameReadLogText(lResult));
        // Two bad frames in a row are logged and drained; the third ends the connection. One good
        // frame sets the count back to 0.
        if (lFailures > 2) {
          if (EventDue(fLastFrameErrorEvent, fTimings.EventLimitSeconds)) {
            fContext.AddEvent("Odebrano nieprawidłową ramkę komunikacyjną.", FrameReadEventDetails(lResult),
                              true);
            fLastFrameErrorEvent = NowSecs();
          }
          break;
        }
        // The rest of the damaged frame must go, or its bytes would be read as the next header.
        DrainInput();
      }
    }
    if (NowSecs() - lLastValidFrame >= fTimings.SilenceLimitSeconds) break;
  }
}

// Tells the Kernel that the module is leaving and waits up to UnregisterWaitMs for the
// acknowledgement. It runs after the stop flag is set, so a transport read that gives up at once
// on Terminated would get nothing here. Errors are only logged, as the thread ends anyway.
void TKernelCommunicationThread::Unregister() {
  try {
    TZentraFrame lFrame = BuildUnregistrationFrame(fContext);
    SendReply(lFrame, lFrame.Header.FrameGUID, TGUID{}, fContext.Identity().InstallationNumber);
    const int64_t lEnd = platform::MonotonicMs() + fTimings.UnregisterWaitMs;
    while (platform::MonotonicMs() < lEnd) {
      int lInput = WaitForInput(fTimings.PollMs);
      if (lInput < 0) break;
      if (lInput == 0) continue;
      uint8_t lHeader[TZentraFrameHeader::kSize];
      if (ReadHeaderForUnregistration(lHeader) == sizeof lHeader) {
        auto h = TZentraFrameHeader::FromBytes(lHeader);
        if (h.FrameType == ftUnregistration && h.Direction == fdACK) break;
      }
    }
  } catch (const std::exception& e) {
    Log("module unregistration exception: " + ExceptionText(e));
  }
}
