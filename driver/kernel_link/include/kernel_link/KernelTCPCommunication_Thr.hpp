#pragma once
// The Kernel link over TCP: a Kernel of the Kernel list, chosen anew for
// every connection.
#include <cstdint>
#include <string>

#include "kernel_link/KernelLinkThread_Thr.hpp"
#include "platform/net.hpp"

class TKernelTCPCommunicationThread : public TKernelCommunicationThread {
 public:
  // Starts at once. The Kernel list and identity come from
  // lContext.KernelSettings.
  explicit TKernelTCPCommunicationThread(const TKernelLinkContext& lContext,
                                         const TKernelLinkTimings& lTimings = {});
  ~TKernelTCPCommunicationThread() override;

 protected:
  bool ChooseTarget() override;
  std::string Target() const override { return fHost + ":" + std::to_string(fPort); }
  bool IsConnected() override;
  void Open() override;
  void Close() override;
  // Kept per Kernel in the Kernel settings until some Kernel confirms a
  // registration.
  bool ConnectionErrorReported() override;
  void SetConnectionErrorReported(bool lValue) override;
  void OnRegistered() override;
  int WaitForInput(int lTimeoutMs) override;
  size_t ReadBytes(uint8_t* pBuffer, size_t lCount) override;
  void DrainInput() override;
  size_t WriteBytes(const std::string& lBytes) override;
  size_t ReadHeaderForUnregistration(uint8_t* pBuffer) override;

 private:
  platform::Socket gClientSocket;
  std::string fHost;
  int32_t fPort = 0;
};
