/*
 * Runs the Kernel's side of a connection as a loop on one thread: posted commands, then timers,
 * then a short wait for a frame, which is handled before the next turn. All frames are sent from
 * that thread; other threads only queue commands, set the stop flag or change the shared state. A
 * confirmed registration starts the clock by which status frames, the change to ACTIVE and the
 * start-up commands fall due.
 */
#include "kernel_peer/KernelPeerSession.hpp"

#include <exception>

#include "platform/clock.hpp"

std::string TKernelPeerState::Mode() const {
  std::lock_guard<std::mutex> lGuard(fLock);
  return fMode;
}

void TKernelPeerState::SetMode(const std::string& lMode) {
  std::lock_guard<std::mutex> lGuard(fLock);
  fMode = lMode;
}

// Test and decrement share one lock, so two sessions registering at once cannot both use up the
// last refusal.
bool TKernelPeerState::TakeRegistrationRefusal() {
  std::lock_guard<std::mutex> lGuard(fLock);
  if (fRegistrationsToRefuse <= 0) return false;
  --fRegistrationsToRefuse;
  return true;
}

TKernelPeerSession::TKernelPeerSession(TKernelPeerConnection lConnection, const TKernelPeerOptions& lOptions,
                                       TKernelPeerState& lState, IKernelPeerObserver& lObserver,
                                       int lConnectionNumber, std::string lVia)
    : fConnection(std::move(lConnection)),
      fOptions(lOptions),
      fState(lState),
      fObserver(lObserver),
      fConnectionNumber(lConnectionNumber),
      fVia(std::move(lVia)) {
  fConnection.SetInstallation(fOptions.Installation);
}

// Empty until SetPolicy is first called; until then Handle goes by the session's own options.
std::optional<TReplyPolicy> TKernelPeerState::Policy() const {
  std::lock_guard<std::mutex> lGuard(fLock);
  return fPolicy;
}

void TKernelPeerState::SetPolicy(TReplyPolicy lPolicy) {
  std::lock_guard<std::mutex> lGuard(fLock);
  fPolicy = lPolicy;
}

// The rfind at position 0 is a prefix test. The space belongs to the prefix, so "command" alone is
// refused, while "command " passes with an empty body.
bool TKernelPeerSession::IsCommand(const std::string& lCommand) {
  return lCommand == "active" || lCommand == "inactive" || lCommand == "status" || lCommand == "deregister" ||
         lCommand == "close" || lCommand.rfind("command ", 0) == 0;
}

// Only queues the command; the session's thread acts on it in its next turn. True therefore means
// accepted, not carried out.
bool TKernelPeerSession::Post(const std::string& lCommand) {
  if (!IsCommand(lCommand)) return false;
  std::lock_guard<std::mutex> lGuard(fCommandLock);
  fCommands.push_back(lCommand);
  return true;
}

void TKernelPeerSession::Run() {
  fObserver.Connected(fConnectionNumber, fVia);
  // A driver that goes away mid-exchange (reset, broken pipe on a send) ends
  // this session only.
  try {
    Serve();
  } catch (const std::exception& e) {
    // The error goes no further, so the connection is closed and Closed reported after a failure
    // as well.
    fObserver.Error(fConnectionNumber, e.what());
  }
  fConnection.Close();
  fObserver.Closed(fConnectionNumber, fVia);
}

void TKernelPeerSession::Serve() {
  while (!fStop) {
    HandleCommands();
    // HandleCommands empties the queue before this test, so commands queued behind "close" are
    // still carried out.
    if (fClosing) return;
    Timers();
    // The 20 ms bound how long a quiet connection delays commands, timers and Stop.
    TKernelPeerConnection::TReceived lReceived = fConnection.Receive(20);
    switch (lReceived.Status) {
      case TKernelPeerConnection::TReceiveStatus::Closed: return;
      case TKernelPeerConnection::TReceiveStatus::Nothing: break;
      // A bad frame is reported but not answered, and the session reads on.
      case TKernelPeerConnection::TReceiveStatus::BadFrame:
        fObserver.BadFrame(fConnectionNumber, lReceived.ReadResult);
        break;
      case TKernelPeerConnection::TReceiveStatus::Frame: Handle(lReceived); break;
    }
  }
}

void TKernelPeerSession::Send(const TZentraFrame& lFrame, const std::string& lWhat) {
  // The observer gets the frame as prepared, and only after it went out whole; a failed send
  // raises instead.
  TZentraFrame lSent = fConnection.Send(lFrame);
  fObserver.FrameSent(fConnectionNumber, lSent, lWhat);
}

void TKernelPeerSession::Reply(const TZentraFrame& lTo, uint8_t lDirection, const std::string& lWhat) {
  Send(fConnection.ReplyTo(lTo, lDirection), lWhat);
}

void TKernelPeerSession::SendStatus() {
  std::string lBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data><Mode>" + fState.Mode() +
                      "</Mode><Status>" + fOptions.Status + "</Status>";
  if (fOptions.TimeDifference)
    lBody += "<TimeDifference>" + std::to_string(*fOptions.TimeDifference) + "</TimeDifference>";
  lBody += "</Data>";
  Send(fConnection.KernelFrame(ftStatus, lBody), "status");
  // Counted from this send, so a status sent for another reason puts off the periodic one: with an
  // interval of 10 s, one asked for at 4 s moves the next to 14 s.
  fNextStatus = platform::MonotonicMs() + fOptions.StatusIntervalS * 1000LL;
}

