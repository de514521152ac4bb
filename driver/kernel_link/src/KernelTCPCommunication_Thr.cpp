#include <chrono>

#include "common/CommonUtils.hpp"
#include "common/DriverLog.hpp"
#include "host/Buffers_Code.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"

namespace {
constexpr size_t kTcpReadChunk = 2048;
constexpr int kStreamTimeoutMs = 2000;
}  // namespace

TKernelTCPCommunicationThread::TKernelTCPCommunicationThread(const TKernelLinkContext& lContext,
                                                             const TKernelLinkTimings& lTimings)
    : TKernelCommunicationThread(lContext, lTimings) {
  Start();
}

TKernelTCPCommunicationThread::~TKernelTCPCommunicationThread() { Stop(); }

void TKernelTCPCommunicationThread::Log(const std::string& lText) {
  DriverThreadLog(ThreadIdText() + " Kernel TCP (" + fContext.DriverName + "): " + lText);
}

bool TKernelTCPCommunicationThread::ChooseTarget() {
  std::string lHost;
  int32_t lPort = 0;
  if (!fContext.KernelSettings->GetKernelToConnectTo(lHost, lPort)) return false;
  if (lHost != fHost || lPort != fPort) gClientSocket.Close();
  fHost = lHost;
  fPort = lPort;
  return true;
}

bool TKernelTCPCommunicationThread::IsConnected() { return gClientSocket.IsOpen(); }

void TKernelTCPCommunicationThread::Connect() {
  try {
    gClientSocket = platform::Socket::ConnectTcp(fHost, fPort, fTimings.ConnectTimeoutMs);
    Log("TCP connection to Kernel " + Target() + " established");
  } catch (const std::exception& e) {
    std::string lText = ExceptionText(e);
    Log("unable to establish TCP connection to Kernel " + Target() + ": " + lText);
    if (!fContext.KernelSettings->GetWasConnectionError()) {
      fContext.AddEvent(FormatText("Nawiązanie połączenia z Kernelem {0} jest niemożliwe!", {Target()}),
                        lText, true);
      fContext.KernelSettings->SetWasConnectionError(true);
    }
  }
}

void TKernelTCPCommunicationThread::ConnectedEvent() {
  fContext.AddEvent(FormatText("Połączenie z Kernelem {0} nawiązane.", {Target()}), "", false);
}

void TKernelTCPCommunicationThread::RegisteredEvent() {
  fContext.AddEvent("Rejestracja w Kernelu.", Target(), false);
  fContext.KernelSettings->SetWasConnectionError(false);
}

void TKernelTCPCommunicationThread::ThreadErrorEvent(const std::string& lDetails) {
  fContext.AddEvent("Błąd wątku połączenia z Kernelem.", lDetails, true);
}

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
    size_t n = gClientSocket.Recv(pBuffer + lGot, std::min(kTcpReadChunk, lCount - lGot),
                                  fTimings.ReadStepMs);
    if (n > 0) {
      lGot += n;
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
  auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamTimeoutMs);
  while (lGot < TZentraFrameHeader::kSize && std::chrono::steady_clock::now() < lEnd) {
    size_t n = gClientSocket.Recv(pBuffer + lGot, TZentraFrameHeader::kSize - lGot, 100);
    if (n == 0 && gClientSocket.PeerClosed()) break;
    lGot += n;
  }
  return lGot;
}

void TKernelTCPCommunicationThread::CloseConnection() {
  try {
    bool lWasConnected = gClientSocket.IsOpen();
    gClientSocket.Close();
    fContext.KernelSettings->SetIsConnectionToKernel(false);
    if (lWasConnected) {
      Log("TCP connection to Kernel " + Target() + " closed");
      fContext.AddEvent(FormatText("Połączenie z Kernelem {0} zakończone.", {Target()}), "", false);
    }
  } catch (const std::exception& e) {
    Log("error while closing TCP connection: " + ExceptionText(e));
  }
}
