/*
 * Decides which frame goes to the Kernel next and acts on those that arrive, with one frame in
 * flight at a time. Until registered, GetFrame yields registration frames; afterwards it rotates
 * over heartbeat, questions, signals and multimedia, repeating a frame until a reply settles it or
 * its sends run out. AnalyseFrame matches replies to the last sent GUID, moves the rotation on,
 * then dispatches by direction and frame type. PrepareAhead may be called between the two, to
 * ready the next multimedia part while one awaits its reply. Reset returns the state to that of a
 * new connection.
 */
#include "kernel_link/CommunicationData_Code.hpp"

#include "common/CommonUtils.hpp"
#include "common/Timers_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "host/DriverLog.hpp"
#include "host/Signal_Code.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"

namespace {

// Positions in the sending rotation. They must stay consecutive from 0, because NextSource wraps
// at fsCount and GetFrame tries fsCount sources per call.
enum : uint8_t { fsHeartbeat = 0, fsQuestions = 1, fsSignals = 2, fsMultimedia = 3, fsCount = 4 };

// The same GUID with another part index or direction counts as a new frame, so the parts of one
// answer are not mistaken for repeats.
bool IsRepeat(const TZentraFrameHeader& a, const TZentraFrameHeader& b) {
  return a.FrameGUID == b.FrameGUID && a.PartIndex == b.PartIndex && a.Direction == b.Direction;
}

}  // namespace

// The heartbeat interval argument is ignored; kHeartbeatInterval applies. Reset leaves
// gLastSentFrameGUID alone, so it gets its first value here.
TCommunicationData::TCommunicationData(int32_t /*lHeartbeatInterval*/, int32_t lFrameRepetitionInterval,
                                       const TKernelLinkContext& lContext)
    : fContext(lContext), gFrameRepetitionInterval(lFrameRepetitionInterval) {
  Reset();
  gLastSentFrameGUID = NewGuid();
}

void TCommunicationData::Reset() {
  gRegistered = false;
  // kLongAgo makes a time already due: registration goes out at the next GetFrame, and a heartbeat
  // as soon as registration is confirmed.
  gHeartbeatDueTime = kLongAgo;
  gLastFrameSendTime = kLongAgo;
  gLastFrameSendCount = 0;
  gFrameBufferIndex = fsHeartbeat;
  // A fresh GUID keeps the first frame of the new connection from passing for a repeat of the last
  // one received earlier.
  gLastReceivedFrame.FrameGUID = NewGuid();
  gRegistrationGUID = NewGuid();
  gHeartbeatFrameGUID = NewGuid();
  // Answers to what went out on an earlier connection will not come.
  fAhead.Ready = false;
  if (fContext.Multimedia) fContext.Multimedia->ResendAwaitingAck();
}

void TCommunicationData::NextSource() {
  gFrameBufferIndex = static_cast<uint8_t>((gFrameBufferIndex + 1) % fsCount);
}

