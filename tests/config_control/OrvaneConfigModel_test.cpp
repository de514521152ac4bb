// The configuration control's model against small registry files: what
// loading writes and reads, what saving writes, the ports list commands and
// their checks, the password rule, the host's document and Modified.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigFakes.hpp"
#include "config_model/ConfigTexts_Code.hpp"
#include "config_model/PasswordDigest_Code.hpp"
#include "platform/registry.hpp"
#include "support/TempDir.hpp"

namespace {

const std::string kDriver = kDriverRegistryKey;
// ProgramPath differs from the "Path" value the tests put in the common key, so a test can tell
// which of the two a default was taken from. FontSize is 9 because 10 is what the model falls back
// to.
const std::string kHostDocument =
    "<Params><ProgramPath>/opt/orvane/</ProgramPath><UserName>admin</UserName><UserRights>7</UserRights>"
    "<FontSize>9</FontSize><MainFormHandle>4711</MainFormHandle></Params>";

// A driver key holding every value the control maps, none at its default.
const std::string kFullDriverKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n\"Path\"=\"/srv/orvane/\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"
    "\"Name\"=\"Brama\"\r\n\"Password\"=\"0C9A8074F8640985DA6ABE73BA57ACCD\"\r\n"
    "\"LogSave\"=dword:00000001\r\n\"LogPath\"=\"/var/log/orvane/\"\r\n"
    "\"ChangeTestToExternal\"=dword:00000001\r\n\"UseNamedPipeConnection\"=dword:00000001\r\n"
    "\"CorrectSignalTime\"=dword:00000000\r\n\"CorrectSignalTimeInDays\"=dword:00000003\r\n"
    "\"CodecFourCCCode\"=\"XVID\"\r\n\"CompressionQuality\"=dword:00000002\r\n"
    "\"KeyFrameEvery\"=dword:0000000a\r\n\"IgnoreRepeatedSignalsEnabled\"=dword:00000000\r\n"
    "\"IgnoreRepeatedSignalsTime\"=dword:00000009\r\n\"DllPath\"=\"/usr/lib/\"\r\n"
    "\"AddCameraName\"=dword:00000001\r\n\"PixelFormat\"=dword:00000006\r\n\r\n";

// Gives the registry text of one port section. The number n goes into the key name and into
// PortName, but no PortNumber is written, so a test that needs one passes it in lExtra. Lines in
// lExtra must bring their own line ends, because the closing one here makes the blank line after
// the section.
std::string PortKey(int n, int lTcpPort, const std::string& lExtra = "") {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port" + std::to_string(n) + "]\r\n" +
         "\"Port\"=dword:" +
         [&] {
           // Eight hex digits and the terminating zero fill the buffer exactly; 8080 becomes
           // 00001f90.
           char b[9];
           std::snprintf(b, sizeof b, "%08x", lTcpPort);
           return std::string(b);
         }() +
         "\r\n\"InactivityMessageTimeout\"=dword:0000003c\r\n\"MaxReceiveSignals\"=dword:00000064\r\n" +
         "\"PortName\"=\"P" + std::to_string(n) + "\"\r\n" + lExtra + "\r\n";
}

// Tests write registry text, load it through the host's Command, act on the model and then check
// the file with a separate reader, so a value that stayed in memory does not count as saved.
class ConfigModel : public ::testing::Test {
 protected:
  // The control over a registry file holding lBody, after the host's Command.
  TOrvaneConfigModel& Open(const std::string& lBody, const std::string& lDocument = kHostDocument) {
    // The file has to be written before Reload, or the registry would still hold the text of the
    // previous Open. The model and the sink are the same objects on each call, so a test that
    // opens in a loop and compares messages has to clear fSink.Shown itself.
    WriteRegistryFile(fFile, lBody);
    fRegistry.Reload();
    fResult = fModel.Command(lDocument, &fAnswer);
    return fModel;
  }
  // The file as a new reader sees it.
  platform::Registry File() const { return platform::Registry(fFile); }

  // Members are initialized in the order they are declared: the directory gives the file name, the
  // file name opens the registry, and the model is built on the registry, the compressors and the
  // sink. Moving one above what it uses would read it before it exists.
  TTempDir fDir{"config_model"};
  std::string fFile = fDir.File("registry.reg");
  platform::Registry fRegistry{fFile};
  TRecordingSink fSink;
  TFixedCompressors fCompressors{{"MJPG", "XVID", "H264"}};
  TOrvaneConfigModel fModel{fRegistry, fCompressors, fSink};
  bool fResult = false;
  std::string fAnswer;
};

