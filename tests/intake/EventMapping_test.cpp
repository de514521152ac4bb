/*
 * Checks how an XML event document becomes a signal, and how times are read from documents and
 * from image file names. The fixture sets a fake clock to a known instant; most tests then run
 * MapEventToSignal on a prepared signal and look at the result. A document can end in three ways:
 * mapped (true), not an event (false) or broken (an exception). A source time comes out either as
 * UTC seconds or as local wall time counted as UTC, and SourceTimeUtc tells which, so the two must
 * be read together. The expected numbers hold only in the Europe/Warsaw time zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/CommonUtils.hpp"
#include "intake/EventMapping_Code.hpp"
#include "platform/codepage.hpp"
#include "support/FakeClock.hpp"
#include "support/WarsawSourceTimes.hpp"

namespace {

// 2026-06-01 12:00:00 local, counted as UTC.
constexpr int64_t kLocalNow = 1'780'315'200;
// Reads 07:46:40 on the same day, 15,200 seconds before kLocalNow. It must differ from the clock's
// time: a TimeSource that still has this value shows that the mapping left it alone.
constexpr int64_t kTimeIn = 1'780'300'000;

// The driver fields and TimeIn are set here because the mapping is expected to leave them as they
// are; comparing whole signals later would show a field it overwrote.
TSignal Prepared() {
  TSignal s;
  s.TimeIn = kTimeIn;
  s.TimeSource = kTimeIn;
  // Starts as false so that a true after the mapping can only come from the mapping. Documents
  // with an unreadable time are expected to keep both this false and the TimeSource set above.
  s.SourceTimeValid = false;
  s.DriverName = "Kestrow Driver";
  s.DriverPort = 3;
  s.DriverPortName = "Gate";
  s.SignalType = stExternal;
  return s;
}

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected local times use Warsaw's offsets and its dates of change, so under another zone
    // they would fail for no fault of the mapping. A fatal failure in SetUp keeps GoogleTest from
    // running the test body.
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz != nullptr && std::string(tz) == "Europe/Warsaw")
        << "run the tests through ctest (TZ=Europe/Warsaw)";
    // 12:00:00.250 local is 10:00:00.250 UTC in a Warsaw summer.
    fClock.SetUtcMs((kLocalNow - 7200) * 1000 + 250);
    // The lambda holds a pointer to the fixture, which owns both the settings and the list, so it
    // must not be used after the fixture is gone.
    fSettings.Log = [this](const std::string& lText) { fLog.push_back(lText); };
  }

  // The mapping gets no clock as an argument. The tests move this object and expect its time in
  // the signal, so it has to be set before the call.
  TFakeClock fClock;
  TEventMappingSettings fSettings;
  std::vector<std::string> fLog;
};

// Host and channel are fixed, so the expected HardwareNumber is HW-17 and Extension1 is cam1
// wherever this is used. Nothing is escaped: lMore goes in as markup, below the root element and
// beside host and type.
std::string Event(const std::string& lType, const std::string& lMore) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<event><host>HW-17</host><type>" + lType +
         "</type><channel>cam1</channel>" + lMore + "</event>";
}

// The order of the vector is the order in the document, and the joined lists such as "A1,B2,C3"
// depend on it.
std::string Objects(const std::vector<std::string>& lObjects) {
  std::string s = "<objectList>";
  for (const auto& o : lObjects) s += "<object>" + o + "</object>";
  return s + "</objectList>";
}

// Writes all four elements each time; the case of a face without gender therefore has to spell out
// its own XML.
std::string Face(const char* lName, const char* lAge, const char* lGroup, const char* lGender) {
  return std::string("<face><name>") + lName + "</name><age>" + lAge + "</age><groupName>" + lGroup +
         "</groupName><gender>" + lGender + "</gender></face>";
}

// One document with the fields expected from it. Extension1 and HardwareNumber have no column
// because the documents share one channel and one host.
struct TMapCase {
  const char* Name;
  std::string Document;
  bool ChangeTestToExternal;
  // Fields the mapping sets on top of the prepared signal; the source time
  // of these documents is the clock's (no time element).
  std::string Code, Ext2, Ext3, Ext4, Ext5;
  double Value;
  uint8_t Type;
};

// The value has an order of precedence: objectCount, then the number of objects, then the
// counter's value. With a counter value of 4 and objects a and b, Value is 2, and the classes are
// appended to the counter's id: "C7", then "a", then ",b" gives "C7a,b". For LPR only objects with
// a plate count, so "A1,,C3" has the value 2. The types test, interval and Recurrence give stTest
// and skip zone and counter, which is why a counter with nothing but an id passes there; "Test" in
// another case is an ordinary event.
TEST_F(MappingTest, EventDocumentsGiveTheirFields) {
  const std::vector<TMapCase> kCases = {
      {"counter",
       Event(
           "COUNT",
           "<zone><id>Z1</id></zone><counter><id>C7</id><name>Entrance</name><value>12.5</value></counter>"),
       false, "COUNT", "C7", "Entrance", "", "", 12.5, stExternal},
      {"zone only", Event("INTRUSION", "<zone><id>Z1</id></zone>"), false, "INTRUSION", "Z1", "", "", "", 0,
       stExternal},
      {"LPR plates",
       Event("LPR", Objects({"<lpText>A1</lpText>", "<lpText>B2</lpText>", "<lpText>C3</lpText>"})), false,
       "LPR", "A1,B2,C3", "", "", "", 3, stExternal},
      {"LPR labels leave a trailing comma",
       Event("lpr", Objects({"<directionLabel>in</directionLabel><lpText>A1</lpText>",
                             "<directionLabel>out</directionLabel><lpText>B2</lpText>"})),
       false, "lpr", "A1,B2", "out,", "", "", 2, stExternal},
      {"LPR object without plate counts nothing",
       Event("LPR", Objects({"<lpText>A1</lpText>", "<class>car</class>", "<lpText>C3</lpText>"})), false,
       "LPR", "A1,,C3", "", "", "", 2, stExternal},
      {"FR faces", Event("FR", Objects({Face("Anna", "30", "staff", "F"), Face("Jan", "41", "guests", "M")})),
       false, "FR", "Anna,Jan", "30,41", "staff,guests", "F,M", 2, stExternal},
      {"classes", Event("ObjectDetection", Objects({"<class>person</class>", "<class>car</class>"})), false,
       "ObjectDetection", "person,car", "", "", "", 2, stExternal},
      {"zone id then classes run together",
       Event("Loitering", "<zone><id>Z1</id></zone>" + Objects({"<class>person</class>"})), false,
       "Loitering", "Z1person", "", "", "", 1, stExternal},
      {"object names without regard to case",
       "<e><host>HW-17</host><type>X</type><channel>cam1</channel><objectList><OBJECT><class>a</class></"
       "OBJECT>"
       "<item><class>b</class></item><Object><class>c</class></Object></objectList></e>",
       false, "X", "a,c", "", "", "", 2, stExternal},
      {"objectCount wins over the objects",
       Event("COUNT",
             "<counter><id>C7</id><name>N</name><value>4</value></counter><objectCount>9</objectCount>" +
                 Objects({"<class>a</class>"})),
       false, "COUNT", "C7a", "N", "", "", 9, stExternal},
      {"objects counted over the counter value",
       Event("COUNT", "<counter><id>C7</id><name>N</name><value>4</value></counter>" +
                          Objects({"<class>a</class>", "<class>b</class>"})),
       false, "COUNT", "C7a,b", "N,", "", "", 2, stExternal},
      {"objectCount not a number", Event("X", "<objectCount>many</objectCount>"), false, "X", "", "", "", "",
       0, stExternal},
      {"objectCount alone", Event("X", "<objectCount> 5 </objectCount>"), false, "X", "", "", "", "", 5,
       stExternal},
      {"test event", Event("test", "<zone><id>Z1</id></zone>"), false, "test", "", "", "", "", 0, stTest},
      {"interval event", Event("interval", "<counter><id>C</id></counter>"), false, "interval", "", "", "",
       "", 0, stTest},
      {"Recurrence event", Event("Recurrence", ""), false, "Recurrence", "", "", "", "", 0, stTest},
      {"test event made external", Event("test", "<zone><id>Z1</id></zone>"), true, "test", "Z1", "", "", "",
       0, stExternal},
      {"Test is no test type", Event("Test", "<zone><id>Z1</id></zone>"), false, "Test", "Z1", "", "", "", 0,
       stExternal},
  };
  for (const TMapCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The settings belong to the fixture and live through the whole loop, so each case has to set
    // the flag anew, or one case's true would reach the next.
    fSettings.ChangeTestToExternal = c.ChangeTestToExternal;
    TSignal s = Prepared();
    ASSERT_TRUE(MapEventToSignal(c.Document, s, fSettings));
    // Built from the same prepared signal and then changed field by field, so the comparison below
    // also covers the fields that the mapping must not touch.
    TSignal lExpected = Prepared();
    // Whole seconds: the clock stands at 10:00:00.250 UTC and the 250 ms are dropped, which leaves
    // 1780308000.
    lExpected.TimeSource = kLocalNow - 7200;  // the clock's instant
    lExpected.SourceTimeUtc = true;
    lExpected.SourceTimeValid = true;
    lExpected.HardwareNumber = "HW-17";
    lExpected.Code = c.Code;
    lExpected.Extension1 = "cam1";
    lExpected.Extension2 = c.Ext2;
    lExpected.Extension3 = c.Ext3;
    lExpected.Extension4 = c.Ext4;
    lExpected.Extension5 = c.Ext5;
    lExpected.Value = c.Value;
    lExpected.SignalType = c.Type;
    EXPECT_EQ(s, lExpected) << "Ext2 [" << s.Extension2 << "] Ext3 [" << s.Extension3 << "] Ext4 ["
                            << s.Extension4 << "] Ext5 [" << s.Extension5 << "] Value " << s.Value << " Type "
                            << int(s.SignalType);
  }
}

// The limits seen here are 20 characters for host and type and 100 for an extension. Longer text
// is cut without an error, and the event is still taken.
TEST_F(MappingTest, TextsAreCutAndConvertedToTheAnsiCodePage) {
  TSignal s = Prepared();
  const std::string lDoc = "<e><host>" + std::string(30, 'H') + "</host><type>" + std::string(25, 'T') +
                           "</type><channel>Kamera wejście</channel>" +
                           Objects(std::vector<std::string>(40, "<class>person</class>")) + "</e>";
  ASSERT_TRUE(MapEventToSignal(lDoc, s, fSettings));
  EXPECT_EQ(s.HardwareNumber, std::string(20, 'H'));
  EXPECT_EQ(s.Code, std::string(20, 'T'));
  EXPECT_EQ(s.Extension1, platform::Utf8ToAnsi("Kamera wejście"));
  // In UTF-8 the letter ś takes two bytes, so the channel goes in as 15 bytes and comes out as 14.
  // Without the conversion this size would be 15.
  EXPECT_EQ(s.Extension1.size(), 14u);  // one byte per letter
  // 40 classes joined by commas, cut at 100 characters.
  std::string lJoined;
  for (int i = 0; i < 40; ++i) lJoined += (i ? ",person" : "person");
  // The full list has 40 * 6 letters and 39 commas, 279 characters. Fourteen times "person," makes
  // 98, so the cut falls inside the fifteenth word and the text ends in "pe".
  EXPECT_EQ(s.Extension2, lJoined.substr(0, 100));
  // The count is not limited by the cut: all 40 objects count although fewer than 15 names fit
  // whole into the text.
  EXPECT_EQ(s.Value, 40);
}

// Blank input and documents lacking host, type or channel are no errors: the mapping returns false
// and does not throw. The three elements must stand directly below the root; a host one level
// deeper does not count.
TEST_F(MappingTest, DocumentsWithoutAnEventGiveFalse) {
  const std::vector<std::pair<const char*, std::string>> kCases = {
      {"empty", ""},
      {"blanks and line breaks", " \r\n\t "},
      {"no host", "<e><type>X</type><channel>c</channel></e>"},
      {"no type", "<e><host>H</host><channel>c</channel></e>"},
      {"no channel", "<e><host>H</host><type>X</type></e>"},
      {"host below another element", "<e><x><host>H</host></x><type>X</type><channel>c</channel></e>"},
  };
  for (const auto& [lName, lDoc] : kCases) {
    SCOPED_TRACE(lName);
    TSignal s = Prepared();
    // Only the return value is checked. What the signal holds after a false is left open here, so
    // callers should not rely on it.
    EXPECT_FALSE(MapEventToSignal(lDoc, s, fSettings));
  }
}

// These documents are recognised as events or fail to parse at all, and so raise where the
// previous test gets false. A missing required child gives EXmlError, a value that is no finite
// number with a decimal point gives EConvertError; "1,5" and "inf" are both refused.
TEST_F(MappingTest, BrokenDocumentsRaise) {
  struct TCase {
    const char* Name;
    std::string Document;
    std::string ClassName;
  };
  const std::vector<TCase> kCases = {
      {"not XML", "this is no event", "EXmlError"},
      {"unclosed element", "<event><host>H</host>", "EXmlError"},
      {"zone without id", Event("X", "<zone><name>a</name></zone>"), "EXmlError"},
      {"counter without id", Event("X", "<counter><name>N</name><value>1</value></counter>"), "EXmlError"},
      {"counter without name", Event("X", "<counter><id>C</id><value>1</value></counter>"), "EXmlError"},
      {"counter without value", Event("X", "<counter><id>C</id><name>N</name></counter>"), "EXmlError"},
      {"counter value not a number",
       Event("X", "<counter><id>C</id><name>N</name><value>abc</value></counter>"), "EConvertError"},
      {"counter value with a decimal comma",
       Event("X", "<counter><id>C</id><name>N</name><value>1,5</value></counter>"), "EConvertError"},
      {"counter value infinite", Event("X", "<counter><id>C</id><name>N</name><value>inf</value></counter>"),
       "EConvertError"},
      {"face without gender",
       Event("FR",
             "<objectList><object><face><name>A</name><age>1</age><groupName>g</groupName></face></object>"
             "</objectList>"),
       "EXmlError"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TSignal s = Prepared();
    // The expected class is data of the case, so it is compared by its name; EXPECT_THROW would
    // need the type at compile time.
    try {
      MapEventToSignal(c.Document, s, fSettings);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.ClassName) << e.what();
    }
  }
}

// The blanks around the number are skipped and the sign is kept. Comparing doubles exactly is
// sound here because -0.25 has an exact binary form.
TEST_F(MappingTest, CounterValueReadsWithAPointWhateverTheLocale) {
  TSignal s = Prepared();
  ASSERT_TRUE(MapEventToSignal(
      Event("C", "<counter><id>C</id><name>N</name><value> -0.25 </value></counter>"), s, fSettings));
  EXPECT_EQ(s.Value, -0.25);
}

// The last three columns belong together: TimeSource is what the mapping stores, Utc how to read
// it, and KernelSeconds the instant that SourceTimeUtcSeconds must make of the two.
struct TTimeCase {
  const char* Name;
  const char* Element;  // nullptr: no time element
  bool Valid;
  int64_t TimeSource;     // after the mapping
  bool Utc;               // ... counted as UTC seconds (else local)
  int64_t KernelSeconds;  // UTC seconds the signal buffer stores and sends; 0: not checked
};

// A time with Z, an offset or a millisecond count is an instant and is stored as UTC seconds. A
// time without a zone is stored as its wall time and converted later: "2024-05-01T12:00:00" gives
// kMay + 7200 with Utc false, and SourceTimeUtcSeconds takes the two summer hours off again to
// reach kMay. Fractions are dropped, so 1714557600999 gives 1714557600. An unreadable time does
// not fail the event; it only leaves SourceTimeValid false.
TEST_F(MappingTest, SourceTimeForms) {
  // 2024-05-01 10:00:00 UTC = 12:00 in Warsaw (summer); 2024-01-15 10:00:00 UTC = 11:00 (winter).
  constexpr int64_t kMay = 1'714'557'600;
  constexpr int64_t kJanuary = 1'705'312'800;
  // Summer time ends 2024-10-27 at 01:00 UTC (03:00 local becomes 02:00 again):
  // 00:30 and 01:30 UTC are both 02:30 local. It begins 2024-03-31 at 01:00
  // UTC (02:00 local becomes 03:00): no 02:30 local that day.
  constexpr int64_t kAutumnFirst = 1'729'989'000;     // 2024-10-27 00:30:00 UTC
  constexpr int64_t kAutumnSecond = 1'729'992'600;    // 2024-10-27 01:30:00 UTC
  // Taking off 7200 gives kAutumnFirst, taking off 3600 gives kAutumnSecond. The wall time alone
  // cannot tell them apart, so the conversion has to settle on one, and the summer offset is
  // expected.
  constexpr int64_t kAutumnLocal = 1'729'996'200;     // 2024-10-27 02:30:00 local, counted as UTC
  constexpr int64_t kSpringChange = 1'711'846'800;    // 2024-03-31 01:00:00 UTC
  // Taking off winter's 3600 gives kSpringChange + 1800, the same instant as 03:30 summer time. A
  // wall time that never occurred thus still gets a definite instant.
  constexpr int64_t kSpringGapLocal = 1'711'852'200;  // 2024-03-31 02:30:00 local, counted as UTC
  const std::vector<TTimeCase> kCases = {
      {"zone designator Z", "2024-05-01T10:00:00Z", true, kMay, true, kMay},
      {"milliseconds and Z", "2024-05-01T10:00:00.789Z", true, kMay, true, kMay},
      {"offset with colon", "2024-05-01T12:30:00+02:30", true, kMay, true, kMay},
      {"offset without colon", "2024-05-01T09:00:00-0100", true, kMay, true, kMay},
      {"winter instant", "2024-01-15T10:00:00Z", true, kJanuary, true, kJanuary},
      {"no zone: the device's local time", "2024-05-01T12:00:00", true, kMay + 7200, false, kMay},
      {"no zone with fraction", "2024-05-01T12:00:00.5", true, kMay + 7200, false, kMay},
      {"blanks around", "  2024-05-01T10:00:00Z\n", true, kMay, true, kMay},
      {"milliseconds since 1970", "1714557600999", true, kMay, true, kMay},
      {"autumn: the first 02:30", "2024-10-27T00:30:00Z", true, kAutumnFirst, true, kAutumnFirst},
      {"autumn: the second 02:30", "2024-10-27T01:30:00Z", true, kAutumnSecond, true, kAutumnSecond},
      {"autumn: the second 02:30 with its offset", "2024-10-27T02:30:00+01:00", true, kAutumnSecond, true,
       kAutumnSecond},
      {"autumn: the second 02:30 in milliseconds", "1729992600000", true, kAutumnSecond, true, kAutumnSecond},
      {"autumn: 02:30 without offset is the first", "2024-10-27T02:30:00", true, kAutumnLocal, false,
       kAutumnFirst},
      {"spring: the last second of winter time", "2024-03-31T00:59:59Z", true, kSpringChange - 1, true,
       kSpringChange - 1},
      {"spring: the first second of summer time", "2024-03-31T01:00:00Z", true, kSpringChange, true,
       kSpringChange},
      {"spring: 03:30 summer time", "2024-03-31T03:30:00+02:00", true, kSpringChange + 1800, true,
       kSpringChange + 1800},
      {"spring: 02:30 without offset takes winter time", "2024-03-31T02:30:00", true, kSpringGapLocal, false,
       kSpringChange + 1800},
      {"three letters", "abc", false, kTimeIn, false, 0},
      {"empty", "", false, kTimeIn, false, 0},
      {"zero", "0", false, kTimeIn, false, 0},
      {"negative count", "-5000", false, kTimeIn, false, 0},
      {"before 1970", "1969-12-31T23:59:59Z", false, kTimeIn, false, 0},
      {"no such month", "2024-13-01T10:00:00Z", false, kTimeIn, false, 0},
      {"zone then fraction", "2024-05-01T10:00:00Z.123", false, kTimeIn, false, 0},
      {"missing time element: the clock's instant", nullptr, true, kLocalNow - 7200, true, kLocalNow - 7200},
  };
  for (const TTimeCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TSignal s = Prepared();
    // A null pointer and an empty string are different cases: without the element the clock's
    // instant is taken and is valid, while an empty time element is an unreadable time and is not.
    const std::string lTime = c.Element ? std::string("<time>") + c.Element + "</time>" : std::string();
    ASSERT_TRUE(MapEventToSignal(Event("X", lTime), s, fSettings));
    EXPECT_EQ(s.SourceTimeValid, c.Valid);
    EXPECT_EQ(s.TimeSource, c.TimeSource);
    EXPECT_EQ(s.SourceTimeUtc, c.Utc);
    // The time of reception must stay as it was, whatever the document says about the source time.
    EXPECT_EQ(s.TimeIn, kTimeIn);
    // Zero marks the cases with an invalid time, where a conversion result would mean nothing.
    if (c.KernelSeconds) {
      EXPECT_EQ(SourceTimeUtcSeconds(s), c.KernelSeconds);
    }
  }
}

// An event without a time takes the clock's instant, which the autumn's
// repeated hour cannot move.
TEST_F(MappingTest, AnEventWithoutTimeTakesTheClocksInstant) {
  for (const TClockInstantCase& c : WarsawClockInstants()) {
    SCOPED_TRACE(c.Name);
    // The 750 ms show that the fraction is cut and not rounded; rounding would give the next
    // second.
    fClock.SetUtcMs(c.UtcSeconds * 1000 + 750);
    TSignal s = Prepared();
    ASSERT_TRUE(MapEventToSignal(Event("X", ""), s, fSettings));
    EXPECT_TRUE(s.SourceTimeValid);
    EXPECT_EQ(SourceTimeUtcSeconds(s), c.UtcSeconds);
    // Checked beside the UTC value because the local time is worked out from the stored instant.
    // In the repeated hour two instants share one local time, so this check alone would miss an
    // error of an hour.
    EXPECT_EQ(SourceTimeLocalSeconds(s), c.LocalSeconds);
  }
}

// Ms counts milliseconds from 1970. With a zone it is a UTC instant; without one it is the wall
// time counted as UTC. The reader takes years before 1970, while the mapping calls such a source
// time invalid.
TEST_F(MappingTest, XmlSchemaDateTimeReader) {
  TXmlDateTime d;
  ASSERT_TRUE(ReadXmlDateTime("2024-05-01T10:00:00.123Z", d));
  EXPECT_EQ(d.Ms, 1'714'557'600'123);
  EXPECT_TRUE(d.HasZone);
  // Uses the same d again, whose HasZone is still true from the read above, so the reader has to
  // clear it. Apart from the fraction, Ms equals that of the text with Z; only the flag tells them
  // apart.
  ASSERT_TRUE(ReadXmlDateTime("2024-05-01T10:00:00", d));
  EXPECT_EQ(d.Ms, 1'714'557'600'000);
  EXPECT_FALSE(d.HasZone);
  // Digits of the fraction beyond microseconds are dropped.
  ASSERT_TRUE(ReadXmlDateTime("2024-05-01T10:00:00.123987654321+01:00", d));
  // 10:00 at +01:00 is 09:00 UTC, 3600 seconds less than above. The fraction .123987 gives 123 ms,
  // not 124.
  EXPECT_EQ(d.Ms, 1'714'554'000'123);
  // Years far from 1970 are read without overflow.
  ASSERT_TRUE(ReadXmlDateTime("0205-12-23T10:00:00Z", d));
  // A 64-bit count of nanoseconds reaches only from 1677 to 2262, so a reader working in
  // nanoseconds would overflow here and at the year 9999 below.
  EXPECT_EQ(d.Ms, -55'667'224'800'000);
  ASSERT_TRUE(ReadXmlDateTime("9999-12-31T23:59:59.999Z", d));
  EXPECT_EQ(d.Ms, 253'402'300'799'999);
  // The whole text must match: a blank in place of the T, a day or hour that does not exist and
  // anything after the zone are each refused.
  EXPECT_FALSE(ReadXmlDateTime("2024-05-01 10:00:00", d));
  EXPECT_FALSE(ReadXmlDateTime("2024-02-30T10:00:00Z", d));
  EXPECT_FALSE(ReadXmlDateTime("2024-05-01T10:00:00Zjunk", d));
  EXPECT_FALSE(ReadXmlDateTime("2024-05-01T25:00:00Z", d));
}

// The compact form is looked for first, anywhere in the name, then a run of 13 digits, of which a
// longer run gives its first 13. If neither fits, the clock's time is returned.
TEST_F(MappingTest, ImageTimeFromBothFileNameForms) {
  // The clock stands at 10:00:00.250 UTC, but the fallback is 12:00:00.000 counted as UTC: local
  // time, with the milliseconds cut off.
  const int64_t kClockMs = kLocalNow * 1000;  // whole seconds of the local clock
  struct TCase {
    const char* Name;
    const char* FileName;
    int64_t Ms;
    const char* LogLine;  // nullptr: none
  };
  // A name of the right shape with an impossible date, such as month 13, falls back to the clock
  // too, but leaves a log line with the reason. Names of neither form fall back silently.
  const std::vector<TCase> kCases = {
      {"compact timestamp", "20240501T100000.123Z.jpg", 1'714'557'600'123, "ISO8601 format - 1714557600123"},
      {"compact with Z separator inside a name", "cam1_20240501Z100000.5Z_x.jpg", 1'714'557'600'500,
       "ISO8601 format - 1714557600500"},
      {"compact with a long fraction", "20240501T100000.123456789012Z.jpg", 1'714'557'600'123,
       "ISO8601 format - 1714557600123"},
      {"compact before 13 digits", "1700000000000_20240501T100000.001Z.jpg", 1'714'557'600'001,
       "ISO8601 format - 1714557600001"},
      {"13 digits", "1714557600123.jpg", 1'714'557'600'123, "Unix format - 1714557600123"},
      {"first 13 of a longer run", "img_17145576001234567.jpg", 1'714'557'600'123,
       "Unix format - 1714557600123"},
      {"compact without closing Z", "20240501T100000.123.jpg", kClockMs, nullptr},
      {"neither form", "snapshot.jpg", kClockMs, nullptr},
      {"12 digits", "171455760012.jpg", kClockMs, nullptr},
      {"compact naming no date", "20241301T100000.123Z.jpg", kClockMs,
       "File name convertion date time 20241301T100000.123Z.jpg - '2024-13-01T10:00:00.123Z' is not a valid "
       "date "
       "and time"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The list belongs to the fixture and would otherwise still hold the lines of the earlier
    // cases.
    fLog.clear();
    EXPECT_EQ(ImageTimeFromFileName(c.FileName, fSettings), c.Ms);
    if (c.LogLine) {
      // Compares the whole list, so a second line would fail the case as well as a wrong one.
      EXPECT_EQ(fLog, std::vector<std::string>{c.LogLine});
    } else {
      EXPECT_TRUE(fLog.empty());
    }
  }
}

}  // namespace
