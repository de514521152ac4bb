// The demo's registry file as the driver reads it, and its post runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "DemoPlan.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Config_Code.hpp"
#include "platform/registry.hpp"
#include "support/TempDir.hpp"

namespace {

// A round trip: WriteRegistry turns plan and setup into a file, and ReadConfiguration, the reader
// the driver uses, fills c and k from it. A value that the two sides name or encode differently
// comes back wrong here.
TEST(DemoPlan, TheDriverReadsTheRegistryFileAsPlanned) {
  TTempDir lDir("kestrow_demo_plan");
  demo::TDemoPlan lPlan = demo::MakePlan(false);
  // The two ports get different numbers so that swapped entries would show in the checks below.
  lPlan.Ports[0].TcpPort = 41001;
  lPlan.Ports[1].TcpPort = 41002;
  demo::TDriverSetup s;
  // A quote and a backslash in a path must survive the file's escaping.
  s.WorkDir = (lDir.Path() / "work \"dir\\").string() + "/";
  s.LogDir = lDir.Dir() + "log/";
  s.KernelPort = 39000;
  s.DllPath = "/usr/lib/x86_64-linux-gnu/";
  demo::WriteRegistry(lDir.File("demo.reg"), lPlan, s);

  platform::Registry lRegistry(lDir.File("demo.reg"));
  TDriverConfig c;
  std::unique_ptr<TKernelSettings> k;
  ReadConfiguration(lRegistry, c, k);

  EXPECT_EQ(c.Path, s.WorkDir);
  EXPECT_EQ(c.LogPath, s.LogDir);
  EXPECT_TRUE(c.LogSave);
  EXPECT_EQ(c.Name, "Kestrow Demo");
  EXPECT_EQ(c.DllPath, s.DllPath);
  EXPECT_TRUE(c.DeviceCertificatePinning);
  EXPECT_FALSE(c.UseNamedPipeConnection);
  EXPECT_FALSE(c.SecurityEnabled);
  // The checks of the current Kernel that follow make sense only with exactly one Kernel
  // configured, so the test stops here otherwise.
  ASSERT_EQ(k->KernelsCount(), 1);
  std::string lName, lIp;
  int32_t lPort = 0;
  ASSERT_TRUE(k->GetCurrentKernelInfo(lName, lIp, lPort));
  EXPECT_EQ(lIp, "127.0.0.1");
  EXPECT_EQ(lPort, 39000);

  // This has to stop the test on a wrong count, because the lines below index both entries. The
  // order of the plan's ports is kept, and the first one becomes driver port 1, not 0.
  ASSERT_EQ(c.ReceivePorts.size(), 2u);
  EXPECT_EQ(c.ReceivePorts[0].Port, 41001);
  EXPECT_EQ(c.ReceivePorts[0].DriverPort, 1);
  EXPECT_EQ(c.ReceivePorts[0].Name, "Gate");
  EXPECT_EQ(c.ReceivePorts[0].DefaultSaveMultimediaAs, msatSaveAsPanorama);
  EXPECT_EQ(c.ReceivePorts[1].Port, 41002);
  EXPECT_EQ(c.ReceivePorts[1].Name, "Parking");
  EXPECT_EQ(c.ReceivePorts[1].DefaultSaveMultimediaAs, msatSaveAsVideo);
}

TEST(DemoPlan, EveryKindOfEventGoesToAPortAndTheBurstIsLargerThanTheQuickRun) {
  const demo::TDemoPlan lQuick = demo::MakePlan(true);
  const demo::TDemoPlan lFull = demo::MakePlan(false);
  EXPECT_GT(lFull.ExpectedSignals(), lQuick.ExpectedSignals());
  // The quick plan sends less, so it is the one that could lack an event type. The type is printed
  // when no post carries it.
  for (const char* lType : {"LPR", "COUNTER", "FR", "test"}) {
    EXPECT_TRUE(std::any_of(lQuick.Posts.begin(), lQuick.Posts.end(), [&](const demo::TDemoPost& p) {
      return p.EventType == lType;
    })) << lType;
  }
  // Both ports get images, so both a panorama and a video are made.
  const auto lMedia = lQuick.ExpectedMedia();
  // at() throws when a kind is absent, which fails the test just as a count of zero does.
  EXPECT_GE(lMedia.at("panorama"), 1);
  EXPECT_GE(lMedia.at("video"), 1);
}

TEST(DemoPlan, PostArgumentsAddressThePortAndKeepRepeatsApart) {
  demo::TDemoPlan p = demo::MakePlan(false);
  p.Ports[0].TcpPort = 41001;
  const demo::TDemoPost& lLpr = p.Posts[0];
  // The test relies on the first post being a repeated LPR event. With a count of 1 there would be
  // no repeats to keep apart.
  ASSERT_EQ(lLpr.EventType, "LPR");
  ASSERT_GT(lLpr.Count, 1);
  const std::vector<std::string> a = demo::PostArguments(p, lLpr);
  // Gives the argument after an option, or "(none)" when the option is absent or comes last, so a
  // failed check prints text instead of reading past the end.
  auto lValueOf = [&](const std::string& lOption) {
    const auto i = std::find(a.begin(), a.end(), lOption);
    return i == a.end() || i + 1 == a.end() ? std::string("(none)") : *(i + 1);
  };
  EXPECT_EQ(a.front(), "post");
  // The number set on Ports[0] above must come back, which shows that this post is addressed to
  // the first port.
  EXPECT_EQ(lValueOf("--port"), "41001");
  EXPECT_EQ(lValueOf("--device"), "GATE-CAM-01");
  EXPECT_EQ(lValueOf("--event-type"), "LPR");
  EXPECT_EQ(lValueOf("--count"), std::to_string(lLpr.Count));
  // Events of one key within a few seconds would be dropped as repeats.
  EXPECT_NE(std::find(a.begin(), a.end(), "--unique"), a.end());
}

TEST(DemoPlan, DeviceParametersAndTheCommandAreWellFormedWhateverTheTexts) {
  demo::TDemoDevice d;
  d.Address = "https://127.0.0.1:4443/";
  // Holds <, & and a double quote, which break the XML unless they are escaped.
  d.Password = "a<b&c\"d";
  pugi::xml_document lAnswer;
  ASSERT_TRUE(lAnswer.load_string(demo::ParameterAnswer(d).c_str()));
  const pugi::xml_node lRoot = lAnswer.child("Data");
  EXPECT_STREQ(lRoot.attribute("ListTime").value(), "1");
  std::map<std::string, std::string> lValues;
  for (const pugi::xml_node p : lRoot.children("ObjectDeviceParam")) {
    EXPECT_STREQ(p.child("HardwareNumber").text().get(), "VCA-BRIDGE-01");
    lValues[p.child("Identifier").text().get()] = p.child("Value").text().get();
  }
  // Comparing whole maps also fails on an extra or a missing identifier. The test never sets
  // "admin", so it is the device's default user.
  EXPECT_EQ(lValues,
            (std::map<std::string, std::string>{{"1", d.Address}, {"2", "admin"}, {"3", d.Password}}));

  const std::string lCommand = demo::SnapshotCommand(d, "Kestrow Demo");
  EXPECT_EQ(lCommand.find('\n'), std::string::npos);  // one line of kernel_sim's input
  pugi::xml_document c;
  ASSERT_TRUE(c.load_string(lCommand.c_str()));
  // pugixml gives an empty node for a missing element and empty text for that node, so a wrong
  // structure fails the comparisons below instead of crashing.
  const pugi::xml_node e = c.child("Data").child("ObjectDeviceControl");
  EXPECT_STREQ(e.child("Command").text().get(), "SNAPSHOT");
  EXPECT_STREQ(e.child("HardwareNumber").text().get(), "VCA-BRIDGE-01");
  EXPECT_STREQ(e.child("Parameters").find_child_by_attribute("Parameter", "Id", "4").text().get(), "1");
}

}  // namespace
