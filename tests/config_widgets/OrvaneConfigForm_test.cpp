// The control's forms offscreen, driven through clicks and key presses; the
// message boxes go to a recording sink.
#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include "ModalScript.hpp"
#include "config_control/ConfigFakes.hpp"
#include "config_model/PasswordDigest_Code.hpp"
#include "config_widgets/EditPort_Wnd.hpp"
#include "config_widgets/FormLook.hpp"
#include "config_widgets/OrvaneConfig_Wnd.hpp"
#include "config_widgets/OrvaneToolBar.hpp"
#include "platform/registry.hpp"
#include "support/TempDir.hpp"

namespace {

// The driver key that the tests here start from. AddCameraName is 7 so that it matches none of the
// three radio buttons, and LogSave is 1 so that the log path starts enabled. The blank line at the
// end closes the key, so PortKey texts can be appended directly.
const std::string kDriverKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"Name\"=\"Brama\"\r\n"
    "\"Password\"=\"0C9A8074F8640985DA6ABE73BA57ACCD\"\r\n\"LogSave\"=dword:00000001\r\n"
    "\"AddCameraName\"=dword:00000007\r\n\r\n";

// Builds the registry text of port n with values derived from n, so that a mixed-up row or key
// shows in the result. PortKey(1, 8080) gives a timeout of 61, a signal limit of 101 and the name
// P1. lExtra lands inside the same key, before the blank line, and must bring its own line
// endings.
std::string PortKey(int n, int lTcpPort, bool lActive = true, const std::string& lExtra = "") {
  char lValues[256];
  // Registry dwords are written as eight hexadecimal digits, so port 8080 becomes 00001f90.
  std::snprintf(lValues, sizeof lValues,
                "\"Port\"=dword:%08x\r\n\"InactivityMessageTimeout\"=dword:%08x\r\n"
                "\"MaxReceiveSignals\"=dword:%08x\r\n\"IsActive\"=dword:%08x\r\n",
                lTcpPort, 60 + n, 100 + n, lActive ? 1 : 0);
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port" + std::to_string(n) + "]\r\n" +
         lValues + "\"PortName\"=\"P" + std::to_string(n) + "\"\r\n" + lExtra + "\r\n";
}

// The parameter document passed to Command, in which only the font size varies between tests.
std::string Document(int lFontSize) {
  return "<P><ProgramPath>/opt/orvane/</ProgramPath><UserName/><UserRights/><FontSize>" +
         std::to_string(lFontSize) + "</FontSize><MainFormHandle>0</MainFormHandle></P>";
}

