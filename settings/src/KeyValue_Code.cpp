/*
 * Picks one key's value out of a registry text in a single pass over its characters, and converts
 * decimal texts strictly.
 */
#include "settings/KeyValue_Code.hpp"

#include <charconv>
#include <string_view>

#include "common/CommonUtils.hpp"

std::string GetKeyValue(const std::string& lKey, const std::string& lText) {
  const std::string lWanted = Trim(lKey);
  std::string lCurrentKey;
  std::string lValue;
  bool lReadingKey = true;
  bool lInQuotes = false;
  for (char c : lText) {
    // Quotes count only after '=', so a quoted ';' does not end the value.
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

int32_t DecimalToInt(const std::string& lText) {
  std::string_view v = lText;
  // std::from_chars accepts '-' but not '+'.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int32_t lValue = 0;
  auto [lEnd, lErr] = std::from_chars(v.data(), v.data() + v.size(), lValue);
  // Trailing text as in "12a" and numbers beyond int32_t fail too.
  if (v.empty() || lErr != std::errc() || lEnd != v.data() + v.size())
    throw EConvertError("'" + lText + "' is not a valid integer value");
  return lValue;
}
