/*
 * Writes small .reg files, loads them through platform::Registry and checks what ReadConfiguration
 * puts into TDriverConfig and TKernelSettings. Settings come from three levels of keys: the common
 * key with the path, security and kernel entries, the driver key below it, and numbered port keys
 * below that. The fixture's Read builds the file, sets the creation defaults and then reads, so a
 * test sees either a stored value or the default that applies at that level. The last test reads
 * the shipped example in the same way.
 */
#include <gtest/gtest.h>

#include <iterator>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/CommonUtils.hpp"
#include "host/Config_Code.hpp"
#include "platform/codepage.hpp"
#include "platform/registry.hpp"
#include "platform/sysinfo.hpp"
#include "support/TempDir.hpp"

namespace {

// Section headers of the .reg format. A value belongs to the last header above it, so the order in
// which tests join these pieces decides which key a value lands in.
const char* const kCommon = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n";
const char* const kDriver = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n";

std::string PortKey(int n) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port" + std::to_string(n) + "]\r\n";
}

// .reg string with backslashes and quotes escaped.
std::string Quoted(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') r += '\\';
    r += c;
  }
  return r + "\"";
}

// Supplies the three values without which reading a port fails. The port is written as eight hex
// digits, so 8080 becomes 00001f90; the other two are 60 and 100.
std::string PortValues(int lTcpPort) {
  char lPort[16];
  std::snprintf(lPort, sizeof lPort, "%08x", static_cast<unsigned>(lTcpPort));
  return "\"Port\"=dword:" + std::string(lPort) +
         "\r\n\"InactivityMessageTimeout\"=dword:0000003c\r\n\"MaxReceiveSignals\"=dword:00000064\r\n";
}

class ConfigTest : public ::testing::Test {
 protected:
  // Common key with Path below the temporary directory, then lRest.
  void Read(const std::string& lRest, bool lWithCommon = true) {
    std::string lBody;
    // No new header follows Path, so values at the start of lRest still belong to the common key.
    // The security and kernel tests rely on this; the driver tests begin lRest with a header of
    // their own.
    if (lWithCommon) lBody = std::string(kCommon) + "\"Path\"=" + Quoted(fBase) + "\r\n";
    lBody += lRest;
    platform::Registry lRegistry(WriteRegistryFile(fDir.File("registry.reg"), lBody));
    // Must come before reading, because a value whose key is absent keeps what was set here.
    fConfig.SetDefaults();
    ReadConfiguration(lRegistry, fConfig, fKernels);
  }

  TTempDir fDir;
  // Two levels that do not exist yet, so the tests can see that missing parents are created too.
  // It is built from fDir and therefore has to be declared after it.
  std::string fBase = fDir.Dir() + "base/sub";
  TDriverConfig fConfig;
  std::unique_ptr<TKernelSettings> fKernels;
};

// The parent key exists and even holds a Path, but that does not replace the missing Drivers key.
TEST_F(ConfigTest, MissingCommonKeyFails) {
  try {
    Read("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!]\r\n\"Path\"=\"/tmp\"\r\n", false);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // Pins the exact class, which a catch by base reference would not tell apart from a derived
    // one.
    EXPECT_EQ(e.ClassName(), "Exception");
    EXPECT_STREQ(e.what(), "Registry key: HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Drivers does not exist!");
  }
}

