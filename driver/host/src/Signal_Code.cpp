/*
 * Prepares signals, converts them to and from XML elements, and translates their times between UTC
 * and local counts of seconds. InitSignal gives a new signal its defaults, present time and driver
 * names. SignalToXml and SignalFromXml must agree on the element names, and both go through the
 * small helpers at the top, which turn text between UTF-8 in the document and ANSI in the signal.
 * The time functions consult the flag stored beside each time to learn whether a conversion is
 * needed.
 */
#include "host/Signal_Code.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

#include "common/CommonUtils.hpp"
#include "host/Config_Code.hpp"
#include "platform/clock.hpp"
#include "platform/codepage.hpp"

namespace {

// Returns a view into the caller's text, which must therefore outlive the result.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

pugi::xml_node RequiredChild(const pugi::xml_node& lElement, const char* lName) {
  pugi::xml_node lChild = lElement.child(lName);
  // Tells a missing element from an empty one, since child_value gives an empty string for both.
  if (!lChild) throw EXmlError(std::string("Signal element \"") + lName + "\" is missing");
  return lChild;
}

template <typename T>
T ReadInteger(const pugi::xml_node& lElement, const char* lName) {
  std::string_view lText = TrimBlanks(RequiredChild(lElement, lName).child_value());
  T lValue{};
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (!lText.empty() && lText.front() == '+') lText.remove_prefix(1);
  auto [lEnd, lErr] = std::from_chars(lText.data(), lText.data() + lText.size(), lValue);
  // On overflow from_chars still moves lEnd past all the digits. For a byte, "300" is therefore
  // reported as out of range, while "300x" falls through to the error for an invalid integer.
  if (lErr == std::errc::result_out_of_range && lEnd == lText.data() + lText.size())
    throw EConvertError("'" + std::string(lText) + "' is out of range for " + lName);
  if (lText.empty() || lErr != std::errc() || lEnd != lText.data() + lText.size())
    throw EConvertError("'" + std::string(lText) + "' is not a valid integer value");
  return lValue;
}

bool ReadBoolean(const pugi::xml_node& lElement, const char* lName) {
  std::string lText(TrimBlanks(RequiredChild(lElement, lName).child_value()));
  std::string lLower;
  // Lowers ASCII letters only, so the result does not depend on the locale; "TRUE" and "True" both
  // match.
  for (char c : lText) lLower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lLower == "1" || lLower == "true") return true;
  if (lLower == "0" || lLower == "false") return false;
  throw EConvertError("'" + lText + "' is not a valid boolean value");
}

template <std::size_t N>
void ReadText(const pugi::xml_node& lElement, const char* lName, TShortString<N>& pText) {
  pText = platform::Utf8ToAnsi(RequiredChild(lElement, lName).child_value());
}

void AddElement(pugi::xml_node lParent, const char* lName, const std::string& lText) {
  // The parent is passed by value, but a pugixml node is a handle, so the child lands in the
  // caller's document. Markup characters in the text are escaped when the document is saved.
  lParent.append_child(lName).append_child(pugi::node_pcdata).set_value(lText.c_str());
}

template <std::size_t N>
void AddText(pugi::xml_node lParent, const char* lName, const TShortString<N>& lText) {
  AddElement(lParent, lName, platform::AnsiToUtf8(lText.str()));
}

const TReceivePort* FindPort(const TDriverConfig& lConfig, int32_t lDriverPort) {
  for (const auto& lPort : lConfig.ReceivePorts)
    if (lPort.DriverPort == lDriverPort) return &lPort;
  // An unknown port number falls back to the first configured port; null comes back only when
  // there are no ports. The pointer refers into lConfig and is valid only while its port list
  // stays unchanged.
  return lConfig.ReceivePorts.empty() ? nullptr : &lConfig.ReceivePorts.front();
}

}  // namespace