TEST_F(ConfigModel, MissingValuesGetTheirDefaultsWrittenInOrderThenRead) {
  // The driver key is absent, so each value comes from a default. DllPath takes the "Path" of the
  // common key, /srv/orvane/, while LogPath takes the host's ProgramPath, /opt/orvane/.
  auto& m = Open("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n\"Path\"=\"/srv/orvane/\"\r\n");
  EXPECT_TRUE(fSink.Shown.empty());
  EXPECT_EQ(m.Name(), "Kestrow");
  EXPECT_TRUE(m.CorrectSignalTime());
  EXPECT_EQ(m.CorrectSignalTimeInDays(), 30);
  EXPECT_TRUE(m.IgnoreRepeatedSignals());
  EXPECT_EQ(m.IgnoreRepeatedSignalsTime(), 5);
  EXPECT_EQ(m.LogPath(), "/opt/orvane/");
  EXPECT_EQ(m.DllPath(), "/srv/orvane/");
  EXPECT_EQ(m.KeyFrameEvery(), 1);
  // The default written for the quality is 10000, which is none of the stored numbers 0 to 4, yet
  // it is shown as the first choice.
  EXPECT_EQ(m.QualityIndex(), 0);
  EXPECT_EQ(m.CodecIndex(), 0);

  const platform::Registry r = File();
  std::vector<std::string> lExpected;
  // The names are compared as an ordered list, so the order of kControlValues is also the order in
  // the file, and an additional value written by the load would fail the test.
  for (const TSettingValue& v : kControlValues) lExpected.emplace_back(v.Name);
  EXPECT_EQ(r.ValueNames(kDriver), lExpected);
  EXPECT_EQ(r.ReadString(kDriver, "Name"), "Kestrow");
  EXPECT_EQ(r.ReadString(kDriver, "Password"), "");
  EXPECT_EQ(r.ReadString(kDriver, "LogPath"), "/opt/orvane/");
  EXPECT_EQ(r.ReadString(kDriver, "DllPath"), "/srv/orvane/");
  // Loading selects the first compressor but leaves the stored code empty; the name reaches the
  // file when the model is saved.
  EXPECT_EQ(r.ReadString(kDriver, "CodecFourCCCode"), "");
  EXPECT_EQ(r.ReadDword(kDriver, "CorrectSignalTime"), 1u);
  EXPECT_EQ(r.ReadDword(kDriver, "CorrectSignalTimeInDays"), 30u);
  EXPECT_EQ(r.ReadDword(kDriver, "CompressionQuality"), 10000u);
  EXPECT_EQ(r.ReadDword(kDriver, "IgnoreRepeatedSignalsEnabled"), 1u);
  EXPECT_EQ(r.ReadDword(kDriver, "IgnoreRepeatedSignalsTime"), 5u);
  EXPECT_EQ(r.ReadDword(kDriver, "AddCameraName"), 0u);
}

TEST_F(ConfigModel, WithoutTheCommonKeyBothKeysAreCreatedAndDllPathIsEmpty) {
  // With no common key there is no "Path" to take DllPath from, so it is stored as an empty
  // string. That counts as a normal load: no message is shown.
  auto& m = Open("");
  EXPECT_TRUE(fSink.Shown.empty());
  EXPECT_EQ(m.DllPath(), "");
  const platform::Registry r = File();
  EXPECT_TRUE(r.KeyExists(kCommonRegistryKey));
  EXPECT_EQ(r.ReadString(kDriver, "DllPath"), "");
}

TEST_F(ConfigModel, DriverKeyWithoutCorrectSignalTimeLoadsCheckedWith30) {
  // Defaults are filled in value by value, not just when the whole key is missing: "Name" stays as
  // stored while the two time values beside it are added.
  auto& m = Open("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"Name\"=\"Brama\"\r\n");
  EXPECT_TRUE(m.CorrectSignalTime());
  EXPECT_EQ(m.CorrectSignalTimeInDays(), 30);
  EXPECT_EQ(m.Name(), "Brama");
  const platform::Registry r = File();
  EXPECT_TRUE(r.ReadBool(kDriver, "CorrectSignalTime"));
  EXPECT_EQ(r.ReadDword(kDriver, "CorrectSignalTimeInDays"), 30u);
  EXPECT_EQ(r.ReadString(kDriver, "Name"), "Brama");
}

TEST_F(ConfigModel, PresentValuesAreReadAndNotRewritten) {
  auto& m = Open(kFullDriverKey);
  EXPECT_EQ(m.Name(), "Brama");
  EXPECT_EQ(m.PasswordText(), "0C9A8074F8640985DA6ABE73BA57ACCD");
  EXPECT_TRUE(m.LogSave());
  EXPECT_EQ(m.LogPath(), "/var/log/orvane/");
  EXPECT_TRUE(m.ChangeTestToExternal());
  EXPECT_TRUE(m.UseNamedPipe());
  EXPECT_FALSE(m.CorrectSignalTime());
  EXPECT_EQ(m.CorrectSignalTimeInDays(), 3);
  // "XVID" is the second name in fCompressors, hence index 1.
  EXPECT_EQ(m.CodecIndex(), 1);
  EXPECT_EQ(m.QualityIndex(), 2);
  EXPECT_EQ(m.KeyFrameEvery(), 10);
  EXPECT_FALSE(m.IgnoreRepeatedSignals());
  EXPECT_EQ(m.IgnoreRepeatedSignalsTime(), 9);
  EXPECT_EQ(m.DllPath(), "/usr/lib/");
  EXPECT_EQ(m.AddCameraName().Option(), 1);
  EXPECT_FALSE(m.Modified());
  // Nothing was missing: the file is left as it was.
  EXPECT_EQ(ReadText(fFile), "Windows Registry Editor Version 5.00\r\n\r\n" + kFullDriverKey);
}