TEST_F(ConfigTest, DriverKeyAbsentKeepsCreationDefaults) {
  Read("");
  // The stored path has no trailing slash; reading adds one.
  EXPECT_EQ(fConfig.Path, fBase + "/");
  EXPECT_TRUE(std::filesystem::is_directory(fBase));  // created with its parents
  EXPECT_EQ(fConfig.Name, "Kestrow Driver");
  EXPECT_EQ(fConfig.LogPath, platform::ExecutableDir());
  EXPECT_EQ(fConfig.MsgExpirationTime, 180u);
  EXPECT_EQ(fConfig.CompressionQuality, 10000u);
  EXPECT_EQ(fConfig.PixelFormat, 5u);
  EXPECT_EQ(fConfig.KeyFrameEvery, 1u);
  EXPECT_FALSE(fConfig.SecurityEnabled);
  EXPECT_EQ(fConfig.SecurityIvConstant, 0xC3A5);
  // These five get defaults only from the driver key.
  EXPECT_EQ(fConfig.KernelCommunicationThreadsCount, 0u);
  EXPECT_EQ(fConfig.WarningMemoryUsage, 0u);
  EXPECT_FALSE(fConfig.IgnoreRepeatedSignalsEnabled);
  EXPECT_EQ(fConfig.IgnoreRepeatedSignalsTime, 0u);
  EXPECT_EQ(fConfig.AddCameraName, 0);
  EXPECT_EQ(fConfig.MaxRequestSizeMB, 64u);
  EXPECT_TRUE(fConfig.DeviceCertificatePinning);
  EXPECT_EQ(fConfig.DeviceRequestTimeoutSec, 30u);
  EXPECT_EQ(fConfig.MaxDeviceAnswerMB, 16u);
  EXPECT_TRUE(fConfig.ReceivePorts.empty());
  // The kernel settings object is created even when no kernel is listed, so after a successful
  // read the pointer is set.
  ASSERT_TRUE(fKernels);
  EXPECT_EQ(fKernels->KernelsCount(), 0);
}

// An empty key differs from an absent one: here the values that stayed 0 or false in the test
// above get their real defaults, such as 1 thread, 1000 for the memory warning and 5 for repeated
// signals.
TEST_F(ConfigTest, EmptyDriverKeyGivesTableDefaults) {
  Read(kDriver);
  EXPECT_EQ(fConfig.Name, "Kestrow Driver");
  EXPECT_EQ(fConfig.Password, "");
  EXPECT_EQ(fConfig.LogPath, platform::ExecutableDir());
  EXPECT_EQ(fConfig.KernelCommunicationThreadsCount, 1u);
  EXPECT_EQ(fConfig.WarningMemoryUsage, 1000u);
  EXPECT_TRUE(fConfig.IgnoreRepeatedSignalsEnabled);
  EXPECT_EQ(fConfig.IgnoreRepeatedSignalsTime, 5u);
  EXPECT_EQ(fConfig.AddCameraName, 0);
  EXPECT_EQ(fConfig.MaxRequestSizeMB, 64u);
  EXPECT_EQ(fConfig.RequestTimeoutSec, 60u);
  EXPECT_EQ(fConfig.MaxConnectionsPerPort, 32u);
  EXPECT_TRUE(fConfig.DeviceCertificatePinning);
  EXPECT_EQ(fConfig.DeviceRequestTimeoutSec, 30u);
  EXPECT_EQ(fConfig.MaxDeviceAnswerMB, 16u);
  EXPECT_FALSE(fConfig.LogSave);
  EXPECT_FALSE(fConfig.UseNamedPipeConnection);
}