// Builds a frame from the current source. False means it has nothing to send now; moving to
// another source is left to GetFrame.
bool TCommunicationData::TakeFromSource(int64_t lNow, TZentraFrame& pFrame) {
  switch (gFrameBufferIndex) {
    case fsHeartbeat:
      // Sending does not move the due time. An unanswered heartbeat is therefore rebuilt with
      // current status but the same GUID, until a reply or the Kernel's own status postpones it.
      if (lNow >= gHeartbeatDueTime) {
        pFrame = BuildStatusFrame(fContext);
        pFrame.Header.FrameGUID = gHeartbeatFrameGUID;
        return true;
      }
      return false;
    case fsQuestions: {
      if (!fContext.Questions) return false;
      uint16_t lType = 0, lDestNumber = 0;
      std::string lBody;
      TGUID lGuid, lDestGuid;
      uint8_t lDirection = 0;
      if (!fContext.Questions->GetQuestion(lType, lBody, lGuid, lDestNumber, lDestGuid, lDirection))
        return false;
      pFrame = MakeFrame(lType, lGuid, lBody, lDirection, lDestGuid, lDestNumber, fContext.Identity());
      return true;
    }
    case fsSignals: {
      if (!fContext.Signals) return false;
      TSignal lSignal;
      TGUID lGuid;
      if (!fContext.Signals->Get(lSignal, lGuid)) return false;
      pFrame = BuildSignalFrame(fContext, lSignal);
      pFrame.Header.FrameGUID = lGuid;
      return true;
    }
    case fsMultimedia: {
      if (!fContext.Multimedia || !fContext.KernelSettings->GetIsConnectionToKernel()) return false;
      TMultimediaFramePart lPart;
      if (!fContext.Multimedia->Get(lPart, fPartData)) return false;
      // The frame prepared ahead is used only if the buffer now hands out the same part with the
      // same bytes; otherwise it is dropped and the part is built afresh.
      if (fAhead.Ready && fAhead.Part == lPart && fAhead.Bytes == fPartData) {
        fAhead.Ready = false;
        pFrame = std::move(fAhead.Frame);
        // A registration since may have brought another installation number.
        const TFrameIdentity lSelf = fContext.Identity();
        pFrame.Header.SourceModuleGUID = lSelf.ModuleGUID;
        pFrame.Header.SourceInstallationNumber = lSelf.InstallationNumber;
        pFrame.Header.DestinationInstallationNumber = lSelf.InstallationNumber;
        return true;
      }
      fAhead.Ready = false;
      pFrame =
          MakeFrame(MultimediaPartFrameType(lPart), lPart.fFrameGUID, MultimediaPartBody(lPart, fPartData),
                    lPart.fDirection, TGUID{}, 0, fContext.Identity());
      pFrame.Header.PartIndex = lPart.fPartIndex;
      return true;
    }
  }
  return false;
}

bool TCommunicationData::GetFrame(TZentraFrame& pZentraFrame) {
  const int64_t lNow = TickNow(cuSecs);
  pZentraFrame = TZentraFrame{};
  if (!gRegistered) {
    // With an interval of 5 and a send at 100, nothing goes before 105.
    if (lNow < gLastFrameSendTime + gFrameRepetitionInterval) return false;
    pZentraFrame = BuildRegistrationFrame(fContext);
    pZentraFrame.Header.FrameGUID = gRegistrationGUID;
  } else {
    if (lNow < gLastFrameSendTime + gFrameRepetitionInterval) return false;
    // Checked after the interval, so the last permitted send also gets its full time for a reply.
    // Then the frame is given up and the next source gets its turn.
    if (gLastFrameSendCount >= kMaxSendCount) {
      gLastFrameSendCount = 0;
      NextSource();
      if (fContext.Questions) fContext.Questions->AnswerTimeout(gLastSentFrameGUID);
    }
    bool lFound = false;
    // A source that delivers stays current, so a repeat comes from it again and the send count
    // grows. If all four have nothing, the index is back where it began.
    for (int i = 0; i < fsCount && !lFound; ++i) {
      lFound = TakeFromSource(lNow, pZentraFrame);
      if (!lFound) {
        NextSource();
        gLastFrameSendCount = 0;
      }
    }
    if (!lFound) return false;
  }
  gLastFrameSendTime = lNow;
  gLastSentFrameGUID = pZentraFrame.Header.FrameGUID;
  ++gLastFrameSendCount;
  return true;
}

void TCommunicationData::PrepareAhead() {
  // A multimedia part is in flight: sent, not settled.
  if (!gRegistered || gFrameBufferIndex != fsMultimedia || gLastFrameSendCount == 0) return;
  if (!fContext.Multimedia || !fContext.KernelSettings->GetIsConnectionToKernel()) return;
  // A repeat of the part in flight keeps its GUID, so the work already done for its successor
  // stands.
  if (fAhead.Ready && fAhead.After == gLastSentFrameGUID) return;
  // Cleared before Part and Bytes are overwritten, so a failure further down cannot leave a
  // half-built frame marked ready.
  fAhead.Ready = false;
  if (!fContext.Multimedia->PeekNextPart(gLastSentFrameGUID, fAhead.Part, fAhead.Bytes)) return;
  const TMultimediaFramePart& lPart = fAhead.Part;
  fAhead.Frame =
      MakeFrame(MultimediaPartFrameType(lPart), lPart.fFrameGUID, MultimediaPartBody(lPart, fAhead.Bytes),
                lPart.fDirection, TGUID{}, 0, fContext.Identity());
  fAhead.Frame.Header.PartIndex = lPart.fPartIndex;
  try {
    PrepareFrameData(fAhead.Frame, fContext.Security);
  } catch (const std::exception&) {
    // The part is prepared again in its turn, and its send raises the error.
    return;
  }
  fAhead.After = gLastSentFrameGUID;
  fAhead.Ready = true;
}

