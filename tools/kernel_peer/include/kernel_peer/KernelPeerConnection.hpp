#pragma once
// A Kernel's end of one connection to a driver: frames in and out over a byte
// stream (a socket, or a test's stand-in). Used by kernel_sim, the link tests
// and the link benchmark. One thread uses a connection at a time.
#include <cstddef>
#include <memory>
#include <string>

#include "kernel_link/FrameReader_Code.hpp"
#include "platform/net.hpp"

// The byte stream under a connection. The calls mean what they mean on
// platform::Socket.
class IPeerStream {
 public:
  virtual ~IPeerStream() = default;
  // Reads what is available, at most lCount bytes, waiting up to lTimeoutMs
  // for the first byte; 0 on a time-out or when the peer closed. Raises on
  // errors.
  virtual size_t Recv(void* pBuffer, size_t lCount, int lTimeoutMs) = 0;
  // True when the peer has closed and nothing is left to read.
  virtual bool PeerClosed() = 0;
  // Sends until all bytes went or lTimeoutMs passed; how many went. Raises on
  // an error before anything went.
  virtual size_t Send(const void* lBytes, size_t lCount, int lTimeoutMs) = 0;
  virtual void Close() = 0;
  // Takes nothing more from the peer (a test's stalled Kernel).
  virtual void ShutdownReceive() {}
};

class TSocketPeerStream final : public IPeerStream {
 public:
  explicit TSocketPeerStream(platform::Socket lSocket) : fSocket(std::move(lSocket)) {}
  size_t Recv(void* pBuffer, size_t lCount, int lTimeoutMs) override;
  bool PeerClosed() override { return fSocket.PeerClosed(); }
  size_t Send(const void* lBytes, size_t lCount, int lTimeoutMs) override;
  void Close() override { fSocket.Close(); }
  void ShutdownReceive() override { fSocket.ShutdownReceive(); }

 private:
  platform::Socket fSocket;
};

class TKernelPeerConnection {
 public:
  // lSecurity enciphers what is sent when enabled; enciphered frames that
  // come are deciphered with its key, clear ones are taken as they are.
  explicit TKernelPeerConnection(std::unique_ptr<IPeerStream> lStream, TFrameSecurity lSecurity = {});
  explicit TKernelPeerConnection(platform::Socket lSocket, TFrameSecurity lSecurity = {});

  enum class TReceiveStatus { Nothing, Frame, BadFrame, Closed };
  struct TReceived {
    TReceiveStatus Status = TReceiveStatus::Nothing;
    TZentraFrame Frame;       // Frame: its data decoded unless DecodeError says why not
    std::string DecodeError;  // Frame: empty when the data was decoded
    TFrameReadResult ReadResult = TFrameReadResult::Ok;  // BadFrame: what was wrong
  };
  // A frame already buffered, or what arrives within lTimeoutMs (Nothing when
  // no whole frame came). Raises the stream's errors.
  TReceived Receive(int lTimeoutMs);

  // Prepares the frame (compression, cipher, CRCs) and sends all its bytes;
  // returns the frame as prepared. Raises platform::NetError when the stream
  // fails or takes nothing within the send time-out: a frame is sent whole
  // or the connection is broken.
  TZentraFrame Send(TZentraFrame lFrame);
  // Bytes as they are (damaged frames, for tests), all of them or an error.
  void SendBytes(const std::string& lBytes);

  // The reply to a driver's frame: its GUID and part, the given direction,
  // from this Kernel, without data.
  TZentraFrame ReplyTo(const TZentraFrame& lTo, uint8_t lDirection) const;
  // A frame of the Kernel's own to the driver (its module and installation
  // number as far as known).
  TZentraFrame KernelFrame(uint16_t lType, const std::string& lBody, uint8_t lDirection = fdKernelData) const;

  const TGUID& KernelGuid() const { return fKernelGuid; }
  // The driver's module, learnt from every frame it sends.
  const TGUID& DriverGuid() const { return fDriverGuid; }
  // Installation number given to the driver; Kernel frames carry it.
  uint16_t Installation() const { return fInstallation; }
  void SetInstallation(uint16_t lInstallation) { fInstallation = lInstallation; }
  void SetSendTimeoutMs(int lTimeoutMs) { fSendTimeoutMs = lTimeoutMs; }
  void Close() { fStream->Close(); }
  void ShutdownReceive() { fStream->ShutdownReceive(); }

 private:
  std::unique_ptr<IPeerStream> fStream;
  TFrameSecurity fSecurity;
  TFrameStreamReader fReader;
  TGUID fKernelGuid;
  TGUID fDriverGuid;
  uint16_t fInstallation = 0;
  int fSendTimeoutMs = 5000;
};
