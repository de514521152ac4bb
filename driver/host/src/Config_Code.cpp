#include "host/Config_Code.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "common/CommonUtils.hpp"
#include "host/GlobalVar_Code.hpp"
#include "platform/codepage.hpp"
#include "platform/registry.hpp"
#include "platform/sysinfo.hpp"

namespace {

std::string IncludeTrailingSeparator(const std::string& lPath) {
  const char lSep = platform::PathSeparator();
  if (!lPath.empty() && lPath.back() == lSep) return lPath;
  return lPath + lSep;
}

// Decimal integer with an optional sign; anything else (empty included) fails.
int32_t StrToInt(const std::string& lText) {
  std::string_view v = lText;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int32_t lValue = 0;
  auto [lEnd, lErr] = std::from_chars(v.data(), v.data() + v.size(), lValue);
  if (v.empty() || lErr != std::errc() || lEnd != v.data() + v.size())
    throw EConvertError("'" + lText + "' is not a valid integer value");
  return lValue;
}

// Typed reads with a default for an absent value; a value of another type
// still raises.
class TKeyReader {
 public:
  TKeyReader(const platform::Registry& lRegistry, std::string lKey)
      : fRegistry(lRegistry), fKey(std::move(lKey)) {}

  bool Exists(const std::string& lName) const { return fRegistry.ValueExists(fKey, lName); }
  std::string String(const std::string& lName, const std::string& lDefault) const {
    return Exists(lName) ? fRegistry.ReadString(fKey, lName) : lDefault;
  }
  uint32_t Dword(const std::string& lName, uint32_t lDefault) const {
    return Exists(lName) ? fRegistry.ReadDword(fKey, lName) : lDefault;
  }
  bool Bool(const std::string& lName, bool lDefault) const {
    return Exists(lName) ? fRegistry.ReadBool(fKey, lName) : lDefault;
  }
  uint32_t RequiredDword(const std::string& lName) const { return fRegistry.ReadDword(fKey, lName); }

 private:
  const platform::Registry& fRegistry;
  std::string fKey;
};

void ReadPorts(const platform::Registry& lRegistry, TDriverConfig& pConfig) {
  for (int n = 1;; ++n) {
    const std::string lKey = std::string(kDriverRegistryKey) + "\\Port" + std::to_string(n);
    if (!lRegistry.KeyExists(lKey)) break;
    const TKeyReader r(lRegistry, lKey);
    if (!r.Bool("IsActive", true)) continue;

    TReceivePort lPort;
    lPort.Port = static_cast<int32_t>(r.RequiredDword("Port"));
    lPort.MaxSilencePeriod = static_cast<int32_t>(r.RequiredDword("InactivityMessageTimeout"));
    lPort.MaxSignalsPerMinute = static_cast<int32_t>(r.RequiredDword("MaxReceiveSignals"));
    lPort.Thread = nullptr;
    lPort.DoSControl = std::make_shared<TDoSAttackControl>();
    lPort.DriverPort = static_cast<int32_t>(r.Dword("PortNumber", static_cast<uint32_t>(n)));
    lPort.Name = r.String("PortName", "");
    lPort.MaxMultimediaQueueSize = static_cast<uint16_t>(r.Dword("MaxMultimediaQueueSize", 15));
    lPort.DefaultSaveMultimediaAs =
        static_cast<TMultimediaSaveAsType>(static_cast<uint8_t>(r.Dword("DefaultSaveMultimediaAs", msatSaveAsVideo)));
    for (int i = 0;; ++i) {
      const std::string lName = "SaveMultimediaAsList" + std::to_string(i);
      if (!r.Exists(lName)) break;
      const std::string lText = lRegistry.ReadString(lKey, lName);
      TSaveMultimediaAsItem lItem;
      lItem.Code = GetKeyValue("Code", lText);
      lItem.Multimedia = static_cast<TMultimediaSaveAsType>(static_cast<uint8_t>(StrToInt(GetKeyValue("Multimedia", lText))));
      lPort.SaveMultimediaAsList.push_back(std::move(lItem));
    }
    pConfig.ReceivePorts.push_back(std::move(lPort));
  }
}

}  // namespace

void TDriverConfig::SetDefaults() {
  *this = TDriverConfig{};
  Path = platform::ExecutableDir();
  LogPath = platform::ExecutableDir();
}

std::string GetKeyValue(const std::string& lKey, const std::string& lText) {
  const std::string lWanted = Trim(lKey);
  std::string lCurrentKey;
  std::string lValue;
  bool lReadingKey = true;
  bool lInQuotes = false;
  for (char c : lText) {
    if (c == '"' && !lReadingKey) lInQuotes = !lInQuotes;
    if (c == ';' && !lInQuotes) {
      lCurrentKey.clear();
      lReadingKey = true;
      continue;
    }
    if (lReadingKey && c != '=') lCurrentKey += c;
    if (!lReadingKey && c != '"' && SameText(Trim(lCurrentKey), lWanted)) lValue += c;
    if (c == '=' && !lInQuotes) lReadingKey = false;
  }
  return Trim(lValue);
}

