#pragma once
// The registry schema of the driver's settings, under HKEY_LOCAL_MACHINE:
//   SOFTWARE\ORVANE!\Drivers                  common key: Path, frame security, Kernel<n>
//   SOFTWARE\ORVANE!\Drivers\Kestrow          driver key: the values of kDriverKeyValues
//   SOFTWARE\ORVANE!\Drivers\Kestrow\Port<n>  receive ports (ReceivePortSettings_Code.hpp)
// The driver reads them once at start; the configuration control writes the
// driver key's values of kControlValues and the port keys. Value types:
// string (REG_SZ, or REG_EXPAND_SZ read as stored), DWORD, and Boolean (a
// DWORD, 0 false). A value of another type raises platform::RegistryError.
// Texts are UTF-8 as the registry gives them, except SecurityKey.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "settings/ReceivePortSettings_Code.hpp"

namespace platform {
class Registry;
}

inline constexpr const char* kCommonRegistryKey = "SOFTWARE\\ORVANE!\\Drivers";
inline constexpr const char* kDriverRegistryKey = "SOFTWARE\\ORVANE!\\Drivers\\Kestrow";
// The cipher's initialisation vector is built from it; the common key's
// SecurityIvConstant replaces it (it must equal the Kernel's).
inline constexpr uint16_t kDefaultSecurityIvConstant = 0xC3A5;

// One Kernel of the common key's list: Kernel<n> = "Name=K1;IP=10.0.0.5;Port=9000".
struct TKernelAddress {
  std::string Name;
  std::string IP;  // host name or dotted address
  int32_t Port = 0;

  friend bool operator==(const TKernelAddress&, const TKernelAddress&) = default;
};

// The values of the common key and of the driver key. The initialisers hold
// before anything is read; the defaults of an absent value are the tables'.
struct TDriverSettings {
  // Common key.
  std::string Path;  // with trailing separator once read
  bool SecurityEnabled = false;
  std::string SecurityKey;  // in the ANSI code page: the frame cipher's bytes
  uint16_t SecurityIvConstant = kDefaultSecurityIvConstant;
  std::vector<TKernelAddress> Kernels;  // Kernel1, Kernel2, ... in failover order

  // Driver key (kDriverKeyValues).
  bool UseNamedPipeConnection = false;
  std::string Name = "Kestrow Driver";
  std::string Password;
  bool ReadOnly = false;
  bool LogSave = false;
  std::string LogPath;  // with trailing separator once read
  bool ChangeTestToExternal = false;
  uint32_t CorrectSignalTimeInDays = 0;
  bool CorrectSignalTime = false;
  uint32_t MsgExpirationTime = 180;
  bool ReportConnectionLossAsError = false;
  // These five keep zero or false when the driver key is absent.
  uint32_t KernelCommunicationThreadsCount = 0;
  uint32_t WarningMemoryUsage = 0;  // megabytes
  bool IgnoreRepeatedSignalsEnabled = false;
  uint32_t IgnoreRepeatedSignalsTime = 0;
  uint8_t AddCameraName = 0;
  std::string CodecFourCCCode;
  uint32_t CompressionQuality = 10000;
  uint32_t PixelFormat = 5;
  uint32_t KeyFrameEvery = 1;
  std::string DllPath;
  uint32_t MaxRequestSizeMB = 64;
  uint32_t RequestTimeoutSec = 60;
  uint32_t MaxConnectionsPerPort = 32;
  bool DeviceCertificatePinning = true;
  uint32_t DeviceRequestTimeoutSec = 30;
  uint32_t MaxDeviceAnswerMB = 16;

  friend bool operator==(const TDriverSettings&, const TDriverSettings&) = default;
};

// The field a value fills; its type gives the registry type: a string, a
// DWORD (uint32_t, or uint8_t kept in one byte) or a Boolean.
using TSettingField = std::variant<std::string TDriverSettings::*, uint32_t TDriverSettings::*,
                                   uint8_t TDriverSettings::*, bool TDriverSettings::*>;

