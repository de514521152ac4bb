// The example registry export of tests/data/settings: the common key and the
// driver key as regedit exports them from the 32-bit view (UTF-16LE with BOM,
// SOFTWARE\WOW6432Node, CRLF lines, an expandable string as hex(2)), read
// through the settings schema; what is written from it reads back the same
// and stays in the file's encoding and view.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "platform/codepage.hpp"
#include "platform/registry.hpp"
#include "settings/DriverSettings_Code.hpp"
#include "support/TempDir.hpp"
#include "support/TestData.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = TestDataPath("settings/kestrow_wow64.reg");

// ASCII text as UTF-16LE bytes.
std::string Utf16(const std::string& lAscii) {
  std::string r;
  for (char c : lAscii) r += std::string{c, '\0'};
  return r;
}

// The values of the golden file, each away from its default.
TDriverSettings GoldenSettings() {
  TDriverSettings s;
  s.Path = "/var/lib/orvane/";
  s.SecurityEnabled = true;
  s.SecurityKey = platform::Utf8ToAnsi("Tajny klucz żółw");
  s.SecurityIvConstant = 0x5A3C;
  s.Kernels = {{"K1", "10.0.0.5", 9000}, {"Zapas;B", "kernel-b.local", 9001}};
  s.UseNamedPipeConnection = true;
  s.Name = "Kestrow Północ";
  s.Password = "hasło";
  s.ReadOnly = true;
  s.LogSave = true;
  s.LogPath = "/var/log/orvane/";  // stored without its separator, as REG_EXPAND_SZ
  s.ChangeTestToExternal = true;
  s.CorrectSignalTimeInDays = 30;
  s.CorrectSignalTime = true;
  s.MsgExpirationTime = 300;
  s.ReportConnectionLossAsError = true;
  s.KernelCommunicationThreadsCount = 2;
  s.CodecFourCCCode = "XVID";
  s.CompressionQuality = 8000;
  s.PixelFormat = 6;
  s.KeyFrameEvery = 10;
  s.WarningMemoryUsage = 1500;
  s.IgnoreRepeatedSignalsEnabled = false;
  s.IgnoreRepeatedSignalsTime = 12;
  s.DllPath = "/opt/orvane/lib/";
  s.AddCameraName = 2;
  s.MaxRequestSizeMB = 128;
  s.RequestTimeoutSec = 90;
  s.MaxConnectionsPerPort = 16;
  s.DeviceCertificatePinning = false;
  s.DeviceRequestTimeoutSec = 15;
  s.MaxDeviceAnswerMB = 8;
  return s;
}

class RegistryExportGolden : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(kGolden, fFile); }

  TDriverSettings Read(const std::string& lFile) {
    TDriverSettings s;
    ReadDriverSettings(platform::Registry(lFile), s);
    return s;
  }

  TTempDir fTemp{"kestrow_regexport"};
  const std::string fFile = fTemp.File("registry.reg");
};

TEST_F(RegistryExportGolden, TheFileIsARegeditExportOfThe32BitView) {
  const std::string bytes = TestData("settings/kestrow_wow64.reg");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.find(Utf16("Windows Registry Editor Version 5.00\r\n\r\n")), 2u);
  EXPECT_NE(bytes.find(Utf16("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ORVANE!\\Drivers]\r\n")),
            std::string::npos);
  EXPECT_NE(bytes.find(Utf16("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ORVANE!\\Drivers\\Kestrow]\r\n")),
            std::string::npos);
  EXPECT_NE(bytes.find(Utf16("\"LogPath\"=hex(2):")), std::string::npos);
}

TEST_F(RegistryExportGolden, TheSettingsReadEveryValue) {
  const platform::Registry reg(fFile);
  // The 32-bit view's keys are where the driver looks, with their types.
  const auto logPath = reg.GetValue(kDriverRegistryKey, "LogPath");
  ASSERT_TRUE(logPath);
  EXPECT_EQ(logPath->type, platform::RegType::ExpandString);
  EXPECT_EQ(logPath->text, "/var/log/orvane");

  const TDriverSettings s = Read(fFile);
  const TDriverSettings g = GoldenSettings();
  EXPECT_EQ(s.Path, g.Path);
  EXPECT_EQ(s.SecurityEnabled, g.SecurityEnabled);
  EXPECT_EQ(platform::AnsiToUtf8(s.SecurityKey), "Tajny klucz żółw");
  EXPECT_EQ(s.SecurityIvConstant, g.SecurityIvConstant);
  EXPECT_EQ(s.Kernels, g.Kernels);
  EXPECT_EQ(s.Name, g.Name);
  EXPECT_EQ(s.Password, g.Password);
  EXPECT_EQ(s.LogPath, g.LogPath);
  EXPECT_EQ(s.CodecFourCCCode, g.CodecFourCCCode);
  EXPECT_EQ(s.DllPath, g.DllPath);
  // Every value of the driver key, by the schema's own table.
  for (const TSettingValue& v : kDriverKeyValues) {
    const bool same = std::visit([&](auto lField) { return s.*lField == g.*lField; }, v.Field);
    EXPECT_TRUE(same) << v.Name;
  }
  EXPECT_EQ(s, g);
}

// The driver key written anew from what was read: the same values, in the
// file's encoding and under the 32-bit view.
TEST_F(RegistryExportGolden, WritingWhatWasReadGivesTheSameValues) {
  const TDriverSettings s = Read(fFile);
  {
    platform::Registry reg(fFile);
    ASSERT_TRUE(reg.DeleteKey(kDriverRegistryKey));
    WriteValues(reg, kDriverKeyValues, s);
    reg.Save();
  }
  EXPECT_EQ(Read(fFile), s);
  const std::string bytes = ReadText(fFile);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(bytes.find(Utf16("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ORVANE!\\Drivers\\Kestrow]")),
            std::string::npos);
  EXPECT_EQ(bytes.find(Utf16("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!")), std::string::npos);

  // And into a registry of its own: the driver key's values alone.
  const std::string fresh = fTemp.File("fresh.reg");
  {
    platform::Registry reg(fresh);
    WriteValues(reg, kDriverKeyValues, s);
    reg.Save();
  }
  TDriverSettings back;
  ReadValues(platform::Registry(fresh), kDriverKeyValues, back);
  for (const TSettingValue& v : kDriverKeyValues) {
    const bool same = std::visit([&](auto lField) { return back.*lField == s.*lField; }, v.Field);
    EXPECT_TRUE(same) << v.Name;
  }
}

}  // namespace
