// The example queue files of tests/data/queues (see docs/queue_files.md):
// good ones load as documented and are what the buffers write; damaged and
// truncated ones are set aside with the buffer's read-error event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/codepage.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/QueueTestSupport.hpp"
#include "support/TestData.hpp"

using namespace queue_test;
using ::testing::HasSubstr;

namespace {

// Returns a stored example as one string, so a test can both plant it in a queue directory and
// compare it whole with what a buffer wrote.
std::string Golden(const std::string& lName) { return TestData("queues/" + lName); }

// The signal and multimedia buffers report to the inherited fEvents, while a question buffer
// queues its reports in itself. Each test therefore drains the one its buffer reports to.
class QueueFilesGoldenTest : public QueueTestWithEvents {
 protected:
  fs::path MediaDir() const { return fDir / "MultiMedia"; }
};

}  // namespace

TEST_F(QueueFilesGoldenTest, SignalFileLoadsAndIsWhatTheBufferWrites) {
  // The file has to be in place before the buffer is constructed, because the directory is listed
  // during construction.
  WriteText(fDir / "0A1B2C7F.sig", Golden("signal_good.sig"));
  TSignalBuffer buffer(Dir(), fEvents.get(), {});
  TSignal s;
  TGUID guid;
  ASSERT_TRUE(buffer.Get(s, guid));
  // 1780308000 is 10:00:00 UTC on 1 June 2026. A second conversion from local time would show here
  // as a shift of whole hours.
  EXPECT_EQ(s.TimeIn, 1780308000);  // UTC in the file, not converted again
  EXPECT_EQ(s.TimeSource, 1780307990);
  EXPECT_TRUE(s.SourceTimeValid);
  EXPECT_EQ(s.DriverPort, 3);
  EXPECT_EQ(s.HardwareNumber.str(), "VCA-0042");
  EXPECT_EQ(s.SignalType, 1);
  EXPECT_EQ(s.CanalSlot.str(), "2");
  EXPECT_EQ(s.Code.str(), "FIRE");
  EXPECT_EQ(platform::AnsiToUtf8(s.Extension1.str()), "Strefa wejściowa & hol");
  EXPECT_EQ(s.Value, 2.5);
  EXPECT_EQ(platform::AnsiToUtf8(s.DriverPortName.str()), "Wejście 1");
  // Remove also deletes the loaded file, so the single file found after the later Add can only be
  // the newly written one.
  ASSERT_TRUE(buffer.Remove(guid));
  EXPECT_TRUE(Files(".sig").empty());

  // The same signal added by a producer (local times, June: UTC + 2 h).
  s.TimeIn += 7200;
  // Add converts local times to UTC: 1780307990 + 7200 goes in and 1780307990 must reach the file.
  // The sum holds only where local time is two hours ahead in June.
  s.TimeSource += 7200;
  ASSERT_TRUE(buffer.Add(s));
  const auto written = Files(".sig");
  ASSERT_EQ(written.size(), 1u);
  // Every other field of s is still as Get filled it, so a field lost or altered in either
  // direction breaks this whole-text comparison.
  EXPECT_EQ(ReadText(fDir / written[0]), Golden("signal_good.sig"));
  EXPECT_TRUE(DrainEvents(*fEvents).empty());
}

TEST_F(QueueFilesGoldenTest, EventFileLoadsAndIsWrittenBackUnchanged) {
  WriteText(fDir / "00FF0A01.que", Golden("event_good.que"));
  TQuestionBufferEx buffer(Dir(), TestSource());
  // Loading must not rewrite the file. This is checked before the drain, which acknowledges the
  // event and so deletes the file.
  EXPECT_EQ(ReadText(fDir / "00FF0A01.que"), Golden("event_good.que"));
  const auto events = DrainEvents(buffer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Text, "Bufor zdarzeń przepełniony!");
  EXPECT_EQ(events[0].EventType, "Error");
  EXPECT_EQ(events[0].Details, "");
  EXPECT_TRUE(Files(".que").empty());  // acknowledged: gone
}