class ConfigForm : public ::testing::Test {
 protected:
  // Writes the registry file, reloads it and builds a new form over it, then sends the parameters
  // before the form is shown. A second call in the same test replaces both the file and the form,
  // so references and widget pointers taken from the earlier form are no longer valid.
  TOrvaneConfig& Open(const std::string& lBody, int lFontSize = 8) {
    WriteRegistryFile(fFile, lBody);
    fRegistry.Reload();
    fForm = std::make_unique<TOrvaneConfig>(fRegistry, *fCompressors, fSink);
    fForm->resize(1000, 900);
    std::string lInfo;
    fForm->Command(Document(lFontSize), lInfo);
    fForm->show();
    return *fForm;
  }
  // A missing widget is reported by name but does not end the test, since EXPECT_NE only records
  // the failure and null is returned. Tests that loop over names add their own ASSERT_NE where
  // they go on to use the pointer.
  template <typename T>
  T* Find(const char* lName) {
    T* w = fForm->findChild<T*>(lName);
    EXPECT_NE(w, nullptr) << lName;
    return w;
  }
  QTreeWidget* Ports() { return Find<QTreeWidget>("ListViewActivePorts"); }
  // The search begins at the ports tool bar because the rules tool bar in the port dialog has a
  // ToolButtonAdd of its own.
  void ClickPortTool(const char* lName) {
    QTest::mouseClick(fForm->findChild<TOrvaneToolBar*>("ToolBarPorts")->findChild<QWidget*>(lName),
                      Qt::LeftButton);
  }
  // visualItemRect gives viewport coordinates, so the events go to the viewport and not to the
  // tree itself. For a double click a plain click comes first, as it would from a user.
  void ClickRow(QTreeWidget* lList, int lRow, bool lDouble = false) {
    const QRect r = lList->visualItemRect(lList->topLevelItem(lRow));
    if (lDouble) {
      QTest::mouseClick(lList->viewport(), Qt::LeftButton, {}, r.center());
      QTest::mouseDClick(lList->viewport(), Qt::LeftButton, {}, r.center());
    } else {
      QTest::mouseClick(lList->viewport(), Qt::LeftButton, {}, r.center());
    }
  }
  // Replaces the whole text of a field: Ctrl+A selects what is there and the first typed key
  // overwrites it.
  static void Type(QWidget* w, const QString& lText) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, lText);
  }
  // Each call parses the file again, so checks made after Save see what was written and not what
  // fRegistry holds.
  platform::Registry File() const { return platform::Registry(fFile); }

  TTempDir fDir{"config_form"};
  std::string fFile = fDir.File("registry.reg");
  platform::Registry fRegistry{fFile};
  TRecordingSink fSink;
  // Held by pointer so that a test can put another list in its place. The form receives it in its
  // constructor, so a new list needs another Open to take effect.
  std::unique_ptr<TFixedCompressors> fCompressors =
      std::make_unique<TFixedCompressors>(std::vector<std::string>{"MJPG", "XVID"});
  // Declared after the registry, sink and compressors it is built from, so it is destroyed before
  // them.
  std::unique_ptr<TOrvaneConfig> fForm;
  TModalScript fScript;
};

TEST_F(ConfigForm, TextsAreSetUp) {
  Open(kDriverKey);
  const struct {
    const char* Name;
    const char* Text;
  } kTexts[] = {
      {"LabelName", "Nazwa modułu"},
      {"LabelConsolePassword", "Hasło"},
      {"CheckBoxConnectUsingNamedPipe", "Komunikacja z użyciem potoków"},
      {"CheckBoxLoggingOn", "Włącz logowanie"},
      {"CheckBoxChangeTestToExternal", "Akceptuj sygnały testu nadajników (niezalecane)"},
      {"CheckBoxCorrectTimeDifferance", "Koryguj czas źródłowy sygnałów [dni]"},
      {"CheckBoxIgnoreRepeatedSignalsFor", "Ignoruj powtórzone sygnały przez x sekund:"},
      {"LabelDllDirectory", "Katalog z plikami dll"},
      {"GroupBoxPorts", "Aktywne porty nasłuchu"},
      {"GroupBoxRecording", "Nagrywanie"},
      {"LabelCodecName", "Nazwa kodeka:"},
      {"LabelCompressionQuality", "Jakość kompresji:"},
      {"LabelKeyFrameEvery", "Powtarzaj klatkę kluczową co [klatki]:"},
      {"LabelKeyFrameEveryLow", "lepsza jakość"},
      {"LabelKeyFrameEveryHigh", "mniejszy plik"},
      {"GroupBoxAddCamera", "Dodaj nazwę kamery"},
      {"RadioButtonThreeCharsSeparate", "Oddziel pierwsze 3 znaki oraz wykonaj usuwanie spacji"},
      {"LabelSeparateExtension5", "Rozszerzenie 5: Orvane Room "},
  };
  // The caption is read according to the widget's class: text for labels, text for buttons, which
  // covers check boxes and radio buttons, and title for group boxes. A widget of another class
  // would leave lShown empty and fail the comparison.
  for (const auto& t : kTexts) {
    QWidget* w = Find<QWidget>(t.Name);
    ASSERT_NE(w, nullptr);
    QString lShown;
    if (auto* l = qobject_cast<QLabel*>(w)) lShown = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) lShown = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) lShown = g->title();
    EXPECT_EQ(lShown.toStdString(), t.Text) << t.Name;
  }
  QStringList lHeaders;
  for (int c = 0; c < Ports()->columnCount(); ++c) lHeaders << Ports()->headerItem()->text(c);
  // Joining the headers checks their number, order and text in one comparison.
  EXPECT_EQ(lHeaders.join("|").toStdString(),
            "Nr|Protokół|Port|Maksymalny czas ciszy [s]|Maksymalna ilość sygnałów na minutę|Nazwa portu");
  EXPECT_EQ(Ports()->columnWidth(0), 50);
  auto* lQuality = Find<QComboBox>("ComboBoxCompressionQuality");
  QStringList lChoices;
  for (int i = 0; i < lQuality->count(); ++i) lChoices << lQuality->itemText(i);
  EXPECT_EQ(lChoices.join("|").toStdString(), "Najwyższa|Bardzo wysoka|Wysoka|Średnia|Niska");
}

