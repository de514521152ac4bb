/*
 * Carries the Kernel link over a local named pipe, held in fPipe. The base class runs the thread
 * and calls these overrides from it, and they pass its timeouts on to the pipe. The pipe object
 * throws when the connection has ended; WaitForInput turns that into the -1 that ends InnerLoop,
 * while reads and writes let exceptions go on to the base class.
 */
#include "kernel_link/NamedPipeCommunication_Thr.hpp"

#include <algorithm>

#include "common/CommonUtils.hpp"

namespace {
constexpr uint32_t kPipeBufferSize = 4096;

constexpr TKernelLinkTexts kPipeTexts{
    "Kernel Pipe",
    "named pipe connection established ({0})",
    "unable to establish named pipe connection ({0}): ",
    "Nie można nawiązać połączenia z wykorzystaniem potoków {0} !",
    "Połączenie z serwerem potoków {0} nawiązane.",
    "Rejestracja modułu powiodła się.",
    false,
    "Błąd połączenia potokowego {0} !",
    "pipe connection to {0} closed",
    "Połączenie potokowe {0} zostało zamknięte.",
    "error while closing pipe: ",
};
}  // namespace

TKernelLinkTimings TKernelNamedPipeCommunicationThread::PipeTimings() {
  TKernelLinkTimings t;
  // Differs from the default timings in the repetition interval alone.
  t.FrameRepetitionInterval = 10;
  return t;
}

TKernelNamedPipeCommunicationThread::TKernelNamedPipeCommunicationThread(const std::string& lPipeServerName,
                                                                         const std::string& lPipeName,
                                                                         const TKernelLinkContext& lContext,
                                                                         TKernelLinkTimings lTimings)
    : TKernelCommunicationThread(lContext, lTimings, kPipeTexts),
      fPipe(lPipeName, kPipeBufferSize, kPipeBufferSize, lPipeServerName) {
  // The thread uses fPipe, which is constructed by now.
  Start();
}

TKernelNamedPipeCommunicationThread::~TKernelNamedPipeCommunicationThread() {
  // The thread has to be joined first, so that the pipe is not closed under a read still in
  // progress.
  Stop();
  fPipe.Close();  // the end-of-thread handler's work
}

bool TKernelNamedPipeCommunicationThread::IsConnected() { return fPipe.IsOpen(); }

void TKernelNamedPipeCommunicationThread::Open() { fPipe.Open(); }

void TKernelNamedPipeCommunicationThread::Close() { fPipe.Close(); }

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
    // Terminated is tested after a read, not before: Unregister reads its header while the thread
    // is stopping and still gets the result of one read.
    if (lGot >= lCount || Terminated()) break;
    // With bytes already waiting, the next read needs no wait; otherwise up to ReadMaxSteps waits
    // of ReadStepMs each are made before the short count is returned.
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
