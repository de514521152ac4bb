#pragma once
// Driver configuration read once at start from HKEY_LOCAL_MACHINE:
//   SOFTWARE\ORVANE!\Drivers                 common key (Path, security, Kernel<n>)
//   SOFTWARE\ORVANE!\Drivers\Kestrow         driver key
//   SOFTWARE\ORVANE!\Drivers\Kestrow\Port<n> one key per receive port
// Texts are kept in UTF-8 as the registry gives them, except SecurityKey,
// which the frame cipher takes as ANSI bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Buffers_Code.hpp"

namespace platform { class Registry; }

// A running receive port. Destroying it stops it: its thread is terminated
// and waited for, its server closed.
class IReceivePortThread {
 public:
  virtual ~IReceivePortThread() = default;
};

inline constexpr const char* kCommonRegistryKey = "SOFTWARE\\ORVANE!\\Drivers";
inline constexpr const char* kDriverRegistryKey = "SOFTWARE\\ORVANE!\\Drivers\\Kestrow";
inline constexpr uint16_t kDefaultSecurityIvConstant = 0xC3A5;

enum TMultimediaSaveAsType : uint8_t {
  msatDontSave = 0,
  msatSaveAsImages = 1,
  msatSaveAsVideo = 2,
  msatSaveAsPanorama = 3,
  msatSaveAutomatically = 4,
};

struct TSaveMultimediaAsItem {
  std::string Code;
  TMultimediaSaveAsType Multimedia = msatDontSave;
};

struct TReceivePort {
  int32_t DriverPort = 0;           // port number that the port's signals carry
  int32_t Port = 0;                 // TCP port of the HTTP server
  int32_t MaxSignalsPerMinute = 0;
  int32_t MaxSilencePeriod = 0;
  uint16_t MaxMultimediaQueueSize = 15;
  IReceivePortThread* Thread = nullptr;  // owned by the supervision thread while it runs
  std::shared_ptr<TDoSAttackControl> DoSControl;  // created on reading, freed at stop
  std::string Name;
  TMultimediaSaveAsType DefaultSaveMultimediaAs = msatSaveAsVideo;
  std::vector<TSaveMultimediaAsItem> SaveMultimediaAsList;
};

struct TDriverConfig {
  // Common key.
  std::string Path;  // with trailing separator
  bool SecurityEnabled = false;
  std::string SecurityKey;  // ANSI bytes
  uint16_t SecurityIvConstant = kDefaultSecurityIvConstant;

  // Driver key.
  bool UseNamedPipeConnection = false;
  std::string Name = "Kestrow Driver";
  std::string Password;
  bool ReadOnly = false;
  bool LogSave = false;
  std::string LogPath;  // with trailing separator
  bool ChangeTestToExternal = false;
  uint32_t CorrectSignalTimeInDays = 0;
  bool CorrectSignalTime = false;
  uint32_t MsgExpirationTime = 180;
  bool ReportConnectionLossAsError = false;
  uint32_t KernelCommunicationThreadsCount = 0;  // 1..16 once read
  std::string CodecFourCCCode;
  uint32_t CompressionQuality = 10000;
  uint32_t PixelFormat = 5;
  uint32_t KeyFrameEvery = 1;
  uint32_t WarningMemoryUsage = 0;  // megabytes
  bool IgnoreRepeatedSignalsEnabled = false;
  uint32_t IgnoreRepeatedSignalsTime = 0;
  std::string DllPath;
  uint8_t AddCameraName = 0;
  // Largest request body a receive port reads, in MiB (1..4096); a larger
  // one is refused before it is read.
  uint32_t MaxRequestSizeMB = 64;
  // A receive port drops a request not received within this many seconds of
  // its connection (1..3600).
  uint32_t RequestTimeoutSec = 60;
  // Connections a receive port serves at once (1..1024); a further one is
  // answered 503 at once.
  uint32_t MaxConnectionsPerPort = 32;
  // Devices reached over https must keep the certificate key they showed
  // first (remembered in <Path>DeviceCertificates.json); false accepts any.
  bool DeviceCertificatePinning = true;
  // Longest a request to a device may take, in seconds (1..3600); a device
  // that does not answer in time fails the command.
  uint32_t DeviceRequestTimeoutSec = 30;
  // Largest answer body taken from a device, in MiB (1..1024); a larger one
  // is abandoned and fails the command.
  uint32_t MaxDeviceAnswerMB = 16;

  // KernelCommunicationThreadsCount, WarningMemoryUsage,
  // IgnoreRepeatedSignalsEnabled, IgnoreRepeatedSignalsTime and AddCameraName
  // get their defaults only when the driver key exists; otherwise 0/false.

  // Receive ports, in the order of their key numbers.
  std::vector<TReceivePort> ReceivePorts;

  // Defaults set when the service object is created (Path and LogPath = the
  // executable's directory).
  void SetDefaults();
};

// Key-value rule for texts such as Name=K1;IP=10.0.0.5;Port=9000: the value of
// lKey (trimmed, case-insensitive), quotes removed and allowing ';' inside;
// a repeated key contributes every value, run together; empty when absent.
std::string GetKeyValue(const std::string& lKey, const std::string& lText);

// Reads the registry into pConfig and the Kernel list of pKernelSettings
// (created when null). Creates the Path directory at the end. Raises
// Exception when the common key is missing, platform::RegistryError on a
// wrong value type or a missing required port value, Exception on a
// non-decimal Kernel port or save-as type.
void ReadConfiguration(const platform::Registry& lRegistry, TDriverConfig& pConfig,
                       std::unique_ptr<TKernelSettings>& pKernelSettings);
// Same, into the process-wide gDriverConfig and gKernelSettings.
void ReadConfiguration(const platform::Registry& lRegistry);
