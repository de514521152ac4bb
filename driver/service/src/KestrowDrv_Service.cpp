#include "service/KestrowDrv_Service.hpp"

#include <exception>
#include <memory>

#include "GroupMultimedia/GroupMultimediaJournal_Code.hpp"
#include "common/CommonUtils.hpp"
#include "common/Logging.hpp"
#include "device_control/ControlLinkHooks_Code.hpp"
#include "device_control/DIVIdodorDevice_Thr.hpp"
#include "device_control/DeviceParamControlBuffer_Code.hpp"
#include "device_control/DeviceParam_Thr.hpp"
#include "device_control/ModuleCommandsBuffer_Code.hpp"
#include "host/Buffers_Code.hpp"
#include "host/DriverLog.hpp"
#include "http/DeviceCertificates_Code.hpp"
#include "intake/SignalIn_Thr.hpp"
#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "kernel_link/KernelCommunication_Thr.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "platform/eventlog.hpp"
#include "platform/registry.hpp"
#include "platform/sysinfo.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "supervision/Sys_Thr.hpp"

namespace {

// Message table of the event-log source, English and Polish.
const platform::EventMessage kEventMessages[] = {
    {1, "Service started", "Uruchomiono usługę"},
    {2, "Service stopped", "Zatrzymano usługę"},
    {3, "Error while starting: %1\r\n", "Wystąpił błąd w trakcie uruchamiania usługi: %1"},
    {4, "Error while stopping: %1", "Wystąpił błąd w trakcie zatrzymywania usługi: %1"},
};

std::string EventLogKey() { return std::string(kEventLogKeyParent) + "\\" + kServiceName; }

// An entry of the event log, also shown on the console.
void ReportServiceEvent(int lId, platform::EventType lType, const std::string& lInsertion = "") {
  DriverSystemLogEcho("[event log] " + platform::ReportEvent(kServiceName, lId, lType, lInsertion),
                      lType == platform::EventType::Error);
}

}  // namespace

std::string ServiceCacheDirectory(const std::string& lPath) { return lPath + "Temp/Kestrow_Cache/"; }

TORVANE_KestrowDrv::TORVANE_KestrowDrv(std::string lRegistryFile) : fRegistryFile(std::move(lRegistryFile)) {}

std::string TORVANE_KestrowDrv::CacheDirectory() const { return ServiceCacheDirectory(fDriverConfig.Path); }
std::string TORVANE_KestrowDrv::MultimediaDirectory() const { return CacheDirectory() + "MultiMedia/"; }

TORVANE_KestrowDrv::~TORVANE_KestrowDrv() {
  try {
    FreeObjects(false);
  } catch (...) {
    // Nothing left to report to at process end.
  }
}

void TORVANE_KestrowDrv::FreeObjects(bool lLogStop) {
  // Ends the device threads first.
  gDeviceParamThread.reset();
  fDevicePins.reset();
  // Ends the receive ports on its way out.
  gSys_Thr.reset();

  // Unregisters and waits up to 5 s for the acknowledgement.
  gKernelCommunicationThread.reset();

  for (auto& lPort : fDriverConfig.ReceivePorts) lPort.DoSControl.reset();

  gSignalBuffer.reset();
  gMultimediaBuffer.reset();
  fKernelSettings.reset();
  gDeviceParamControlBuffer.reset();
  gQuestionsBuffer.reset();
  gModuleCommandsBuffer.reset();
  // The repeated-signal limiter stays until the process ends.

  // Without a logger the line reaches only the console.
  if (lLogStop) DriverLog("Service stop");
  if (fLogging) {
    SetDriverLogger(nullptr);
    fLogging.reset();
  }
}

void TORVANE_KestrowDrv::ServiceCreate() {
  platform::RegisterEventMessages(kServiceName, kEventMessages,
                                  static_cast<int>(sizeof kEventMessages / sizeof kEventMessages[0]));
  // Number and date texts come from locale-independent formatters
  // (FormatSignalValue, FormatDriverDateTime), so there is no format record
  // to prepare here.
  fDriverConfig.SetDefaults();
  fLocalIP = GetLocalIPAddress();
  fDriverDefinitions = DefaultDriverDefinitions();
}

