// What the control saves is what the driver's own configuration reader
// takes: the example registry edited through the model and read back by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "../ConfigFakes.hpp"
#include "config_model/PasswordDigest_Code.hpp"
#include "host/Config_Code.hpp"
#include "platform/registry.hpp"
#include "support/TempDir.hpp"

namespace {

// The example is copied to a temporary directory, edited through the model and saved, then read by
// ReadConfiguration through a new Registry on the same file. The expectations therefore rest on
// what reached the disk, not on what the model or lRegistry still holds in memory.
TEST(DriverReadsSave, ExampleEditedThroughTheControlStartsTheDriverWithTheNewValues) {
  TTempDir lDir("config_driver");
  const std::string lFile = lDir.File("kestrow.reg");
  std::filesystem::copy_file(KESTROW_SOURCE_DIR "/examples/kestrow.reg", lFile);
  platform::Registry lRegistry(lFile);
  TRecordingSink lSink;
  TFixedCompressors lCompressors{{"MJPG", "XVID"}};
  TOrvaneConfigModel m(lRegistry, lCompressors, lSink);
  ASSERT_TRUE(m.Command("<P><ProgramPath>" + lDir.Dir() +
                        "</ProgramPath><UserName/><UserRights/>"
                        "<FontSize>8</FontSize><MainFormHandle>0</MainFormHandle></P>"));
  ASSERT_TRUE(lSink.Shown.empty());
  ASSERT_EQ(m.Ports().size(), 2u);

  TScriptedPortDialog lDialog;
  lDialog.Steps.push_back([](TPortSettings& p) {
    p.Port = 8095;
    // The name has non-ASCII letters and the code has a semicolon, which also separates the fields
    // of a stored rule, so both must survive writing and parsing unchanged.
    p.Name = "Brama północna";
    p.SaveMultimediaAsList.push_back({"SMOKE;HEAVY", msatSaveAsVideo});
    return true;
  });
  ASSERT_TRUE(m.EditPort(0, lDialog));
  m.PasswordKeyPressed();
  m.SetPasswordText("sekret");
  // Index 1 of the fixed compressor list is XVID, the code expected from the driver's reader
  // below.
  m.SetCodecIndex(1);
  ASSERT_EQ(m.Save(), 1);

  TDriverConfig lConfig;
  lConfig.SetDefaults();
  std::unique_ptr<TKernelSettings> lKernels;
  ReadConfiguration(platform::Registry(lFile), lConfig, lKernels);
  EXPECT_EQ(lConfig.Password, PasswordDigest("sekret"));
  EXPECT_EQ(lConfig.CodecFourCCCode, "XVID");
  EXPECT_EQ(lConfig.CompressionQuality, 4u);  // 10000 in the example, shown as the best
  EXPECT_EQ(lConfig.Name, "Kestrow Driver");
  ASSERT_EQ(lConfig.ReceivePorts.size(), 2u);
  const TReceivePort& p = lConfig.ReceivePorts[0];
  EXPECT_EQ(p.Port, 8095);
  EXPECT_EQ(p.Name, "Brama północna");
  EXPECT_EQ(p.DriverPort, 1);
  // The example's two rules keep their order and the added one comes last.
  EXPECT_EQ(p.SaveMultimediaAsList, (std::vector<TSaveMultimediaAsItem>{{"FIRE", msatSaveAsPanorama},
                                                                        {"INTRUSION", msatSaveAsImages},
                                                                        {"SMOKE;HEAVY", msatSaveAsVideo}}));
  // The second port was never edited, so its rule, again with a semicolon in the code, must come
  // through the save as it was.
  EXPECT_EQ(lConfig.ReceivePorts[1].SaveMultimediaAsList[1],
            (TSaveMultimediaAsItem{"LINE;CROSS", msatDontSave}));
  // The values the control does not edit are the example's.
  EXPECT_EQ(lConfig.MaxConnectionsPerPort, 32u);
  ASSERT_EQ(lConfig.Kernels.size(), 1u);
}

}  // namespace