TEST_F(ConfigForm, HintsLastAMinuteAndTheFirstTenAreWrappedInTheFormsFont) {
  // A font size other than the default 8 shows that the wrapping follows the font the form was
  // given.
  Open(kDriverKey, 11);
  const char* const kWrapped[] = {"EditName",
                                  "CheckBoxLoggingOn",
                                  "CheckBoxChangeTestToExternal",
                                  "EditLogPath",
                                  "ListViewActivePorts",
                                  "ToolButtonAdd",
                                  "ToolButtonEdit",
                                  "ToolButtonRemove",
                                  "SpeedButtonSelectDirectory",
                                  "CheckBoxConnectUsingNamedPipe"};
  int lWrappedLines = 0;
  for (const char* lName : kWrapped) {
    QWidget* w = Find<QWidget>(lName);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->toolTipDuration(), 60000) << lName;
    // Each line is measured in the widget's own font and must stay under 300 pixels.
    const QFontMetrics m(w->font());
    for (const QString& lLine : w->toolTip().split('\n')) {
      EXPECT_LT(m.horizontalAdvance(lLine), 300) << lName << ": " << lLine.toStdString();
      ++lWrappedLines;
    }
  }
  // Ten hints give ten lines even if none is broken, so more than 15 means at least six breaks
  // were made.
  EXPECT_GT(lWrappedLines, 15);  // the long ones were cut
  QWidget* lPipe = Find<QWidget>("CheckBoxConnectUsingNamedPipe");
  // Taking out the line breaks must give back the exact sentence, so wrapping may add a break
  // after a space but may not replace the space.
  EXPECT_EQ(
      lPipe->toolTip().remove('\n').toStdString(),
      "Opcja wykorzystywana jest do połączeń pośrednich z Kernelem, gdy w komunikacji pośredniczy np. moduł "
      "Dovuvuvodida. Opcja ta pozwala na komunikację tylko, gdy Dovuvuvodida uruchomiono na tym samym "
      "komputerze.");
  // These hints keep the long display time but must stay on one line.
  for (const char* lName :
       {"CheckBoxCorrectTimeDifferance", "SpinEditCorrectTimeInDays", "CheckBoxIgnoreRepeatedSignalsFor"}) {
    QWidget* w = Find<QWidget>(lName);
    EXPECT_FALSE(w->toolTip().contains('\n')) << lName;
    EXPECT_EQ(w->toolTipDuration(), 60000) << lName;
  }
}

TEST_F(ConfigForm, FontColourAndFirstColumnWidth) {
  auto& f = Open(kDriverKey, 12);
  EXPECT_EQ(f.font().pointSize(), 12);
  // Tahoma is expected only where it is installed; elsewhere the form has to fall back to the
  // system's general font, so the test holds on either kind of machine.
  const QString lFamily = QFontDatabase::hasFamily("Tahoma")
                              ? QString("Tahoma")
                              : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  EXPECT_EQ(f.font().family(), lFamily);
  EXPECT_EQ(f.palette().color(QPalette::Window), QColor(0xD3, 0xD3, 0xD3));

  const QFontMetrics m(f.font());
  int lWidest = m.horizontalAdvance(QString::fromUtf8("Nazwa modułu"));
  // The check box captions count 30 pixels wider than their text, the plain label does not. The
  // first column is 50 more than the widest: a widest caption of 300 pixels would give 300 + 30 +
  // 50 = 380.
  for (const char* lCaption : {"Komunikacja z użyciem potoków", "Włącz logowanie",
                               "Akceptuj sygnały testu nadajników (niezalecane)"})
    lWidest = std::max(lWidest, m.horizontalAdvance(QString::fromUtf8(lCaption)) + 30);
  auto* lGrid = qobject_cast<QGridLayout*>(Find<QGroupBox>("GroupBoxMain")->layout());
  ASSERT_NE(lGrid, nullptr);
  EXPECT_EQ(lGrid->columnMinimumWidth(0), 50 + lWidest);
  auto* lRecording = qobject_cast<QGridLayout*>(Find<QGroupBox>("GroupBoxRecording")->layout());
  EXPECT_EQ(lRecording->rowMinimumHeight(3), lRecording->rowMinimumHeight(2) + 10);
}