TEST_F(ConfigTest, EveryDriverValueIsRead) {
  // Where the two tests above show a default, the value stored here differs from it, so a setting
  // that is not read cannot pass by luck. RequestTimeoutSec and MaxConnectionsPerPort are stored
  // in the clamping table further down.
  Read(std::string(kDriver) +
       "\"UseNamedPipeConnection\"=dword:00000001\r\n"
       "\"Name\"=\"Mój sterownik\"\r\n"
       "\"Password\"=\"pw\"\r\n"
       "\"ReadOnly\"=dword:00000002\r\n"
       "\"LogSave\"=dword:00000001\r\n"
       "\"LogPath\"=" +
       Quoted(fDir.Dir() + "logs") +
       "\r\n"
       "\"ChangeTestToExternal\"=dword:00000001\r\n"
       "\"CorrectSignalTimeInDays\"=dword:00000003\r\n"
       "\"CorrectSignalTime\"=dword:00000001\r\n"
       "\"MsgExpirationTime\"=dword:0000003c\r\n"
       "\"ReportConnectionLossAsError\"=dword:00000001\r\n"
       "\"KernelCommunicationThreadsCount\"=dword:00000007\r\n"
       "\"CodecFourCCCode\"=\"MJPG\"\r\n"
       "\"CompressionQuality\"=dword:00001388\r\n"
       "\"PixelFormat\"=dword:00000006\r\n"
       "\"KeyFrameEvery\"=dword:0000000a\r\n"
       "\"WarningMemoryUsage\"=dword:000001f4\r\n"
       "\"IgnoreRepeatedSignalsEnabled\"=dword:00000000\r\n"
       "\"IgnoreRepeatedSignalsTime\"=dword:00000009\r\n"
       "\"DllPath\"=hex(2):2f,00,6c,00,69,00,62,00,00,00\r\n"
       "\"AddCameraName\"=dword:00000102\r\n"
       "\"MaxRequestSizeMB\"=dword:00000010\r\n"
       "\"DeviceCertificatePinning\"=dword:00000000\r\n"
       "\"DeviceRequestTimeoutSec\"=dword:0000000c\r\n"
       "\"MaxDeviceAnswerMB\"=dword:00000002\r\n");
  EXPECT_TRUE(fConfig.UseNamedPipeConnection);
  EXPECT_EQ(fConfig.Name, "Mój sterownik");
  EXPECT_EQ(fConfig.Password, "pw");
  // Stored as 2: a flag does not have to be exactly 1 to count as set.
  EXPECT_TRUE(fConfig.ReadOnly);
  EXPECT_TRUE(fConfig.LogSave);
  EXPECT_EQ(fConfig.LogPath, fDir.Dir() + "logs/");
  EXPECT_TRUE(fConfig.ChangeTestToExternal);
  EXPECT_EQ(fConfig.CorrectSignalTimeInDays, 3u);
  EXPECT_TRUE(fConfig.CorrectSignalTime);
  EXPECT_EQ(fConfig.MsgExpirationTime, 60u);
  EXPECT_TRUE(fConfig.ReportConnectionLossAsError);
  EXPECT_EQ(fConfig.KernelCommunicationThreadsCount, 7u);
  EXPECT_EQ(fConfig.CodecFourCCCode, "MJPG");
  // The dwords in the file are hexadecimal: 1388 is 5000, and likewise 3c is 60 and 1f4 is 500.
  EXPECT_EQ(fConfig.CompressionQuality, 5000u);
  EXPECT_EQ(fConfig.PixelFormat, 6u);
  EXPECT_EQ(fConfig.KeyFrameEvery, 10u);
  EXPECT_EQ(fConfig.WarningMemoryUsage, 500u);
  EXPECT_FALSE(fConfig.IgnoreRepeatedSignalsEnabled);
  EXPECT_EQ(fConfig.IgnoreRepeatedSignalsTime, 9u);
  // The hex(2) bytes are UTF-16 little-endian with a closing zero: 2f, 6c, 69 and 62 give "/lib".
  EXPECT_EQ(fConfig.DllPath, "/lib");   // expandable string, read as stored
  // 0x102 is 258, and its low byte is 2.
  EXPECT_EQ(fConfig.AddCameraName, 2);  // kept in one byte
  EXPECT_EQ(fConfig.MaxRequestSizeMB, 16u);
  EXPECT_FALSE(fConfig.DeviceCertificatePinning);
  EXPECT_EQ(fConfig.DeviceRequestTimeoutSec, 12u);
  EXPECT_EQ(fConfig.MaxDeviceAnswerMB, 2u);
}

