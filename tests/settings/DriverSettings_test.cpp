// The schema of the common key and the driver key: what the driver reads, what
// the configuration control writes when a value is missing, and that what the
// control writes is what the driver reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/CommonUtils.hpp"
#include "platform/registry.hpp"
#include "settings/DriverSettings_Code.hpp"
#include "support/TempDir.hpp"

namespace {

// The driver's own key. Path and the Kernel list are kept apart from it, under kCommonRegistryKey.
const std::string kDriver = kDriverRegistryKey;

// Every value of the driver key away from its default and inside its range.
TDriverSettings EditedSettings(const std::string& lBase) {
  // A setting added to the driver key needs a line here with a value other than its default;
  // otherwise the round trip would pass even if the value were never written or read. Path and
  // Kernels are left out because they belong to the common key. lBase is joined without a
  // separator, so "/x/" gives "/x/log/".
  TDriverSettings s;
  s.UseNamedPipeConnection = true;
  s.Name = "Sterownik bramy";
  s.Password = "0C9A8074F8640985DA6ABE73BA57ACCD";
  s.ReadOnly = true;
  s.LogSave = true;
  s.LogPath = lBase + "log/";
  s.ChangeTestToExternal = true;
  s.CorrectSignalTimeInDays = 3;
  s.CorrectSignalTime = true;
  s.MsgExpirationTime = 60;
  s.ReportConnectionLossAsError = true;
  s.KernelCommunicationThreadsCount = 7;
  s.WarningMemoryUsage = 500;
  s.IgnoreRepeatedSignalsEnabled = false;
  s.IgnoreRepeatedSignalsTime = 9;
  s.AddCameraName = 2;
  s.CodecFourCCCode = "XVID";
  s.CompressionQuality = 3;
  s.PixelFormat = 6;
  s.KeyFrameEvery = 10;
  s.DllPath = lBase + "lib/";
  s.MaxRequestSizeMB = 16;
  s.RequestTimeoutSec = 30;
  s.MaxConnectionsPerPort = 8;
  s.DeviceCertificatePinning = false;
  s.DeviceRequestTimeoutSec = 12;
  s.MaxDeviceAnswerMB = 2;
  return s;
}

class DriverSettings : public ::testing::Test {
 protected:
  // Saves and then parses the file anew, so the checks see what reached the disk and not what
  // fRegistry holds in memory.
  platform::Registry Reloaded() {
    fRegistry.Save();
    return platform::Registry(fFile);
  }
  // The result points into the table itself and is null when no entry has exactly this name.
  const TSettingValue* Find(std::span<const TSettingValue> lTable, const std::string& lName) {
    const auto it =
        std::find_if(lTable.begin(), lTable.end(), [&](const auto& v) { return v.Name == lName; });
    return it == lTable.end() ? nullptr : &*it;
  }

