#pragma once
// State of one connection of the Kernel link: which frame goes out next,
// repetition of unsettled frames and dispatch of received frames. Used by
// its link thread alone, so it has no lock. Times are whole seconds of
// TickNow.
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernel_link/KernelMessages_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"
#include "queues/MultimediaBuffer_Code.hpp"

using TSendZentraFrameMethod = std::function<void(const TZentraFrame& lFrame)>;

// Data of a received frame that cannot be applied (the Kernel's status). The
// link answers such a frame with direction 9 and keeps the connection, as for
// a frame that does not decode; what() is the text of the original error.
// Every other error while acting on a frame (a failed send, a buffer error)
// is the connection's and closes it.
class EFrameDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCommunicationData {
 public:
  static constexpr int64_t kLongAgo = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kHeartbeatInterval = 15;
  static constexpr int64_t kNackDelay = 15;
  static constexpr int64_t kInvalidDelay = 60;
  static constexpr uint8_t kMaxSendCount = 3;

  // The heartbeat spacing is fixed; lHeartbeatInterval is kept for the
  // callers' sake and not used.
  TCommunicationData(int32_t lHeartbeatInterval, int32_t lFrameRepetitionInterval,
                     const TKernelLinkContext& lContext);

  void Reset();
  bool GetFrame(TZentraFrame& pZentraFrame);
  // While a multimedia part waits for its acknowledgement: prepares (reads,
  // builds, compresses, enciphers) the part most likely to follow, so that
  // it can go as soon as the answer is in. Nothing else changes: GetFrame
  // sends it only when the buffer then hands out that very part with the
  // same bytes; otherwise it is dropped and the part built as usual.
  void PrepareAhead();
  // lSendNACK is never called here.
  void AnalyseFrame(TZentraFrame& pZentraFrame, const TSendZentraFrameMethod& lSendACK,
                    const TSendZentraFrameMethod& lSendNACK, const TSendZentraFrameMethod& lSendInvalid);

  bool Registered() const { return gRegistered; }
  // Read-only views for diagnostics and tests.
  uint8_t FrameBufferIndex() const { return gFrameBufferIndex; }
  uint8_t LastFrameSendCount() const { return gLastFrameSendCount; }
  int64_t HeartbeatDueTime() const { return gHeartbeatDueTime; }
  const TGUID& LastSentFrameGUID() const { return gLastSentFrameGUID; }

 private:
  void NextSource();
  bool TakeFromSource(int64_t lNow, TZentraFrame& pFrame);
  void HeartbeatAnswered(int64_t lNow);
  void PassAnswer(const TZentraFrame& lFrame);

  // One handler per direction of the received frame.
  void DataReceived(TZentraFrame& pFrame, int64_t lNow, const TSendZentraFrameMethod& lSendACK);
  void Acknowledged(const TZentraFrame& lFrame, int64_t lNow);
  void Refused(TZentraFrame& pFrame, int64_t lNow, int64_t lSignalDelay);
  void UnknownDirection(const TZentraFrame& lFrame, const TSendZentraFrameMethod& lSendInvalid);
  // Data frames by type.
  void RegistrationConfirmed(const TZentraFrameHeader& lHeader);
  void Deregistered();
  void StatusReceived(const TZentraFrame& lFrame, int64_t lNow);

  const TKernelLinkContext& fContext;
  int32_t gFrameRepetitionInterval;
  TGUID gRegistrationGUID;
  TGUID gHeartbeatFrameGUID;
  TGUID gLastSentFrameGUID;
  TZentraFrameHeader gLastReceivedFrame;
  bool gRegistered = false;
  int64_t gHeartbeatDueTime = kLongAgo;
  int64_t gLastFrameSendTime = kLongAgo;
  uint8_t gLastFrameSendCount = 0;
  uint8_t gFrameBufferIndex = 0;
  // Bytes of the multimedia part being sent; one buffer for every part.
  std::string fPartData;
  // The part prepared ahead while the frame After waited for its answer.
  struct TPreparedPart {
    bool Ready = false;
    TGUID After;
    TMultimediaFramePart Part;
    std::string Bytes;
    TZentraFrame Frame;
  } fAhead;
};