TEST_F(ConfigForm, ToolBarColourOperation) {
  // Each colour byte is lowered by 0x20 on its own and wraps without borrowing from its neighbour.
  // 0xD3 becomes 0xB3, while in 0x102030 the bytes become 0xF0, 0x00 and 0x10, and a zero byte
  // becomes 0xE0.
  const struct {
    uint32_t Colour;
    uint32_t HotTrack;
  } kCases[] = {{0xD3D3D3, 0xB3B3B3}, {0x102030, 0xF00010}, {0x000000, 0xE0E0E0}};
  for (const auto& c : kCases) EXPECT_EQ(HotTrackOf(c.Colour), c.HotTrack) << std::hex << c.Colour;
  Open(kDriverKey);
  auto* lBar = Find<TOrvaneToolBar>("ToolBarPorts");
  EXPECT_EQ(lBar->BackgroundColor(), QColor(0xD3, 0xD3, 0xD3));
  EXPECT_EQ(lBar->HotTrackColor(), QColor(0xB3, 0xB3, 0xB3));
  EXPECT_TRUE(lBar->autoFillBackground());
  TOrvaneToolBar lOwn;
  // With this flag set, ApplyColor must not take over the colour it is given: the background
  // colour stays invalid, though the bar still fills its background.
  lOwn.UseColorSettingsCaption = true;
  lOwn.ApplyColor(0x0000FF);
  EXPECT_FALSE(lOwn.BackgroundColor().isValid());
  EXPECT_TRUE(lOwn.autoFillBackground());
  EXPECT_EQ(form_look::BgrColor(0xD8E9EC), QColor(0xEC, 0xE9, 0xD8));  // $BBGGRR
}

TEST_F(ConfigForm, PortsListRowsAndInactiveColour) {
  // The second port is written as inactive, so only its row may have the inactive background.
  Open(kDriverKey + PortKey(1, 8080) + PortKey(2, 8081, false));
  ASSERT_EQ(Ports()->topLevelItemCount(), 2);
  QStringList lRow;
  for (int c = 0; c < 6; ++c) lRow << Ports()->topLevelItem(0)->text(c);
  // 61 and 101 are the 60 + n and 100 + n that PortKey writes for port 1.
  EXPECT_EQ(lRow.join("|").toStdString(), "1|Port HTTP|8080|61|101|P1");
  EXPECT_EQ(Ports()->topLevelItem(1)->background(3).color(), QColor(0xEC, 0xE9, 0xD8));
  EXPECT_NE(Ports()->topLevelItem(0)->background(3).color(), QColor(0xEC, 0xE9, 0xD8));
}