// For stored numbers 0 to 4 the choice is 4 minus the number, and saving turns it back: 1 is shown
// as choice 3 and saved as 4 - 3 = 1. Other numbers, such as 10000 or 7, are shown as choice 0 and
// therefore saved as 4.
TEST_F(ConfigModel, CompressionQualityShowsItsChoiceAndSavesItsValue) {
  const struct {
    uint32_t Stored;
    int Shown;
    uint32_t Saved;
  } kCases[] = {{10000, 0, 4}, {4, 0, 4}, {3, 1, 3}, {2, 2, 2}, {1, 3, 1}, {0, 4, 0}, {7, 0, 4}};
  for (const auto& c : kCases) {
    char lValue[64];
    std::snprintf(lValue, sizeof lValue, "\"CompressionQuality\"=dword:%08x\r\n", c.Stored);
    auto& m = Open("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n" + std::string(lValue));
    EXPECT_EQ(m.QualityIndex(), c.Shown) << c.Stored;
    EXPECT_STREQ(config_texts::kCompressionQualities[static_cast<size_t>(m.QualityIndex())].Text,
                 c.Stored == 10000 ? "Najwyższa" : config_texts::kCompressionQualities[c.Shown].Text);
    // Nothing was edited, yet Save still writes the values, which is how a stored 10000 turns into
    // 4.
    ASSERT_EQ(m.Save(), 1);
    EXPECT_EQ(File().ReadDword(kDriver, "CompressionQuality"), c.Saved) << c.Stored;
  }
}

TEST_F(ConfigModel, CompressionQualityIsNotWrittenWhenNoneIsSelected) {
  auto& m = Open(kFullDriverKey);
  m.SetQualityIndex(-1);
  // Another writer changes the value after loading: a save that wrote it
  // would put the loaded 2 back.
  platform::Registry lOther(fFile);
  lOther.WriteDword(kDriver, "CompressionQuality", 3);
  lOther.Save();
  // The model's registry was loaded before the other writer's change, so Save must not simply put
  // its loaded copy back over the file: the 3 has to survive.
  ASSERT_EQ(m.Save(), 1);
  EXPECT_EQ(File().ReadDword(kDriver, "CompressionQuality"), 3u);
  // The other values of the driver key stay as they were.
  EXPECT_EQ(File().ReadDword(kDriver, "PixelFormat"), 6u);
}

TEST_F(ConfigModel, PasswordRule) {
  // This is the digest of "a", as the end of the test confirms. The field shows the digest itself,
  // so saving it untouched must not digest it a second time.
  const std::string kLoaded = "0C9A8074F8640985DA6ABE73BA57ACCD";
  const struct {
    const char* Case;
    bool Typed;
    std::string Text;
    std::string Saved;
  } kCases[] = {
      {"untouched", false, kLoaded, kLoaded},
      {"typed", true, "  tajne hasło ", PasswordDigest("tajne hasło")},
      {"emptied", true, "   ", ""},
  };
  // Typed text is trimmed before it is digested, so the spaces around "tajne hasło" do not count.
  // Text of nothing but spaces is stored as an empty string.
  for (const auto& c : kCases) {
    auto& m = Open(kFullDriverKey);
    if (c.Typed) {
      // The key press comes before the new text, as in the field: it clears the loaded digest, so
      // typed characters are not added to it.
      m.PasswordKeyPressed();
      EXPECT_EQ(m.PasswordText(), "") << c.Case << ": the first key empties the loaded digest";
      m.SetPasswordText(c.Text);
    }
    ASSERT_EQ(m.Save(), 1) << c.Case;
    EXPECT_EQ(File().ReadString(kDriver, "Password"), c.Saved) << c.Case;
    // The typed password must not appear in the file in plain form, under this value or another.
    EXPECT_EQ(ReadText(fFile).find("tajne"), std::string::npos) << c.Case;
  }
  EXPECT_EQ(PasswordDigest("a"), "0C9A8074F8640985DA6ABE73BA57ACCD");
  // The digest of an empty string is not itself empty, so the "emptied" case above shows that a
  // blank password is stored without being digested.
  EXPECT_EQ(PasswordDigest(""), "D495655882F9D46F63A4F23FEACB0C09");
}

TEST_F(ConfigModel, SecondKeyInThePasswordFieldEditsWhatWasTyped) {
  auto& m = Open(kFullDriverKey);
  m.PasswordKeyPressed();
  m.SetPasswordText("ab");
  // Clearing applies to the loaded digest alone. Once the user has typed, another key must leave
  // the text, or a password could not grow past its latest character.
  m.PasswordKeyPressed();
  EXPECT_EQ(m.PasswordText(), "ab");
}