// Also called when the heartbeat is refused: a refusal ends it just as an acknowledgement does,
// and the next one waits the full interval.
void TCommunicationData::HeartbeatAnswered(int64_t lNow) {
  gHeartbeatFrameGUID = NewGuid();
  gHeartbeatDueTime = lNow + kHeartbeatInterval;
}

// Serves acknowledgements and refusals as well as data; the copied Direction tells the question
// buffer which one came.
void TCommunicationData::PassAnswer(const TZentraFrame& lFrame) {
  if (!fContext.Questions) return;
  TQuestionAnswer lAnswer;
  lAnswer.FrameType = lFrame.Header.FrameType;
  lAnswer.FrameGUID = lFrame.Header.FrameGUID;
  lAnswer.Direction = lFrame.Header.Direction;
  lAnswer.PartIndex = lFrame.Header.PartIndex;
  lAnswer.Data = lFrame.Data;
  fContext.Questions->AddAnswer(lAnswer);
}

// Handles both NACK and invalid replies; they differ only in lSignalDelay, which matters to
// signals alone.
void TCommunicationData::Refused(TZentraFrame& pFrame, int64_t lNow, int64_t lSignalDelay) {
  switch (pFrame.Header.FrameType) {
    case ftRegistration:
      if (!gRegistered) {
        gRegistrationGUID = NewGuid();
        // The wait restarts at the refusal: sent at 100 and refused at 103 with an interval of 5,
        // registration goes again at 108, under a new GUID.
        gLastFrameSendTime = lNow;
      }
      break;
    case ftStatus: HeartbeatAnswered(lNow); break;
    case ftSignal:
      if (fContext.Signals) fContext.Signals->Delay(pFrame.Header.FrameGUID, lSignalDelay);
      break;
    case ftMultimediaObjectPart:
    case ftMultimediaPart:
      // Counts against the part: it goes again, and a second refusal ends it.
      fAhead.Ready = false;
      if (fContext.Multimedia)
        fContext.Multimedia->MediaNack(pFrame.Header.FrameGUID, pFrame.Header.PartIndex);
      break;
    default: PassAnswer(pFrame);
  }
}

void TCommunicationData::AnalyseFrame(TZentraFrame& pZentraFrame, const TSendZentraFrameMethod& lSendACK,
                                      const TSendZentraFrameMethod& /*lSendNACK*/,
                                      const TSendZentraFrameMethod& lSendInvalid) {
  const int64_t lNow = TickNow(cuSecs);
  const auto& h = pZentraFrame.Header;

  // Any reply carrying the GUID of the frame in flight settles it.
  if (gRegistered && h.FrameGUID == gLastSentFrameGUID) {
    // The next GetFrame need not wait out the interval. Replacing the GUID keeps a duplicate reply
    // from advancing the rotation a second time.
    gLastFrameSendTime = kLongAgo;
    gLastFrameSendCount = 0;
    gLastSentFrameGUID = NewGuid();
    NextSource();
  }

  switch (h.Direction) {
    case fdKernelData:
    case fdData:
    case fdAnswerPart:
    case fdAnswerEnd: DataReceived(pZentraFrame, lNow, lSendACK); break;
    case fdACK: Acknowledged(pZentraFrame, lNow); break;
    case fdNACK: Refused(pZentraFrame, lNow, kNackDelay); break;
    case fdInvalid: Refused(pZentraFrame, lNow, kInvalidDelay); break;
    default: UnknownDirection(pZentraFrame, lSendInvalid);
  }
}

