// The example group journals of tests/data/GroupMultimedia, as the driver
// writes them: each loads with every field as written, and the same group
// written again gives the same bytes. {DIR} in them stands for the
// multimedia directory with its separator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "GroupMultimedia/GroupMultimediaJournal_Code.hpp"
#include "GroupMultimediaTestSupport.hpp"
#include "common/CommonUtils.hpp"
#include "platform/codepage.hpp"
#include "support/TestData.hpp"

using namespace gm_test;
using ::testing::SizeIs;

namespace {

std::string Golden(const std::string& lName) { return TestData("GroupMultimedia/" + lName); }

TGUID Guid(const std::string& lText) {
  TGUID id;
  // A non-fatal check, because ASSERT_TRUE cannot be used in a function that returns a value; a
  // malformed id fails the test but lets it run on.
  EXPECT_TRUE(StringToGuid(lText, id)) << lText;
  return id;
}

// One golden journal: its group and what it holds.
struct TGoldenGroup {
  const char* File;
  // Written exactly as GuidToString gives it, braces and capitals included, since the loading test
  // compares the texts.
  const char* Id;
  TMultimediaSaveAsType SaveAs;
  TSignal Signal;
  std::vector<std::pair<std::string, int64_t>> Items;  // image names and times
};

// A signal with local times: TimeInUtc and SourceTimeUtc are not set here, in contrast to
// SourceInstantSignal. It arrives five seconds after its source time, so a journal that swapped
// the two times would be noticed.
TSignal ImagesSignal() {
  TSignal s;
  s.TimeIn = 1782907205;
  s.TimeSource = 1782907200;  // 2026-07-01 12:00:00 local
  s.SourceTimeValid = true;
  s.DriverPort = 3;
  s.HardwareNumber = "HN-42";
  s.DriverName = "Kestrow Driver";
  s.SignalType = 1;
  s.CanalType = "N";
  s.CanalSlot = "2";
  s.Code = "LINE";
  s.Extension1 = platform::Utf8ToAnsi("Kamera łó & brama");  // signal texts are ANSI
  s.Extension2 = "A1";
  s.Value = 2.5;
  s.DriverPortName = "Wjazd";
  return s;
}

// A signal whose times are UTC instants. On that night Warsaw's clocks went back, and 02:30
// occurred at 00:30 UTC and again at 01:30 UTC; local time alone could not tell the two apart, so
// both UTC flags have to survive the journal.
TSignal SourceInstantSignal() {
  TSignal s;
  s.TimeIn = 1'729'992'601;
  s.TimeInUtc = true;
  s.TimeSource = 1'729'992'600;  // 2024-10-27 01:30 UTC, the second 02:30 in Warsaw
  s.SourceTimeUtc = true;
  s.SourceTimeValid = true;
  s.DriverPort = 1;
  s.HardwareNumber = "VCA-0042";
  s.DriverName = "Kestrow Driver";
  s.SignalType = 1;
  s.CanalType = "N";
  s.Code = "FIRE";
  s.Extension1 = platform::Utf8ToAnsi("Strefa wejściowa");
  s.DriverPortName = "Gate";
  return s;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TGoldenGroup. A failing case is then shown by its file name instead of a dump of the struct's
// bytes.
void PrintTo(const TGoldenGroup& lGroup, std::ostream* pOut) { *pOut << lGroup.File; }

// The two cases differ in save-as type, port, kind of time and number of images, so a field
// written as a constant would fail at least one of them.
std::vector<TGoldenGroup> GoldenGroups() {
  return {{"images.grp",
           "{7C1E2A9B-4D3F-4E5A-8B6C-0D1E2F3A4B5C}",
           msatSaveAsImages,
           ImagesSignal(),
           {{"0F1E2D3C4B5A69788796A5B4C3D2E1F0.jpg", 0}, {"1F1E2D3C4B5A69788796A5B4C3D2E1F0.jpg", 1250}}},
          {"source_instant.grp",
           "{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}",
           msatSaveAsVideo,
           SourceInstantSignal(),
           {{"2A3B4C5D6E7F80918293A4B5C6D7E8F9.jpg", 40}}}};
}

// Runs each test once for every golden group, on top of the context and directory that
// GroupMultimediaTest provides.
class GroupJournalGolden : public GroupMultimediaTest, public ::testing::WithParamInterface<TGoldenGroup> {
 protected:
  std::string Dir() const { return fContext.Directory(); }
  // The golden text with {DIR} made this test's directory.
  std::string Placed(const std::string& lText) const {
    // The braces are escaped because a regular expression would otherwise take them as a repeat
    // count.
    return std::regex_replace(lText, std::regex("\\{DIR\\}"), Dir());
  }
  void WriteImages(const TGoldenGroup& g) {
    // Names are appended directly, so Dir() has to end with a separator. The item's time is also
    // passed to GradientJpeg as its last argument.
    for (const auto& [name, time] : g.Items)
      WriteText(Dir() + name, GradientJpeg(32, 16, static_cast<uint32_t>(time)));
  }
};

// Starts from the stored text and not from a journal saved by the test, so a format change made
// alike in reader and writer still shows up.
TEST_P(GroupJournalGolden, LoadsWithEveryFieldAsWritten) {
  const TGoldenGroup& g = GetParam();
  WriteImages(g);
  // The file name follows from the group's id, so the golden text is placed where the driver
  // itself would keep this group's journal.
  const std::string journal = GroupJournalPath(fContext, Guid(g.Id));
  WriteText(journal, Placed(Golden(g.File)));

  auto groups = LoadGroupJournals(fContext, g.Signal.DriverPort);
  // Fatal, because the next line takes the first element.
  ASSERT_THAT(groups, SizeIs(1));
  TGroupMultimedia& group = *groups[0];
  EXPECT_EQ(GuidToString(group.GetId()), g.Id);
  EXPECT_EQ(group.GetSaveMultimediaAs(), g.SaveAs);
  EXPECT_EQ(group.Journal(), TGroupMultimedia::TJournal::Recovered);
  // Fields are compared singly before the whole signal, so that a failure names the field that
  // differs.
  const TSignal s = group.Signal();
  EXPECT_EQ(s.TimeIn, g.Signal.TimeIn);
  EXPECT_EQ(s.TimeSource, g.Signal.TimeSource);
  EXPECT_EQ(s.SourceTimeValid, g.Signal.SourceTimeValid);
  EXPECT_EQ(s.TimeInUtc, g.Signal.TimeInUtc);
  EXPECT_EQ(s.SourceTimeUtc, g.Signal.SourceTimeUtc);
  EXPECT_EQ(s.DriverPort, g.Signal.DriverPort);
  EXPECT_EQ(s.HardwareNumber.str(), g.Signal.HardwareNumber.str());
  EXPECT_EQ(s.DriverName.str(), g.Signal.DriverName.str());
  EXPECT_EQ(s.SignalType, g.Signal.SignalType);
  EXPECT_EQ(s.CanalType.str(), g.Signal.CanalType.str());
  EXPECT_EQ(s.CanalSlot.str(), g.Signal.CanalSlot.str());
  EXPECT_EQ(s.Code.str(), g.Signal.Code.str());
  // Both sides are turned into UTF-8 so that the Polish letters are readable in a failure message.
  EXPECT_EQ(platform::AnsiToUtf8(s.Extension1.str()), platform::AnsiToUtf8(g.Signal.Extension1.str()));
  EXPECT_EQ(s.Extension2.str(), g.Signal.Extension2.str());
  // Neither signal sets Extension3 to Extension5, so they have to come back empty.
  EXPECT_EQ(s.Extension3.str(), "");
  EXPECT_EQ(s.Extension4.str(), "");
  EXPECT_EQ(s.Extension5.str(), "");
  EXPECT_EQ(s.Value, g.Signal.Value);
  EXPECT_EQ(s.DriverPortName.str(), g.Signal.DriverPortName.str());
  EXPECT_EQ(s, g.Signal);  // and nothing else differs
  // Fatal, because the loop indexes g.Items by the group's own count.
  ASSERT_EQ(group.Count(), static_cast<int>(g.Items.size()));
  for (int i = 0; i < group.Count(); ++i) {
    EXPECT_EQ(group.GetItem(i).fFilePath, Dir() + g.Items[i].first) << i;
    EXPECT_EQ(group.GetItem(i).fFileAddedTime, g.Items[i].second) << i;
  }
  // Another port's processor leaves it alone.
  EXPECT_TRUE(LoadGroupJournals(fContext, g.Signal.DriverPort + 1).empty());
}

// The counterpart of the loading test: the group is built through the calls below, and its journal
// must match the golden text byte for byte. Commit hands the group its signal, so it has to come
// before the save.
TEST_P(GroupJournalGolden, TheSameGroupIsWrittenToTheSameBytes) {
  const TGoldenGroup& g = GetParam();
  WriteImages(g);
  TGroupMultimedia group(Guid(g.Id), g.SaveAs, fContext);
  for (const auto& [name, time] : g.Items) group.AddStoredItem(Dir() + name, time);
  group.Commit(g.Signal);
  SaveGroupJournal(group, fContext);
  const std::string journal = GroupJournalPath(fContext, Guid(g.Id));
  // A GUID has 32 hexadecimal digits once braces and hyphens are left out; four more characters
  // remain for the extension with its dot.
  EXPECT_EQ(fs::path(journal).filename().string().size(), 32u + 4u);
  // The journal holds full image paths, so {DIR} is replaced before comparing.
  EXPECT_EQ(ReadText(journal), Placed(Golden(g.File)));
}

INSTANTIATE_TEST_SUITE_P(Journals, GroupJournalGolden, ::testing::ValuesIn(GoldenGroups()),
                         [](const auto& lInfo) {
                           std::string name = lInfo.param.File;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the extension is cut off: "source_instant.grp" gives
                           // "source_instant". File names must stay distinct without it.
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