TEST_F(ConfigTest, ClampedDwordValues) {
  // Each row stores one hex dword and names the field it must reach through a member pointer. Zero
  // is raised to 1 and large values are cut to the upper limit: 16 threads, 4096 MB per request,
  // 3600 s, 1024 connections or 1024 MB per answer. The ffffffff rows need an unsigned comparison,
  // since read as -1 they would end up at 1 instead of the upper limit.
  const struct {
    const char* name;
    uint32_t TDriverConfig::*field;
    const char* stored;
    uint32_t expected;
  } kCases[] = {
      {"KernelCommunicationThreadsCount", &TDriverConfig::KernelCommunicationThreadsCount, "00000000", 1},
      {"KernelCommunicationThreadsCount", &TDriverConfig::KernelCommunicationThreadsCount, "00000001", 1},
      {"KernelCommunicationThreadsCount", &TDriverConfig::KernelCommunicationThreadsCount, "00000010", 16},
      {"KernelCommunicationThreadsCount", &TDriverConfig::KernelCommunicationThreadsCount, "00000028", 16},
      {"KernelCommunicationThreadsCount", &TDriverConfig::KernelCommunicationThreadsCount, "ffffffff", 16},
      {"MaxRequestSizeMB", &TDriverConfig::MaxRequestSizeMB, "00000000", 1},
      {"MaxRequestSizeMB", &TDriverConfig::MaxRequestSizeMB, "00000001", 1},
      {"MaxRequestSizeMB", &TDriverConfig::MaxRequestSizeMB, "00001000", 4096},
      {"MaxRequestSizeMB", &TDriverConfig::MaxRequestSizeMB, "00001001", 4096},
      {"MaxRequestSizeMB", &TDriverConfig::MaxRequestSizeMB, "ffffffff", 4096},
      {"RequestTimeoutSec", &TDriverConfig::RequestTimeoutSec, "00000000", 1},
      {"RequestTimeoutSec", &TDriverConfig::RequestTimeoutSec, "0000001e", 30},
      {"RequestTimeoutSec", &TDriverConfig::RequestTimeoutSec, "00000e11", 3600},
      {"MaxConnectionsPerPort", &TDriverConfig::MaxConnectionsPerPort, "00000000", 1},
      {"MaxConnectionsPerPort", &TDriverConfig::MaxConnectionsPerPort, "00000008", 8},
      {"MaxConnectionsPerPort", &TDriverConfig::MaxConnectionsPerPort, "00000401", 1024},
      {"DeviceRequestTimeoutSec", &TDriverConfig::DeviceRequestTimeoutSec, "00000000", 1},
      {"DeviceRequestTimeoutSec", &TDriverConfig::DeviceRequestTimeoutSec, "00000e10", 3600},
      {"DeviceRequestTimeoutSec", &TDriverConfig::DeviceRequestTimeoutSec, "00000e11", 3600},
      {"MaxDeviceAnswerMB", &TDriverConfig::MaxDeviceAnswerMB, "00000000", 1},
      {"MaxDeviceAnswerMB", &TDriverConfig::MaxDeviceAnswerMB, "00000400", 1024},
      {"MaxDeviceAnswerMB", &TDriverConfig::MaxDeviceAnswerMB, "ffffffff", 1024}};
  for (const auto& c : kCases) {
    // Read keeps an existing kernel object, so it is dropped here to start each row as a new
    // fixture would.
    fKernels.reset();
    Read(std::string(kDriver) + "\"" + c.name + "\"=dword:" + c.stored + "\r\n");
    EXPECT_EQ(fConfig.*c.field, c.expected) << c.name << " " << c.stored;
  }
}

TEST_F(ConfigTest, EmptyLogPathMeansExecutableDirectory) {
  // An empty string counts as not set; it must not turn into a bare slash.
  Read(std::string(kDriver) + "\"LogPath\"=\"\"\r\n");
  EXPECT_EQ(fConfig.LogPath, platform::ExecutableDir());
}