// Data, requests and answers: acted on once (a repeat is only acknowledged
// again), then acknowledged.
void TCommunicationData::DataReceived(TZentraFrame& pFrame, int64_t lNow,
                                      const TSendZentraFrameMethod& lSendACK) {
  const auto& h = pFrame.Header;
  if (!IsRepeat(h, gLastReceivedFrame)) {
    switch (h.FrameType) {
      case ftNone: break;
      case ftRegistration: RegistrationConfirmed(h); break;
      case ftDeregistration: Deregistered(); break;
      case ftCommandConfirmAnswer:
        if (fContext.Hooks.CommandConfirmAnswer) fContext.Hooks.CommandConfirmAnswer(pFrame.Data);
        break;
      case ftStatus: StatusReceived(pFrame, lNow); break;
      case ftDriverObjectDeviceControl:
        DriverThreadLog("ftDriverObjectDeviceControl: " + pFrame.Data);
        if (fContext.Hooks.ControlCommand) fContext.Hooks.ControlCommand(pFrame.Data);
        break;
      default: PassAnswer(pFrame);
    }
  }
  // Reached only if handling did not throw. After an exception the frame is neither acknowledged
  // nor remembered, so the same frame sent again is processed in full.
  lSendACK(pFrame);
  gLastReceivedFrame = h;
}

// The Kernel assigns the installation number through the destination field of its frame. Further
// confirmations while registered change nothing.
void TCommunicationData::RegistrationConfirmed(const TZentraFrameHeader& lHeader) {
  if (gRegistered) return;
  gRegistrationGUID = NewGuid();
  fContext.KernelSettings->SetInstallationNumber(lHeader.DestinationInstallationNumber);
  fContext.KernelSettings->SetIsConnectionToKernel(true);
  gLastFrameSendTime = kLongAgo;
  // Registration attempts were counted too; left standing, they could make GetFrame skip a source
  // on its first registered pass.
  gLastFrameSendCount = 0;
  gRegistered = true;
}

// Registration starts over at the next GetFrame, under the GUID renewed when the previous one was
// confirmed.
void TCommunicationData::Deregistered() {
  gRegistered = false;
  gHeartbeatDueTime = kLongAgo;
  gLastFrameSendTime = kLongAgo;
}

// The Kernel's status stands in for a heartbeat reply and postpones the driver's own. If the data
// cannot be applied, the due time stays as it was.
void TCommunicationData::StatusReceived(const TZentraFrame& lFrame, int64_t lNow) {
  gHeartbeatFrameGUID = NewGuid();
  try {
    ApplyKernelStatus(fContext, lFrame.Data);
  } catch (const std::exception& e) {
    throw EFrameDataError(ExceptionText(e));
  }
  gHeartbeatDueTime = lNow + kHeartbeatInterval;
}

void TCommunicationData::Acknowledged(const TZentraFrame& lFrame, int64_t lNow) {
  const auto& h = lFrame.Header;
  switch (h.FrameType) {
    // An acknowledgement does not register the driver; that takes a data frame of this type, which
    // carries the installation number.
    case ftRegistration: break;
    case ftMultimediaObjectPart:
    case ftMultimediaPart:
      if (fContext.Multimedia) fContext.Multimedia->MediaAck(h.FrameGUID, h.PartIndex);
      break;
    case ftStatus: HeartbeatAnswered(lNow); break;
    case ftSignal:
      // The file goes once the link has sent its following frame.
      if (fContext.Signals) fContext.Signals->RemoveDeferred(h.FrameGUID);
      break;
    default: PassAnswer(lFrame);
  }
}

// Receives undefined codes such as 4 or 8, and also fdAnswerACK (7), which AnalyseFrame does not
// dispatch.
void TCommunicationData::UnknownDirection(const TZentraFrame& lFrame,
                                          const TSendZentraFrameMethod& lSendInvalid) {
  const uint8_t lDirection = lFrame.Header.Direction;
  DriverThreadLog("incorrect frame direction: " + std::to_string(lDirection));
  fContext.AddEvent("Odebrano nieprawidłową ramkę komunikacyjną.",
                    FormatText("Nieobsługiwany znacznik kierunku ramki ({0}).", {lDirection}), true);
  lSendInvalid(lFrame);
}