TEST_F(ConfigForm, AddingADuplicatePortReopensTheDialogWithTheEnteredValues) {
  auto& f = Open(kDriverKey + PortKey(1, 8080) + PortKey(2, 8081));
  // Both steps are queued before the click on the tool button, because the click does not return
  // until the dialog, reopened once, has finally closed. The first step sees the defaults of a new
  // port: number 3, the next after two existing ones, and TCP port 2000.
  fScript.Then([&](QDialog& d) {
    EXPECT_EQ(d.findChild<QSpinBox*>("SpinEditPortNumber")->value(), 3);
    EXPECT_EQ(d.findChild<QSpinBox*>("SpinEditHTTPPort")->value(), 2000);
    EXPECT_TRUE(d.findChild<QCheckBox*>("CheckBoxPortActive")->isChecked());
    EXPECT_EQ(d.findChild<QComboBox*>("ComboBoxDefaultSaveMultimediaAs")->currentText().toStdString(),
              "Nie zapisuj");
    // 8081 already belongs to the second port, so accepting the dialog must lead to the warning
    // and a second dialog.
    Type(d.findChild<QSpinBox*>("SpinEditHTTPPort"), "8081");
    Type(d.findChild<QLineEdit*>("EditPortName"), "Nowy");
    PressKey(d, Qt::Key_Return);
  });
  // The reopened dialog must hold the refused entries, so only the number needs correcting.
  // Key_Enter is the keypad key, which has to accept the dialog just as Key_Return does.
  fScript.Then([&](QDialog& d) {
    EXPECT_EQ(d.findChild<QSpinBox*>("SpinEditHTTPPort")->value(), 8081);
    EXPECT_EQ(d.findChild<QLineEdit*>("EditPortName")->text().toStdString(), "Nowy");
    Type(d.findChild<QSpinBox*>("SpinEditHTTPPort"), "9000");
    PressKey(d, Qt::Key_Enter);
  });
  ClickPortTool("ToolButtonAdd");
  EXPECT_TRUE(fScript.Done());
  EXPECT_EQ(fSink.Shown, (std::vector<TShownMessage>{{"Wybrany numer portu już istnieje na liście!",
                                                      TMessageIcon::Warning, TMessageButtons::Ok}}));
  ASSERT_EQ(Ports()->topLevelItemCount(), 3);
  EXPECT_EQ(Ports()->topLevelItem(2)->text(2).toStdString(), "9000");
  EXPECT_EQ(f.IsChanged(), 1);
  ASSERT_EQ(f.Save(), 1);
  EXPECT_EQ(File().ReadDword(PortRegistryKey(3), "Port"), 9000u);
  EXPECT_EQ(File().ReadString(PortRegistryKey(3), "PortName"), "Nowy");
  EXPECT_EQ(f.IsChanged(), 0);
}

TEST_F(ConfigForm, EleventhPortIsRefused) {
  std::string lBody = kDriverKey;
  // Ten ports, 8001 to 8010, fill the list to its limit.
  for (int n = 1; n <= 10; ++n) lBody += PortKey(n, 8000 + n);
  auto& f = Open(lBody);
  // No script step is queued here, since the refusal must come as a message without a dialog
  // opening.
  ClickPortTool("ToolButtonAdd");
  EXPECT_EQ(fSink.Shown, (std::vector<TShownMessage>{{"Maksymalna liczba otwartych portów to 10.",
                                                      TMessageIcon::Information, TMessageButtons::Ok}}));
  EXPECT_EQ(Ports()->topLevelItemCount(), 10);
  EXPECT_EQ(f.IsChanged(), 0);
}

TEST_F(ConfigForm, DoubleClickEditsAndCancelLeavesThePort) {
  auto& f = Open(kDriverKey + PortKey(1, 8080) + PortKey(2, 8081));
  // The new name is typed and then cancelled, so neither the row nor the changed flag may show it.
  fScript.Then([&](QDialog& d) {
    EXPECT_EQ(d.findChild<QSpinBox*>("SpinEditHTTPPort")->value(), 8081);
    EXPECT_EQ(d.findChild<QLineEdit*>("EditPortName")->text().toStdString(), "P2");
    Type(d.findChild<QLineEdit*>("EditPortName"), "Zmiana");
    QTest::mouseClick(OwnChild(d, "ToolButtonCancel"), Qt::LeftButton);
  });
  ClickRow(Ports(), 1, true);
  EXPECT_TRUE(fScript.Done());
  EXPECT_EQ(Ports()->topLevelItem(1)->text(5).toStdString(), "P2");
  EXPECT_EQ(f.IsChanged(), 0);

  fScript.Then([&](QDialog& d) {
    // The port was active, so this click makes it inactive and its row must take the inactive
    // colour.
    d.findChild<QCheckBox*>("CheckBoxPortActive")->click();
    QTest::mouseClick(OwnChild(d, "ToolButtonOK"), Qt::LeftButton);
  });
  ClickPortTool("ToolButtonEdit");  // the row is still selected
  EXPECT_TRUE(fScript.Done());
  EXPECT_EQ(Ports()->topLevelItem(1)->background(0).color(), QColor(0xEC, 0xE9, 0xD8));
  EXPECT_EQ(f.IsChanged(), 1);
}

