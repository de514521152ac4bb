#pragma once
// The driver's service object: it owns the configuration, the logger and
// every subsystem, creates them in the start sequence (one step each), hands
// each what it needs and frees them in the stop sequence; and it registers
// the event log at install time.
#include <cstdint>
#include <memory>
#include <string>

#include "device_control/DIVIdodorDevice_Code.hpp"
#include "device_control/DriverDefinitions_Code.hpp"
#include "host/Config_Code.hpp"
#include "platform/service_host.hpp"

class TQuestionBufferEx;
class TSignalBuffer;
class TMultimediaBuffer;
class TKernelCommunicationThread;
class TDeviceParamControlBuffer;
class TModuleCommandsBuffer;
class TDeviceParamThread;
class TSys_Thr;
class TSignalMultimediaLimiter;
class TDeviceCertificatePins;
class IReceivePortThread;
class TKernelSettings;
class TLogging;

inline constexpr const char* kServiceName = "ORVANE_KestrowDrv";
inline constexpr const char* kServiceDisplayName = "Orvane Kestrow Driver";
inline constexpr const char* kServiceDescription =
    "Ten moduł kontroluje stany wejść alarmowych wielu mostków.";
inline constexpr const char* kEventLogKeyParent =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The queue directory under the configured Path (with trailing separator).
std::string ServiceCacheDirectory(const std::string& lPath);

class TORVANE_KestrowDrv {
 public:
  // lRegistryFile: the registry file that holds the configuration and the
  // event-log registration.
  explicit TORVANE_KestrowDrv(std::string lRegistryFile);
  // Frees whatever a failed start left behind, in the stop order.
  ~TORVANE_KestrowDrv();
  TORVANE_KestrowDrv(const TORVANE_KestrowDrv&) = delete;
  TORVANE_KestrowDrv& operator=(const TORVANE_KestrowDrv&) = delete;

  // Registers the event messages and sets every configuration value to its
  // creation default.
  void ServiceCreate();
  // Return the framework's Started / Stopped flags.
  bool ServiceStart();
  bool ServiceStop();
  void ServiceAfterInstall();
  void ServiceAfterUninstall();  // every error is swallowed

  // The definition handed to the platform's service host.
  platform::ServiceDefinition Definition();

  const std::string& RegistryFile() const { return fRegistryFile; }

  // The queues and the Kernel link, owned by the service between start and stop.
  TQuestionBufferEx* Questions() const { return gQuestionsBuffer.get(); }
  TSignalBuffer* Signals() const { return gSignalBuffer.get(); }
  TMultimediaBuffer* Multimedia() const { return gMultimediaBuffer.get(); }

 private:
  // The start sequence's steps, in its order.
  void ReadSettings();
  void StartLogging();
  void CreateQueues();
  void StartKernelLink();
  void StartSupervision();
  void StartDevices();
  std::string CacheDirectory() const;
  std::string MultimediaDirectory() const;
  // The stop sequence's steps; lLogStop writes "Service stop" before the
  // logger goes.
  void FreeObjects(bool lLogStop);
  // The receiver of one receive port, made by the supervision thread.
  std::unique_ptr<IReceivePortThread> NewReceivePort(int32_t lPosition, const TReceivePort& lPort);

  std::string fRegistryFile;
  std::string fLocalIP;                   // reported at registration, determined at creation
  TDriverDefinitions fDriverDefinitions;  // announced at registration, set at creation
  // Creates the thread of each device the Kernel configures; empty: the
  // device REST threads.
  TDeviceThreadFactory fDeviceThreadFactory;
  // Written at creation and by the start sequence only; the threads started
  // after it read it.
  TDriverConfig fDriverConfig;
  std::unique_ptr<TKernelSettings> fKernelSettings;
  std::unique_ptr<TLogging> fLogging;  // only while LogSave is on
  std::unique_ptr<TQuestionBufferEx> gQuestionsBuffer;
  std::unique_ptr<TSignalBuffer> gSignalBuffer;
  std::unique_ptr<TMultimediaBuffer> gMultimediaBuffer;
  std::unique_ptr<TDeviceParamControlBuffer> gDeviceParamControlBuffer;
  std::unique_ptr<TModuleCommandsBuffer> gModuleCommandsBuffer;
  std::unique_ptr<TKernelCommunicationThread> gKernelCommunicationThread;
  std::unique_ptr<TDeviceParamThread> gDeviceParamThread;
  std::unique_ptr<TSys_Thr> gSys_Thr;
  std::unique_ptr<TDeviceCertificatePins> fDevicePins;  // while pinning is on
  // Lives until the process ends: repeats are recognised across restarts.
  std::unique_ptr<TSignalMultimediaLimiter> fLimiter;
};
