/*
 * Carries the Kernel link over a TCP socket. The base class runs the thread and calls these
 * overrides from it: ChooseTarget takes host and port from the settings, Open connects, and
 * WaitForInput, ReadBytes and WriteBytes move the frames. Reads gather pieces until the requested
 * count is there, since TCP keeps no frame boundaries.
 */
#include "kernel_link/KernelTCPCommunication_Thr.hpp"

#include <algorithm>

#include "host/Buffers_Code.hpp"
#include "platform/clock.hpp"

namespace {
constexpr size_t kTcpReadChunk = 2048;
constexpr int kStreamTimeoutMs = 2000;

constexpr TKernelLinkTexts kTcpTexts{
    "Kernel TCP",
    "TCP connection to Kernel {0} established",
    "unable to establish TCP connection to Kernel {0}: ",
    "Nawiązanie połączenia z Kernelem {0} jest niemożliwe!",
    "Połączenie z Kernelem {0} nawiązane.",
    "Rejestracja w Kernelu.",
    true,
    "Błąd wątku połączenia z Kernelem.",
    "TCP connection to Kernel {0} closed",
    "Połączenie z Kernelem {0} zakończone.",
    "error while closing TCP connection: ",
};
}  // namespace

TKernelTCPCommunicationThread::TKernelTCPCommunicationThread(const TKernelLinkContext& lContext,
                                                             const TKernelLinkTimings& lTimings)
    : TKernelCommunicationThread(lContext, lTimings, kTcpTexts) {
  // Started last, when the overrides and members that the thread uses are in place.
  Start();
}

// The thread must be gone before gClientSocket is destroyed.
TKernelTCPCommunicationThread::~TKernelTCPCommunicationThread() { Stop(); }

bool TKernelTCPCommunicationThread::ChooseTarget() {
  std::string lHost;
  int32_t lPort = 0;
  if (!fContext.KernelSettings->GetKernelToConnectTo(lHost, lPort)) return false;
  // A changed address closes the socket, so Execute finds no connection and opens one to the new
  // target.
  if (lHost != fHost || lPort != fPort) gClientSocket.Close();
  fHost = lHost;
  fPort = lPort;
  return true;
}

bool TKernelTCPCommunicationThread::IsConnected() { return gClientSocket.IsOpen(); }

void TKernelTCPCommunicationThread::Open() {
  gClientSocket = platform::Socket::ConnectTcp(fHost, fPort, fTimings.ConnectTimeoutMs);
}

void TKernelTCPCommunicationThread::Close() { gClientSocket.Close(); }

bool TKernelTCPCommunicationThread::ConnectionErrorReported() {
  return fContext.KernelSettings->GetWasConnectionError();
}

void TKernelTCPCommunicationThread::SetConnectionErrorReported(bool lValue) {
  fContext.KernelSettings->SetWasConnectionError(lValue);
}

// A completed registration, not a socket that merely opened, lets the next connection failure be
// reported as an event again.
void TKernelTCPCommunicationThread::OnRegistered() { SetConnectionErrorReported(false); }

int TKernelTCPCommunicationThread::WaitForInput(int lTimeoutMs) {
  if (!gClientSocket.WaitReadable(lTimeoutMs)) return 0;
  // Readable with nothing to read: the peer has closed.
  if (gClientSocket.BytesAvailable() == 0) return -1;
  return 1;
}

size_t TKernelTCPCommunicationThread::ReadBytes(uint8_t* pBuffer, size_t lCount) {
  size_t lGot = 0;
  int lIdleSteps = 0;
  while (lGot < lCount && !Terminated()) {
    size_t n =
        gClientSocket.Recv(pBuffer + lGot, std::min(kTcpReadChunk, lCount - lGot), fTimings.ReadStepMs);
    if (n > 0) {
      lGot += n;
      // Progress restarts the count, so a slow sender is tolerated and the read gives up after
      // ReadMaxSteps empty steps in a row.
      lIdleSteps = 0;
      continue;
    }
    if (gClientSocket.PeerClosed()) break;
    if (++lIdleSteps >= fTimings.ReadMaxSteps) break;
  }
  return lGot;
}

void TKernelTCPCommunicationThread::DrainInput() {
  uint8_t lScratch[kTcpReadChunk];
  while (gClientSocket.BytesAvailable() > 0) {
    if (gClientSocket.Recv(lScratch, sizeof lScratch, 0) == 0) break;
  }
}

size_t TKernelTCPCommunicationThread::WriteBytes(const std::string& lBytes) {
  return gClientSocket.Send(lBytes.data(), lBytes.size(), fTimings.IoTimeoutMs);
}

size_t TKernelTCPCommunicationThread::ReadHeaderForUnregistration(uint8_t* pBuffer) {
  size_t lGot = 0;
  // ReadBytes would return at once here, because the thread is already terminating; this loop is
  // bounded by time instead.
  const int64_t lEnd = platform::MonotonicMs() + kStreamTimeoutMs;
  while (lGot < TZentraFrameHeader::kSize && platform::MonotonicMs() < lEnd) {
    size_t n = gClientSocket.Recv(pBuffer + lGot, TZentraFrameHeader::kSize - lGot, 100);
    if (n == 0 && gClientSocket.PeerClosed()) break;
    lGot += n;
  }
  return lGot;
}