TEST_F(ConfigTest, SecurityValues) {
  // There is no header in front, so these values land in the common key, not in the driver key.
  Read(std::string() +
       "\"SecurityEnabled\"=dword:00000001\r\n\"SecurityKey\"=\"zażółć\"\r\n"
       "\"SecurityIvConstant\"=dword:00001234\r\n");
  EXPECT_TRUE(fConfig.SecurityEnabled);
  // The key is held in the ANSI code page, unlike Name, which stays UTF-8. These six characters
  // take ten bytes in UTF-8 because four of them need two, so the size check below would catch a
  // missing conversion.
  EXPECT_EQ(fConfig.SecurityKey, platform::Utf8ToAnsi("zażółć"));
  EXPECT_EQ(fConfig.SecurityKey.size(), 6u);  // one byte per character
  EXPECT_EQ(fConfig.SecurityIvConstant, 0x1234);
}

TEST_F(ConfigTest, KernelListStopsAtFirstGap) {
  // Kernel2 is absent, so Kernel3 is never reached. The semicolon in K;1 stands inside quotes and
  // does not split the entry.
  Read(std::string() +
       "\"Kernel1\"=\"Name=\\\"K;1\\\";IP=10.0.0.5;Port=9000\"\r\n"
       "\"Kernel3\"=\"Name=K3;IP=10.0.0.7;Port=9002\"\r\n");
  ASSERT_EQ(fKernels->KernelsCount(), 1);
  std::string lName, lIP;
  int32_t lPort = 0;
  ASSERT_TRUE(fKernels->GetCurrentKernelInfo(lName, lIP, lPort));
  EXPECT_EQ(lName, "K;1");
  EXPECT_EQ(lIP, "10.0.0.5");
  EXPECT_EQ(lPort, 9000);
}

TEST_F(ConfigTest, KernelKeysIgnoreCaseAndBlanks) {
  // Key names match in any case, and blanks around the name and the value are dropped, so " ip =
  // host " gives "host".
  Read(std::string() +
       "\"Kernel1\"=\"name=A; ip = host ;PORT=1\"\r\n"
       "\"Kernel2\"=\"Name=B;IP=h2;Port=2\"\r\n");
  ASSERT_EQ(fKernels->KernelsCount(), 2);
  std::string lIP;
  int32_t lPort = 0;
  ASSERT_TRUE(fKernels->GetKernelToConnectTo(lIP, lPort));
  EXPECT_EQ(lIP, "host");
  EXPECT_EQ(lPort, 1);
}

TEST_F(ConfigTest, ExistingKernelSettingsObjectIsKept) {
  fKernels = std::make_unique<TKernelSettings>();
  // The address is compared afterwards: reading must fill the existing object, not replace it, or
  // a pointer taken earlier would dangle.
  TKernelSettings* lBefore = fKernels.get();
  Read(std::string() + "\"Kernel1\"=\"Name=A;IP=a;Port=1\"\r\n");
  EXPECT_EQ(fKernels.get(), lBefore);
  EXPECT_EQ(fKernels->KernelsCount(), 1);
}

// Each body must make reading fail.
const char* const kFailureBodies[] = {
    // Values of the wrong registry type.
    "\"SecurityEnabled\"=\"yes\"\r\n", "\"Kernel1\"=dword:00000001\r\n",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"Name\"=dword:00000001\r\n",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"LogPath\"=dword:00000001\r\n",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"LogSave\"=\"1\"\r\n",
    // Kernel port not a decimal integer, or absent.
    "\"Kernel1\"=\"Name=A;IP=a;Port=90x\"\r\n", "\"Kernel1\"=\"Name=A;IP=a\"\r\n",
    // Required port values missing.
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n"
    "\"InactivityMessageTimeout\"=dword:00000001\r\n\"MaxReceiveSignals\"=dword:00000001\r\n",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n"
    "\"Port\"=dword:00000001\r\n\"MaxReceiveSignals\"=dword:00000001\r\n",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n"
    "\"Port\"=dword:00000001\r\n\"InactivityMessageTimeout\"=dword:00000001\r\n",
    // Save-as type not a decimal integer.
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n"
    "\"Port\"=dword:00000001\r\n\"InactivityMessageTimeout\"=dword:00000001\r\n"
    "\"MaxReceiveSignals\"=dword:00000001\r\n\"SaveMultimediaAsList0\"=\"Code=A;Multimedia=img\"\r\n",
    // Wrong type inside a port key.
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n"
    "\"Port\"=\"8080\"\r\n\"InactivityMessageTimeout\"=dword:00000001\r\n"
    "\"MaxReceiveSignals\"=dword:00000001\r\n"};

