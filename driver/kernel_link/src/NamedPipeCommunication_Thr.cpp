#include <algorithm>

#include "common/CommonUtils.hpp"
#include "common/DriverLog.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"

namespace {
constexpr uint32_t kPipeBufferSize = 4096;
}  // namespace

TNamedPipeClient::TNamedPipeClient(const std::string& lPipeName, uint32_t lInputBufferSize,
                                   uint32_t lOutputBufferSize, const std::string& lServerName)
    : fPipeName(lPipeName),
      fServerName(lServerName),
      FServerAndPipeName("\\\\" + lServerName + "\\pipe\\" + lPipeName),
      FInputBufferSize(lInputBufferSize),
      FOutputBufferSize(lOutputBufferSize) {}

void TNamedPipeClient::Open() {
  // Only the local machine's pipe exists here.
  if (fServerName != "." && fServerName != "localhost")
    throw EOSError("Remote pipe servers are not supported: " + fServerName);
  fSocket = platform::Socket::ConnectLocal(platform::LocalPipePath(fPipeName));
}

void TNamedPipeClient::Close() { fSocket.Close(); }

bool TNamedPipeClient::WaitForData(uint32_t lTimeout) {
  if (!fSocket.WaitReadable(static_cast<int>(lTimeout))) return false;
  if (fSocket.PeerClosed()) throw EOSError("The pipe has been ended");
  return true;
}

size_t TNamedPipeClient::Read(uint8_t* pBuffer, size_t lBufferSize, bool& pIsMoreDataToBeRead,
                              int lWaitTimeout) {
  pIsMoreDataToBeRead = false;
  size_t n = fSocket.Recv(pBuffer, lBufferSize, lWaitTimeout);
  if (n == 0) {
    if (fSocket.PeerClosed()) throw EOSError("The pipe has been ended");
    throw Exception("Read operation timeout!");
  }
  pIsMoreDataToBeRead = fSocket.BytesAvailable() > 0;
  return n;
}

size_t TNamedPipeClient::Write(const std::string& lBuffer, int lWaitTimeout) {
  size_t n = fSocket.Send(lBuffer.data(), lBuffer.size(), lWaitTimeout);
  if (n < lBuffer.size()) throw Exception("Write operation timeout!");
  return n;
}

TKernelLinkTimings TKernelNamedPipeCommunicationThread::PipeTimings() {
  TKernelLinkTimings t;
  t.FrameRepetitionInterval = 10;
  return t;
}

TKernelNamedPipeCommunicationThread::TKernelNamedPipeCommunicationThread(
    const std::string& lPipeServerName, const std::string& lPipeName,
    const TKernelLinkContext& lContext, TKernelLinkTimings lTimings)
    : TKernelCommunicationThread(lContext, lTimings),
      fPipe(lPipeName, kPipeBufferSize, kPipeBufferSize, lPipeServerName) {
  Start();
}

TKernelNamedPipeCommunicationThread::~TKernelNamedPipeCommunicationThread() {
  Stop();
  fPipe.Close();  // the end-of-thread handler's work
}

void TKernelNamedPipeCommunicationThread::Log(const std::string& lText) {
  DriverThreadLog(ThreadIdText() + " Kernel Pipe (" + fContext.DriverName + "): " + lText);
}

bool TKernelNamedPipeCommunicationThread::IsConnected() { return fPipe.IsOpen(); }

void TKernelNamedPipeCommunicationThread::Connect() {
  const std::string& lName = fPipe.ServerAndPipeName();
  try {
    fPipe.Open();
    Log("named pipe connection established (" + lName + ")");
    fConnectionErrorReported = false;
  } catch (const std::exception& e) {
    std::string lText = ExceptionText(e);
    Log("unable to establish named pipe connection (" + lName + "): " + lText);
    if (!fConnectionErrorReported) {
      fContext.AddEvent(
          FormatText("Nie można nawiązać połączenia z wykorzystaniem potoków {0} !", {lName}),
          lText, true);
      fConnectionErrorReported = true;
    }
  }
}

void TKernelNamedPipeCommunicationThread::ConnectedEvent() {
  fContext.AddEvent(
      FormatText("Połączenie z serwerem potoków {0} nawiązane.", {fPipe.ServerAndPipeName()}), "",
      false);
}

void TKernelNamedPipeCommunicationThread::RegisteredEvent() {
  fContext.AddEvent("Rejestracja modułu powiodła się.", "", false);
}

void TKernelNamedPipeCommunicationThread::ThreadErrorEvent(const std::string& lDetails) {
  fContext.AddEvent(FormatText("Błąd połączenia potokowego {0} !", {fPipe.ServerAndPipeName()}),
                    lDetails, true);
}

int TKernelNamedPipeCommunicationThread::WaitForInput(int lTimeoutMs) {
  try {
    return fPipe.WaitForData(static_cast<uint32_t>(lTimeoutMs)) ? 1 : 0;
  } catch (const std::exception& e) {
    Log("wait exception: " + ExceptionText(e));
    return -1;
  }
}

size_t TKernelNamedPipeCommunicationThread::ReadBytes(uint8_t* pBuffer, size_t lCount) {
  size_t lGot = 0;
  while (lGot < lCount) {
    bool lMore = false;
    lGot += fPipe.Read(pBuffer + lGot, std::min<size_t>(kPipeBufferSize, lCount - lGot), lMore,
                       fTimings.IoTimeoutMs);
    if (lGot >= lCount || Terminated()) break;
    if (lMore) continue;
    bool lReady = false;
    for (int i = 0; i < fTimings.ReadMaxSteps && !lReady; ++i)
      lReady = fPipe.WaitForData(static_cast<uint32_t>(fTimings.ReadStepMs));
    if (!lReady) break;
  }
  return lGot;
}

void TKernelNamedPipeCommunicationThread::DrainInput() {
  uint8_t lScratch[kPipeBufferSize];
  ReadBytes(lScratch, sizeof lScratch);
  Log("input buffer cleared");
}

size_t TKernelNamedPipeCommunicationThread::WriteBytes(const std::string& lBytes) {
  return fPipe.Write(lBytes, fTimings.IoTimeoutMs);
}

size_t TKernelNamedPipeCommunicationThread::ReadHeaderForUnregistration(uint8_t* pBuffer) {
  return ReadBytes(pBuffer, TZentraFrameHeader::kSize);
}

void TKernelNamedPipeCommunicationThread::CloseConnection() {
  try {
    if (fPipe.IsOpen()) {
      fPipe.Close();
      Log("pipe connection to " + fPipe.ServerAndPipeName() + " closed");
      fContext.AddEvent(
          FormatText("Połączenie potokowe {0} zostało zamknięte.", {fPipe.ServerAndPipeName()}),
          "", false);
    }
  } catch (const std::exception& e) {
    Log("error while closing pipe: " + ExceptionText(e));
  }
}
