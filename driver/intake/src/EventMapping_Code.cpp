#include "intake/EventMapping_Code.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <vector>

// date.h leaves the seconds of a failed read uninitialised (and GCC says so);
// ReadXmlDateTime only hands it texts of the right shape.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <date/date.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <pugixml.hpp>

#include "common/CommonUtils.hpp"
#include "host/DriverLog.hpp"
#include "platform/clock.hpp"
#include "platform/codepage.hpp"

namespace {

void Log(const TEventMappingSettings& lSettings, const std::string& lText) {
  if (lSettings.Log)
    lSettings.Log(lText);
  else
    DriverLog(lText);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Replaces every "Z." (either case of the letter) by "+0000.".
std::string ReplaceZoneDot(std::string_view lText) {
  std::string lOut;
  lOut.reserve(lText.size() + 8);
  for (std::size_t i = 0; i < lText.size(); ++i) {
    if ((lText[i] == 'Z' || lText[i] == 'z') && i + 1 < lText.size() && lText[i + 1] == '.') {
      lOut += "+0000.";
      ++i;
    } else {
      lOut += lText[i];
    }
  }
  return lOut;
}

// Text of an element as ANSI, the signal's code page.
std::string Text(const pugi::xml_node& lNode) { return platform::Utf8ToAnsi(lNode.text().get()); }

pugi::xml_node Required(const pugi::xml_node& lParent, const char* lName) {
  pugi::xml_node lChild = lParent.child(lName);
  if (!lChild)
    throw EXmlError(std::string("Element \"") + lParent.name() + "\" has no child \"" + lName + "\"");
  return lChild;
}

template <std::size_t N>
void Append(TShortString<N>& pField, std::string_view lText) {
  if (pField.size() >= N) return;
  pField = pField.str().append(lText);
}

// Integer as the event's objectCount gives it; 0 when it is not one.
int32_t IntegerOrZero(const std::string& lText) {
  const std::string lTrimmed = Trim(lText);
  std::string_view v = lTrimmed;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int32_t lValue = 0;
  auto [lEnd, lErr] = std::from_chars(v.data(), v.data() + v.size(), lValue);
  if (v.empty() || lErr != std::errc() || lEnd != v.data() + v.size()) return 0;
  return lValue;
}

// The event's own time in seconds; nothing when the event gives no usable
// time. A date-time with a zone and a count of milliseconds name an instant,
// kept as UTC seconds (pIsUtc), so that no local-to-UTC step can move it; a
// date-time without a zone is the device's local time, counted as local.
bool SourceTimeFromText(std::string_view lText, int64_t& pSeconds, bool& pIsUtc) {
  TXmlDateTime lDateTime;
  if (ReadXmlDateTime(ReplaceZoneDot(lText), lDateTime)) {
    const int64_t lSeconds = FloorDiv(lDateTime.Ms, 1000);
    if (lSeconds <= 0) return false;
    pSeconds = lSeconds;
    pIsUtc = lDateTime.HasZone;
    return true;
  }
  // A count of milliseconds since 1970 (UTC).
  std::string_view v = lText;
  int64_t lMs = 0;
  auto [lEnd, lErr] = std::from_chars(v.data(), v.data() + v.size(), lMs);
  if (v.empty() || lErr != std::errc() || lEnd != v.data() + v.size()) lMs = 0;
  const int64_t lSeconds = lMs / 1000;
  if (lSeconds <= 0) return false;
  pSeconds = lSeconds;
  pIsUtc = true;
  return true;
}

void ApplyTimeRule(const pugi::xml_node& lRoot, TSignal& pSignal) {
  int64_t lSeconds = 0;
  bool lIsUtc = false;
  bool lValid = false;
  if (pugi::xml_node lTime = lRoot.child("time")) {
    lValid = SourceTimeFromText(Trim(lTime.text().get()), lSeconds, lIsUtc);
  } else {
    // The driver's clock: an instant, kept as one.
    lSeconds = FloorDiv(platform::UtcNowMs(), 1000);
    lIsUtc = true;
    lValid = lSeconds > 0;
  }
  if (lValid) {
    pSignal.SourceTimeValid = true;
    pSignal.TimeSource = lSeconds;
    pSignal.SourceTimeUtc = lIsUtc;
  }
}

bool IsTestEventType(std::string_view lCode) {
  return lCode == "interval" || lCode == "test" || lCode == "Recurrence";
}

// Objects of the list: plate texts for LPR, faces for FR, classes otherwise.
// Returns the number of objects that contributed a text.
int ApplyObjectRule(const pugi::xml_node& lObjectList, TSignal& pSignal) {
  const bool lIsLpr = SameText(pSignal.Code.view(), "LPR");
  const bool lIsFr = SameText(pSignal.Code.view(), "FR");
  int lCount = 0;
  for (pugi::xml_node lObject : lObjectList.children()) {
    if (lObject.type() != pugi::node_element || !SameText(lObject.name(), "object")) continue;
    if (pugi::xml_node lLabel = lObject.child("directionLabel")) pSignal.Extension3 = Text(lLabel);
    if (lCount > 0) {
      if (!pSignal.Extension2.empty()) Append(pSignal.Extension2, ",");
      if (!pSignal.Extension3.empty()) Append(pSignal.Extension3, ",");
      if (!pSignal.Extension4.empty()) Append(pSignal.Extension4, ",");
      if (!pSignal.Extension5.empty()) Append(pSignal.Extension5, ",");
    }
    if (lIsLpr) {
      if (pugi::xml_node lPlate = lObject.child("lpText")) {
        Append(pSignal.Extension2, Text(lPlate));
        ++lCount;
      }
    } else if (!lIsFr) {
      if (pugi::xml_node lClass = lObject.child("class")) {
        Append(pSignal.Extension2, Text(lClass));
        ++lCount;
      }
    } else if (pugi::xml_node lFace = lObject.child("face")) {
      const std::string lName = Text(Required(lFace, "name"));
      const std::string lAge = Text(Required(lFace, "age"));
      const std::string lGroup = Text(Required(lFace, "groupName"));
      const std::string lGender = Text(Required(lFace, "gender"));
      Append(pSignal.Extension2, lName);
      Append(pSignal.Extension3, lAge);
      Append(pSignal.Extension4, lGroup);
      Append(pSignal.Extension5, lGender);
      ++lCount;
    }
  }
  return lCount;
}

// Leftmost compact timestamp (8 digits, Z or T, 6 digits, ".", digits, "Z")
// as an XML Schema date-time text; empty when the name has none.
std::string CompactTimestamp(const std::string& lName) {
  const std::size_t n = lName.size();
  // lRun[i]: digits in a row from position i.
  std::vector<std::size_t> lRun(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) lRun[i] = IsDigit(lName[i]) ? lRun[i + 1] + 1 : 0;
  for (std::size_t i = 0; i + 18 <= n; ++i) {
    if (lRun[i] < 8) continue;
    const char lSep = lName[i + 8];
    if (lSep != 'Z' && lSep != 'T') continue;
    if (lRun[i + 9] < 6 || lName[i + 15] != '.') continue;
    const std::size_t lFraction = lRun[i + 16];
    if (lFraction == 0 || i + 16 + lFraction >= n || lName[i + 16 + lFraction] != 'Z') continue;
    const std::string_view d(lName.data() + i, 16 + lFraction);
    std::string lText;
    lText.append(d.substr(0, 4)).append("-").append(d.substr(4, 2)).append("-").append(d.substr(6, 2));
    lText.append("T").append(d.substr(9, 2)).append(":").append(d.substr(11, 2)).append(":");
    lText.append(d.substr(13, 2)).append(".").append(d.substr(16, std::min<std::size_t>(lFraction, 6)));
    lText.append("Z");
    return lText;
  }
  return {};
}

// Position of the first 13 digits in a row, or npos.
std::size_t ThirteenDigits(const std::string& lName) {
  std::size_t lRun = 0;
  for (std::size_t i = 0; i < lName.size(); ++i) {
    lRun = IsDigit(lName[i]) ? lRun + 1 : 0;
    if (lRun == 13) return i - 12;
  }
  return std::string::npos;
}

}  // namespace

bool ReadXmlDateTime(std::string_view lText, TXmlDateTime& pDateTime) {
  // Microseconds cover years 0 to 9999 without overflow; finer digits of a
  // fraction change no millisecond and are dropped.
  using std::chrono::microseconds;
  struct TForm {
    const char* Format;
    bool HasZone;
  };
  static const TForm kForms[] = {{"%FT%TZ", true}, {"%FT%T%Ez", true}, {"%FT%T%z", true}, {"%FT%T", false}};
  // The shape first: the reader below is meant for well-formed texts and
  // misbehaves on some broken ones (a sign inside the seconds, for one).
  static const std::regex kShape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?)");
  if (lText.size() > 64 || !std::regex_match(lText.begin(), lText.end(), kShape)) return false;
  std::string lShort(lText);
  if (lShort[19] == '.') {
    std::size_t lEnd = 20;
    while (lEnd < lShort.size() && IsDigit(lShort[lEnd])) ++lEnd;
    if (lEnd - 20 > 6) lShort.erase(26, lEnd - 26);
  }
  for (const TForm& lForm : kForms) {
    std::istringstream lIn{lShort};
    date::sys_time<microseconds> lTime{};
    lIn >> date::parse(lForm.Format, lTime);
    if (lIn.fail() || lIn.peek() != std::char_traits<char>::eof()) continue;
    pDateTime.Ms = std::chrono::floor<std::chrono::milliseconds>(lTime).time_since_epoch().count();
    pDateTime.HasZone = lForm.HasZone;
    return true;
  }
  return false;
}