// Where the default of an absent value comes from.
enum class TDefaultFrom : uint8_t {
  Table,        // Number or Text below
  ProgramPath,  // the directory of the program that writes it
  CommonPath,   // the common key's Path, empty without one
};

// One value of the driver key.
struct TSettingValue {
  const char* Name;
  TSettingField Field;
  uint32_t Number = 0;    // default of a DWORD or Boolean
  const char* Text = "";  // default of a string
  // A DWORD read is clamped to Min..Max.
  uint32_t Min = 0;
  uint32_t Max = UINT32_MAX;
  TDefaultFrom From = TDefaultFrom::Table;
};

// The driver's reading of the driver key, in its order, with the driver's
// defaults. An empty LogPath means the driver's directory.
inline constexpr TSettingValue kDriverKeyValues[] = {
    {.Name = "UseNamedPipeConnection", .Field = &TDriverSettings::UseNamedPipeConnection},
    {.Name = "Name", .Field = &TDriverSettings::Name, .Text = "Kestrow Driver"},
    {.Name = "Password", .Field = &TDriverSettings::Password},
    {.Name = "ReadOnly", .Field = &TDriverSettings::ReadOnly},
    {.Name = "LogSave", .Field = &TDriverSettings::LogSave},
    {.Name = "LogPath", .Field = &TDriverSettings::LogPath},
    {.Name = "ChangeTestToExternal", .Field = &TDriverSettings::ChangeTestToExternal},
    {.Name = "CorrectSignalTimeInDays", .Field = &TDriverSettings::CorrectSignalTimeInDays},
    {.Name = "CorrectSignalTime", .Field = &TDriverSettings::CorrectSignalTime},
    {.Name = "MsgExpirationTime", .Field = &TDriverSettings::MsgExpirationTime, .Number = 180},
    {.Name = "ReportConnectionLossAsError", .Field = &TDriverSettings::ReportConnectionLossAsError},
    {.Name = "KernelCommunicationThreadsCount",
     .Field = &TDriverSettings::KernelCommunicationThreadsCount,
     .Number = 1,
     .Min = 1,
     .Max = 16},
    {.Name = "CodecFourCCCode", .Field = &TDriverSettings::CodecFourCCCode},
    {.Name = "CompressionQuality", .Field = &TDriverSettings::CompressionQuality, .Number = 10000},
    {.Name = "PixelFormat", .Field = &TDriverSettings::PixelFormat, .Number = 5},
    {.Name = "KeyFrameEvery", .Field = &TDriverSettings::KeyFrameEvery, .Number = 1},
    {.Name = "WarningMemoryUsage", .Field = &TDriverSettings::WarningMemoryUsage, .Number = 1000},
    {.Name = "IgnoreRepeatedSignalsEnabled",
     .Field = &TDriverSettings::IgnoreRepeatedSignalsEnabled,
     .Number = 1},
    {.Name = "IgnoreRepeatedSignalsTime", .Field = &TDriverSettings::IgnoreRepeatedSignalsTime, .Number = 5},
    {.Name = "DllPath", .Field = &TDriverSettings::DllPath},
    {.Name = "AddCameraName", .Field = &TDriverSettings::AddCameraName},
    // A request body larger than this many MiB is refused before it is read.
    {.Name = "MaxRequestSizeMB",
     .Field = &TDriverSettings::MaxRequestSizeMB,
     .Number = 64,
     .Min = 1,
     .Max = 4096},
    // A request not received within this many seconds of its connection is dropped.
    {.Name = "RequestTimeoutSec",
     .Field = &TDriverSettings::RequestTimeoutSec,
     .Number = 60,
     .Min = 1,
     .Max = 3600},
    // Connections one receive port serves at once; a further one is answered 503.
    {.Name = "MaxConnectionsPerPort",
     .Field = &TDriverSettings::MaxConnectionsPerPort,
     .Number = 32,
     .Min = 1,
     .Max = 1024},
    // Devices reached over https keep the certificate key they showed first.
    {.Name = "DeviceCertificatePinning", .Field = &TDriverSettings::DeviceCertificatePinning, .Number = 1},
    // A request to a device not answered within this many seconds fails its command.
    {.Name = "DeviceRequestTimeoutSec",
     .Field = &TDriverSettings::DeviceRequestTimeoutSec,
     .Number = 30,
     .Min = 1,
     .Max = 3600},
    // A device's answer larger than this many MiB is abandoned.
    {.Name = "MaxDeviceAnswerMB",
     .Field = &TDriverSettings::MaxDeviceAnswerMB,
     .Number = 16,
     .Min = 1,
     .Max = 1024},
};