TEST_F(ConfigForm, RemovingASelectedRowClosesTheGap) {
  auto& f = Open(kDriverKey + PortKey(1, 8080) + PortKey(2, 8081) + PortKey(3, 8082));
  ClickPortTool("ToolButtonRemove");  // nothing selected: nothing removed
  EXPECT_EQ(Ports()->topLevelItemCount(), 3);
  ClickRow(Ports(), 1);
  ClickPortTool("ToolButtonRemove");
  ASSERT_EQ(Ports()->topLevelItemCount(), 2);
  // P3 moves up from row 2 to row 1, and in the saved registry the keys are renumbered so that no
  // Port3 remains.
  EXPECT_EQ(Ports()->topLevelItem(1)->text(5).toStdString(), "P3");
  ASSERT_EQ(f.Save(), 1);
  EXPECT_EQ(File().SubKeyNames(kDriverRegistryKey), (std::vector<std::string>{"Port1", "Port2"}));
}

TEST_F(ConfigForm, RulesAreAddedWithTheCodeCheckAndEscapeLeavesTheList) {
  // The rule is given here without quotes around its values. The form has to read that spelling
  // too, although Save writes them quoted, as the checks at the end show.
  auto& f =
      Open(kDriverKey + PortKey(1, 8080, true, "\"SaveMultimediaAsList0\"=\"Code=FIRE;Multimedia=4\"\r\n"));
  QTreeWidget* lRules = nullptr;
  const auto ClickRuleTool = [&](QDialog& d, const char* lName) {
    QTest::mouseClick(d.findChild<TOrvaneToolBar*>("ToolBarMultimedia")->findChild<QWidget*>(lName),
                      Qt::LeftButton);
  };
  // This step runs inside the port dialog and queues further steps for the rule dialogs it opens.
  // Each is queued just before the click that needs it, because that click returns only when the
  // rule dialog has closed.
  fScript.Then([&](QDialog& d) {
    lRules = d.findChild<QTreeWidget*>("ListViewMultimediaSaveAs");
    EXPECT_EQ(lRules->topLevelItem(0)->text(1).toStdString(), "Automatycznie zmieniaj");
    EXPECT_EQ(lRules->columnWidth(0), 150);
    fScript.Then([&](QDialog& r) {  // the rule dialog, over the port dialog
      EXPECT_EQ(r.findChild<QComboBox*>("ComboBoxSaveMultimediaAs")->count(), 4);
      // The code check is case-sensitive, so "fire" is accepted beside the existing "FIRE".
      Type(r.findChild<QLineEdit*>("EditCode"), "fire");
      PressKey(r, Qt::Key_Return);
    });
    ClickRuleTool(d, "ToolButtonAdd");
    // The second attempt repeats an existing code exactly. It needs two steps: one enters the
    // duplicate and gets the warning, the other finds the dialog reopened and leaves it with
    // Escape.
    fScript.Then([&](QDialog& r) {
      Type(r.findChild<QLineEdit*>("EditCode"), "FIRE");
      PressKey(r, Qt::Key_Return);
    });
    fScript.Then([&](QDialog& r) {
      EXPECT_EQ(r.findChild<QLineEdit*>("EditCode")->text().toStdString(), "FIRE");  // reopened as entered
      PressKey(r, Qt::Key_Escape);
    });
    ClickRuleTool(d, "ToolButtonAdd");
    // FIRE and fire remain; the duplicate abandoned with Escape added nothing.
    EXPECT_EQ(lRules->topLevelItemCount(), 2);
    PressKey(d, Qt::Key_Return);
  });
  ClickRow(Ports(), 0, true);
  EXPECT_TRUE(fScript.Done());
  EXPECT_EQ(fSink.Shown, (std::vector<TShownMessage>{{"Kod sygnału już występuje na liście!",
                                                      TMessageIcon::Warning, TMessageButtons::Ok}}));
  ASSERT_EQ(f.Save(), 1);
  EXPECT_EQ(File().ReadString(PortRegistryKey(1), "SaveMultimediaAsList0"), "Code=\"FIRE\";Multimedia=\"4\"");
  // The kind of saving was not chosen in the rule dialog, so the new rule is stored with its
  // initial value 0. Rules are numbered from 0, and a value ending in 2 would mean that the
  // abandoned rule was saved.
  EXPECT_EQ(File().ReadString(PortRegistryKey(1), "SaveMultimediaAsList1"), "Code=\"fire\";Multimedia=\"0\"");
  EXPECT_FALSE(File().ValueExists(PortRegistryKey(1), "SaveMultimediaAsList2"));
}