TEST_F(ConfigModel, PortsAreLoadedUpToTheFirstGapWithTheirDefaults) {
  // Port3 is missing, so loading ends after Port2 and Port4 is ignored. The rule text shows what
  // the reader accepts: spaces around names and values, names in either case, and values without
  // quotes.
  auto& m = Open(kFullDriverKey + PortKey(1, 8080, "\"IsActive\"=dword:00000000\r\n") +
                 PortKey(2, 8081, "\"SaveMultimediaAsList0\"=\"code = fire ; MULTIMEDIA = 4\"\r\n") +
                 PortKey(4, 8083));
  ASSERT_EQ(m.Ports().size(), 2u);
  EXPECT_FALSE(m.Ports()[0].IsActive);
  // No PortNumber is stored, so each port takes the number of its key.
  EXPECT_EQ(m.Ports()[0].DriverPort, 1);
  EXPECT_EQ(m.Ports()[1].DriverPort, 2);
  EXPECT_EQ(m.Ports()[1].MaxMultimediaQueueSize, 15);
  EXPECT_EQ(m.Ports()[1].DefaultSaveMultimediaAs, msatSaveAsVideo);
  EXPECT_EQ(m.Ports()[1].SaveMultimediaAsList,
            (std::vector<TSaveMultimediaAsItem>{{"fire", msatSaveAutomatically}}));
  EXPECT_STREQ(config_texts::kSaveAsNames[m.Ports()[1].SaveMultimediaAsList[0].Multimedia],
               "Automatycznie zmieniaj");
}

TEST_F(ConfigModel, RemovingTheSecondOfThreePortsRenumbersTheThird) {
  auto& m = Open(kFullDriverKey + PortKey(1, 8080) + PortKey(2, 8081) +
                 PortKey(3, 8082, "\"SaveMultimediaAsList0\"=\"Code=FIRE;Multimedia=3\"\r\n"));
  // Ports are indexed from 0 while their keys count from 1, so index 1 is the port loaded from
  // Port2.
  ASSERT_TRUE(m.RemovePort(1));
  EXPECT_TRUE(m.Modified());
  ASSERT_EQ(m.Save(), 1);
  EXPECT_FALSE(m.Modified());
  const platform::Registry r = File();
  // The remaining ports are written as Port1 and Port2, and the old Port3 key must go, or the next
  // load would read it as a third port.
  EXPECT_EQ(r.SubKeyNames(kDriver), (std::vector<std::string>{"Port1", "Port2"}));
  EXPECT_EQ(r.ReadDword(PortRegistryKey(1), "Port"), 8080u);
  EXPECT_EQ(r.ReadDword(PortRegistryKey(2), "Port"), 8082u);
  EXPECT_EQ(r.ReadString(PortRegistryKey(2), "PortName"), "P3");
  // The key number and PortNumber are separate: the port moves to key Port2 but keeps the 3 it was
  // given when it was loaded from Port3.
  EXPECT_EQ(r.ReadDword(PortRegistryKey(2), "PortNumber"), 3u);
  // The rule was read without quotes and is written with both values quoted.
  EXPECT_EQ(r.ReadString(PortRegistryKey(2), "SaveMultimediaAsList0"), "Code=\"FIRE\";Multimedia=\"3\"");
}

TEST_F(ConfigModel, EleventhPortIsRefusedWithTheMessage) {
  std::string lBody = kFullDriverKey;
  for (int n = 1; n <= 10; ++n) lBody += PortKey(n, 8000 + n);
  auto& m = Open(lBody);
  TScriptedPortDialog lDialog;
  // This step would accept the port, so the refusal has to come before the dialog; the empty Seen
  // shows that it was not opened.
  lDialog.Steps.push_back([](TPortSettings&) { return true; });
  EXPECT_FALSE(m.AddPort(lDialog));
  EXPECT_TRUE(lDialog.Seen.empty());
  EXPECT_EQ(fSink.Shown, (std::vector<TShownMessage>{{"Maksymalna liczba otwartych portów to 10.",
                                                      TMessageIcon::Information, TMessageButtons::Ok}}));
  EXPECT_EQ(m.Ports().size(), 10u);
  EXPECT_FALSE(m.Modified());
}

// The preset is the largest number in use plus one, at most 10. Gaps are not filled: {3, 1} gives
// 4 although 2 is free. With {10} the preset is 10 again, a number already taken, which the user
// has to change.
TEST_F(ConfigModel, NewPortIsNumberedAfterTheLargestAtMostTen) {
  const struct {
    std::vector<int> Numbers;
    int Preset;
  } kCases[] = {{{}, 1}, {{3, 1}, 4}, {{9}, 10}, {{10}, 10}};
  for (const auto& c : kCases) {
    std::string lBody = kFullDriverKey;
    int n = 1;
    for (int lNumber : c.Numbers) {
      // The key number n runs 1, 2 while PortNumber comes from the case, so {3, 1} stores 3 in
      // Port1 and 1 in Port2. The lookup gives a single hex digit, with 10 as "a", after seven
      // zeros.
      lBody += PortKey(n, 8000 + n,
                       "\"PortNumber\"=dword:0000000" + std::string(1, "0123456789a"[lNumber]) + "\r\n");
      ++n;
    }
    auto& m = Open(lBody);
    TScriptedPortDialog lDialog;
    // The script is empty, so the dialog records what it was opened with and cancels; the list and
    // Modified must not change.
    EXPECT_FALSE(m.AddPort(lDialog));  // cancelled
    ASSERT_EQ(lDialog.Seen.size(), 1u);
    const TPortSettings& p = lDialog.Seen[0];
    EXPECT_EQ(p.DriverPort, c.Preset);
    EXPECT_TRUE(p.IsActive);
    EXPECT_EQ(p.Port, 2000);
    EXPECT_EQ(p.MaxSignalsPerMinute, 0);
    EXPECT_EQ(p.MaxSilencePeriod, 0);
    // A new port starts with zero here and with msatDontSave below, unlike a port loaded without
    // these values, which gets 15 and msatSaveAsVideo.
    EXPECT_EQ(p.MaxMultimediaQueueSize, 0);
    EXPECT_EQ(p.DefaultSaveMultimediaAs, msatDontSave);
    EXPECT_EQ(m.Ports().size(), c.Numbers.size());
    EXPECT_FALSE(m.Modified());
  }
}