// The driver key's values that the configuration control edits, in the order
// it loads them, with what it writes when one is missing. The control leaves
// every other value alone.
inline constexpr TSettingValue kControlValues[] = {
    {.Name = "Name", .Field = &TDriverSettings::Name, .Text = "Kestrow"},
    {.Name = "Password", .Field = &TDriverSettings::Password},
    {.Name = "LogSave", .Field = &TDriverSettings::LogSave},
    {.Name = "LogPath", .Field = &TDriverSettings::LogPath, .From = TDefaultFrom::ProgramPath},
    {.Name = "ChangeTestToExternal", .Field = &TDriverSettings::ChangeTestToExternal},
    {.Name = "UseNamedPipeConnection", .Field = &TDriverSettings::UseNamedPipeConnection},
    {.Name = "CorrectSignalTime", .Field = &TDriverSettings::CorrectSignalTime, .Number = 1},
    {.Name = "CorrectSignalTimeInDays", .Field = &TDriverSettings::CorrectSignalTimeInDays, .Number = 30},
    {.Name = "CodecFourCCCode", .Field = &TDriverSettings::CodecFourCCCode},
    {.Name = "CompressionQuality", .Field = &TDriverSettings::CompressionQuality, .Number = 10000},
    {.Name = "KeyFrameEvery", .Field = &TDriverSettings::KeyFrameEvery, .Number = 1},
    {.Name = "IgnoreRepeatedSignalsEnabled",
     .Field = &TDriverSettings::IgnoreRepeatedSignalsEnabled,
     .Number = 1},
    {.Name = "IgnoreRepeatedSignalsTime", .Field = &TDriverSettings::IgnoreRepeatedSignalsTime, .Number = 5},
    {.Name = "DllPath", .Field = &TDriverSettings::DllPath, .From = TDefaultFrom::CommonPath},
    {.Name = "AddCameraName", .Field = &TDriverSettings::AddCameraName},
};

// The paths that TDefaultFrom names.
struct TDefaultPaths {
  std::string ProgramPath;
  std::string CommonPath;
};
// lProgramPath, and the common key's Path (empty when absent).
TDefaultPaths ReadDefaultPaths(const platform::Registry& lRegistry, const std::string& lProgramPath);

// The values of lTable from the driver key into pSettings: an absent value
// gets its default, a DWORD is clamped to its range.
void ReadValues(const platform::Registry& lRegistry, std::span<const TSettingValue> lTable,
                TDriverSettings& pSettings, const TDefaultPaths& lPaths = {});
// The values of lTable from lSettings into the driver key (created when missing).
void WriteValues(platform::Registry& pRegistry, std::span<const TSettingValue> lTable,
                 const TDriverSettings& lSettings);
// Writes the default of every value of lTable that the driver key lacks
// (creating the key); returns their names.
std::vector<std::string> WriteMissingValues(platform::Registry& pRegistry,
                                            std::span<const TSettingValue> lTable,
                                            const TDefaultPaths& lPaths);

// The driver's reading: the common key (Path, security values, the Kernel
// list up to the first missing number) and, when the driver key exists, the
// values of kDriverKeyValues; otherwise those keep pSettings' values. Path
// and LogPath end with a separator. Raises Exception "Registry key:
// HKEY_LOCAL_MACHINE\Software\Orvane!\Drivers does not exist!" without the
// common key, platform::RegistryError for a value of another type,
// EConvertError for a Kernel<n> whose Port is not a decimal integer.
// Reads no port key.
void ReadDriverSettings(const platform::Registry& lRegistry, TDriverSettings& pSettings);

// The Kernel<n> text form.
TKernelAddress ParseKernelAddress(const std::string& lText);