// Indexed by number so test names stay short.
class ConfigFailure : public ConfigTest, public ::testing::WithParamInterface<int> {};

// Bodies without a header are read as part of the common key. The exception type is left open, as
// wrong types, bad numbers and missing values may raise different ones.
TEST_P(ConfigFailure, Raises) {
  EXPECT_ANY_THROW(Read(kFailureBodies[GetParam()])) << kFailureBodies[GetParam()];
}

// The range follows the size of the table, so a new body becomes a test case without further
// changes.
INSTANTIATE_TEST_SUITE_P(Table, ConfigFailure,
                         ::testing::Range(0, static_cast<int>(std::size(kFailureBodies))));

TEST_F(ConfigTest, PortValuesAndSaveAsRules) {
  // The optional values must stand before PortKey(2), because the next header would give them to
  // the second port.
  Read(std::string(kDriver) + PortKey(1) + PortValues(8080) +
       "\"PortNumber\"=dword:00000007\r\n\"PortName\"=\"Brama\"\r\n"
       "\"MaxMultimediaQueueSize\"=dword:00010005\r\n\"DefaultSaveMultimediaAs\"=dword:00000003\r\n"
       "\"SaveMultimediaAsList0\"=\"Code=FIRE;Multimedia=1\"\r\n"
       "\"SaveMultimediaAsList1\"=\"code = \\\"A;B\\\" ; multimedia = 4\"\r\n"
       "\"SaveMultimediaAsList3\"=\"Code=LOST;Multimedia=0\"\r\n" +
       PortKey(2) + PortValues(8081));
  ASSERT_EQ(fConfig.ReceivePorts.size(), 2u);
  const TReceivePort& p = fConfig.ReceivePorts[0];
  EXPECT_EQ(p.Port, 8080);
  EXPECT_EQ(p.MaxSilencePeriod, 60);
  EXPECT_EQ(p.MaxSignalsPerMinute, 100);
  // PortNumber overrides the number in the key name. The second port has no such value and takes 2
  // from its key Port2.
  EXPECT_EQ(p.DriverPort, 7);
  EXPECT_EQ(p.Name, "Brama");
  // 0x00010005 is 65541, and the low 16 bits leave 5.
  EXPECT_EQ(p.MaxMultimediaQueueSize, 5);  // kept in 16 bits
  EXPECT_EQ(p.DefaultSaveMultimediaAs, msatSaveAsPanorama);
  // Reading only describes the port: no thread is attached yet, but its limiter for invalid frames
  // already exists.
  EXPECT_EQ(p.Thread, nullptr);
  EXPECT_NE(p.DoSControl, nullptr);
  ASSERT_EQ(p.SaveMultimediaAsList.size(), 2u);  // stops at the missing List2
  EXPECT_EQ(p.SaveMultimediaAsList[0].Code, "FIRE");
  EXPECT_EQ(p.SaveMultimediaAsList[0].Multimedia, msatSaveAsImages);
  // The rules follow the kernel entries: any case, blanks allowed, and quotes protect a semicolon.
  EXPECT_EQ(p.SaveMultimediaAsList[1].Code, "A;B");
  EXPECT_EQ(p.SaveMultimediaAsList[1].Multimedia, msatSaveAutomatically);

  const TReceivePort& q = fConfig.ReceivePorts[1];
  EXPECT_EQ(q.Port, 8081);
  EXPECT_EQ(q.DriverPort, 2);
  EXPECT_EQ(q.Name, "");
  EXPECT_EQ(q.MaxMultimediaQueueSize, 15);
  EXPECT_EQ(q.DefaultSaveMultimediaAs, msatSaveAsVideo);
  EXPECT_TRUE(q.SaveMultimediaAsList.empty());
  // Each port has a limiter of its own, so invalid frames on one port do not use up the allowance
  // of the other.
  EXPECT_NE(q.DoSControl, p.DoSControl);
}