// Either number alone is enough for a clash: 1 is the PortNumber of the first port though 9000 is
// free, and 8081 is the TCP port of the second though 5 is free.
TEST_F(ConfigModel, DuplicatePortReopensTheDialogWithWhatWasEntered) {
  const struct {
    const char* Case;
    int Number;
    int TcpPort;
  } kCases[] = {{"same PortNumber", 1, 9000}, {"same Port", 5, 8081}};
  for (const auto& c : kCases) {
    // The sink outlives each case, so the previous message must be dropped before the exact
    // comparison below.
    fSink.Shown.clear();
    auto& m = Open(kFullDriverKey + PortKey(1, 8080) + PortKey(2, 8081));
    TScriptedPortDialog lDialog;
    lDialog.Steps.push_back([&](TPortSettings& p) {
      p.DriverPort = c.Number;
      p.Port = c.TcpPort;
      p.Name = "Nowy";
      return true;
    });
    // The second run changes just the two numbers; the name "Nowy" is still there from the first
    // run.
    lDialog.Steps.push_back([](TPortSettings& p) {
      p.DriverPort = 7;
      p.Port = 9100;
      return true;
    });
    ASSERT_TRUE(m.AddPort(lDialog)) << c.Case;
    ASSERT_EQ(lDialog.Seen.size(), 2u) << c.Case;
    EXPECT_EQ(lDialog.Seen[1].DriverPort, c.Number) << c.Case;
    EXPECT_EQ(lDialog.Seen[1].Port, c.TcpPort) << c.Case;
    EXPECT_EQ(lDialog.Seen[1].Name, "Nowy") << c.Case;
    EXPECT_EQ(fSink.Shown, (std::vector<TShownMessage>{{"Wybrany numer portu już istnieje na liście!",
                                                        TMessageIcon::Warning, TMessageButtons::Ok}}))
        << c.Case;
    ASSERT_EQ(m.Ports().size(), 3u);
    EXPECT_EQ(m.Ports()[2].Port, 9100);
    EXPECT_TRUE(m.Modified());
  }
}

TEST_F(ConfigModel, EditingAPortChecksTheOthersOnly) {
  auto& m = Open(kFullDriverKey + PortKey(1, 8080) + PortKey(2, 8081));
  TScriptedPortDialog lDialog;
  lDialog.Steps.push_back([](TPortSettings&) { return true; });  // unchanged: no clash with itself
  ASSERT_TRUE(m.EditPort(1, lDialog));
  EXPECT_TRUE(fSink.Shown.empty());
  EXPECT_EQ(lDialog.Seen[0].Port, 8081);

  // The first edit used up its step, so this one is followed by a cancel. The dialog works on a
  // copy: the entered 8080 is dropped and the port keeps 8081.
  lDialog.Steps.push_back([](TPortSettings& p) {
    p.Port = 8080;
    return true;
  });
  EXPECT_FALSE(m.EditPort(1, lDialog));  // clash, then cancelled
  EXPECT_EQ(fSink.Shown.size(), 1u);
  EXPECT_EQ(m.Ports()[1].Port, 8081);
}

