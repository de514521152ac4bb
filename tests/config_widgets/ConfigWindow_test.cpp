// kestrow_config: its window over the example registry, its Close question,
// and its command line.
#include <gtest/gtest.h>

#include <filesystem>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "ConfigWindow.hpp"
#include "ModalScript.hpp"
#include "config_control/ConfigFakes.hpp"
#include "config_model/PasswordDigest_Code.hpp"
#include "platform/registry.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"
#ifdef KESTROW_HAVE_DRIVER
#include "host/Config_Code.hpp"
#endif

namespace {

// Gives each test a real window over its own copy of the example registry, with fakes for messages
// and compressors. fWindow is declared after the registry, sink, compressors and host parameters
// it is built from, so it is destroyed before them. fDir has to stay ahead of fFile, and fFile
// ahead of fRegistry, because each initialiser uses the one before.
class ConfigWindow : public ::testing::Test {
 protected:
  ConfigWindow() {
    std::filesystem::copy_file(KESTROW_SOURCE_DIR "/examples/kestrow.reg", fFile);
    // fRegistry was constructed on fFile before this body ran, when the copy did not exist yet, so
    // it has to read the file again before the window is built from it.
    fRegistry.Reload();
    fHost.ProgramPath = fDir.Dir();
    fWindow = std::make_unique<TConfigWindow>(fRegistry, fCompressors, fSink, fHost);
    fWindow->show();
  }
  void Click(const char* lName) {
    QTest::mouseClick(fWindow->findChild<QPushButton*>(lName), Qt::LeftButton);
  }

