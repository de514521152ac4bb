#pragma once
// The console's parameter text for an AI-BOX device, the template it offers
// for editing, and the device's addresses.
#include <cstdint>
#include <string>

#include "common/CommonUtils.hpp"

namespace camera {

// Values of the parameter text, conversions applied.
struct TVistarelParameters {
  std::string CameraAddress;  // CAM_ADDRESS as given
  std::string Host;           // CAM_ADDRESS without trailing "/"
  uint16_t Port = 443;        // CAM_PORT
  uint16_t RtspPort = 554;    // CAM_PORT_RTSP
  std::string User, Password;
  std::string CodecFourCC;
  int32_t CodecQuality = 10000;
  int32_t CodecPixelFormat = 32;
  int32_t CodecKeyFrameEvery = 1;
};

// A value of the parameter text: the first child of the group's first
// element whose Id equals lId without regard to case; "" when any of it is
// missing (also when the text is not XML).
std::string ParameterValue(const std::string& lXml, const char* lGroup, const char* lId);

// The camera values (address, ports, user, password).
void ReadCameraParameters(const std::string& lXml, TVistarelParameters& pValues);
// The codec values; raises EConvertError on an empty or non-numeric value.
void ReadCodecParameters(const std::string& lXml, TVistarelParameters& pValues);

// Decimal integer (leading blanks and a sign allowed); false when the text is
// not one or does not fit in 32 bits.
bool TryParseInteger(const std::string& lText, int32_t& pValue);
// The same, raising EConvertError ("'x' is not a valid integer value").
int32_t ParseIntegerStrict(const std::string& lText);
// Port: the decimal value modulo 65536, lDefault when empty or not a number.
uint16_t ParsePort(const std::string& lText, uint16_t lDefault);

// scheme://[user:password@]host:port/ ("/" added unless the text ends with
// one); credentials only when both are given.
std::string BuildAddress(const std::string& lScheme, const std::string& lHost, uint16_t lPort,
                         const std::string& lUser, const std::string& lPassword);
// The device's RTSP live address of a channel.
std::string LiveAddress(const TVistarelParameters& lValues, int lChannel);

// The template of the camera values, as the XML library writes it.
std::string ParameterTemplate();

}  // namespace camera