bool MapEventToSignal(std::string_view lBody, TSignal& pSignal, const TEventMappingSettings& lSettings) {
  const std::string lText = Trim(std::string(lBody));
  if (lText.empty()) return false;

  pugi::xml_document lDocument;
  const pugi::xml_parse_result lParsed =
      lDocument.load_buffer(lText.data(), lText.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!lParsed)
    throw EXmlError(std::string("Event document: ") + lParsed.description() + " at offset " +
                    std::to_string(lParsed.offset));
  const pugi::xml_node lRoot = lDocument.document_element();

  ApplyTimeRule(lRoot, pSignal);

  const pugi::xml_node lHost = lRoot.child("host");
  if (!lHost) return false;
  pSignal.HardwareNumber = Text(lHost);
  const pugi::xml_node lType = lRoot.child("type");
  if (!lType) return false;
  pSignal.Code = Text(lType);
  const pugi::xml_node lChannel = lRoot.child("channel");
  if (!lChannel) return false;
  pSignal.Extension1 = Text(lChannel);

  pSignal.SignalType = stExternal;
  if (IsTestEventType(pSignal.Code.view()) && !lSettings.ChangeTestToExternal) {
    pSignal.SignalType = stTest;
    return true;
  }

  if (pugi::xml_node lZone = lRoot.child("zone")) pSignal.Extension2 = Text(Required(lZone, "id"));

  if (pugi::xml_node lCounter = lRoot.child("counter")) {
    pSignal.Extension2 = Text(Required(lCounter, "id"));
    pSignal.Extension3 = Text(Required(lCounter, "name"));
    const std::string lValueText = Required(lCounter, "value").text().get();
    double lValue = 0;
    if (!ParseSignalValue(lValueText, lValue) || !std::isfinite(lValue))
      throw EConvertError("'" + lValueText + "' is not a valid floating point value");
    pSignal.Value = lValue;
  }

  const pugi::xml_node lObjectCount = lRoot.child("objectCount");
  if (lObjectCount) pSignal.Value = IntegerOrZero(lObjectCount.text().get());

  if (pugi::xml_node lObjectList = lRoot.child("objectList")) {
    const int lCount = ApplyObjectRule(lObjectList, pSignal);
    if (!lObjectCount) pSignal.Value = lCount;
  }
  return true;
}

int64_t ImageTimeFromFileName(const std::string& lFileName, const TEventMappingSettings& lSettings) {
  int64_t lValue = FloorDiv(platform::LocalNowMs(), 1000) * 1000;
  try {
    const std::string lCompact = CompactTimestamp(lFileName);
    if (!lCompact.empty()) {
      TXmlDateTime lDateTime;
      if (!ReadXmlDateTime(lCompact, lDateTime))
        throw EConvertError("'" + lCompact + "' is not a valid date and time");
      lValue = lDateTime.Ms;
      Log(lSettings, "ISO8601 format - " + std::to_string(lValue));
    } else if (const std::size_t lAt = ThirteenDigits(lFileName); lAt != std::string::npos) {
      int64_t lMs = 0;
      std::from_chars(lFileName.data() + lAt, lFileName.data() + lAt + 13, lMs);
      lValue = lMs;
      Log(lSettings, "Unix format - " + std::to_string(lValue));
    }
  } catch (const std::exception& e) {
    Log(lSettings, "File name convertion date time " + lFileName + " - " + e.what());
  }
  return lValue;
}
