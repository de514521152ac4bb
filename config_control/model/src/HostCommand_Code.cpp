/*
 * Translates between the host's XML documents and THostParameters, using pugixml. Parsing goes
 * element by element and stores each value as soon as it is read, so the order of the steps
 * decides what a failed parse leaves behind. The two writers build a small document and serialise
 * it without indentation.
 */
#include "config_model/HostCommand_Code.hpp"

#include <charconv>
#include <optional>
#include <sstream>

#include <pugixml.hpp>

namespace {

// The whole text must be the number: "12a" stops before its end and gives nullopt, as do an empty
// text, a leading space or '+', and a value beyond 64 bits.
std::optional<int64_t> DecimalInt64(const std::string& lText) {
  int64_t lValue = 0;
  const char* lEnd = lText.data() + lText.size();
  const auto [lPtr, lError] = std::from_chars(lText.data(), lEnd, lValue);
  if (lError != std::errc() || lPtr != lEnd || lText.empty()) return std::nullopt;
  return lValue;
}

}  // namespace

bool ParseHostCommand(const std::string& lXml, THostParameters& pParameters) {
  pugi::xml_document lDocument;
  if (!lDocument.load_string(lXml.c_str())) return false;
  const pugi::xml_node lRoot = lDocument.document_element();
  std::string lText;
  // Puts the element's text into lText and tells whether the element exists. An empty element
  // counts as present with an empty text, so an empty UserRights gives 0 while a missing one ends
  // the parse.
  const auto Take = [&](const char* lName) {
    const pugi::xml_node lNode = lRoot.child(lName);
    lText = lNode.text().as_string();
    return static_cast<bool>(lNode);
  };
  if (!Take("ProgramPath")) return false;
  pParameters.ProgramPath = lText;
  if (!Take("UserName")) return false;
  pParameters.UserName = lText;
  if (!Take("UserRights")) return false;
  pParameters.UserRights = DecimalInt64(lText).value_or(0);
  if (!Take("FontSize")) return false;
  const std::optional<int64_t> lFontSize = DecimalInt64(lText);
  // Sizes outside 1 to 1000 also fall back to 10: "0" and "5000" both give 10, "14" gives 14.
  pParameters.FontSize =
      lFontSize && *lFontSize > 0 && *lFontSize <= 1000 ? static_cast<int>(*lFontSize) : 10;
  if (!Take("MainFormHandle")) return false;
  const std::optional<int64_t> lHandle = DecimalInt64(lText);
  // Unlike the two numbers above, the handle has no fallback.
  if (!lHandle) return false;
  pParameters.MainFormHandle = *lHandle;
  return true;
}

namespace {

std::string Serialise(const pugi::xml_document& lDocument) {
  std::ostringstream lOut;
  lDocument.save(lOut, "", pugi::format_raw);
  return lOut.str();
}

}  // namespace

std::string HostCommandDocument(const THostParameters& lParameters) {
  pugi::xml_document lDocument;
  pugi::xml_node lRoot = lDocument.append_child("Params");
  lRoot.append_child("ProgramPath").text().set(lParameters.ProgramPath.c_str());
  lRoot.append_child("UserName").text().set(lParameters.UserName.c_str());
  lRoot.append_child("UserRights").text().set(std::to_string(lParameters.UserRights).c_str());
  lRoot.append_child("FontSize").text().set(std::to_string(lParameters.FontSize).c_str());
  lRoot.append_child("MainFormHandle").text().set(std::to_string(lParameters.MainFormHandle).c_str());
  return Serialise(lDocument);
}

std::string HostAnswer(bool lResult) {
  pugi::xml_document lDocument;
  pugi::xml_node lDeclaration = lDocument.append_child(pugi::node_declaration);
  lDeclaration.append_attribute("version") = "1.0";
  lDocument.append_child("Data").append_child("Result").text().set(lResult ? "True" : "False");
  return Serialise(lDocument);
}