void InitSignal(TSignal& pSignal, int32_t lDriverPort, const TDriverConfig& lConfig) {
  // The full reset must come first, because it would wipe the times and names set below.
  pSignal = TSignal{};
  SetSignalTimesToNow(pSignal);
  pSignal.DriverName = platform::Utf8ToAnsi(lConfig.Name);
  // Keeps the number passed in, even when the port name is taken from the fallback port.
  pSignal.DriverPort = lDriverPort;
  if (const TReceivePort* lPort = FindPort(lConfig, lDriverPort))
    pSignal.DriverPortName = platform::Utf8ToAnsi(lPort->Name);
  pSignal.SignalType = stExternal;
  pSignal.Value = 0;
}

std::string SignalTypeToStr(uint8_t lSignalType) {
  // The position in the table is the type number, so entries must not be reordered. A number past
  // the end, such as 8, is returned as digits.
  static const char* const kNames[] = {"stAny",          "stExternal", "stInternal", "stPosition",
                                       "stCheckAtPoint", "stTest",     "stSystem",   "stAccessControl"};
  if (lSignalType < sizeof kNames / sizeof kNames[0]) return kNames[lSignalType];
  return std::to_string(lSignalType);
}

void SignalToXml(const TSignal& lSignal, pugi::xml_node lParent) {
  // Both times are written as the counts stand, and the flags that tell UTC from local have no
  // element. Whoever reads the XML must know which kind of count was written.
  AddElement(lParent, "TimeIn", std::to_string(lSignal.TimeIn));
  AddElement(lParent, "TimeSource", std::to_string(lSignal.TimeSource));
  AddElement(lParent, "SourceTimeValid", lSignal.SourceTimeValid ? "1" : "0");
  AddElement(lParent, "DriverPort", std::to_string(lSignal.DriverPort));
  AddText(lParent, "HardwareNumber", lSignal.HardwareNumber);
  AddText(lParent, "DriverName", lSignal.DriverName);
  AddElement(lParent, "SignalType", std::to_string(lSignal.SignalType));
  AddText(lParent, "CanalType", lSignal.CanalType);
  AddText(lParent, "CanalSlot", lSignal.CanalSlot);
  AddText(lParent, "Code", lSignal.Code);
  AddText(lParent, "Extension1", lSignal.Extension1);
  AddText(lParent, "Extension2", lSignal.Extension2);
  AddText(lParent, "Extension3", lSignal.Extension3);
  AddText(lParent, "Extension4", lSignal.Extension4);
  AddText(lParent, "Extension5", lSignal.Extension5);
  AddElement(lParent, "Value", FormatSignalValue(lSignal.Value));
  AddText(lParent, "DriverPortName", lSignal.DriverPortName);
}

// Elements are looked up by name, so their order does not matter, but each one read here must be
// present. The first missing or malformed field raises an exception, and no partly filled signal
// is returned.
TSignal SignalFromXml(const pugi::xml_node& lElement) {
  TSignal s;
  s.TimeIn = ReadInteger<int64_t>(lElement, "TimeIn");
  s.TimeSource = ReadInteger<int64_t>(lElement, "TimeSource");
  s.SourceTimeValid = ReadBoolean(lElement, "SourceTimeValid");
  s.DriverPort = ReadInteger<int32_t>(lElement, "DriverPort");
  ReadText(lElement, "HardwareNumber", s.HardwareNumber);
  ReadText(lElement, "DriverName", s.DriverName);
  // A byte: a number outside 0..255 is refused like any other bad field.
  s.SignalType = ReadInteger<uint8_t>(lElement, "SignalType");
  ReadText(lElement, "CanalType", s.CanalType);
  ReadText(lElement, "CanalSlot", s.CanalSlot);
  ReadText(lElement, "Code", s.Code);
  ReadText(lElement, "Extension1", s.Extension1);
  ReadText(lElement, "Extension2", s.Extension2);
  ReadText(lElement, "Extension3", s.Extension3);
  ReadText(lElement, "Extension4", s.Extension4);
  ReadText(lElement, "Extension5", s.Extension5);
  std::string lValueText(TrimBlanks(RequiredChild(lElement, "Value").child_value()));
  if (!ParseSignalValue(lValueText, s.Value))
    throw EConvertError("'" + lValueText + "' is not a valid floating point value");
  ReadText(lElement, "DriverPortName", s.DriverPortName);
  return s;
}

