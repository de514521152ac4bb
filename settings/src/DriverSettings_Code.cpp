/*
 * Moves the driver's settings between the registry and TDriverSettings by walking tables of
 * TSettingValue rows. For each row std::visit picks, by the member pointer held in Field, one
 * overload of a visitor: TReadValue for a value that exists, TSetDefault for an absent one,
 * TWriteValue to store a field. The C++ type of the field therefore decides the registry type, and
 * a further row of a known type needs no new code here. ReadDriverSettings reads the common key by
 * hand and leaves the driver key to ReadValues.
 */
#include "settings/DriverSettings_Code.hpp"

#include <algorithm>

#include "SettingsKey.hpp"
#include "common/CommonUtils.hpp"
#include "platform/codepage.hpp"
#include "platform/registry.hpp"
#include "platform/sysinfo.hpp"
#include "settings/KeyValue_Code.hpp"

namespace {

// With '\' as separator, "C:\Logs" gains one and "C:\Logs\" is returned as it is. An empty path
// yields the separator alone, so a caller that wants another meaning for empty must substitute it
// first.
std::string IncludeTrailingSeparator(const std::string& lPath) {
  const char lSep = platform::PathSeparator();
  if (!lPath.empty() && lPath.back() == lSep) return lPath;
  return lPath + lSep;
}

std::string DefaultText(const TSettingValue& lValue, const TDefaultPaths& lPaths) {
  switch (lValue.From) {
    case TDefaultFrom::ProgramPath: return lPaths.ProgramPath;
    case TDefaultFrom::CommonPath: return lPaths.CommonPath;
    case TDefaultFrom::Table: break;
  }
  return lValue.Text;
}

// Overloads for the field types of TSettingField.
struct TSetDefault {
  const TSettingValue& Value;
  const TDefaultPaths& Paths;
  TDriverSettings& Settings;

  void operator()(std::string TDriverSettings::*lField) const {
    Settings.*lField = DefaultText(Value, Paths);
  }
  // Number is stored unclamped, so a row's default must itself lie within its Min..Max.
  void operator()(uint32_t TDriverSettings::*lField) const { Settings.*lField = Value.Number; }
  void operator()(uint8_t TDriverSettings::*lField) const {
    Settings.*lField = static_cast<uint8_t>(Value.Number);
  }
  void operator()(bool TDriverSettings::*lField) const { Settings.*lField = Value.Number != 0; }
};

// A value that exists.
struct TReadValue {
  const platform::Registry& Registry;
  const TSettingValue& Value;
  TDriverSettings& Settings;

  void operator()(std::string TDriverSettings::*lField) const {
    Settings.*lField = Registry.ReadString(kDriverRegistryKey, Value.Name);
  }
  void operator()(uint32_t TDriverSettings::*lField) const { Settings.*lField = Dword(); }
  // Kept in one byte.
  void operator()(uint8_t TDriverSettings::*lField) const {
    // The clamp comes before the cut to one byte. AddCameraName has the full DWORD range, so a
    // stored 300 passes the clamp and keeps its low byte, 44.
    Settings.*lField = static_cast<uint8_t>(Dword());
  }
  void operator()(bool TDriverSettings::*lField) const {
    Settings.*lField = Registry.ReadBool(kDriverRegistryKey, Value.Name);
  }
  uint32_t Dword() const {
    // std::clamp needs Min <= Max in the row. For MaxRequestSizeMB (1..4096) a stored 0 is read as
    // 1 and 5000 as 4096.
    return std::clamp(Registry.ReadDword(kDriverRegistryKey, Value.Name), Value.Min, Value.Max);
  }
};

// Fields are written as they stand: the range of a row applies to reading alone, which is why the
// name is passed here and not the whole row.
struct TWriteValue {
  platform::Registry& Registry;
  const char* Name;
  const TDriverSettings& Settings;

  void operator()(std::string TDriverSettings::*lField) const {
    Registry.WriteString(kDriverRegistryKey, Name, Settings.*lField);
  }
  void operator()(uint32_t TDriverSettings::*lField) const {
    Registry.WriteDword(kDriverRegistryKey, Name, Settings.*lField);
  }
  void operator()(uint8_t TDriverSettings::*lField) const {
    Registry.WriteDword(kDriverRegistryKey, Name, Settings.*lField);
  }
  void operator()(bool TDriverSettings::*lField) const {
    Registry.WriteDword(kDriverRegistryKey, Name, Settings.*lField ? 1 : 0);
  }
};

}  // namespace