void ReadConfiguration(const platform::Registry& lRegistry, TDriverConfig& pConfig,
                       std::unique_ptr<TKernelSettings>& pKernelSettings) {
  if (!lRegistry.KeyExists(kCommonRegistryKey))
    throw Exception("Registry key: HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Drivers does not exist!");

  const TKeyReader lCommon(lRegistry, kCommonRegistryKey);
  pConfig.Path = lCommon.String("Path", pConfig.Path);
  pConfig.SecurityEnabled = lCommon.Bool("SecurityEnabled", pConfig.SecurityEnabled);
  if (lCommon.Exists("SecurityKey"))
    pConfig.SecurityKey = platform::Utf8ToAnsi(lRegistry.ReadString(kCommonRegistryKey, "SecurityKey"));
  // The cipher's initialisation vector is built from a 16-bit constant.
  pConfig.SecurityIvConstant =
      static_cast<uint16_t>(lCommon.Dword("SecurityIvConstant", kDefaultSecurityIvConstant) & 0xFFFFu);

  if (!pKernelSettings) pKernelSettings = std::make_unique<TKernelSettings>();
  for (int n = 1;; ++n) {
    const std::string lName = "Kernel" + std::to_string(n);
    if (!lCommon.Exists(lName)) break;
    const std::string lText = lRegistry.ReadString(kCommonRegistryKey, lName);
    pKernelSettings->AddKernel(GetKeyValue("Name", lText), GetKeyValue("IP", lText),
                               StrToInt(GetKeyValue("Port", lText)));
  }

  if (lRegistry.KeyExists(kDriverRegistryKey)) {
    const TKeyReader r(lRegistry, kDriverRegistryKey);
    pConfig.UseNamedPipeConnection = r.Bool("UseNamedPipeConnection", false);
    pConfig.Name = r.String("Name", "Kestrow Driver");
    pConfig.Password = r.String("Password", "");
    pConfig.ReadOnly = r.Bool("ReadOnly", false);
    pConfig.LogSave = r.Bool("LogSave", false);
    pConfig.LogPath = r.String("LogPath", "");
    if (pConfig.LogPath.empty()) pConfig.LogPath = platform::ExecutableDir();
    pConfig.LogPath = IncludeTrailingSeparator(pConfig.LogPath);
    pConfig.ChangeTestToExternal = r.Bool("ChangeTestToExternal", false);
    pConfig.CorrectSignalTimeInDays = r.Dword("CorrectSignalTimeInDays", 0);
    pConfig.CorrectSignalTime = r.Bool("CorrectSignalTime", false);
    pConfig.MsgExpirationTime = r.Dword("MsgExpirationTime", 180);
    pConfig.ReportConnectionLossAsError = r.Bool("ReportConnectionLossAsError", false);
    pConfig.KernelCommunicationThreadsCount =
        std::clamp<uint32_t>(r.Dword("KernelCommunicationThreadsCount", 1), 1, 16);
    pConfig.CodecFourCCCode = r.String("CodecFourCCCode", "");
    pConfig.CompressionQuality = r.Dword("CompressionQuality", 10000);
    pConfig.PixelFormat = r.Dword("PixelFormat", 5);
    pConfig.KeyFrameEvery = r.Dword("KeyFrameEvery", 1);
    pConfig.WarningMemoryUsage = r.Dword("WarningMemoryUsage", 1000);
    pConfig.IgnoreRepeatedSignalsEnabled = r.Bool("IgnoreRepeatedSignalsEnabled", true);
    pConfig.IgnoreRepeatedSignalsTime = r.Dword("IgnoreRepeatedSignalsTime", 5);
    pConfig.DllPath = r.String("DllPath", "");
    pConfig.AddCameraName = static_cast<uint8_t>(r.Dword("AddCameraName", 0));
    pConfig.MaxRequestSizeMB = std::clamp<uint32_t>(r.Dword("MaxRequestSizeMB", 64), 1, 4096);
    pConfig.RequestTimeoutSec = std::clamp<uint32_t>(r.Dword("RequestTimeoutSec", 60), 1, 3600);
    pConfig.MaxConnectionsPerPort = std::clamp<uint32_t>(r.Dword("MaxConnectionsPerPort", 32), 1, 1024);
    pConfig.DeviceCertificatePinning = r.Bool("DeviceCertificatePinning", true);
    pConfig.DeviceRequestTimeoutSec = std::clamp<uint32_t>(r.Dword("DeviceRequestTimeoutSec", 30), 1, 3600);
    pConfig.MaxDeviceAnswerMB = std::clamp<uint32_t>(r.Dword("MaxDeviceAnswerMB", 16), 1, 1024);

    ReadPorts(lRegistry, pConfig);
  }

  pConfig.Path = IncludeTrailingSeparator(pConfig.Path);
  std::filesystem::create_directories(pConfig.Path);
}

void ReadConfiguration(const platform::Registry& lRegistry) {
  ReadConfiguration(lRegistry, gDriverConfig, gKernelSettings);
}
