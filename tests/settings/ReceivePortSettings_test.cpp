// The receive ports' keys: the save-as rules' text form, and ports written
// as the configuration control writes them and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CommonUtils.hpp"
#include "platform/registry.hpp"
#include "settings/ReceivePortSettings_Code.hpp"
#include "support/TempDir.hpp"

namespace {

// The save mode is written as its number, so msatSaveAsImages gives 1 and msatSaveAutomatically
// gives 4. An empty code still gets its pair of quotes.
TEST(SaveMultimediaAsText, WrittenWithQuotedValues) {
  EXPECT_EQ(FormatSaveMultimediaAsItem({"FIRE", msatSaveAsImages}), "Code=\"FIRE\";Multimedia=\"1\"");
  EXPECT_EQ(FormatSaveMultimediaAsItem({"", msatSaveAutomatically}), "Code=\"\";Multimedia=\"4\"");
}

// The codes are those that could break the text form: one holding the ';' that separates pairs,
// one holding the '=' that separates key from value, one outside ASCII and an empty one.
TEST(SaveMultimediaAsText, WrittenFormReadsBack) {
  const TSaveMultimediaAsItem kItems[] = {{"FIRE", msatDontSave},
                                          {"LINE;CROSS", msatSaveAsPanorama},
                                          {"a=b", msatSaveAsVideo},
                                          {"Pożar", msatSaveAsImages},
                                          {"", msatSaveAutomatically}};
  for (const auto& lItem : kItems)
    EXPECT_EQ(ParseSaveMultimediaAsItem(FormatSaveMultimediaAsItem(lItem)), lItem) << lItem.Code;
}

// Pairs are found by key and not by position, so the order, letter case, blanks and missing quotes
// of a hand-edited value make no difference.
TEST(SaveMultimediaAsText, ReadsTheHandWrittenForm) {
  EXPECT_EQ(ParseSaveMultimediaAsItem("Code=FIRE;Multimedia=1"),
            (TSaveMultimediaAsItem{"FIRE", msatSaveAsImages}));
  EXPECT_EQ(ParseSaveMultimediaAsItem("multimedia = 3 ; code = \"A;B\""),
            (TSaveMultimediaAsItem{"A;B", msatSaveAsPanorama}));
}

// A missing Multimedia and an empty one fail just like text that is no whole number; none of them
// falls back to a default mode.
TEST(SaveMultimediaAsText, UnreadableTypeRaises) {
  for (const char* lText : {"Code=A;Multimedia=img", "Code=A", "Code=A;Multimedia=", "Code=A;Multimedia=1.5"})
    EXPECT_THROW(ParseSaveMultimediaAsItem(lText), EConvertError) << lText;
}

// A quote would end the quoted code early and leave Multimedia unreadable:
// the driver would refuse to start on it.
TEST(SaveMultimediaAsText, CodeWithADoubleQuoteIsRefused) {
  EXPECT_THROW(FormatSaveMultimediaAsItem({"A\"B", msatSaveAsImages}), EConvertError);
}

class PortKeys : public ::testing::Test {
 protected:
  // The registry as a new reader of the saved file sees it.
  platform::Registry Reloaded() {
    // The new Registry is built from the file alone, so changes still held in memory must be saved
    // first or the reader would miss them.
    fRegistry.Save();
    return platform::Registry(fFile);
  }

  // Limits derived from the number differ between fields and ports: number 7 gives 107 signals and
  // 67 for the silence period, so swapped fields or mixed-up ports show in a comparison.
  static TReceivePortSettings Port(int32_t lNumber, int32_t lTcpPort) {
    TReceivePortSettings p;
    p.DriverPort = lNumber;
    p.Port = lTcpPort;
    p.MaxSignalsPerMinute = 100 + lNumber;
    p.MaxSilencePeriod = 60 + lNumber;
    p.Name = "Port " + std::to_string(lNumber);
    return p;
  }

