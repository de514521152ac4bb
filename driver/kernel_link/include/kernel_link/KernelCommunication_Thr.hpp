#pragma once
// The Kernel link threads: one connection at a time to a Kernel over TCP or
// over the local pipe, the frame exchange of TCommunicationData, detection of
// broken or silent connections, reconnection, and unregistration at the end.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kernel_link/CommunicationData_Code.hpp"
#include "platform/net.hpp"

// Waits and limits of a link thread. The defaults are the protocol's; tests
// shorten the real-time ones.
struct TKernelLinkTimings {
  int32_t FrameRepetitionInterval = 5;  // seconds of TickNow
  int PollMs = 100;                     // wait for input per pass
  int ReadStepMs = 50;                  // one wait step while reading a frame
  int ReadMaxSteps = 100;               // steps without data before giving up
  int IoTimeoutMs = 5000;               // one pipe read or write; one TCP send
  int ConnectTimeoutMs = 5000;
  int ReconnectPauseMs = 1000;
  int UnregisterWaitMs = 5000;
  int64_t SilenceLimitSeconds = 60;     // no valid frame for this long closes the connection
  int64_t EventLimitSeconds = 60;       // frame-error and thread-error events
};

class TKernelCommunicationThread {
 public:
  virtual ~TKernelCommunicationThread();
  TKernelCommunicationThread(const TKernelCommunicationThread&) = delete;
  TKernelCommunicationThread& operator=(const TKernelCommunicationThread&) = delete;

  // Sets the termination flag, wakes the thread and waits for it (the thread
  // unregisters first, up to UnregisterWaitMs).
  void Stop();
  bool Terminated() const { return fTerminated.load(); }
  bool Registered() const { return fRegistered.load(); }

 protected:
  TKernelCommunicationThread(const TKernelLinkContext& lContext, const TKernelLinkTimings& lTimings);
  // Derived constructors call it last, so the loop never runs before the
  // object is complete.
  void Start();

  // Transport.
  virtual bool ChooseTarget() = 0;  // false: nothing to connect to now
  virtual bool IsConnected() = 0;
  virtual void Connect() = 0;       // logs and reports its own failure
  virtual void ConnectedEvent() = 0;
  virtual void RegisteredEvent() = 0;
  virtual void ThreadErrorEvent(const std::string& lDetails) = 0;
  // 0: nothing, 1: data, -1: the connection is gone (leave the inner loop).
  virtual int WaitForInput(int lTimeoutMs) = 0;
  virtual size_t ReadBytes(uint8_t* pBuffer, size_t lCount) = 0;
  virtual void DrainInput() = 0;
  virtual size_t WriteBytes(const std::string& lBytes) = 0;
  virtual void CloseConnection() = 0;  // logs and reports the closing
  // Reads 75 bytes while waiting for the unregistration's acknowledgement.
  virtual size_t ReadHeaderForUnregistration(uint8_t* pBuffer) = 0;
  virtual void Log(const std::string& lText) = 0;

  void SendFrame(TZentraFrame lFrame);
  void SendReply(TZentraFrame lFrame, const TGUID& lFrameGUID, const TGUID& lDestinationModuleGUID,
                 uint16_t lDestinationInstallationNumber);
  void SendAnswer(const TZentraFrame& lFrame, uint8_t lDirection);
  void SendACK(const TZentraFrame& lFrame);
  void SendNACK(const TZentraFrame& lFrame);
  void SendInvalid(const TZentraFrame& lFrame);

  // Sleeps up to lMs, returning early on termination.
  void Pause(int lMs);
  std::string ThreadIdText() const;

  const TKernelLinkContext fContext;  // a copy: the caller's may go away
  TKernelLinkTimings fTimings;

 private:
  void Execute();
  void InnerLoop();
  void Unregister();