TEST_F(ConfigTest, InactivePortIsSkippedEntirely) {
  // Port1 inactive even without its required values; Port2 keeps its number.
  Read(std::string(kDriver) + PortKey(1) + "\"IsActive\"=dword:00000000\r\n" + PortKey(2) + PortValues(81));
  // IsActive is looked at before the required values, otherwise Port1 would raise an error. Unlike
  // a missing key, an inactive port does not end the numbering.
  ASSERT_EQ(fConfig.ReceivePorts.size(), 1u);
  EXPECT_EQ(fConfig.ReceivePorts[0].DriverPort, 2);
  EXPECT_EQ(fConfig.ReceivePorts[0].Port, 81);
}

TEST_F(ConfigTest, PortGapStopsReading) {
  // Port1 does not exist, so the search ends there and Port2 is not found although it is complete.
  Read(std::string(kDriver) + PortKey(2) + PortValues(81));
  EXPECT_TRUE(fConfig.ReceivePorts.empty());
}

}  // namespace

namespace {

// The shipped example must stay a complete, readable configuration.
TEST(ExampleConfiguration, ReadsCompletely) {
  const auto lExample = std::filesystem::path(KESTROW_SOURCE_DIR) / "examples" / "kestrow.reg";
  platform::Registry lRegistry(lExample.string());
  TTempDir lDir;
  // Reading creates the directory named by Path, so it is pointed at the temporary one before the
  // read. LogPath is left alone and is checked below as shipped.
  lRegistry.WriteString(kCommonRegistryKey, "Path", lDir.Dir() + "base");  // in memory only
  TDriverConfig lConfig;
  lConfig.SetDefaults();
  std::unique_ptr<TKernelSettings> lKernels;
  ReadConfiguration(lRegistry, lConfig, lKernels);
  ASSERT_EQ(lKernels->KernelsCount(), 1);
  std::string lName, lIP;
  int32_t lPort = 0;
  ASSERT_TRUE(lKernels->GetCurrentKernelInfo(lName, lIP, lPort));
  EXPECT_EQ(lName, "K1");
  EXPECT_EQ(lIP, "127.0.0.1");
  EXPECT_EQ(lPort, 9000);
  EXPECT_TRUE(lConfig.LogSave);
  EXPECT_EQ(lConfig.LogPath, "/tmp/kestrow/log/");
  // These limits equal the defaults that the tests above expect for an empty driver key.
  EXPECT_EQ(lConfig.KernelCommunicationThreadsCount, 1u);
  EXPECT_EQ(lConfig.MaxRequestSizeMB, 64u);
  EXPECT_EQ(lConfig.RequestTimeoutSec, 60u);
  EXPECT_EQ(lConfig.MaxConnectionsPerPort, 32u);
  EXPECT_EQ(lConfig.DeviceRequestTimeoutSec, 30u);
  EXPECT_EQ(lConfig.MaxDeviceAnswerMB, 16u);
  ASSERT_EQ(lConfig.ReceivePorts.size(), 2u);
  EXPECT_EQ(lConfig.ReceivePorts[0].Port, 8080);
  EXPECT_EQ(lConfig.ReceivePorts[0].SaveMultimediaAsList.size(), 2u);
  EXPECT_EQ(lConfig.ReceivePorts[1].DriverPort, 2);
  ASSERT_EQ(lConfig.ReceivePorts[1].SaveMultimediaAsList.size(), 2u);
  // A semicolon inside a code survives only if the example quotes it.
  EXPECT_EQ(lConfig.ReceivePorts[1].SaveMultimediaAsList[1].Code, "LINE;CROSS");
  EXPECT_EQ(lConfig.ReceivePorts[1].SaveMultimediaAsList[1].Multimedia, msatDontSave);
}

}  // namespace