  TTempDir fDir{"config_window"};
  std::string fFile = fDir.File("kestrow.reg");
  platform::Registry fRegistry{fFile};
  TRecordingSink fSink;
  TFixedCompressors fCompressors{{"MJPG", "XVID"}};
  THostParameters fHost;
  std::unique_ptr<TConfigWindow> fWindow;
  TModalScript fScript;
};

TEST_F(ConfigWindow, EditsAPortAndThePasswordAndTheDriverReadsThem) {
  auto* lPorts = fWindow->findChild<QTreeWidget*>("ListViewActivePorts");
  ASSERT_EQ(lPorts->topLevelItemCount(), 2);
  // The step is queued before the double click because that click opens the port dialog modally
  // and returns only after it has closed. The script waits on a timer until a dialog is visible
  // and then acts inside its event loop.
  fScript.Then([](QDialog& d) {
    auto* lPort = d.findChild<QSpinBox*>("SpinEditHTTPPort");
    lPort->setFocus();
    // Ctrl+A selects the old number so that the typed digits replace it instead of being added to
    // it.
    QTest::keyClick(lPort, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(lPort, "8095");
    PressKey(d, Qt::Key_Return);
  });
  const QRect r = lPorts->visualItemRect(lPorts->topLevelItem(0));
  QTest::mouseClick(lPorts->viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(lPorts->viewport(), Qt::LeftButton, {}, r.center());
  ASSERT_TRUE(fScript.Done());
  auto* lPassword = fWindow->findChild<QLineEdit*>("EditConsloePassword");
  lPassword->setFocus();
  QTest::keyClicks(lPassword, "sekret");
  Click("ButtonSave");
  EXPECT_TRUE(fSink.Shown.empty());
  EXPECT_EQ(fWindow->Control().IsChanged(), 0);
  // The password may reach the file only as its digest, never as the typed text.
  EXPECT_EQ(ReadText(fFile).find("sekret"), std::string::npos);

#ifdef KESTROW_HAVE_DRIVER
  // The driver's own reading of the saved file, as at its next start.
  TDriverConfig lConfig;
  lConfig.SetDefaults();
  std::unique_ptr<TKernelSettings> lKernels;
  ReadConfiguration(platform::Registry(fFile), lConfig, lKernels);
  EXPECT_EQ(lConfig.Password, PasswordDigest("sekret"));
  ASSERT_EQ(lConfig.ReceivePorts.size(), 2u);
  EXPECT_EQ(lConfig.ReceivePorts[0].Port, 8095);
  EXPECT_EQ(lConfig.ReceivePorts[1].Port, 8081);
  // Only the port number was changed in the dialog, so the two multimedia rules of that port must
  // still be there after the save.
  EXPECT_EQ(lConfig.ReceivePorts[0].SaveMultimediaAsList.size(), 2u);
#else
  const platform::Registry lSaved(fFile);
  EXPECT_EQ(lSaved.ReadString(kDriverRegistryKey, "Password"), PasswordDigest("sekret"));
  // Registry port keys count from 1 while list rows count from 0, so row 0 edited above is Port1
  // here.
  EXPECT_EQ(lSaved.ReadDword(PortRegistryKey(1), "Port"), 8095u);
#endif
}

TEST_F(ConfigWindow, CloseAsksToSaveOnlyWhenChanged) {
  const std::string lBefore = ReadText(fFile);
  // Yes has to stay last: it writes the new name to the registry that all the cases share. Cancel
  // and No leave "Kestrow Driver" in place, so that typing X in the next window gives "Kestrow
  // DriverX" again.
  const struct {
    TMessageAnswer Answer;
    bool Closed;
    bool Saved;
  } kCases[] = {{TMessageAnswer::Cancel, false, false},
                {TMessageAnswer::No, true, false},
                {TMessageAnswer::Yes, true, true}};
  for (const auto& c : kCases) {
    fSink.Shown.clear();
    // A new window per case starts unchanged and visible, whatever the previous answer did to the
    // last one.
    fWindow = std::make_unique<TConfigWindow>(fRegistry, fCompressors, fSink, fHost);
    fWindow->show();
    auto* lName = fWindow->findChild<QLineEdit*>("EditName");
    lName->setFocus();
    QTest::keyClicks(lName, "X");
    fSink.Answer = c.Answer;
    Click("ButtonClose");
    EXPECT_EQ(fSink.Shown,
              (std::vector<TShownMessage>{
                  {"Zapisać zmiany w konfiguracji?", TMessageIcon::Question, TMessageButtons::YesNoCancel}}));
    // Cancel must keep the window open, while both No and Yes close it. Only Yes may leave the
    // typed name in the file, which is read afresh for the check.
    EXPECT_EQ(fWindow->isVisible(), !c.Closed);
    EXPECT_EQ(platform::Registry(fFile).ReadString(kDriverRegistryKey, "Name") == "Kestrow DriverX", c.Saved);
  }
  fSink.Shown.clear();
  // A window without edits must close at once, with no question shown.
  fWindow = std::make_unique<TConfigWindow>(fRegistry, fCompressors, fSink, fHost);
  fWindow->show();
  Click("ButtonClose");
  EXPECT_TRUE(fSink.Shown.empty());
  EXPECT_FALSE(fWindow->isVisible());
}

TEST(KestrowConfigCommandLine, HelpAndRegistryErrors) {
  TTempDir lDir("config_cli");
  const auto Run = [](const std::vector<std::string>& lArgs) {
    std::vector<std::string> lArgv{KESTROW_CONFIG};
    lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
    // The offscreen platform plugin lets the program start on a machine without a display.
    return TChildProcess::Run(lArgv, {"QT_QPA_PLATFORM=offscreen"}, 30000);
  };
  const auto lHelp = Run({"--help"});
  EXPECT_EQ(lHelp.ExitCode, 0);
  EXPECT_NE(lHelp.Stdout.find("--registry FILE"), std::string::npos);

  WriteText(lDir.File("bad.reg"), "not a registry\r\n");
  // The first file exists but does not parse, the second lies in a directory that is not created
  // here, and the third argument is not a number. Each must end the program with a non-zero code
  // and its own message on stderr.
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } kCases[] = {
      {{"--registry", lDir.File("bad.reg")}, "cannot read the registry file"},
      {{"--registry", lDir.File("missing/kestrow.reg")}, "cannot write the registry file"},
      {{"--font-size", "abc"}, "--font-size needs a number from 1 to 72"},
  };
  for (const auto& c : kCases) {
    const auto r = Run(c.Args);
    EXPECT_NE(r.ExitCode, 0) << c.Message;
    EXPECT_NE(r.Stderr.find(c.Message), std::string::npos) << r.Stderr;
  }
}

}  // namespace