  std::unique_ptr<TCommunicationData> gCommunicationData;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fRegistered{false};
  std::mutex fWakeLock;
  std::condition_variable fWake;
  std::thread fThread;
  int64_t fLastFrameErrorEvent;
  int64_t fLastThreadErrorEvent;
};

class TKernelTCPCommunicationThread : public TKernelCommunicationThread {
 public:
  // Starts at once. The Kernel list and identity come from
  // lContext.KernelSettings.
  explicit TKernelTCPCommunicationThread(const TKernelLinkContext& lContext,
                                         const TKernelLinkTimings& lTimings = {});
  ~TKernelTCPCommunicationThread() override;

 protected:
  bool ChooseTarget() override;
  bool IsConnected() override;
  void Connect() override;
  void ConnectedEvent() override;
  void RegisteredEvent() override;
  void ThreadErrorEvent(const std::string& lDetails) override;
  int WaitForInput(int lTimeoutMs) override;
  size_t ReadBytes(uint8_t* pBuffer, size_t lCount) override;
  void DrainInput() override;
  size_t WriteBytes(const std::string& lBytes) override;
  void CloseConnection() override;
  size_t ReadHeaderForUnregistration(uint8_t* pBuffer) override;
  void Log(const std::string& lText) override;

 private:
  std::string Target() const { return fHost + ":" + std::to_string(fPort); }

  platform::Socket gClientSocket;
  std::string fHost;
  int32_t fPort = 0;
};

// Client end of the local pipe: \\<server>\pipe\<name> on Windows, the
// Unix-domain socket platform::LocalPipePath(<name>) here (local server only).
class TNamedPipeClient {
 public:
  TNamedPipeClient(const std::string& lPipeName, uint32_t lInputBufferSize,
                   uint32_t lOutputBufferSize, const std::string& lServerName = ".");
  const std::string& ServerAndPipeName() const { return FServerAndPipeName; }
  bool IsOpen() const { return fSocket.IsOpen(); }
  void Open();   // raises on failure
  void Close();
  // True when data can be read; raises when the pipe has been ended.
  bool WaitForData(uint32_t lTimeout);
  // One read of up to lBufferSize bytes; raises "Read operation timeout!".
  size_t Read(uint8_t* pBuffer, size_t lBufferSize, bool& pIsMoreDataToBeRead, int lWaitTimeout);
  // Raises "Write operation timeout!".
  size_t Write(const std::string& lBuffer, int lWaitTimeout);
  uint32_t InputBufferSize() const { return FInputBufferSize; }
  uint32_t OutputBufferSize() const { return FOutputBufferSize; }

 private:
  std::string fPipeName;
  std::string fServerName;
  std::string FServerAndPipeName;
  uint32_t FInputBufferSize;
  uint32_t FOutputBufferSize;
  platform::Socket fSocket;
};

class TKernelNamedPipeCommunicationThread : public TKernelCommunicationThread {
 public:
  // Starts at once; the driver uses server "." and pipe "Orvane!".
  TKernelNamedPipeCommunicationThread(const std::string& lPipeServerName,
                                      const std::string& lPipeName,
                                      const TKernelLinkContext& lContext,
                                      TKernelLinkTimings lTimings = PipeTimings());
  ~TKernelNamedPipeCommunicationThread() override;
  static TKernelLinkTimings PipeTimings();

 protected:
  bool ChooseTarget() override { return true; }
  bool IsConnected() override;
  void Connect() override;
  void ConnectedEvent() override;
  void RegisteredEvent() override;
  void ThreadErrorEvent(const std::string& lDetails) override;
  int WaitForInput(int lTimeoutMs) override;
  size_t ReadBytes(uint8_t* pBuffer, size_t lCount) override;
  void DrainInput() override;
  size_t WriteBytes(const std::string& lBytes) override;
  void CloseConnection() override;
  size_t ReadHeaderForUnregistration(uint8_t* pBuffer) override;
  void Log(const std::string& lText) override;

 private:
  TNamedPipeClient fPipe;
  bool fConnectionErrorReported = false;
};