bool TORVANE_KestrowDrv::ServiceStart() {
  try {
    ReadSettings();
    StartLogging();
    CreateQueues();
    StartKernelLink();
    StartSupervision();
    StartDevices();
    ReportServiceEvent(1, platform::EventType::Success);
    DriverLog("Service start");
    return true;
  } catch (const std::exception& e) {
    ReportServiceEvent(3, platform::EventType::Error, ExceptionText(e));
    return false;
  }
}

void TORVANE_KestrowDrv::ReadSettings() {
  DriverConsoleLog("Configuration file: " + fRegistryFile);
  const platform::Registry lRegistry(fRegistryFile);
  ReadConfiguration(lRegistry, fDriverConfig, fKernelSettings);
}

void TORVANE_KestrowDrv::StartLogging() {
  DriverConsoleLog(
      "Queues in " + CacheDirectory() +
      (fDriverConfig.LogSave ? "; log files in " + fDriverConfig.LogPath : "; log files off (LogSave)"));
  if (fDriverConfig.LogSave) {
    fLogging = std::make_unique<TLogging>(fDriverConfig.LogPath, false, 1024, true);
    SetDriverLogger(fLogging.get());
  }
}

void TORVANE_KestrowDrv::CreateQueues() {
  gQuestionsBuffer = std::make_unique<TQuestionBufferEx>(
      CacheDirectory(),
      TEventSource{[lName = fDriverConfig.Name] { return lName; }, [lIP = fLocalIP] { return lIP; }});

  // Normally created while the Kernel list was read.
  if (!fKernelSettings) fKernelSettings = std::make_unique<TKernelSettings>();

  gSignalBuffer = std::make_unique<TSignalBuffer>(CacheDirectory(), gQuestionsBuffer.get(),
                                                  SignalPortLimits(fDriverConfig.ReceivePorts));
  gDeviceParamControlBuffer = std::make_unique<TDeviceParamControlBuffer>(gQuestionsBuffer.get());
  gModuleCommandsBuffer = std::make_unique<TModuleCommandsBuffer>();
  if (!gMultimediaBuffer) {
    gMultimediaBuffer = std::make_unique<TMultimediaBuffer>(MultimediaDirectory(), fDriverConfig.Name,
                                                            fLogging.get(), gQuestionsBuffer.get());
    // Files a killed run left half-made; nothing else writes there yet.
    TGroupMultimediaContext lSweep;
    lSweep.MultimediaDirectory = MultimediaDirectory();
    lSweep.MultimediaBuffer = gMultimediaBuffer.get();
    SweepMultimediaDirectory(lSweep);
  }
}

void TORVANE_KestrowDrv::StartKernelLink() {
  TKernelLinkContext lLink;
  lLink.KernelSettings = fKernelSettings.get();
  lLink.Questions = gQuestionsBuffer.get();
  lLink.Signals = gSignalBuffer.get();
  lLink.Multimedia = gMultimediaBuffer.get();
  lLink.DriverName = fDriverConfig.Name;
  lLink.Password = fDriverConfig.Password;
  lLink.LocalIP = fLocalIP;
  lLink.Security = {fDriverConfig.SecurityEnabled, fDriverConfig.SecurityKey,
                    fDriverConfig.SecurityIvConstant};
  ConnectKernelLinkHooks(lLink.Hooks, *gDeviceParamControlBuffer, *gModuleCommandsBuffer, fDriverDefinitions);
  // The link thread runs from its construction on.
  if (fDriverConfig.UseNamedPipeConnection) {
    gKernelCommunicationThread = std::make_unique<TKernelNamedPipeCommunicationThread>(".", "Orvane!", lLink);
  } else {
    gKernelCommunicationThread = std::make_unique<TKernelTCPCommunicationThread>(lLink);
  }
}