  // The file name comes from fDir and the registry from the file name, so the order of these
  // members matters.
  TTempDir fDir{"settings_driver"};
  std::string fFile = fDir.File("registry.reg");
  platform::Registry fRegistry{fFile};
};

TEST_F(DriverSettings, EveryDriverValueWrittenIsRead) {
  // Path is not in kDriverKeyValues, so WriteValues does not write it; it is set by hand here and
  // added to the expected record below.
  fRegistry.WriteString(kCommonRegistryKey, "Path", fDir.Dir());
  const TDriverSettings lWritten = EditedSettings(fDir.Dir());
  WriteValues(fRegistry, kDriverKeyValues, lWritten);

  TDriverSettings lRead;
  ReadDriverSettings(Reloaded(), lRead);
  TDriverSettings lExpected = lWritten;
  lExpected.Path = fDir.Dir();
  // Compares whole records, so a field that reading changes by mistake fails the test too.
  EXPECT_EQ(lRead, lExpected);
}

TEST_F(DriverSettings, AbsentDriverKeyLeavesTheRecordAsItWas) {
  // Only the driver key is absent. The record starts with edited values, so a reader that reset it
  // to defaults would be noticed.
  fRegistry.CreateKey(kCommonRegistryKey);
  TDriverSettings lRead = EditedSettings("/x/");
  ReadDriverSettings(fRegistry, lRead);
  EXPECT_EQ(lRead.Name, "Sterownik bramy");
  EXPECT_EQ(lRead.KernelCommunicationThreadsCount, 7u);
}

TEST_F(DriverSettings, WrongTypeRaises) {
  fRegistry.CreateKey(kCommonRegistryKey);
  // The digits are fine but the type is text where a dword is expected; it must raise and not be
  // converted. The common key exists, so its absence cannot be what raises.
  fRegistry.WriteString(kDriver, "MaxRequestSizeMB", "64");
  TDriverSettings lRead;
  EXPECT_THROW(ReadDriverSettings(fRegistry, lRead), platform::RegistryError);
  EXPECT_THROW(ReadValues(fRegistry, kDriverKeyValues, lRead), platform::RegistryError);
}

// Quotes keep the semicolon in "K;1" inside the name, field names match in any case, and blanks
// around names and values are dropped. The numbering ends at the first gap: Kernel3 is missing, so
// Kernel4 is not read. The list replaces what the record held, so "stale" disappears.
TEST_F(DriverSettings, KernelListFromItsTextForm) {
  fRegistry.WriteString(kCommonRegistryKey, "Kernel1", "Name=\"K;1\";IP=10.0.0.5;Port=9000");
  fRegistry.WriteString(kCommonRegistryKey, "Kernel2", " name = K2 ; ip = host ; PORT = 9001 ");
  fRegistry.WriteString(kCommonRegistryKey, "Kernel4", "Name=K4;IP=h4;Port=9003");
  TDriverSettings lRead;
  lRead.Kernels = {{"stale", "x", 1}};
  ReadDriverSettings(fRegistry, lRead);
  EXPECT_EQ(lRead.Kernels, (std::vector<TKernelAddress>{{"K;1", "10.0.0.5", 9000}, {"K2", "host", 9001}}));
  // The port must be a number to its last character, and a missing field raises as well.
  EXPECT_THROW(ParseKernelAddress("Name=A;IP=a;Port=90x"), EConvertError);
  EXPECT_THROW(ParseKernelAddress("Name=A;IP=a"), EConvertError);
}

// The names the control edits are the driver's, bound to the same fields.
TEST_F(DriverSettings, EveryControlValueIsADriverKeyValue) {
  for (const TSettingValue& v : kControlValues) {
    const TSettingValue* lDriver = Find(kDriverKeyValues, v.Name);
    ASSERT_NE(lDriver, nullptr) << v.Name;
    // Field is a variant of member pointers, so equality means the same type and the same member
    // of TDriverSettings.
    EXPECT_TRUE(lDriver->Field == v.Field) << v.Name;
  }
}

TEST_F(DriverSettings, ControlWritesItsDefaultsOfMissingValuesOnly) {
  fRegistry.WriteString(kCommonRegistryKey, "Path", "/srv/orvane/");
  fRegistry.WriteString(kDriver, "Name", "Mój moduł");
  fRegistry.WriteDword(kDriver, "KeyFrameEvery", 25);

  // The two default paths have different sources: LogPath takes the directory passed here, DllPath
  // the common Path. The names returned are those of the values actually written.
  const std::vector<std::string> lWritten =
      WriteMissingValues(fRegistry, kControlValues, ReadDefaultPaths(fRegistry, "/opt/console/"));
  // Name and KeyFrameEvery were there before, hence two fewer than the table holds.
  EXPECT_EQ(lWritten.size(), std::size(kControlValues) - 2);
  EXPECT_EQ(std::count(lWritten.begin(), lWritten.end(), "Name"), 0);

  const platform::Registry r = Reloaded();
  EXPECT_EQ(r.ReadString(kDriver, "Name"), "Mój moduł");
  EXPECT_EQ(r.ReadDword(kDriver, "KeyFrameEvery"), 25u);
  EXPECT_EQ(r.ReadString(kDriver, "Password"), "");
  EXPECT_EQ(r.ReadDword(kDriver, "LogSave"), 0u);
  EXPECT_EQ(r.ReadString(kDriver, "LogPath"), "/opt/console/");
  EXPECT_EQ(r.ReadDword(kDriver, "CorrectSignalTime"), 1u);
  EXPECT_EQ(r.ReadDword(kDriver, "CorrectSignalTimeInDays"), 30u);
  EXPECT_EQ(r.ReadDword(kDriver, "CompressionQuality"), 10000u);
  EXPECT_EQ(r.ReadDword(kDriver, "IgnoreRepeatedSignalsEnabled"), 1u);
  EXPECT_EQ(r.ReadDword(kDriver, "IgnoreRepeatedSignalsTime"), 5u);
  EXPECT_EQ(r.ReadString(kDriver, "DllPath"), "/srv/orvane/");
  EXPECT_EQ(r.ReadDword(kDriver, "AddCameraName"), 0u);
  // Values the control does not edit stay absent.
  for (const char* lName : {"ReadOnly", "MsgExpirationTime", "WarningMemoryUsage", "PixelFormat",
                            "KernelCommunicationThreadsCount", "MaxRequestSizeMB"})
    EXPECT_FALSE(r.ValueExists(kDriver, lName)) << lName;
  // Path was read to form a default, but nothing may be added to the common key.
  EXPECT_EQ(r.ValueNames(kCommonRegistryKey), std::vector<std::string>{"Path"});

  // Loaded as the control shows them: a missing CorrectSignalTime is checked, with 30 days.
  TDriverSettings lShown;
  ReadValues(r, kControlValues, lShown);
  EXPECT_TRUE(lShown.CorrectSignalTime);
  EXPECT_EQ(lShown.CorrectSignalTimeInDays, 30u);
  EXPECT_EQ(lShown.Name, "Mój moduł");
}

// With no common Path, DllPath does not fall back to the console directory, which serves LogPath
// only.
TEST_F(DriverSettings, ControlDllPathIsEmptyWithoutACommonPath) {
  WriteMissingValues(fRegistry, kControlValues, ReadDefaultPaths(fRegistry, "/opt/console/"));
  EXPECT_EQ(fRegistry.ReadString(kDriver, "DllPath"), "");
}

TEST_F(DriverSettings, WhatTheControlSavesTheDriverReads) {
  fRegistry.WriteString(kCommonRegistryKey, "Path", fDir.Dir());
  // These two values are outside the control's table and differ from those in EditedSettings (500
  // and 16), so an overwrite by the save would show.
  fRegistry.WriteDword(kDriver, "WarningMemoryUsage", 700);
  fRegistry.WriteDword(kDriver, "MaxRequestSizeMB", 128);
  const TDriverSettings lEdited = EditedSettings(fDir.Dir());
  WriteValues(fRegistry, kControlValues, lEdited);

  TDriverSettings lRead;
  ReadDriverSettings(Reloaded(), lRead);
  for (const TSettingValue& v : kControlValues) {
    // The fields differ in type, so the visitor is compiled once for each kind of member pointer
    // and compares that member in both records.
    std::visit([&](auto lField) { EXPECT_EQ(lRead.*lField, lEdited.*lField) << v.Name; }, v.Field);
  }
  // The values the control leaves alone keep what was there.
  EXPECT_EQ(lRead.WarningMemoryUsage, 700u);
  EXPECT_EQ(lRead.MaxRequestSizeMB, 128u);
  // Never written to the registry, so the record's default of 180 remains; 60 would mean that the
  // control had saved it.
  EXPECT_EQ(lRead.MsgExpirationTime, 180u);
}

}  // namespace