  // The order of these members matters: the file name is built from the directory, and the
  // registry from the file name.
  TTempDir fDir{"settings_ports"};
  std::string fFile = fDir.File("registry.reg");
  platform::Registry fRegistry{fFile};
};

TEST_F(PortKeys, WrittenPortReadsBackWhole) {
  TReceivePortSettings p = Port(7, 8080);
  p.IsActive = false;
  p.MaxMultimediaQueueSize = 40;
  p.Name = "Brama wjazdowa";
  p.DefaultSaveMultimediaAs = msatSaveAsPanorama;
  p.SaveMultimediaAsList = {{"FIRE", msatSaveAsImages}, {"LINE;CROSS", msatDontSave}};
  // Key position 3 differs from driver port 7 on purpose, which shows that PortNumber is stored by
  // itself and not taken from the key.
  WritePortKey(fRegistry, 3, p);

  const platform::Registry r = Reloaded();
  EXPECT_EQ(ReadPortKey(r, 3), p);
  EXPECT_FALSE(ReadPortIsActive(r, 3));
  const std::string lKey = PortRegistryKey(3);
  EXPECT_EQ(lKey, "SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port3");
  EXPECT_EQ(r.ReadDword(lKey, "PortNumber"), 7u);
  EXPECT_EQ(r.ReadDword(lKey, "InactivityMessageTimeout"), 67u);
  EXPECT_EQ(r.ReadDword(lKey, "MaxReceiveSignals"), 107u);
  // Rule names count from 0, so the second rule is stored under SaveMultimediaAsList1;
  // msatDontSave is written as 0.
  EXPECT_EQ(r.ReadString(lKey, "SaveMultimediaAsList1"), "Code=\"LINE;CROSS\";Multimedia=\"0\"");
}

// Only the three required values are written; everything else read back is a default.
TEST_F(PortKeys, AbsentValuesGiveTheirDefaults) {
  const std::string lKey = PortRegistryKey(2);
  fRegistry.WriteDword(lKey, "Port", 81);
  fRegistry.WriteDword(lKey, "InactivityMessageTimeout", 5);
  fRegistry.WriteDword(lKey, "MaxReceiveSignals", 6);
  const TReceivePortSettings p = ReadPortKey(fRegistry, 2);
  EXPECT_TRUE(p.IsActive);
  EXPECT_EQ(p.DriverPort, 2);  // the key's number
  EXPECT_EQ(p.Name, "");
  EXPECT_EQ(p.MaxMultimediaQueueSize, 15);
  EXPECT_EQ(p.DefaultSaveMultimediaAs, msatSaveAsVideo);
  EXPECT_TRUE(p.SaveMultimediaAsList.empty());
}

TEST_F(PortKeys, RequiredValueMissingRaises) {
  for (const char* lMissing : {"Port", "InactivityMessageTimeout", "MaxReceiveSignals"}) {
    // Each pass has a registry file of its own, so a value written in an earlier pass cannot stand
    // in for the missing one.
    platform::Registry r(fDir.File(std::string(lMissing) + ".reg"));
    for (const char* lName : {"Port", "InactivityMessageTimeout", "MaxReceiveSignals"})
      if (std::string(lName) != lMissing) r.WriteDword(PortRegistryKey(1), lName, 1);
    EXPECT_THROW(ReadPortKey(r, 1), platform::RegistryError) << lMissing;
  }
}

// Going from three rules to one must delete values 1 and 2, since writing rule 0 alone would leave
// them behind.
TEST_F(PortKeys, RewrittenWithAShorterListKeepsNoOldRule) {
  TReceivePortSettings p = Port(1, 8080);
  p.SaveMultimediaAsList = {{"A", msatSaveAsImages}, {"B", msatSaveAsVideo}, {"C", msatSaveAsPanorama}};
  WritePortKey(fRegistry, 1, p);
  p.SaveMultimediaAsList.resize(1);
  WritePortKey(fRegistry, 1, p);
  EXPECT_EQ(ReadPortKey(Reloaded(), 1), p);
  EXPECT_FALSE(fRegistry.ValueExists(PortRegistryKey(1), "SaveMultimediaAsList1"));
  EXPECT_FALSE(fRegistry.ValueExists(PortRegistryKey(1), "SaveMultimediaAsList2"));
}

// Keys 1, 2 and 4 exist; reading stops at the gap, so port 4 is not returned. An inactive port
// does not end the list.
TEST_F(PortKeys, ListEndsAtTheFirstMissingKeyAndKeepsInactivePorts) {
  TReceivePortSettings lInactive = Port(1, 8080);
  lInactive.IsActive = false;
  WritePortKey(fRegistry, 1, lInactive);
  WritePortKey(fRegistry, 2, Port(2, 8081));
  WritePortKey(fRegistry, 4, Port(4, 8083));
  const std::vector<TReceivePortSettings> lPorts = ReadPortKeys(Reloaded());
  ASSERT_EQ(lPorts.size(), 2u);
  EXPECT_EQ(lPorts[0], lInactive);
  EXPECT_EQ(lPorts[1], Port(2, 8081));
}

// Keys follow the position in the list: after the erase, port 3 moves to key 2 with its driver
// number still 3, and the leftover key 3 is deleted.
TEST_F(PortKeys, RemovingTheSecondOfThreeLeavesTwoKeys) {
  WritePortKeys(fRegistry, {Port(1, 8080), Port(2, 8081), Port(3, 8082)});
  std::vector<TReceivePortSettings> lPorts = ReadPortKeys(Reloaded());
  ASSERT_EQ(lPorts.size(), 3u);
  lPorts.erase(lPorts.begin() + 1);
  WritePortKeys(fRegistry, lPorts);

  const platform::Registry r = Reloaded();
  EXPECT_TRUE(r.KeyExists(PortRegistryKey(2)));
  EXPECT_FALSE(r.KeyExists(PortRegistryKey(3)));
  EXPECT_EQ(ReadPortKeys(r), (std::vector<TReceivePortSettings>{Port(1, 8080), Port(3, 8082)}));
}

// The refused list is shorter and changes the TCP port to 9090, so deleting key 2 or writing part
// of key 1 before the exception would show.
TEST_F(PortKeys, RefusedCodeLeavesTheKeysAsTheyWere) {
  WritePortKeys(fRegistry, {Port(1, 8080), Port(2, 8081)});
  TReceivePortSettings lBad = Port(1, 9090);
  lBad.SaveMultimediaAsList = {{"A\"B", msatSaveAsImages}};
  EXPECT_THROW(WritePortKeys(fRegistry, {lBad}), EConvertError);
  EXPECT_THROW(WritePortKey(fRegistry, 1, lBad), EConvertError);
  // Read from the live registry without a reload, so even an unsaved change in memory would be
  // noticed.
  EXPECT_EQ(ReadPortKeys(fRegistry), (std::vector<TReceivePortSettings>{Port(1, 8080), Port(2, 8081)}));
}

}  // namespace