TEST_F(ConfigForm, TypedPasswordIsStoredAsItsDigest) {
  auto& f = Open(kDriverKey);
  auto* lPassword = Find<QLineEdit>("EditConsloePassword");
  EXPECT_EQ(lPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(lPassword->maxLength(), 50);
  // Type is not used here because its Ctrl+A would replace the old text in any case and hide
  // whether the first key clears it.
  lPassword->setFocus();
  QTest::keyClicks(lPassword, "nowe");
  EXPECT_EQ(lPassword->text().toStdString(), "nowe");  // the loaded digest went with the first key
  EXPECT_EQ(f.IsChanged(), 1);
  ASSERT_EQ(f.Save(), 1);
  EXPECT_EQ(File().ReadString(kDriverRegistryKey, "Password"), PasswordDigest("nowe"));
}

TEST_F(ConfigForm, CodecDependentControls) {
  // With no compressors to choose from, the quality list, the key frame slider and its labels have
  // nothing to act on and must be disabled.
  fCompressors = std::make_unique<TFixedCompressors>(std::vector<std::string>{});
  Open(kDriverKey);
  EXPECT_FALSE(Find<QComboBox>("ComboBoxCompressionQuality")->isEnabled());
  EXPECT_FALSE(Find<QSlider>("TrackBarKeyFrameEvery")->isEnabled());
  EXPECT_FALSE(Find<QLabel>("LabelKeyFrameEveryHigh")->isEnabled());

  fCompressors = std::make_unique<TFixedCompressors>(std::vector<std::string>{"MJPG", "XVID"});
  auto& f = Open(kDriverKey);
  auto* lCodec = Find<QComboBox>("ComboBoxCodecName");
  EXPECT_EQ(lCodec->currentText().toStdString(), "MJPG");
  EXPECT_TRUE(Find<QComboBox>("ComboBoxCompressionQuality")->isEnabled());
  EXPECT_TRUE(Find<QSlider>("TrackBarKeyFrameEvery")->isEnabled());
  lCodec->setFocus();
  // Down moves the selection from index 0 to index 1 and must count as a change by the user.
  QTest::keyClick(lCodec, Qt::Key_Down);
  EXPECT_EQ(lCodec->currentText().toStdString(), "XVID");
  EXPECT_EQ(f.IsChanged(), 1);
  auto* lTrack = Find<QSlider>("TrackBarKeyFrameEvery");
  lTrack->setFocus();
  // The registry text holds no KeyFrameEvery, so the slider stands at its initial value. One step
  // to the right must show 2 in the label and store 2.
  QTest::keyClick(lTrack, Qt::Key_Right);
  EXPECT_EQ(Find<QLabel>("LabelKeyFrameEveryValue")->text().toStdString(), "2");
  ASSERT_EQ(f.Save(), 1);
  EXPECT_EQ(File().ReadString(kDriverRegistryKey, "CodecFourCCCode"), "XVID");
  EXPECT_EQ(File().ReadDword(kDriverRegistryKey, "KeyFrameEvery"), 2u);
}

TEST_F(ConfigForm, FolderBrowserFillsThePathOrChangesNothing) {
  auto& f = Open(kDriverKey);
  std::vector<QString> lTitles;
  // Captured by reference, so each assignment below sets what the next folder request returns.
  // While it is empty it stands for a cancelled browser.
  std::optional<QString> lAnswer;
  f.SetChooseFolder([&](QWidget*, const QString& lTitle) {
    lTitles.push_back(lTitle);
    return lAnswer;
  });
  QTest::mouseClick(Find<QToolButton>("SpeedButtonSelectDirectory"), Qt::LeftButton);  // cancelled
  EXPECT_EQ(f.IsChanged(), 0);
  lAnswer = "/data/logs";
  QTest::mouseClick(Find<QToolButton>("SpeedButtonSelectDirectory"), Qt::LeftButton);
  EXPECT_EQ(Find<QLineEdit>("EditLogPath")->text().toStdString(), "/data/logs");
  EXPECT_EQ(f.IsChanged(), 1);
  lAnswer = "/data/lib";
  QTest::mouseClick(Find<QToolButton>("SpeedButtonChangeDllDirectory"), Qt::LeftButton);
  EXPECT_EQ(Find<QLineEdit>("EditDllDirectory")->text().toStdString(), "/data/lib");
  // The cancelled request counts too: titles 0 and 1 come from the log folder button and title 2
  // from the dll folder button.
  ASSERT_EQ(lTitles.size(), 3u);
  EXPECT_EQ(lTitles[0].toStdString(), "Wybierz folder dla plików logu.");
  EXPECT_EQ(lTitles[2].toStdString(), "Wybierz katalog plików dll");
  ASSERT_EQ(f.Save(), 1);
  EXPECT_EQ(File().ReadString(kDriverRegistryKey, "LogPath"), "/data/logs");
  EXPECT_EQ(File().ReadString(kDriverRegistryKey, "DllPath"), "/data/lib");
}

TEST_F(ConfigForm, LoggingOffDisablesItsPath) {
  Open(kDriverKey);
  auto* lLogging = Find<QCheckBox>("CheckBoxLoggingOn");
  EXPECT_TRUE(Find<QLineEdit>("EditLogPath")->isEnabled());
  // A check box reacts only over its indicator and caption, which may not reach the middle of a
  // wide widget, so the click is aimed at the left edge.
  QTest::mouseClick(lLogging, Qt::LeftButton, {}, QPoint(5, lLogging->height() / 2));
  EXPECT_FALSE(lLogging->isChecked());
  EXPECT_FALSE(Find<QLineEdit>("EditLogPath")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>("SpeedButtonSelectDirectory")->isEnabled());
}

TEST_F(ConfigForm, CameraNameFrame) {
  auto& f = Open(kDriverKey);  // AddCameraName 7: no button checked
  for (const char* lName : {"RadioButtonNotModify", "RadioButtonSeparate", "RadioButtonThreeCharsSeparate"})
    EXPECT_FALSE(Find<QRadioButton>(lName)->isChecked()) << lName;
  EXPECT_EQ(f.IsChanged(), 0);
  const auto Click = [&](const char* lName) {
    auto* b = Find<QRadioButton>(lName);
    // Aimed at the button's indicator, past the left margin, for the same reason as with the
    // logging check box.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->contentsMargins().left() + 6, b->height() / 2));
  };
  Click("RadioButtonNotModify");
  EXPECT_TRUE(Find<QRadioButton>("RadioButtonNotModify")->isChecked());
  EXPECT_EQ(f.IsChanged(), 0);  // 0 was the option already
  Click("RadioButtonThreeCharsSeparate");
  EXPECT_TRUE(Find<QRadioButton>("RadioButtonThreeCharsSeparate")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("RadioButtonNotModify")->isChecked());
  EXPECT_EQ(f.IsChanged(), 1);
  ASSERT_EQ(f.Save(), 1);
  // The third button stands for option 2, and saving it replaces the 7 that was loaded.
  EXPECT_EQ(File().ReadDword(kDriverRegistryKey, "AddCameraName"), 2u);
}

}  // namespace
