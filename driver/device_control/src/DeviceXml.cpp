/*
 * Thin helpers over pugixml that turn malformed or incomplete XML into EXmlError, while number
 * parsing falls back to a default instead of raising.
 */
#include "DeviceXml.hpp"

#include <charconv>
#include <sstream>

#include "common/CommonUtils.hpp"

namespace devices_detail {

void ParseXml(pugi::xml_document& pDocument, const std::string& lText) {
  const pugi::xml_parse_result lResult =
      pDocument.load_buffer(lText.data(), lText.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!lResult) throw EXmlError(lResult.description());
  if (!pDocument.document_element()) throw EXmlError("No document element found");
}

std::string RequiredChildText(const pugi::xml_node& lParent, const char* lName) {
  const pugi::xml_node lChild = lParent.child(lName);
  if (!lChild) throw EXmlError(FormatText("Węzeł XML o nazwie \"{0}\" nie istnieje!", {lName}));
  // An element that exists but is empty gives an empty string; only its absence raises.
  return lChild.text().get();
}

int32_t IntDef(const std::string& lText, int32_t lDefault) {
  const std::string lTrimmed = Trim(lText);
  const char* b = lTrimmed.data();
  const char* e = b + lTrimmed.size();
  // std::from_chars rejects a leading plus, so it is skipped here: "+7" gives 7, but "+-7" must
  // give the default rather than -7.
  if (b != e && *b == '+') {
    ++b;
    if (b != e && *b == '-') return lDefault;
  }
  int32_t lValue = 0;
  auto [p, ec] = std::from_chars(b, e, lValue);
  // The whole text must be consumed: "12a" stops at the a, and 2147483648 overflows, so both give
  // lDefault.
  if (b == e || ec != std::errc() || p != e) return lDefault;
  return lValue;
}

bool IsElementNamed(const pugi::xml_node& lNode, const char* lName) {
  return lNode.type() == pugi::node_element && SameText(lNode.name(), lName);
}

std::string DocumentText(const pugi::xml_document& lDocument) {
  std::ostringstream lOut;
  lDocument.save(lOut, "", pugi::format_raw, pugi::encoding_utf8);
  return lOut.str();
}

}  // namespace devices_detail
