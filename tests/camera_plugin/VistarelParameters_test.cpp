/*
 * Checks how the camera's parameter XML becomes settings and addresses. A text goes through
 * ParameterValue and the two Read functions into a TVistarelParameters, from which BuildAddress
 * and LiveAddress make their URLs. Camera ports fall back to a default when the text is no number,
 * while codec numbers throw. The last test parses the XML that ParameterTemplate offers.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "camera_plugin/api/VistarelParameters_Code.hpp"

namespace camera {
namespace {

// The root's name must not matter to the lookup: it is Anything here and r in the codec test.
std::string Camera(const std::string& lValues) {
  return "<Anything><CameraParameters>" + lValues + "</CameraParameters></Anything>";
}

TEST(VistarelParameters, IdsMatchWithoutRegardToCaseFirstOneWins) {
  const std::string x = Camera("<a Id=\"cam_address\">10.0.0.5</a><b Id=\"CAM_ADDRESS\">10.0.0.6</b>");
  EXPECT_EQ(ParameterValue(x, "CameraParameters", "CAM_ADDRESS"), "10.0.0.5");
  EXPECT_EQ(ParameterValue(x, "CodecParameters", "CAM_ADDRESS"), "");
  EXPECT_EQ(ParameterValue("not xml", "CameraParameters", "CAM_ADDRESS"), "");
}

TEST(VistarelParameters, PortConversions) {
  // The number is cut to 16 bits, so 65537 gives 1 and -1 gives 65535. Only 99999999999, too large
  // to convert, takes the default as malformed text does. A leading blank is accepted, trailing
  // letters are not.
  struct {
    const char* Text;
    uint16_t Expected;
  } const kCases[] = {{"8443", 8443}, {"", 443},    {"x80", 443},  {"80x", 443},
                      {" 81", 81},    {"65537", 1}, {"-1", 65535}, {"99999999999", 443}};
  for (const auto& c : kCases) EXPECT_EQ(ParsePort(c.Text, 443), c.Expected) << "'" << c.Text << "'";
}

TEST(VistarelParameters, CameraValuesWithTheirDefaults) {
  TVistarelParameters v;
  ReadCameraParameters(Camera("<p Id=\"CAM_ADDRESS\">10.0.0.5///</p><p Id=\"CAM_PORT\">8443</p>"
                              "<p Id=\"CAM_USER\">admin</p><p Id=\"CAM_PASSWORD\">pw</p>"),
                       v);
  EXPECT_EQ(v.CameraAddress, "10.0.0.5///");
  EXPECT_EQ(v.Host, "10.0.0.5");  // every trailing slash removed
  EXPECT_EQ(v.Port, 8443);
  EXPECT_EQ(v.RtspPort, 554);  // missing
  EXPECT_EQ(BuildAddress("https", v.Host, v.Port, "", ""), "https://10.0.0.5:8443/");
  // The live address keeps the address as given, slashes included.
  EXPECT_EQ(LiveAddress(v, 2), "rtsp://admin:pw@10.0.0.5///:554/live/ch2");
}

TEST(VistarelParameters, CredentialsOnlyWhenBothAreGiven) {
  TVistarelParameters v;
  // No XML is read here, so port 554 in the expected addresses comes from the struct's own
  // default.
  v.CameraAddress = "10.0.0.5";
  v.Password = "pw";
  EXPECT_EQ(LiveAddress(v, 2), "rtsp://10.0.0.5:554/live/ch2");
  v.User = "admin";
  v.Password = "";
  EXPECT_EQ(LiveAddress(v, 2), "rtsp://10.0.0.5:554/live/ch2");
}

TEST(VistarelParameters, StrictCodecValuesRaiseTheConversionError) {
  const std::string lGood =
      "<r><CodecParameters><c Id=\"CODEC_FCC\">MJPG</c><c Id=\"CODEC_COMPRESSION_QUALITY\">5000</c>"
      "<c Id=\"CODEC_PIXEL_FORMAT\">24</c><c Id=\"codec_key_frame_every\">2</c></CodecParameters></r>";
  TVistarelParameters v;
  ReadCodecParameters(lGood, v);
  EXPECT_EQ(v.CodecFourCC, "MJPG");
  EXPECT_EQ(v.CodecQuality, 5000);
  EXPECT_EQ(v.CodecPixelFormat, 24);
  EXPECT_EQ(v.CodecKeyFrameEvery, 2);
  // Every bad value goes into a fresh copy of the good XML, so nothing else can cause the throw.
  // Even an empty text throws, unlike in ParsePort.
  for (const char* lBad : {"", "high", "12.5"}) {
    std::string x = lGood;
    x.replace(x.find("5000"), 4, lBad);
    EXPECT_THROW(ReadCodecParameters(x, v), EConvertError) << lBad;
  }
}

TEST(VistarelParameters, TemplateHoldsTheFiveCameraValuesInOrder) {
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(ParameterTemplate().c_str()));
  const pugi::xml_node g = d.child("Data").child("CameraParameters");
  const char* const kExpected[][3] = {{"CAM_ADDRESS", "Address", ""},
                                      {"CAM_PORT", "Port", "80"},
                                      {"CAM_PORT_RTSP", "Port RTSP", "554"},
                                      {"CAM_USER", "User", "admin"},
                                      {"CAM_PASSWORD", "Password", "tobrinel"}};
  int i = 0;
  for (pugi::xml_node p = g.child("Parameter"); p; p = p.next_sibling("Parameter"), ++i) {
    // Stops the test before a sixth Parameter would read past the end of kExpected; the check
    // after the loop catches a missing one.
    ASSERT_LT(i, 5);
    EXPECT_STREQ(p.attribute("Id").value(), kExpected[i][0]);
    EXPECT_STREQ(p.attribute("Name").value(), kExpected[i][1]);
    EXPECT_STREQ(p.text().get(), kExpected[i][2]);
  }
  EXPECT_EQ(i, 5);
}

}  // namespace
}  // namespace camera
