/*
 * Turns a byte stream into frames and back for the Kernel's end of a connection. Receive serves
 * frames the reader already holds before it reads the stream, and keeps the driver's GUID, which
 * KernelFrame then uses as the destination. ReplyTo and KernelFrame only build frames; they go out
 * when the caller hands them to Send.
 */
#include "kernel_peer/KernelPeerConnection.hpp"

#include <cerrno>
#include <exception>
#include <string>

size_t TSocketPeerStream::Recv(void* pBuffer, size_t lCount, int lTimeoutMs) {
  return fSocket.Recv(pBuffer, lCount, lTimeoutMs);
}

size_t TSocketPeerStream::Send(const void* lBytes, size_t lCount, int lTimeoutMs) {
  return fSocket.Send(lBytes, lCount, lTimeoutMs);
}

TKernelPeerConnection::TKernelPeerConnection(std::unique_ptr<IPeerStream> lStream, TFrameSecurity lSecurity)
    : fStream(std::move(lStream)), fSecurity(std::move(lSecurity)), fKernelGuid(NewGuid()) {}

TKernelPeerConnection::TKernelPeerConnection(platform::Socket lSocket, TFrameSecurity lSecurity)
    : TKernelPeerConnection(std::make_unique<TSocketPeerStream>(std::move(lSocket)), std::move(lSecurity)) {}

TKernelPeerConnection::TReceived TKernelPeerConnection::Receive(int lTimeoutMs) {
  TReceived lReceived;
  TFrameReadResult lResult = TFrameReadResult::Ok;
  if (!fReader.Next(lReceived.Frame, lResult)) {
    char lBuffer[65536];
    size_t n = fStream->Recv(lBuffer, sizeof lBuffer, lTimeoutMs);
    if (n == 0) {
      // Recv gives 0 both on a time-out and on a close; only PeerClosed tells them apart. After a
      // time-out the status stays Nothing.
      if (fStream->PeerClosed()) lReceived.Status = TReceiveStatus::Closed;
      return lReceived;
    }
    fReader.Feed(lBuffer, n);
    // Part of a frame counts as Nothing; its bytes stay in fReader and the next call goes on from
    // there.
    if (!fReader.Next(lReceived.Frame, lResult)) return lReceived;
  }
  if (lResult != TFrameReadResult::Ok) {
    lReceived.Status = TReceiveStatus::BadFrame;
    lReceived.ReadResult = lResult;
    return lReceived;
  }
  lReceived.Status = TReceiveStatus::Frame;
  try {
    // A copy, so that switching Enabled off does not stop the enciphering of what Send puts out.
    TFrameSecurity lDecoding = fSecurity;
    lDecoding.Enabled = false;  // clear frames are taken too
    DecodeFrameData(lReceived.Frame, lDecoding);
    // Reached only when decoding did not throw, so a damaged frame cannot change where Kernel
    // frames are addressed.
    fDriverGuid = lReceived.Frame.Header.SourceModuleGUID;
  } catch (const std::exception& e) {
    // The status stays Frame: the caller still needs the header to reply to it.
    lReceived.DecodeError = e.what();
  }
  return lReceived;
}

TZentraFrame TKernelPeerConnection::Send(TZentraFrame lFrame) {
  PrepareFrameForSending(lFrame, fSecurity);
  SendBytes(FrameToBytes(lFrame));
  return lFrame;
}

void TKernelPeerConnection::SendBytes(const std::string& lBytes) {
  // A stream may take part of the bytes per call (a slow reader); the rest
  // follows until all went.
  for (size_t lSent = 0; lSent < lBytes.size();) {
    size_t n = fStream->Send(lBytes.data() + lSent, lBytes.size() - lSent, fSendTimeoutMs);
    // The time-out holds for each call, not for the whole frame, so a peer that keeps taking a few
    // bytes can stretch a send well past it.
    if (n == 0)
      throw platform::NetError("send: nothing taken within " + std::to_string(fSendTimeoutMs) + " ms, " +
                                   std::to_string(lSent) + " of " + std::to_string(lBytes.size()) +
                                   " bytes sent",
                               ETIMEDOUT);
    lSent += n;
  }
}

TZentraFrame TKernelPeerConnection::ReplyTo(const TZentraFrame& lTo, uint8_t lDirection) const {
  TZentraFrame lReply;
  // The whole header is copied first, so the fields not set below, among them the frame's GUID and
  // part index, go back unchanged.
  lReply.Header = lTo.Header;
  lReply.Header.Direction = lDirection;
  lReply.Header.SourceModuleGUID = fKernelGuid;
  lReply.Header.SourceInstallationNumber = 0;
  lReply.Header.DestinationModuleGUID = lTo.Header.SourceModuleGUID;
  lReply.Header.DestinationInstallationNumber = lTo.Header.SourceInstallationNumber;
  return lReply;
}

TZentraFrame TKernelPeerConnection::KernelFrame(uint16_t lType, const std::string& lBody,
                                                uint8_t lDirection) const {
  TZentraFrame lFrame =
      MakeFrame(lType, NewGuid(), lBody, lDirection, fDriverGuid, fInstallation, {fKernelGuid, 0});
  lFrame.Header.SourceInstallationNumber = 0;
  return lFrame;
}
