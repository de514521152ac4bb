#pragma once
// The Kernel's side of the exchange on one connection: registration confirmed
// (or refused), status frames, replies to the driver's frames by policy,
// answers to device-parameter questions and control commands of its own.
// kernel_sim runs one session per connection; tests and benchmarks run one
// in-process.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel_peer/KernelPeerConnection.hpp"

// How the Kernel replies to the driver's data frames (signals, events,
// multimedia, questions, command status); registration, status and
// unregistration are always acknowledged.
enum class TReplyPolicy { Ack, Nack, Invalid, Silent };

struct TKernelPeerOptions {
  uint16_t Installation = 1;  // given to the driver at registration
  TReplyPolicy Policy = TReplyPolicy::Ack;
  std::map<uint16_t, TReplyPolicy> TypePolicies;  // by frame type, instead of Policy
  bool Confirm = true;                            // confirm registrations after acknowledging them
  std::string Status = "OK";                      // Status of the status frames
  std::optional<int64_t> TimeDifference;
  int StatusIntervalS = 10;           // a status frame this often once registered
  std::optional<int> ActiveAfterS;    // Mode ACTIVE this long after registration
  std::vector<std::string> Answers;   // parts of the answer to every device-parameter question
  std::vector<std::string> Commands;  // control commands sent after registration
  int CommandsAfterS = 1;
  TFrameSecurity Security;
};

// What the Kernel's sessions share: the Mode their status frames carry, the
// registration requests still to be refused and the reply policy once it has
// been changed while serving (until then each session keeps its options').
// Thread-safe.
class TKernelPeerState {
 public:
  explicit TKernelPeerState(std::string lMode = "INACTIVE", int lRegistrationsToRefuse = 0)
      : fMode(std::move(lMode)), fRegistrationsToRefuse(lRegistrationsToRefuse) {}
  std::string Mode() const;
  void SetMode(const std::string& lMode);
  // True (and one fewer left) while registrations are to be refused.
  bool TakeRegistrationRefusal();
  std::optional<TReplyPolicy> Policy() const;
  void SetPolicy(TReplyPolicy lPolicy);

 private:
  mutable std::mutex fLock;  // guards the fields below
  std::string fMode;
  int fRegistrationsToRefuse;
  std::optional<TReplyPolicy> fPolicy;
};

// What a session reports, from the thread that runs it. Each report does
// nothing unless overridden.
class IKernelPeerObserver {
 public:
  virtual ~IKernelPeerObserver() = default;
  virtual void Connected(int /*lConnection*/, const std::string& /*lVia*/) {}
  // A frame with its data decoded, or the reason it could not be.
  virtual void FrameReceived(int /*lConnection*/, const TZentraFrame& /*lFrame*/,
                             const std::string& /*lDecodeError*/) {}
  virtual void BadFrame(int /*lConnection*/, TFrameReadResult /*lResult*/) {}
  // lFrame as it went out; lWhat says what it was ("ack", "status", ...).
  virtual void FrameSent(int /*lConnection*/, const TZentraFrame& /*lFrame*/, const std::string& /*lWhat*/) {}
  virtual void Error(int /*lConnection*/, const std::string& /*lText*/) {}
  virtual void Closed(int /*lConnection*/, const std::string& /*lVia*/) {}
};

class TKernelPeerSession {
 public:
  // lConnection numbers the session in what it reports; lVia names the
  // transport ("tcp", "pipe").
  TKernelPeerSession(TKernelPeerConnection lConnection, const TKernelPeerOptions& lOptions,
                     TKernelPeerState& lState, IKernelPeerObserver& lObserver, int lConnectionNumber,
                     std::string lVia);

  // Serves the connection until the driver closes it, a "close" command, Stop
  // or an error (reported, then the session ends).
  void Run();

  // From any thread: a command for the session, as kernel_sim takes them on
  // its standard input: active | inactive | status | deregister |
  // command <body> | close. False for anything else.
  bool Post(const std::string& lCommand);
  static bool IsCommand(const std::string& lCommand);
  // From any thread: the session ends soon.
  void Stop() { fStop = true; }

 private:
  void Serve();
  void Handle(const TKernelPeerConnection::TReceived& lReceived);
  void Send(const TZentraFrame& lFrame, const std::string& lWhat);
  void Reply(const TZentraFrame& lTo, uint8_t lDirection, const std::string& lWhat);
  void SendStatus();
  void Timers();
  void HandleCommands();

  TKernelPeerConnection fConnection;
  const TKernelPeerOptions fOptions;
  TKernelPeerState& fState;
  IKernelPeerObserver& fObserver;
  const int fConnectionNumber;
  const std::string fVia;

  std::atomic<bool> fStop{false};
  std::mutex fCommandLock;  // guards fCommands
  std::deque<std::string> fCommands;

  // The session's own thread only; times in ms of the platform's monotonic clock.
  std::optional<int64_t> fRegisteredAt;
  int64_t fNextStatus = 0;
  int64_t fCommandsDue = 0;
  bool fActivated = false;
  bool fCommandsSent = false;
  bool fClosing = false;
};
