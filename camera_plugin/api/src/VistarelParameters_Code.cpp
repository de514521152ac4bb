/*
 * Turns the plug-in's XML parameter text into typed values and builds camera addresses from them.
 * Both readers fetch each value by group and Id through one lookup that yields an empty text for
 * anything absent. The number parsers then decide what that means: ports fall back to a default,
 * codec numbers throw.
 */
#include "camera_plugin/api/VistarelParameters_Code.hpp"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace camera {

// Parses the whole text on each call and takes the first element whose Id matches. Bad XML, a
// missing group and an empty value all look alike to the caller. The root's name is not checked.
std::string ParameterValue(const std::string& lXml, const char* lGroup, const char* lId) {
  pugi::xml_document lDoc;
  if (!lDoc.load_string(lXml.c_str())) return "";
  pugi::xml_node lRoot = lDoc.document_element();
  pugi::xml_node lGroupNode = lRoot.child(lGroup);
  for (pugi::xml_node n = lGroupNode.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && SameText(n.attribute("Id").value(), lId)) return n.text().get();
  return "";
}

// Accepts leading spaces but nothing after the digits: " 42" gives 42, while "42 " and "" fail.
// pValue is left alone on failure.
bool TryParseInteger(const std::string& lText, int32_t& pValue) {
  size_t i = 0;
  while (i < lText.size() && lText[i] == ' ') ++i;
  const char* lStart = lText.c_str() + i;
  // strtoll would skip tabs and line breaks itself; this check refuses them.
  if (!*lStart || (*lStart != '-' && *lStart != '+' && (*lStart < '0' || *lStart > '9'))) return false;
  char* lEnd = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  const long long v = std::strtoll(lStart, &lEnd, 10);
  if (*lEnd || lEnd == lStart || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  pValue = static_cast<int32_t>(v);
  return true;
}

int32_t ParseIntegerStrict(const std::string& lText) {
  int32_t v = 0;
  if (!TryParseInteger(lText, v)) throw EConvertError("'" + lText + "' is not a valid integer value");
  return v;
}

// The default serves only text that is no 32-bit integer. Other numbers keep their low 16 bits:
// 65537 gives 1 and -1 gives 65535.
uint16_t ParsePort(const std::string& lText, uint16_t lDefault) {
  int32_t v = 0;
  return TryParseInteger(lText, v) ? static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu) : lDefault;
}

void ReadCameraParameters(const std::string& lXml, TVistarelParameters& pValues) {
  auto lValue = [&](const char* lId) { return ParameterValue(lXml, "CameraParameters", lId); };
  pValues.Port = ParsePort(lValue("CAM_PORT"), 443);
  pValues.RtspPort = ParsePort(lValue("CAM_PORT_RTSP"), 554);
  pValues.CameraAddress = lValue("CAM_ADDRESS");
  // Host is the address without trailing slashes, so "cam//" becomes "cam"; CameraAddress keeps
  // the text as entered.
  pValues.Host = pValues.CameraAddress;
  while (!pValues.Host.empty() && pValues.Host.back() == '/') pValues.Host.pop_back();
  pValues.User = lValue("CAM_USER");
  pValues.Password = lValue("CAM_PASSWORD");
}

// Throws EConvertError at the first bad number, with the fields before it already written.
void ReadCodecParameters(const std::string& lXml, TVistarelParameters& pValues) {
  auto lValue = [&](const char* lId) { return ParameterValue(lXml, "CodecParameters", lId); };
  pValues.CodecFourCC = lValue("CODEC_FCC");
  pValues.CodecQuality = ParseIntegerStrict(lValue("CODEC_COMPRESSION_QUALITY"));
  pValues.CodecPixelFormat = ParseIntegerStrict(lValue("CODEC_PIXEL_FORMAT"));
  pValues.CodecKeyFrameEvery = ParseIntegerStrict(lValue("CODEC_KEY_FRAME_EVERY"));
}

std::string BuildAddress(const std::string& lScheme, const std::string& lHost, uint16_t lPort,
                         const std::string& lUser, const std::string& lPassword) {
  std::string r = lScheme + "://";
  // Credentials appear only when both are set; a user without a password is left out.
  if (!lUser.empty() && !lPassword.empty()) r += lUser + ":" + lPassword + "@";
  r += lHost + ":" + std::to_string(lPort);
  if (r.back() != '/') r += '/';
  return r;
}

std::string LiveAddress(const TVistarelParameters& lValues, int lChannel) {
  return BuildAddress("rtsp", lValues.CameraAddress, lValues.RtspPort, lValues.User, lValues.Password) +
         "live/ch" + std::to_string(lChannel);
}

std::string ParameterTemplate() {
  // Each row is Id, Name and preset value. The Ids must match those in ReadCameraParameters, which
  // looks values up by Id and ignores Name.
  static const char* const kRows[][3] = {{"CAM_ADDRESS", "Address", ""},
                                         {"CAM_PORT", "Port", "80"},
                                         {"CAM_PORT_RTSP", "Port RTSP", "554"},
                                         {"CAM_USER", "User", "admin"},
                                         {"CAM_PASSWORD", "Password", "tobrinel"}};
  pugi::xml_document lDoc;
  pugi::xml_node lGroup = lDoc.append_child("Data").append_child("CameraParameters");
  for (const auto& lRow : kRows) {
    pugi::xml_node p = lGroup.append_child("Parameter");
    p.append_attribute("Id") = lRow[0];
    p.append_attribute("Name") = lRow[1];
    p.text() = lRow[2];
  }
  std::ostringstream lOut;
  lDoc.save(lOut);
  return lOut.str();
}

}  // namespace camera