// The result depends on the host's document, not on the settings. A non-numeric UserRights or
// FontSize is tolerated, with 10 as the font size, but a non-numeric MainFormHandle, a missing
// element or broken XML gives false. Values that could be read are still taken, as the 12 in the
// third case shows.
TEST_F(ConfigModel, CommandAnswersAndTakesTheHostValues) {
  const struct {
    const char* Case;
    std::string Document;
    bool Result;
    int FontSize;
  } kCases[] = {
      {"valid", kHostDocument, true, 9},
      {"FontSize not a number",
       "<P><ProgramPath/><UserName/><UserRights>x</UserRights><FontSize>True</FontSize>"
       "<MainFormHandle>1</MainFormHandle></P>",
       true, 10},
      {"MainFormHandle not a number",
       "<P><ProgramPath/><UserName/><UserRights/><FontSize>12</FontSize>"
       "<MainFormHandle>False</MainFormHandle></P>",
       false, 12},
      {"element missing", "<P><ProgramPath/><UserName/><UserRights/><MainFormHandle>1</MainFormHandle></P>",
       false, 10},
      {"not XML", "<P><ProgramPath>", false, 10},
  };
  for (const auto& c : kCases) {
    // A new model for each case, so an expected font size of 10 cannot be confused with a value
    // taken from an earlier document.
    TOrvaneConfigModel m(fRegistry, fCompressors, fSink);
    // The file is written after fRegistry was made and is not reloaded here, so Command itself has
    // to bring in the new contents.
    WriteRegistryFile(fFile, kFullDriverKey + PortKey(1, 8080));
    EXPECT_EQ(m.Command(c.Document, &fAnswer), c.Result) << c.Case;
    EXPECT_EQ(fAnswer, std::string("<?xml version=\"1.0\"?><Data><Result>") + (c.Result ? "True" : "False") +
                           "</Result></Data>")
        << c.Case;
    EXPECT_EQ(m.Host().FontSize, c.FontSize) << c.Case;
    // The settings are loaded in every case.
    EXPECT_EQ(m.Name(), "Brama") << c.Case;
    EXPECT_EQ(m.Ports().size(), 1u) << c.Case;
    EXPECT_EQ(m.IsChanged(), 0) << c.Case;
  }
  TOrvaneConfigModel m(fRegistry, fCompressors, fSink);
  // The answer argument can be left out.
  m.Command(kHostDocument);
  EXPECT_EQ(m.Host().ProgramPath, "/opt/orvane/");
  EXPECT_EQ(m.Host().UserName, "admin");
  EXPECT_EQ(m.Host().UserRights, 7);
  EXPECT_EQ(m.Host().MainFormHandle, 4711);
}

TEST_F(ConfigModel, EmptyOrUnknownCodecSelectsTheFirstCompressor) {
  for (const char* lStored : {"", "WMV3"}) {
    auto& m = Open("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"CodecFourCCCode\"=\"" +
                   std::string(lStored) + "\"\r\n");
    EXPECT_EQ(m.CodecIndex(), 0) << lStored;
    EXPECT_TRUE(m.CodecControlsEnabled());
    // Saving replaces the stored code with the selected compressor, so an unknown "WMV3" is lost
    // even when the user changed nothing.
    ASSERT_EQ(m.Save(), 1);
    EXPECT_EQ(File().ReadString(kDriver, "CodecFourCCCode"), "MJPG") << lStored;
  }
}

TEST_F(ConfigModel, CodecIsMatchedWithoutCaseAndStoredAsShown) {
  auto& m =
      Open("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"CodecFourCCCode\"=\"h264\"\r\n");
  // The lower-case "h264" matches the third name, and saving writes the spelling of the list
  // instead of the stored one.
  EXPECT_EQ(m.CodecIndex(), 2);
  ASSERT_EQ(m.Save(), 1);
  EXPECT_EQ(File().ReadString(kDriver, "CodecFourCCCode"), "H264");
  m.SetCodecIndex(1);
  EXPECT_TRUE(m.Modified());
}

TEST_F(ConfigModel, WithoutCompressorsNoCodecIsSelectedAndEmptyIsStored) {
  TFixedCompressors lNone{{}};
  TOrvaneConfigModel m(fRegistry, lNone, fSink);
  WriteRegistryFile(fFile, kFullDriverKey);
  m.Command(kHostDocument);
  EXPECT_EQ(m.CodecIndex(), -1);
  EXPECT_FALSE(m.CodecControlsEnabled());
  // No selected codec is written as an empty string, so the stored "XVID" is cleared. This differs
  // from the quality, where no selection leaves the stored number alone.
  ASSERT_EQ(m.Save(), 1);
  EXPECT_EQ(File().ReadString(kDriver, "CodecFourCCCode"), "");
}

TEST_F(ConfigModel, EveryEditSetsModifiedAndSaveClearsIt) {
  // The new values differ from those in kFullDriverKey, such as quality 3 against a stored 2. This
  // matters at least for the camera option, where choosing the current one does not count as an
  // edit.
  const std::vector<std::pair<const char*, std::function<void(TOrvaneConfigModel&)>>> kEdits = {
      {"name", [](auto& m) { m.SetName("X"); }},
      {"password", [](auto& m) { m.SetPasswordText("X"); }},
      {"log path", [](auto& m) { m.SetLogPath("/x/"); }},
      {"dll path", [](auto& m) { m.SetDllPath("/x/"); }},
      {"logging", [](auto& m) { m.SetLogSave(false); }},
      {"test", [](auto& m) { m.SetChangeTestToExternal(false); }},
      {"pipe", [](auto& m) { m.SetUseNamedPipe(false); }},
      {"correct time", [](auto& m) { m.SetCorrectSignalTime(true); }},
      {"days", [](auto& m) { m.SetCorrectSignalTimeInDays(4); }},
      {"ignore", [](auto& m) { m.SetIgnoreRepeatedSignals(true); }},
      {"ignore time", [](auto& m) { m.SetIgnoreRepeatedSignalsTime(8); }},
      {"codec", [](auto& m) { m.SetCodecIndex(0); }},
      {"quality", [](auto& m) { m.SetQualityIndex(3); }},
      {"key frames", [](auto& m) { m.SetKeyFrameEvery(20); }},
      {"camera name", [](auto& m) { m.AddCameraName().Click(2); }},
  };
  for (const auto& [lCase, lEdit] : kEdits) {
    // Each case starts from the full key again, because the save of the previous case changed the
    // file.
    auto& m = Open(kFullDriverKey);
    EXPECT_EQ(m.IsChanged(), 0) << lCase;
    lEdit(m);
    EXPECT_EQ(m.IsChanged(), 1) << lCase;
    ASSERT_EQ(m.Save(), 1) << lCase;
    EXPECT_EQ(m.IsChanged(), 0) << lCase;
  }
}

