#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommonUtils.hpp"
#include "host/Config_Code.hpp"
#include "host/Signal_Code.hpp"
#include "platform/clock.hpp"
#include "platform/codepage.hpp"
#include "support/FakeClock.hpp"
#include "support/WarsawSourceTimes.hpp"

namespace {

const char* const kElementNames[] = {
    "TimeIn",     "TimeSource", "SourceTimeValid", "DriverPort", "HardwareNumber", "DriverName",
    "SignalType", "CanalType",  "CanalSlot",       "Code",       "Extension1",     "Extension2",
    "Extension3", "Extension4", "Extension5",      "Value",      "DriverPortName"};

TSignal SampleSignal() {
  TSignal s;
  s.TimeIn = 1780308000;
  s.TimeSource = -86399;
  s.SourceTimeValid = true;
  s.HardwareNumber = "HW-0001";
  s.DriverName = "Kestrow Driver";
  s.DriverPort = -7;
  s.SignalType = 11;
  s.CanalType = "N";
  s.CanalSlot = "12";
  s.Code = "FIRE";
  s.Extension1 = platform::Utf8ToAnsi("Kanał źródła <1> & \"2\"");
  s.Extension2 = " leading and trailing ";
  s.Extension3 = "   ";
  s.Extension4 = std::string(100, 'x');
  s.Extension5 = "";
  s.Value = 0.1;
  s.DriverPortName = platform::Utf8ToAnsi("Wejście");
  return s;
}

std::string ToXmlText(const TSignal& s) {
  pugi::xml_document lDoc;
  SignalToXml(s, lDoc.append_child("Signal"));
  std::ostringstream lOut;
  lDoc.save(lOut, "", pugi::format_raw, pugi::encoding_utf8);
  return lOut.str();
}

TSignal FromXmlText(const std::string& lText) {
  pugi::xml_document lDoc;
  const auto lResult = lDoc.load_string(lText.c_str(), kSignalXmlParseOptions);
  EXPECT_TRUE(lResult) << lResult.description();
  return SignalFromXml(lDoc.first_child());
}

TEST(Signal, TextsAreCutToCapacity) {
  TSignal s;
  s.HardwareNumber = std::string("ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(s.HardwareNumber.str(), "ABCDEFGHIJKLMNOPQRST");
  s.CanalType = "XY";
  EXPECT_EQ(s.CanalType.str(), "X");
  EXPECT_TRUE(s.CanalType == "X");
  EXPECT_TRUE(s.HardwareNumber != std::string("ABCDEFGHIJKLMNOPQRSTUVWXY"));
  s.Extension1 = std::string(150, 'e');
  EXPECT_EQ(s.Extension1.size(), 100u);
  TSignal t = s;  // plain value copy
  EXPECT_EQ(t, s);
}

TEST(Signal, XmlRoundTrip) {
  const TSignal s = SampleSignal();
  const std::string lXml = ToXmlText(s);
  EXPECT_EQ(FromXmlText(lXml), s);
  // Texts travel as UTF-8 and are escaped.
  EXPECT_NE(lXml.find("<Extension1>Kanał źródła &lt;1&gt; &amp; \"2\"</Extension1>"), std::string::npos)
      << lXml;
  EXPECT_NE(lXml.find("<SourceTimeValid>1</SourceTimeValid>"), std::string::npos);
  EXPECT_NE(lXml.find("<TimeSource>-86399</TimeSource>"), std::string::npos);
}

TEST(Signal, ElementsAreWrittenInOrder) {
  pugi::xml_document lDoc;
  auto lRoot = lDoc.append_child("Signal");
  SignalToXml(SampleSignal(), lRoot);
  std::vector<std::string> lNames;
  for (auto c : lRoot.children()) lNames.push_back(c.name());
  EXPECT_EQ(lNames, std::vector<std::string>(std::begin(kElementNames), std::end(kElementNames)));
}

// Value texts of the signal element, both ways.
void ExpectValueTexts() {
  const struct {
    double value;
    const char* text;
  } kCases[] = {{2.5, "2.5"},
                {0.0, "0"},
                {-3.0, "-3"},
                {0.1, "0.1"},
                {123456789012345.0, "123456789012345"},
                {1.0 / 3.0, "0.333333333333333"}};
  for (const auto& c : kCases) {
    TSignal s;
    s.Value = c.value;
    pugi::xml_document lDoc;
    auto lRoot = lDoc.append_child("S");
    SignalToXml(s, lRoot);
    EXPECT_STREQ(lRoot.child_value("Value"), c.text);
    EXPECT_NEAR(SignalFromXml(lRoot).Value, c.value, 1e-14) << c.text;
  }
  double v = 0;
  EXPECT_TRUE(ParseSignalValue("2.5", v));
  EXPECT_EQ(v, 2.5);
  EXPECT_FALSE(ParseSignalValue("2,5", v));
  EXPECT_FALSE(ParseSignalValue("", v));
}

TEST(Signal, ValueFormatting) { ExpectValueTexts(); }

// The user's locale must not change the decimal separator.
TEST(Signal, ValueFormattingIgnoresAPolishLocale) {
  try {
    std::locale::global(std::locale("pl_PL.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "locale pl_PL.UTF-8 is not installed (scripts/bootstrap.sh generates it)";
  }
  // The switch took effect: the C library and the streams write a decimal comma.
  char lText[16];
  std::snprintf(lText, sizeof lText, "%.1f", 2.5);
  std::ostringstream lStream;
  lStream << 2.5;
  const std::string lStreamText = lStream.str();
  std::locale::global(std::locale::classic());
  ASSERT_STREQ(lText, "2,5");
  ASSERT_EQ(lStreamText, "2,5");

  std::locale::global(std::locale("pl_PL.UTF-8"));
  ExpectValueTexts();
  std::locale::global(std::locale::classic());
}

// The largest doubles are written with 15 digits, which rounds them past the
// double range; a queued signal holding one must still read back.
TEST(Signal, ExtremeValuesReadBack) {
  const double kMax = std::numeric_limits<double>::max();
  for (double lValue : {kMax, -kMax, std::numeric_limits<double>::denorm_min()}) {
    TSignal s = SampleSignal();
    s.Value = lValue;
    const TSignal r = FromXmlText(ToXmlText(s));
    EXPECT_NEAR(r.Value, lValue, std::abs(lValue) * 1e-14) << lValue;
  }
  double v = 1;
  EXPECT_TRUE(ParseSignalValue("1E-400", v));
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(ParseSignalValue("-1E400", v));
  EXPECT_EQ(v, -kMax);
}

TEST(Signal, AnyElementOrderReadsTheSameSignal) {
  pugi::xml_document lDoc;
  auto lRoot = lDoc.append_child("Signal");
  SignalToXml(SampleSignal(), lRoot);
  pugi::xml_document lReversed;
  auto lOther = lReversed.append_child("ObjectSignal");
  for (auto c = lRoot.last_child(); c; c = c.previous_sibling()) lOther.append_copy(c);
  EXPECT_EQ(SignalFromXml(lOther), SampleSignal());
}

TEST(Signal, EveryElementIsRequired) {
  for (const char* lName : kElementNames) {
    pugi::xml_document lDoc;
    auto lRoot = lDoc.append_child("Signal");
    SignalToXml(SampleSignal(), lRoot);
    lRoot.remove_child(lName);
    EXPECT_ANY_THROW(SignalFromXml(lRoot)) << lName;
  }
}

TEST(Signal, BooleanAndNumberTexts) {
  const struct {
    const char* element;
    const char* text;
    bool ok;
    bool valid;
  } kCases[] = {{"SourceTimeValid", "True", true, true},
                {"SourceTimeValid", "FALSE", true, false},
                {"SourceTimeValid", "1", true, true},
                {"SourceTimeValid", "0", true, false},
                {"SourceTimeValid", "yes", false, false},
                {"TimeIn", "12x", false, false},
                {"TimeIn", "", false, false},
                {"DriverPort", "99999999999", false, false},
                {"Value", "2,5", false, false},
                {"SignalType", "abc", false, false}};
  for (const auto& c : kCases) {
    pugi::xml_document lDoc;
    auto lRoot = lDoc.append_child("Signal");
    TSignal s = SampleSignal();
    s.SourceTimeValid = !c.valid;
    SignalToXml(s, lRoot);
    auto lElement = lRoot.child(c.element);
    lElement.remove_children();
    lElement.append_child(pugi::node_pcdata).set_value(c.text);
    if (c.ok) {
      EXPECT_EQ(SignalFromXml(lRoot).SourceTimeValid, c.valid) << c.text;
    } else {
      EXPECT_ANY_THROW(SignalFromXml(lRoot)) << c.element << "=" << c.text;
    }
  }
}

// SignalType is a byte: a number outside 0..255 is a bad field, not its low
// byte (300 would otherwise become 44).
TEST(Signal, SignalTypeOutsideAByteIsRefused) {
  const struct {
    const char* text;
    int type;
  } kCases[] = {{"0", 0}, {"255", 255}, {"+11", 11}, {"256", -1}, {"300", -1}, {"-1", -1}, {"65541", -1}};
  for (const auto& c : kCases) {
    pugi::xml_document lDoc;
    auto lRoot = lDoc.append_child("Signal");
    SignalToXml(SampleSignal(), lRoot);
    auto lElement = lRoot.child("SignalType");
    lElement.remove_children();
    lElement.append_child(pugi::node_pcdata).set_value(c.text);
    if (c.type >= 0) {
      EXPECT_EQ(SignalFromXml(lRoot).SignalType, c.type) << c.text;
    } else {
      EXPECT_THROW(SignalFromXml(lRoot), EConvertError) << c.text;
    }
  }
}

TEST(Signal, ReadTextsAreConvertedAndCut) {
  pugi::xml_document lDoc;
  auto lRoot = lDoc.append_child("Signal");
  SignalToXml(SampleSignal(), lRoot);
  lRoot.child("HardwareNumber").first_child().set_value("ĄBCDEFGHIJKLMNOPQRSTUVWXY");
  lRoot.child("Code").first_child().set_value("日本");
  const TSignal s = SignalFromXml(lRoot);
  EXPECT_EQ(s.HardwareNumber.str(), platform::Utf8ToAnsi("ĄBCDEFGHIJKLMNOPQRST"));
  EXPECT_EQ(s.HardwareNumber.size(), 20u);
  EXPECT_EQ(s.Code.str(), "??");
}

TEST(Signal, TypeNames) {
  const struct {
    uint8_t type;
    const char* text;
  } kCases[] = {
      {0, "stAny"},  {1, "stExternal"}, {2, "stInternal"},      {3, "stPosition"}, {4, "stCheckAtPoint"},
      {5, "stTest"}, {6, "stSystem"},   {7, "stAccessControl"}, {8, "8"},          {11, "11"},
      {255, "255"}};
  for (const auto& c : kCases) EXPECT_EQ(SignalTypeToStr(c.type), c.text);
}

TEST(Signal, InitSignalTakesThePortNameOrTheFirstOne) {
  TDriverConfig lConfig;
  lConfig.Name = "Sterownik z bardzo długą nazwą";
  TReceivePort a, b;
  a.DriverPort = 3;
  a.Name = "Pierwszy";
  b.DriverPort = 5;
  b.Name = "Drugi";
  lConfig.ReceivePorts = {a, b};

  TSignal s;
  s.Code = "old";
  s.Value = 9;
  const int64_t lBefore = FloorDiv(platform::UtcNowMs(), 1000);
  InitSignal(s, 5, lConfig);
  const int64_t lAfter = FloorDiv(platform::UtcNowMs(), 1000);
  EXPECT_EQ(s.DriverPortName.str(), "Drugi");
  EXPECT_EQ(s.DriverPort, 5);
  EXPECT_EQ(s.DriverName.str(), platform::Utf8ToAnsi("Sterownik z bardzo długą nazwą").substr(0, 20));
  EXPECT_EQ(s.SignalType, 1);
  EXPECT_TRUE(s.Code.empty());
  EXPECT_EQ(s.Value, 0);
  EXPECT_FALSE(s.SourceTimeValid);
  EXPECT_GE(s.TimeIn, lBefore);
  EXPECT_LE(s.TimeIn, lAfter);
  EXPECT_TRUE(s.TimeInUtc);
  EXPECT_EQ(s.TimeSource, s.TimeIn);
  EXPECT_TRUE(s.SourceTimeUtc);

  InitSignal(s, 9, lConfig);
  EXPECT_EQ(s.DriverPortName.str(), "Pierwszy");
  EXPECT_EQ(s.DriverPort, 9);

  lConfig.ReceivePorts.clear();
  InitSignal(s, 0, lConfig);
  EXPECT_TRUE(s.DriverPortName.empty());
}

// Local count of a date-time (taken as if it were UTC).
int64_t Count(int y, int mo, int d, int h, int mi, int s) {
  return platform::JoinMs(platform::DateTimeParts{y, mo, d, h, mi, s, 0, 0}) / 1000;
}

TEST(SignalTime, LocalAndUtcAcrossDaylightSaving) {
  // CTest runs this with TZ=Europe/Warsaw.
  const struct {
    int64_t local;
    int64_t utc;
  } kCases[] = {
      {Count(2026, 6, 1, 12, 0, 0), Count(2026, 6, 1, 10, 0, 0)},      // summer, UTC+2
      {Count(2026, 1, 15, 12, 0, 0), Count(2026, 1, 15, 11, 0, 0)},    // winter, UTC+1
      {Count(2026, 3, 29, 1, 30, 0), Count(2026, 3, 29, 0, 30, 0)},    // before the change
      {Count(2026, 3, 29, 3, 30, 0), Count(2026, 3, 29, 1, 30, 0)},    // after the change
      {Count(1969, 12, 31, 23, 0, 0), Count(1969, 12, 31, 22, 0, 0)},  // before 1970
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LocalToUtcSeconds(c.local), c.utc) << FormatDriverDateTime(c.local);
    EXPECT_EQ(UtcSecondsToLocal(c.utc), c.local) << FormatDriverDateTime(c.local);
  }
}

// The clock names an instant: a signal made in the autumn's repeated hour
// keeps which pass it was, and its local times are the clock's local times.
TEST(SignalTime, TimesTakenFromTheClockAreItsInstant) {
  TFakeClock lClock;
  TDriverConfig lConfig;
  for (const TClockInstantCase& c : WarsawClockInstants()) {
    SCOPED_TRACE(c.Name);
    lClock.SetUtcMs(c.UtcSeconds * 1000 + 999);
    TSignal s;
    s.SourceTimeValid = true;
    InitSignal(s, 1, lConfig);
    EXPECT_EQ(s.TimeIn, c.UtcSeconds);
    EXPECT_EQ(s.TimeSource, c.UtcSeconds);
    EXPECT_FALSE(s.SourceTimeValid);
    EXPECT_EQ(TimeInUtcSeconds(s), c.UtcSeconds);
    EXPECT_EQ(SourceTimeUtcSeconds(s), c.UtcSeconds);
    EXPECT_EQ(TimeInLocalSeconds(s), c.LocalSeconds);
    EXPECT_EQ(SourceTimeLocalSeconds(s), c.LocalSeconds);
    EXPECT_EQ(LocalNowSeconds(), c.LocalSeconds);

    // A local count that a producer set itself still takes the local rule.
    s.TimeIn = c.LocalSeconds;
    s.TimeInUtc = false;
    EXPECT_EQ(TimeInUtcSeconds(s), LocalToUtcSeconds(c.LocalSeconds));
    EXPECT_EQ(TimeInLocalSeconds(s), c.LocalSeconds);
  }
}

TEST(SignalTime, DriverDateFormat) {
  EXPECT_EQ(FormatDriverDateTime(Count(2026, 6, 1, 9, 5, 7)), "2026-06-01 09:05:07");
  EXPECT_EQ(FormatDriverDateTime(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(FormatDriverDateTime(0), "1970-01-01 00:00:00");
}

}  // namespace