TEST_F(QueueFilesGoldenTest, MultimediaDescriptionLoadsAndIsWhatTheBufferWrites) {
  const std::string dataDir = MediaDir().string() + "/";
  std::string description = Golden("media_good.mfh");
  // The example holds {DIR} where the data file's directory belongs, since that path differs per
  // run. The braces are escaped because a regex reads them as a repeat count.
  description = std::regex_replace(description, std::regex("\\{DIR\\}"), dataDir);
  fs::create_directories(MediaDir());
  WriteText(MediaDir() / "5A0C9E1B2F3D4C6A8B7E9D1F2A3B4C5D.mfh", description);
  // The description only names its data file; Get returns the bytes from here.
  WriteText(MediaDir() / "20260601_100000_panorama.jpg", "JPEG bytes");
  TMultimediaRecord record;
  {
    TMultimediaBuffer buffer(MediaDir().string(), "Kestrow Driver", nullptr, fEvents.get());
    TMultimediaFramePart part;
    std::string bytes;
    ASSERT_TRUE(buffer.Get(part, bytes));
    EXPECT_EQ(bytes, "JPEG bytes");
    EXPECT_EQ(part.fMediaType, 1);
    EXPECT_EQ(part.fHardwareNumber, "VCA-0042");
    EXPECT_EQ(part.fObjectId, "");
    EXPECT_EQ(MultimediaPartFrameType(part), ftMultimediaPart);
    EXPECT_EQ(part.fEndTime, 1780308000);
    EXPECT_EQ(part.fCameraName, "Kamera wejście");
    EXPECT_EQ(part.fDriverName, "Kestrow Driver");
    EXPECT_FALSE(GuidToString(part.fId) == "{5A0C9E1B-2F3D-4C6A-8B7E-9D1F2A3B4C5D}");  // Id is not read back
    // The loaded description is deleted by hand, not acknowledged, because MediaAck would also
    // remove the data file that the new record needs. It leaves the next description as the only
    // one.
    fs::remove(MediaDir() / "5A0C9E1B2F3D4C6A8B7E9D1F2A3B4C5D.mfh");

    record.fMediaType = part.fMediaType;
    record.fExtension = ".jpeg";
    record.SetFilePath(dataDir + "20260601_100000_panorama.jpg");
    record.fHardwareNumber = part.fHardwareNumber;
    // Unlike the signal times, this one goes back in without an offset and must come out the same
    // in the description.
    record.fEndTime = part.fEndTime;
    record.fCameraName = part.fCameraName;
    ASSERT_TRUE(buffer.AddMultiMediaRecord(record));
  }
  const auto written = Files(".mfh", MediaDir());
  ASSERT_EQ(written.size(), 1u);
  // The new record gets an Id of its own, so the Id is blanked on both sides and all remaining
  // text must match.
  const std::string withoutId =
      std::regex_replace(ReadText(MediaDir() / written[0]), std::regex("<Id>[^<]*</Id>"), "<Id/>");
  EXPECT_EQ(withoutId, std::regex_replace(description, std::regex("<Id>[^<]*</Id>"), "<Id/>"));
}

// A file that does not read as its format is set aside and reported; the
// buffer goes on without it.
TEST_F(QueueFilesGoldenTest, DamagedAndTruncatedFilesAreSetAsideAndReported) {
  // Each row gives the example file, the exact event text and a fragment that the event's details
  // must contain.
  const struct {
    const char* file;
    const char* event;
    const char* details;
  } cases[] = {
      {"signal_truncated.sig", "Błąd odczytu sygnału z dysku!", "EXmlError"},
      {"signal_type_out_of_range.sig", "Błąd odczytu sygnału z dysku!",
       "'300' is out of range for SignalType"},
      {"signal_missing_value.sig", "Błąd odczytu sygnału z dysku!", "\"Value\""},
      {"event_truncated.que", "Błąd odczytu danych.", "EXmlError"},
      {"event_missing_body.que", "Błąd odczytu danych.", "Węzeł XML o nazwie \"QuestionBody\" nie istnieje!"},
      {"media_truncated.mfh", "Błąd odczytu danych.", "EXmlError"},
      {"media_not_xml.mfh", "Błąd odczytu danych.", "EXmlError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = c.file;
    // The part from the last dot selects both directory and buffer: signal_truncated.sig gives
    // .sig, hence cache_sig and TSignalBuffer.
    const std::string extension = name.substr(name.rfind('.'));
    const fs::path dir = extension == ".mfh" ? MediaDir() : fDir / ("cache_" + extension.substr(1));
    // Clears the .error file of the preceding case, which would otherwise spoil the exact list
    // checked at the end.
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteText(dir / name, Golden(name));
    std::vector<TQueuedEvent> events;
    if (extension == ".sig") {
      TSignalBuffer buffer(dir.string(), fEvents.get(), {});
      EXPECT_EQ(buffer.Count(), 0);
      // Draining also empties the shared fEvents, so the next case again starts from zero and can
      // expect exactly one event.
      events = DrainEvents(*fEvents);
    } else if (extension == ".que") {
      TQuestionBufferEx buffer(dir.string(), TestSource());
      events = DrainEvents(buffer);  // its report is its only message
    } else {
      TMultimediaBuffer buffer(dir.string(), "Kestrow Driver", nullptr, fEvents.get());
      EXPECT_EQ(buffer.Count(), 0);
      events = DrainEvents(*fEvents);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Text, c.event);
    EXPECT_EQ(events[0].EventType, "Error");
    EXPECT_THAT(events[0].Details, HasSubstr(c.details));
    // The file is renamed, not deleted: signal_truncated.sig becomes signal_truncated.sig.error.
    // It must no longer be listed under its queue extension, yet stays on disk under its full old
    // name.
    EXPECT_EQ(FileNames(dir, extension), std::vector<std::string>{});
    EXPECT_EQ(FileNames(dir, ".error"), std::vector<std::string>{name + ".error"});
  }
}
