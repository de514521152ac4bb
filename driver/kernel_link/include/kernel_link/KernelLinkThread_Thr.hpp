#pragma once
// The base of the Kernel link threads: one connection at a time to the
// Kernel, the frame exchange of TCommunicationData, detection of broken or
// silent connections, reconnection, unregistration at the end, and the log
// lines and events of all this. A transport (TCP, the local pipe) adds only
// how it connects, reads and writes, and the names in its texts.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kernel_link/CommunicationData_Code.hpp"
#include "platform/mutex.hpp"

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
  int64_t SilenceLimitSeconds = 60;  // no valid frame for this long closes the connection
  int64_t EventLimitSeconds = 60;    // frame-error and thread-error events
};

// Log lines and events that name the transport; {0} is its target (the
// Kernel's host:port, the pipe's full name).
struct TKernelLinkTexts {
  const char* LogName;             // in every log line: "<thread id> <LogName> (<driver>): "
  const char* Established;         // log
  const char* ConnectFailed;       // log, followed by the error text
  const char* ConnectFailedEvent;  // error event, the error text as details
  const char* ConnectedEvent;
  const char* RegisteredEvent;
  bool RegisteredEventNamesTarget;  // the target as the event's details
  const char* ThreadErrorEvent;     // error event, the exception text as details
  const char* Closed;               // log
  const char* ClosedEvent;
  const char* CloseFailed;  // log, followed by the error text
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
  TKernelCommunicationThread(const TKernelLinkContext& lContext, const TKernelLinkTimings& lTimings,
                             const TKernelLinkTexts& lTexts);
  // Derived constructors call it last, so the loop never runs before the
  // object is complete.
  void Start();

  // Transport.
  virtual bool ChooseTarget() { return true; }  // false: nothing to connect to now
  virtual std::string Target() const = 0;
  virtual bool IsConnected() = 0;
  virtual void Open() = 0;  // raises on failure
  virtual void Close() = 0;
  // A failed connection is reported once until the transport forgets it.
  virtual bool ConnectionErrorReported() = 0;
  virtual void SetConnectionErrorReported(bool lValue) = 0;
  virtual void OnOpened() {}
  virtual void OnRegistered() {}
  // 0: nothing, 1: data, -1: the connection is gone (leave the inner loop).
  virtual int WaitForInput(int lTimeoutMs) = 0;
  virtual size_t ReadBytes(uint8_t* pBuffer, size_t lCount) = 0;
  virtual void DrainInput() = 0;
  virtual size_t WriteBytes(const std::string& lBytes) = 0;
  // Reads 75 bytes while waiting for the unregistration's acknowledgement.
  virtual size_t ReadHeaderForUnregistration(uint8_t* pBuffer) = 0;

  void Log(const std::string& lText);
  void SendFrame(TZentraFrame lFrame);
  void SendReply(TZentraFrame lFrame, const TGUID& lFrameGUID, const TGUID& lDestinationModuleGUID,
                 uint16_t lDestinationInstallationNumber);
  void SendAnswer(const TZentraFrame& lFrame, uint8_t lDirection);
  void SendACK(const TZentraFrame& lFrame);
  void SendNACK(const TZentraFrame& lFrame);
  void SendInvalid(const TZentraFrame& lFrame);

  // Sleeps up to lMs, returning early on termination.
  void Pause(int lMs);

  const TKernelLinkContext fContext;  // a copy: the caller's may go away
  TKernelLinkTimings fTimings;

 private:
  void Execute();
  void Connect();
  void CloseConnection();
  void InnerLoop();
  void Unregister();
  std::string TargetText(const char* lText) const;

  const TKernelLinkTexts& fTexts;
  std::unique_ptr<TCommunicationData> gCommunicationData;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fRegistered{false};
  platform::Mutex fWakeLock;
  platform::CondVar fWake;
  std::thread fThread;
  int64_t fLastFrameErrorEvent;
  int64_t fLastThreadErrorEvent;
};