void TORVANE_KestrowDrv::StartSupervision() {
  // The limiter is made before the supervision thread that hands it to the
  // receivers: a Kernel that wakes the driver at once must not find it
  // missing (a port opened then would let repeats through).
  if (!fLimiter) {
    fLimiter = std::make_unique<TSignalMultimediaLimiter>(
        fDriverConfig.IgnoreRepeatedSignalsEnabled,
        static_cast<int32_t>(fDriverConfig.IgnoreRepeatedSignalsTime));
  }
  // The receive ports open once the Kernel wakes the driver.
  TSysThrContext lSupervision;
  lSupervision.KernelSettings = fKernelSettings.get();
  lSupervision.Signals = gSignalBuffer.get();
  lSupervision.Questions = gQuestionsBuffer.get();
  lSupervision.ReceivePorts = &fDriverConfig.ReceivePorts;
  lSupervision.NewReceivePort = [this](int32_t lPosition, const TReceivePort& lPort) {
    return NewReceivePort(lPosition, lPort);
  };
  lSupervision.DriverName = fDriverConfig.Name;
  lSupervision.WarningMemoryUsage = fDriverConfig.WarningMemoryUsage;
  lSupervision.DllPath = fDriverConfig.DllPath;
  gSys_Thr = std::make_unique<TSys_Thr>(lSupervision);
}

void TORVANE_KestrowDrv::StartDevices() {
  TDeviceThreadContext lDevices;
  lDevices.Controls = gDeviceParamControlBuffer.get();
  lDevices.Questions = gQuestionsBuffer.get();
  lDevices.Signals = gSignalBuffer.get();
  lDevices.Multimedia = gMultimediaBuffer.get();
  lDevices.MultimediaDirectory = MultimediaDirectory();
  lDevices.Config = &fDriverConfig;
  if (fDriverConfig.DeviceCertificatePinning) {
    fDevicePins = std::make_unique<TDeviceCertificatePins>(fDriverConfig.Path + "DeviceCertificates.json");
    lDevices.Pins = fDevicePins.get();
  }
  gDeviceParamThread = std::make_unique<TDeviceParamThread>(
      *gQuestionsBuffer, fDriverConfig.Name,
      fDeviceThreadFactory ? fDeviceThreadFactory : DeviceThreadFactory(lDevices));
}

std::unique_ptr<IReceivePortThread> TORVANE_KestrowDrv::NewReceivePort(int32_t lPosition,
                                                                       const TReceivePort& lPort) {
  TSignalInContext lContext;
  lContext.Config = &fDriverConfig;
  lContext.SignalBuffer = gSignalBuffer.get();
  lContext.QuestionsBuffer = gQuestionsBuffer.get();
  lContext.Limiter = fLimiter.get();
  lContext.GroupContext.MultimediaDirectory = MultimediaDirectory();
  lContext.GroupContext.MultimediaBuffer = gMultimediaBuffer.get();
  lContext.GroupContext.DriverName = fDriverConfig.Name;
  lContext.GroupContext.Video = VideoSettingsFromConfig(fDriverConfig);
  return std::make_unique<TSignalIn_Thr>(lPosition, lPort, lContext);
}

bool TORVANE_KestrowDrv::ServiceStop() {
  try {
    FreeObjects(true);
    ReportServiceEvent(2, platform::EventType::Success);
  } catch (const std::exception& e) {
    ReportServiceEvent(4, platform::EventType::Error, ExceptionText(e));
  }
  return true;
}

void TORVANE_KestrowDrv::ServiceAfterInstall() {
  platform::Registry lRegistry(fRegistryFile);
  lRegistry.CreateKey(EventLogKey());
  lRegistry.WriteExpandString(EventLogKey(), "EventMessageFile", platform::ExecutablePath());
  lRegistry.WriteDword(EventLogKey(), "TypesSupported", 7);
  lRegistry.Save();
}

void TORVANE_KestrowDrv::ServiceAfterUninstall() {
  try {
    platform::Registry lRegistry(fRegistryFile);
    if (!lRegistry.KeyExists(kEventLogKeyParent)) return;
    if (lRegistry.DeleteKey(EventLogKey())) lRegistry.Save();
  } catch (...) {
  }
}

platform::ServiceDefinition TORVANE_KestrowDrv::Definition() {
  platform::ServiceDefinition d;
  d.name = kServiceName;
  d.displayName = kServiceDisplayName;
  d.description = kServiceDescription;
  d.start = [this] { return ServiceStart(); };
  d.stop = [this] { ServiceStop(); };
  d.afterInstall = [this] { ServiceAfterInstall(); };
  d.afterUninstall = [this] { ServiceAfterUninstall(); };
  return d;
}