void TKernelPeerSession::Handle(const TKernelPeerConnection::TReceived& lReceived) {
  const TZentraFrame& f = lReceived.Frame;
  fObserver.FrameReceived(fConnectionNumber, f, lReceived.DecodeError);
  // Comes before the policies, so undecodable data is answered as invalid even under Silent.
  if (!lReceived.DecodeError.empty()) return Reply(f, fdInvalid, "invalid");
  const uint8_t d = f.Header.Direction;
  if (d != fdKernelData && d != fdData) return;  // replies to our frames need no answer

  switch (f.Header.FrameType) {
    case ftRegistration:
      if (fState.TakeRegistrationRefusal()) return Reply(f, fdNACK, "nack");
      Reply(f, fdACK, "ack");
      // Without the confirmation fRegisteredAt stays unset, and Timers sends neither status frames
      // nor commands.
      if (fOptions.Confirm) {
        Send(fConnection.KernelFrame(ftRegistration, ""), "registration-confirmation");
        const int64_t lNow = platform::MonotonicMs();
        fRegisteredAt = lNow;
        // Due at once, so the first status goes out in the next turn. A second registration
        // restarts these times but not fActivated or fCommandsSent, so the start-up commands are
        // not repeated.
        fNextStatus = lNow;
        fCommandsDue = lNow + fOptions.CommandsAfterS * 1000LL;
      }
      return;
    case ftUnregistration:
    case ftStatus: return Reply(f, fdACK, "ack");
    default: break;
  }
  // A policy for the frame type goes before the general one: with Policy Ack and Nack for type
  // 1154, only 1154 is refused.
  const auto lTypePolicy = fOptions.TypePolicies.find(f.Header.FrameType);
  // A policy given at run time overrides the start-up ones.
  switch (fState.Policy().value_or(lTypePolicy == fOptions.TypePolicies.end() ? fOptions.Policy
                                                                              : lTypePolicy->second)) {
    case TReplyPolicy::Silent: return;
    case TReplyPolicy::Nack: return Reply(f, fdNACK, "nack");
    case TReplyPolicy::Invalid: return Reply(f, fdInvalid, "invalid");
    case TReplyPolicy::Ack: break;
  }
  Reply(f, fdACK, "ack");
  // Reached only under Ack, so a question that was refused or ignored gets no answer.
  if (f.Header.FrameType == ftDeviceParamQuestion && !fOptions.Answers.empty()) {
    for (size_t i = 0; i < fOptions.Answers.size(); ++i) {
      // Three answers go out as parts 0 and 1 with fdAnswerPart and part 2 with fdAnswerEnd; a
      // single one is fdAnswerEnd straight away.
      TZentraFrame a = fConnection.KernelFrame(ftDeviceParamQuestion, fOptions.Answers[i],
                                               i + 1 == fOptions.Answers.size() ? fdAnswerEnd : fdAnswerPart);
      // Replaces the new GUID from KernelFrame, so that each part carries the GUID of the question
      // it answers.
      a.Header.FrameGUID = f.Header.FrameGUID;
      a.Header.PartIndex = static_cast<uint16_t>(i);
      Send(a, "answer");
    }
  }
}

void TKernelPeerSession::Timers() {
  if (!fRegisteredAt) return;
  const int64_t lNow = platform::MonotonicMs();
  if (fOptions.ActiveAfterS && !fActivated && lNow >= *fRegisteredAt + *fOptions.ActiveAfterS * 1000LL) {
    // Done once per session, so a later "inactive" is not undone by this timer.
    fActivated = true;
    fState.SetMode("ACTIVE");
    SendStatus();
  }
  if (lNow >= fNextStatus) SendStatus();
  if (!fCommandsSent && lNow >= fCommandsDue) {
    fCommandsSent = true;
    for (const auto& c : fOptions.Commands)
      Send(fConnection.KernelFrame(ftDriverObjectDeviceControl, c), "command");
  }
}

void TKernelPeerSession::HandleCommands() {
  for (;;) {
    std::string s;
    {
      // The lock covers only the taking of one command, so Post does not wait while a frame is
      // being sent.
      std::lock_guard<std::mutex> lGuard(fCommandLock);
      if (fCommands.empty()) return;
      s = fCommands.front();
      fCommands.pop_front();
    }
    if (s == "close") {
      fClosing = true;
    } else if (s == "active" || s == "inactive") {
      // The Mode is shared: other sessions carry it in their next status frame, while this one
      // sends its own at once.
      fState.SetMode(s == "active" ? "ACTIVE" : "INACTIVE");
      SendStatus();
    } else if (s == "status") {
      SendStatus();
    } else if (s == "deregister") {
      Send(fConnection.KernelFrame(ftDeregistration, ""), "deregistration");
    } else if (s.rfind("command ", 0) == 0) {
      // Skips the eight characters of "command ", so "command <a/>" sends "<a/>".
      Send(fConnection.KernelFrame(ftDriverObjectDeviceControl, s.substr(8)), "command");
    }
  }
}
