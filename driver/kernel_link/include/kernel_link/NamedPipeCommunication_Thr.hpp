#pragma once
// The Kernel link over the local pipe: always the same pipe, no Kernel list.
#include <cstdint>
#include <string>

#include "kernel_link/KernelLinkThread_Thr.hpp"
#include "kernel_link/NamedPipes_Code.hpp"

class TKernelNamedPipeCommunicationThread : public TKernelCommunicationThread {
 public:
  // Starts at once; the driver uses server "." and pipe "Orvane!".
  TKernelNamedPipeCommunicationThread(const std::string& lPipeServerName, const std::string& lPipeName,
                                      const TKernelLinkContext& lContext,
                                      TKernelLinkTimings lTimings = PipeTimings());
  ~TKernelNamedPipeCommunicationThread() override;
  static TKernelLinkTimings PipeTimings();

 protected:
  std::string Target() const override { return fPipe.ServerAndPipeName(); }
  bool IsConnected() override;
  void Open() override;
  void Close() override;
  // Forgotten when an open succeeds.
  bool ConnectionErrorReported() override { return fConnectionErrorReported; }
  void SetConnectionErrorReported(bool lValue) override { fConnectionErrorReported = lValue; }
  void OnOpened() override { fConnectionErrorReported = false; }
  int WaitForInput(int lTimeoutMs) override;
  size_t ReadBytes(uint8_t* pBuffer, size_t lCount) override;
  void DrainInput() override;
  size_t WriteBytes(const std::string& lBytes) override;
  size_t ReadHeaderForUnregistration(uint8_t* pBuffer) override;

 private:
  TNamedPipeClient fPipe;
  bool fConnectionErrorReported = false;
};