std::string FormatSignalValue(double lValue) { return FloatToText(lValue); }

bool ParseSignalValue(const std::string& lText, double& pValue) {
  std::string_view lView = TrimBlanks(lText);
  if (!lView.empty() && lView.front() == '+') lView.remove_prefix(1);
  if (lView.empty()) return false;
  double lValue = 0;
  auto [lEnd, lErr] = std::from_chars(lView.data(), lView.data() + lView.size(), lValue);
  // Tested before the range error, because from_chars points past the whole number in that case
  // too; "1E999x" is still refused.
  if (lEnd != lView.data() + lView.size()) return false;
  if (lErr == std::errc::result_out_of_range) {
    // Fifteen digits round the largest values up past the double range
    // ("1.79769313486232E308"); such a text is still a number we wrote, so
    // it reads as the nearest double instead of making the signal unreadable.
    const size_t lExp = lView.find_first_of("eE");
    // An exponent without a minus sign means the number was too large, one with a minus sign that
    // it was too small: "1E400" gives the largest double and "-1E-400" gives -0.0.
    const bool lHuge = lExp != std::string_view::npos && lExp + 1 < lView.size() && lView[lExp + 1] != '-';
    const bool lNegative = lView.front() == '-';
    lValue = lHuge ? std::numeric_limits<double>::max() : 0.0;
    if (lNegative) lValue = -lValue;
  } else if (lErr != std::errc()) {
    return false;
  }
  // Written only on success, so the caller's value survives a refused text.
  pValue = lValue;
  return true;
}

int64_t LocalToUtcSeconds(int64_t lSeconds) {
  // Plain division truncates toward zero, so before 1970 it would turn -1500 ms into -1 s where
  // rounding down gives -2 s.
  return FloorDiv(platform::LocalToUtcMs(lSeconds * 1000), 1000);
}

int64_t UtcSecondsToLocal(int64_t lSeconds) {
  return FloorDiv(platform::UtcToLocalMs(lSeconds * 1000), 1000);
}

int64_t LocalNowSeconds() { return FloorDiv(platform::LocalNowMs(), 1000); }

int64_t TimeInUtcSeconds(const TSignal& lSignal) {
  // A count already in UTC is returned untouched; a second conversion would shift it by the zone
  // offset again.
  return lSignal.TimeInUtc ? lSignal.TimeIn : LocalToUtcSeconds(lSignal.TimeIn);
}

int64_t TimeInLocalSeconds(const TSignal& lSignal) {
  return lSignal.TimeInUtc ? UtcSecondsToLocal(lSignal.TimeIn) : lSignal.TimeIn;
}

int64_t SourceTimeUtcSeconds(const TSignal& lSignal) {
  return lSignal.SourceTimeUtc ? lSignal.TimeSource : LocalToUtcSeconds(lSignal.TimeSource);
}

int64_t SourceTimeLocalSeconds(const TSignal& lSignal) {
  return lSignal.SourceTimeUtc ? UtcSecondsToLocal(lSignal.TimeSource) : lSignal.TimeSource;
}

void SetSignalTimesToNow(TSignal& pSignal) {
  // The clock gives an instant; as a local count the autumn's repeated hour
  // would lose which of its two passes it was.
  pSignal.TimeIn = FloorDiv(platform::UtcNowMs(), 1000);
  pSignal.TimeInUtc = true;
  // Copied from TimeIn rather than read from the clock again, so the two cannot fall into
  // different seconds.
  pSignal.TimeSource = pSignal.TimeIn;
  pSignal.SourceTimeUtc = true;
  // The source supplied no time of its own, so the copy must not pass for one.
  pSignal.SourceTimeValid = false;
}

// Expects a local count and applies no zone itself; a signal's time should first go through
// TimeInLocalSeconds or SourceTimeLocalSeconds.
std::string FormatDriverDateTime(int64_t lLocalSeconds) {
  const platform::DateTimeParts p = platform::SplitMs(lLocalSeconds * 1000);
  char lBuf[64];
  std::snprintf(lBuf, sizeof lBuf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return lBuf;
}