TEST_F(ConfigModel, SavedValuesReadBack) {
  auto& m = Open(kFullDriverKey);
  m.SetName("Wjazd");
  m.SetLogSave(false);
  m.SetLogPath("/l/");
  m.SetChangeTestToExternal(false);
  m.SetUseNamedPipe(false);
  m.SetCorrectSignalTime(true);
  // The number is 21474836480, whose low 32 bits are all zero. Cutting it to a DWORD would store
  // 0, so the expected 2147483647 shows that it is limited before it is converted.
  m.SetCorrectSignalTimeInDays(int64_t{5} << 32);  // the spin edit's range ends at 2147483647
  m.SetIgnoreRepeatedSignals(true);
  // One above the limit for this value: 301 is stored as 300.
  m.SetIgnoreRepeatedSignalsTime(301);
  m.SetKeyFrameEvery(55);
  m.SetDllPath("/d/");
  m.AddCameraName().Click(2);
  ASSERT_EQ(m.Save(), 1);
  const platform::Registry r = File();
  EXPECT_EQ(r.ReadString(kDriver, "Name"), "Wjazd");
  EXPECT_FALSE(r.ReadBool(kDriver, "LogSave"));
  EXPECT_EQ(r.ReadString(kDriver, "LogPath"), "/l/");
  EXPECT_FALSE(r.ReadBool(kDriver, "ChangeTestToExternal"));
  EXPECT_FALSE(r.ReadBool(kDriver, "UseNamedPipeConnection"));
  EXPECT_TRUE(r.ReadBool(kDriver, "CorrectSignalTime"));
  EXPECT_EQ(r.ReadDword(kDriver, "CorrectSignalTimeInDays"), 2147483647u);
  EXPECT_TRUE(r.ReadBool(kDriver, "IgnoreRepeatedSignalsEnabled"));
  EXPECT_EQ(r.ReadDword(kDriver, "IgnoreRepeatedSignalsTime"), 300u);
  EXPECT_EQ(r.ReadDword(kDriver, "KeyFrameEvery"), 55u);
  EXPECT_EQ(r.ReadString(kDriver, "DllPath"), "/d/");
  EXPECT_EQ(r.ReadDword(kDriver, "AddCameraName"), 2u);
  // The codec was not edited and is saved as it was loaded.
  EXPECT_EQ(r.ReadString(kDriver, "CodecFourCCCode"), "XVID");
  EXPECT_EQ(r.ReadDword(kDriver, "PixelFormat"), 6u);  // not the control's
}

// A stored number outside the options, here 7, leaves nothing checked and is saved as 0. Loading
// it does not count as an edit.
TEST_F(ConfigModel, AddCameraNameOption) {
  const struct {
    uint32_t Stored;
    int Checked;
    uint32_t Saved;
  } kCases[] = {{2, 2, 2}, {0, 0, 0}, {7, -1, 0}};
  for (const auto& c : kCases) {
    TOrvaneConfigModel m(fRegistry, fCompressors, fSink);
    char lValue[64];
    std::snprintf(lValue, sizeof lValue, "\"AddCameraName\"=dword:%08x\r\n", c.Stored);
    WriteRegistryFile(fFile,
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n" + std::string(lValue));
    m.Command(kHostDocument);
    EXPECT_EQ(m.AddCameraName().Checked(), c.Checked) << c.Stored;
    EXPECT_FALSE(m.Modified()) << c.Stored;
    ASSERT_EQ(m.Save(), 1);
    EXPECT_EQ(File().ReadDword(kDriver, "AddCameraName"), c.Saved) << c.Stored;
  }
}

TEST_F(ConfigModel, ClickOnTheCurrentCameraOptionChangesNothing) {
  auto& m = Open(kFullDriverKey);  // option 1
  // Option 1 is already checked, so this click must not mark the settings as modified.
  m.AddCameraName().Click(1);
  EXPECT_FALSE(m.Modified());
  m.AddCameraName().Click(0);
  EXPECT_TRUE(m.Modified());
  EXPECT_EQ(m.AddCameraName().Option(), 0);
}

TEST_F(ConfigModel, ValueOfTheWrongTypeFailsItsStepWithOneMessage) {
  const struct {
    const char* Case;
    std::string Body;
    std::string LoadedName;
    size_t Ports;
  } kCases[] = {
      {"Name as a DWORD",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"Name\"=dword:00000001\r\n",
       "Kestrow Driver", 0},
      {"LogSave as a string",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"Name\"=\"A\"\r\n"
       "\"LogSave\"=\"yes\"\r\n",
       "A", 0},
      {"second port's Port as a string",
       kFullDriverKey + PortKey(1, 8080) +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port2]\r\n"
           "\"Port\"=\"8081\"\r\n",
       "Brama", 1},
      {"rule without a number", kFullDriverKey + PortKey(1, 8080, "\"SaveMultimediaAsList0\"=\"Code=A\"\r\n"),
       "Brama", 0},
  };
  // Each case shows how far loading got. A "Name" of the wrong type leaves the model's initial
  // "Kestrow Driver", not the registry default "Kestrow". A bad second port keeps the first, while
  // a port with an unreadable rule is not added at all.
  for (const auto& c : kCases) {
    fSink.Shown.clear();
    // The first case needs a model that has loaded nothing yet, since its expected name is the one
    // a new model starts with.
    TOrvaneConfigModel m(fRegistry, fCompressors, fSink);
    WriteRegistryFile(fFile, c.Body);
    // A failed load does not make Command fail: the user learns of it from the single message, the
    // host does not.
    EXPECT_TRUE(m.Command(kHostDocument)) << c.Case;
    EXPECT_EQ(fSink.Shown, (std::vector<TShownMessage>{
                               {"Błąd odczytu konfiguracji!", TMessageIcon::Error, TMessageButtons::Ok}}))
        << c.Case;
    EXPECT_EQ(m.Name(), c.LoadedName) << c.Case;
    EXPECT_EQ(m.Ports().size(), c.Ports) << c.Case;
    EXPECT_FALSE(m.Modified()) << c.Case;
  }
  // Loading stopped at LogSave: the values after it were not written.
  const platform::Registry r = File();
  EXPECT_TRUE(r.ValueExists(kDriver, "Name"));
}

