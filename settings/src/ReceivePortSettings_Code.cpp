/*
 * Maps TReceivePortSettings to the Port<n> keys and back, one key at a time or as the whole list.
 * Reading goes through TSettingsKey, which supplies the defaults, while the save-as rules pass
 * through a text form parsed with GetKeyValue. Writing formats the rules before it touches the
 * registry, because formatting is the step that can refuse a port's data.
 */
#include "settings/ReceivePortSettings_Code.hpp"

#include "SettingsKey.hpp"
#include "common/CommonUtils.hpp"
#include "settings/DriverSettings_Code.hpp"
#include "settings/KeyValue_Code.hpp"

namespace {

// Rules are numbered from 0, unlike the port keys, which start at 1.
std::string SaveAsName(size_t lIndex) { return "SaveMultimediaAsList" + std::to_string(lIndex); }

}  // namespace

std::string PortRegistryKey(int lNumber) {
  return std::string(kDriverRegistryKey) + "\\Port" + std::to_string(lNumber);
}

TSaveMultimediaAsItem ParseSaveMultimediaAsItem(const std::string& lText) {
  TSaveMultimediaAsItem lItem;
  lItem.Code = GetKeyValue("Code", lText);
  // The cast keeps the low byte, so Multimedia=257 is stored as 1; numbers without an enumerator
  // are kept as they are.
  lItem.Multimedia = static_cast<TMultimediaSaveAsType>(
      static_cast<uint8_t>(DecimalToInt(GetKeyValue("Multimedia", lText))));
  return lItem;
}

std::string FormatSaveMultimediaAsItem(const TSaveMultimediaAsItem& lItem) {
  // GetKeyValue drops each double quote of a value and toggles its quoted state there, so the
  // quote would be lost and a following ';' could cut the code short. Inside the quotes written
  // below, ';' and '=' do no harm.
  if (lItem.Code.find('"') != std::string::npos)
    throw EConvertError("The event code " + lItem.Code + " holds a double quote");
  return "Code=\"" + lItem.Code + "\";Multimedia=\"" +
         std::to_string(static_cast<unsigned>(lItem.Multimedia)) + "\"";
}

bool ReadPortIsActive(const platform::Registry& lRegistry, int lNumber) {
  // Reads this one value alone, so it also answers for a key whose required values are missing.
  return TSettingsKey(lRegistry, PortRegistryKey(lNumber)).Bool("IsActive", true);
}

TReceivePortSettings ReadPortKey(const platform::Registry& lRegistry, int lNumber) {
  const TSettingsKey r(lRegistry, PortRegistryKey(lNumber));
  TReceivePortSettings p;
  p.IsActive = r.Bool("IsActive", true);
  p.Port = static_cast<int32_t>(r.RequiredDword("Port"));
  p.MaxSilencePeriod = static_cast<int32_t>(r.RequiredDword("InactivityMessageTimeout"));
  p.MaxSignalsPerMinute = static_cast<int32_t>(r.RequiredDword("MaxReceiveSignals"));
  // Without PortNumber, the key Port3 gives DriverPort 3.
  p.DriverPort = static_cast<int32_t>(r.Dword("PortNumber", static_cast<uint32_t>(lNumber)));
  p.Name = r.String("PortName", "");
  // Cut to 16 bits, not clamped: 65551 becomes 15.
  p.MaxMultimediaQueueSize = static_cast<uint16_t>(r.Dword("MaxMultimediaQueueSize", 15));
  p.DefaultSaveMultimediaAs = static_cast<TMultimediaSaveAsType>(
      static_cast<uint8_t>(r.Dword("DefaultSaveMultimediaAs", msatSaveAsVideo)));
  // A gap ends the list: with rules 0 and 2 stored, only rule 0 is read.
  for (size_t i = 0; r.Exists(SaveAsName(i)); ++i)
    p.SaveMultimediaAsList.push_back(ParseSaveMultimediaAsItem(r.String(SaveAsName(i), "")));
  return p;
}

void WritePortKey(platform::Registry& pRegistry, int lNumber, const TReceivePortSettings& lPort) {
  const std::string lKey = PortRegistryKey(lNumber);
  // Every text first: a code that cannot be written leaves the key as it was.
  std::vector<std::string> lRules;
  for (const TSaveMultimediaAsItem& lItem : lPort.SaveMultimediaAsList)
    lRules.push_back(FormatSaveMultimediaAsItem(lItem));
  pRegistry.CreateKey(lKey);
  pRegistry.WriteDword(lKey, "Port", static_cast<uint32_t>(lPort.Port));
  pRegistry.WriteDword(lKey, "InactivityMessageTimeout", static_cast<uint32_t>(lPort.MaxSilencePeriod));
  pRegistry.WriteDword(lKey, "MaxReceiveSignals", static_cast<uint32_t>(lPort.MaxSignalsPerMinute));
  pRegistry.WriteString(lKey, "PortName", lPort.Name);
  pRegistry.WriteDword(lKey, "IsActive", lPort.IsActive ? 1 : 0);
  // Written even when it equals the key's number, so a port that moves to another Port<n> keeps
  // the number its signals carry.
  pRegistry.WriteDword(lKey, "PortNumber", static_cast<uint32_t>(lPort.DriverPort));
  pRegistry.WriteDword(lKey, "MaxMultimediaQueueSize", lPort.MaxMultimediaQueueSize);
  pRegistry.WriteDword(lKey, "DefaultSaveMultimediaAs", lPort.DefaultSaveMultimediaAs);
  // With one rule now and three before, index 0 is overwritten here, and the loop below deletes 1
  // and 2 and stops at 3, where there is nothing to delete.
  for (size_t i = 0; i < lRules.size(); ++i) pRegistry.WriteString(lKey, SaveAsName(i), lRules[i]);
  // Rules of a longer list written before would be read as this port's.
  for (size_t i = lRules.size(); pRegistry.DeleteValue(lKey, SaveAsName(i)); ++i) {
  }
}

std::vector<TReceivePortSettings> ReadPortKeys(const platform::Registry& lRegistry) {
  std::vector<TReceivePortSettings> lPorts;
  // One unreadable port raises out of the loop, and the caller gets no list at all.
  for (int n = 1; lRegistry.KeyExists(PortRegistryKey(n)); ++n) lPorts.push_back(ReadPortKey(lRegistry, n));
  return lPorts;
}

void WritePortKeys(platform::Registry& pRegistry, const std::vector<TReceivePortSettings>& lPorts) {
  // Every rule checked first: a code that cannot be written leaves the keys as they were.
  for (const TReceivePortSettings& lPort : lPorts)
    for (const TSaveMultimediaAsItem& lItem : lPort.SaveMultimediaAsList) FormatSaveMultimediaAsItem(lItem);
  // The old keys go before the first write; otherwise a shorter list would leave former ports
  // behind it, and ReadPortKeys would take them as part of the new one.
  for (int n = 1; pRegistry.DeleteKey(PortRegistryKey(n)); ++n) {
  }
  // Index 0 becomes Port1, leaving no gap at which a reader would stop early.
  for (size_t i = 0; i < lPorts.size(); ++i) WritePortKey(pRegistry, static_cast<int>(i) + 1, lPorts[i]);
}