TDefaultPaths ReadDefaultPaths(const platform::Registry& lRegistry, const std::string& lProgramPath) {
  // Path is handed on as stored, without the separator that ReadDriverSettings adds.
  return {lProgramPath, TSettingsKey(lRegistry, kCommonRegistryKey).String("Path", "")};
}

void ReadValues(const platform::Registry& lRegistry, std::span<const TSettingValue> lTable,
                TDriverSettings& pSettings, const TDefaultPaths& lPaths) {
  for (const TSettingValue& v : lTable) {
    // Fields are filled one by one, so when a value of another type raises, the rows before it
    // have already changed pSettings.
    if (lRegistry.ValueExists(kDriverRegistryKey, v.Name))
      std::visit(TReadValue{lRegistry, v, pSettings}, v.Field);
    else
      std::visit(TSetDefault{v, lPaths, pSettings}, v.Field);
  }
}

void WriteValues(platform::Registry& pRegistry, std::span<const TSettingValue> lTable,
                 const TDriverSettings& lSettings) {
  pRegistry.CreateKey(kDriverRegistryKey);
  for (const TSettingValue& v : lTable) std::visit(TWriteValue{pRegistry, v.Name, lSettings}, v.Field);
}

std::vector<std::string> WriteMissingValues(platform::Registry& pRegistry,
                                            std::span<const TSettingValue> lTable,
                                            const TDefaultPaths& lPaths) {
  pRegistry.CreateKey(kDriverRegistryKey);
  // Scratch settings: TSetDefault puts the default into the row's field and TWriteValue writes
  // that same field out, so the two visits must keep this order. The row's default counts, not the
  // struct's initialiser: for CorrectSignalTimeInDays of kControlValues 30 is written, not 0.
  TDriverSettings lDefaults;
  std::vector<std::string> lWritten;
  for (const TSettingValue& v : lTable) {
    // Presence alone decides; an existing value stays even when it is empty.
    if (pRegistry.ValueExists(kDriverRegistryKey, v.Name)) continue;
    std::visit(TSetDefault{v, lPaths, lDefaults}, v.Field);
    std::visit(TWriteValue{pRegistry, v.Name, lDefaults}, v.Field);
    lWritten.emplace_back(v.Name);
  }
  return lWritten;
}

TKernelAddress ParseKernelAddress(const std::string& lText) {
  // An absent Name or IP gives an empty text, but an absent Port raises, since DecimalToInt
  // refuses the empty text.
  return {GetKeyValue("Name", lText), GetKeyValue("IP", lText), DecimalToInt(GetKeyValue("Port", lText))};
}

void ReadDriverSettings(const platform::Registry& lRegistry, TDriverSettings& pSettings) {
  if (!lRegistry.KeyExists(kCommonRegistryKey))
    throw Exception("Registry key: HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Drivers does not exist!");

  const TSettingsKey lCommon(lRegistry, kCommonRegistryKey);
  pSettings.Path = lCommon.String("Path", pSettings.Path);
  pSettings.SecurityEnabled = lCommon.Bool("SecurityEnabled", pSettings.SecurityEnabled);
  // Tested separately because the key already in pSettings is in the ANSI code page and must not
  // be converted a second time.
  if (lCommon.Exists("SecurityKey"))
    pSettings.SecurityKey = platform::Utf8ToAnsi(lCommon.String("SecurityKey", ""));
  // Only the low 16 bits count: 0x1C3A5 gives 0xC3A5. When absent, the constant returns to its
  // default instead of keeping the value in pSettings.
  pSettings.SecurityIvConstant =
      static_cast<uint16_t>(lCommon.Dword("SecurityIvConstant", kDefaultSecurityIvConstant) & 0xFFFFu);
  // Without this a second reading into the same settings would append the list again.
  pSettings.Kernels.clear();
  for (int n = 1; lCommon.Exists("Kernel" + std::to_string(n)); ++n)
    pSettings.Kernels.push_back(ParseKernelAddress(lCommon.String("Kernel" + std::to_string(n), "")));

  if (lRegistry.KeyExists(kDriverRegistryKey)) {
    // No paths are passed, as every row of kDriverKeyValues takes its default from the table.
    ReadValues(lRegistry, kDriverKeyValues, pSettings);
    // Must precede the separator step, which would turn an empty LogPath into a lone separator.
    if (pSettings.LogPath.empty()) pSettings.LogPath = platform::ExecutableDir();
    pSettings.LogPath = IncludeTrailingSeparator(pSettings.LogPath);
  }
  pSettings.Path = IncludeTrailingSeparator(pSettings.Path);
}