TEST_F(ConfigModel, LoadingStopsAtTheFailedValue) {
  // Name and Password come before LogSave in the loading order and LogPath comes after it, so a
  // failed load leaves the key partly filled: the defaults written before the failure stay in the
  // file.
  auto& m = Open("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"LogSave\"=\"yes\"\r\n");
  EXPECT_EQ(m.Name(), "Kestrow");
  const platform::Registry r = File();
  EXPECT_EQ(r.ReadString(kDriver, "Name"), "Kestrow");  // before the failure: written
  EXPECT_TRUE(r.ValueExists(kDriver, "Password"));
  EXPECT_FALSE(r.ValueExists(kDriver, "LogPath"));  // after it: not
  EXPECT_FALSE(r.ValueExists(kDriver, "CorrectSignalTime"));
}

TEST_F(ConfigModel, FailedSaveGivesZeroKeepsModifiedAndLeavesTheFile) {
  auto& m = Open(kFullDriverKey + PortKey(1, 8080));
  TScriptedPortDialog lDialog;
  lDialog.Steps.push_back([](TPortSettings& p) {
    // Rules are stored with the code between double quotes, and a code that itself contains one
    // makes Save fail.
    p.SaveMultimediaAsList = {{"A\"B", msatSaveAsImages}};
    return true;
  });
  ASSERT_TRUE(m.EditPort(0, lDialog));
  // A second, valid edit. Since the file must stay the same to the byte, the new name may not be
  // written when another value fails.
  m.SetName("Nowa");
  const std::string lBefore = ReadText(fFile);
  EXPECT_EQ(m.Save(), 0);
  EXPECT_TRUE(m.Modified());
  EXPECT_FALSE(m.LastSaveError().empty());
  EXPECT_EQ(ReadText(fFile), lBefore);
  // Save shows no message box itself; the caller gets 0 and can read the reason from
  // LastSaveError.
  EXPECT_TRUE(fSink.Shown.empty());
}

TEST_F(ConfigModel, UnwritableRegistryFileFailsTheSave) {
  // The file's directory replaced by a file: nothing can be written there.
  platform::Registry lBroken(fDir.File("plain") + "/registry.reg");
  WriteText(fDir.File("plain"), "x");
  TOrvaneConfigModel lModel(lBroken, fCompressors, fSink);
  lModel.Command(kHostDocument);
  // Many defaults are missing, but the failed load is reported once.
  EXPECT_EQ(fSink.Shown.size(), 1u);  // the defaults could not be written
  lModel.SetName("Nowa");
  EXPECT_EQ(lModel.Save(), 0);
  // The edit is still unsaved, so it must stay marked for another attempt.
  EXPECT_TRUE(lModel.Modified());
}

}  // namespace

namespace {

// The values are picked to be hard to carry: markup characters that need escaping in XML, a letter
// outside ASCII, and a UserRights of 9000000000, which does not fit in 32 bits.
TEST(HostDocument, ReadsBackWhatItHolds) {
  THostParameters p;
  p.ProgramPath = "/opt/a&b <c>/";
  p.UserName = "Łukasz";
  p.UserRights = 9000000000;
  p.FontSize = 11;
  p.MainFormHandle = 42;
  // A separate object, so the values can match only if they came through the document.
  THostParameters q;
  ASSERT_TRUE(ParseHostCommand(HostCommandDocument(p), q));
  EXPECT_EQ(q.ProgramPath, p.ProgramPath);
  EXPECT_EQ(q.UserName, p.UserName);
  EXPECT_EQ(q.UserRights, p.UserRights);
  EXPECT_EQ(q.FontSize, 11);
  EXPECT_EQ(q.MainFormHandle, 42);
}

}  // namespace
