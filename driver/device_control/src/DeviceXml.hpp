#pragma once
// XML reading shared by the control and parameter bodies.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

namespace devices_detail {

// Parses a UTF-8 document whatever its declaration says; raises EXmlError.
void ParseXml(pugi::xml_document& pDocument, const std::string& lText);

// Text of the child element lName (exact name); raises EXmlError when the
// child is missing.
std::string RequiredChildText(const pugi::xml_node& lParent, const char* lName);

// The trimmed text as a decimal integer in 32 bits, lDefault when it is not one.
int32_t IntDef(const std::string& lText, int32_t lDefault);

// An element whose name equals lName without regard to letter case.
bool IsElementNamed(const pugi::xml_node& lNode, const char* lName);

// Serialised document text (UTF-8).
std::string DocumentText(const pugi::xml_document& lDocument);

}  // namespace devices_detail
