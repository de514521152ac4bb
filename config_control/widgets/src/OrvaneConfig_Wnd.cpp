/*
 * Settings form over fModel: widgets send the user's edits straight to the model's setters, and
 * Refresh copies the model's values back into the widgets. The constructor first builds and
 * connects the widgets, then fills in their texts. Command runs a request through the model, whose
 * callback renews the look, the texts and the codec list, and then refreshes the whole form. Which
 * controls are enabled and which ports are listed is worked out from the model, not from widget
 * state. The form also reports its own window, mouse and key events to fEvents when that is set.
 */
#include "config_widgets/OrvaneConfig_Wnd.hpp"

#include <algorithm>
#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config_model/ConfigTexts_Code.hpp"
#include "config_widgets/AddCameraNme_Frm.hpp"
#include "config_widgets/EditPort_Wnd.hpp"
#include "config_widgets/FormLook.hpp"
#include "config_widgets/OrvaneToolBar.hpp"

namespace {

// The literals hold Polish letters in UTF-8, so they are converted explicitly.
QString Text(const char* lUtf8) { return QString::fromUtf8(lUtf8); }
std::string Std(const QString& lText) { return lText.toStdString(); }

// The parent owns the new widget. The object name matters beyond styling: a widget can be found
// again by it with findChild.
template <typename T>
T* Named(const char* lName, QWidget* lParent) {
  auto* w = new T(lParent);
  w->setObjectName(lName);
  return w;
}

// Component texts set up with the form.
struct TCaption {
  QWidget* Widget;
  const char* Text;
};

// Hints; the first ten are wrapped.
struct THint {
  QWidget* Widget;
  const char* Text;
};

// Check boxes and tool buttons are both taken by the QAbstractButton branch. A widget of another
// kind is left as it is, without any error.
void SetCaption(QWidget* w, const char* lText) {
  if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(Text(lText));
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(Text(lText));
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(Text(lText));
}

// Width of a caption in the grid: label text, or check box text with the box.
int CaptionWidth(QWidget* w) {
  // Measured with the widget's own font, which may differ from the form's. The extra 15 pixels
  // leave room for the check mark's box; kinds that are neither label nor button give 0 and so
  // never win a maximum.
  const QFontMetrics lMetrics(w->font());
  const QMargins m = w->contentsMargins();
  if (auto* l = qobject_cast<QLabel*>(w)) return lMetrics.horizontalAdvance(l->text()) + m.left() + m.right();
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    return lMetrics.horizontalAdvance(b->text()) + m.left() + m.right() + 15;
  return 0;
}

}  // namespace

TOrvaneConfig::TOrvaneConfig(platform::Registry& lRegistry, const ICompressorList& lCompressors,
                             IMessageSink& lMessages, QWidget* lParent)
    : QWidget(lParent), fModel(lRegistry, lCompressors, lMessages), fMessages(lMessages) {
  setObjectName("OrvaneConfig");
  // A replaceable function, so the folder question can be answered without the real dialog. Qt
  // returns an empty string when the dialog is cancelled, which becomes nullopt here.
  fChooseFolder = [](QWidget* lParentWidget, const QString& lTitle) -> std::optional<QString> {
    const QString lDir =
        QFileDialog::getExistingDirectory(lParentWidget, lTitle, "/", QFileDialog::ShowDirsOnly);
    if (lDir.isEmpty()) return std::nullopt;
    return lDir;
  };
  // Size 8 holds until Command's callback applies the font size of the model's host.
  form_look::ApplyFormLook(*this, 8);
  Build();
  SetUpTexts();
  if (fEvents) fEvents->OnCreate();
}

TOrvaneConfig::~TOrvaneConfig() {
  // The child widgets still exist here, because the QWidget base deletes them only after this body
  // has run.
  if (fEvents) fEvents->OnDestroy();
}

// Makes every widget, lays the groups out from top to bottom and connects the signals. Captions,
// hints and the compression qualities are left to SetUpTexts, which needs the pointers and object
// names set here, so Build must run first.
void TOrvaneConfig::Build() {
  auto* lOuter = new QVBoxLayout(this);
  lOuter->setContentsMargins(0, 0, 0, 0);
  auto* lScroll = new QScrollArea(this);
  // Lets the inner box follow the width of the viewport; otherwise it would keep its own size and
  // the stretching columns would gain nothing.
  lScroll->setWidgetResizable(true);
  lScroll->setFrameShape(QFrame::NoFrame);
  lOuter->addWidget(lScroll);
  auto* lBox = new QWidget(lScroll);
  lScroll->setWidget(lBox);
  auto* lBlocks = new QVBoxLayout(lBox);
  lBlocks->setContentsMargins(10, 10, 10, 10);

  // General options.
  auto* lMain = Named<QGroupBox>("GroupBoxMain", lBox);
  fGroupBoxMain = lMain;
  fGridPanelMain = new QGridLayout(lMain);
  fLabelName = Named<QLabel>("LabelName", lMain);
  fEditName = Named<QLineEdit>("EditName", lMain);
  fEditName->setMaxLength(20);
  fLabelConsolePassword = Named<QLabel>("LabelConsolePassword", lMain);
  fEditConsloePassword = Named<QLineEdit>("EditConsloePassword", lMain);
  fEditConsloePassword->setMaxLength(50);
  fEditConsloePassword->setEchoMode(QLineEdit::Password);
  // Only keys change it: the first one replaces a loaded digest.
  fEditConsloePassword->installEventFilter(this);
  // A menu paste or a drop would change the text without a KeyPress, and eventFilter would then
  // miss the first edit.
  fEditConsloePassword->setContextMenuPolicy(Qt::NoContextMenu);
  fEditConsloePassword->setAcceptDrops(false);
  fCheckBoxConnectUsingNamedPipe = Named<QCheckBox>("CheckBoxConnectUsingNamedPipe", lMain);
  fCheckBoxLoggingOn = Named<QCheckBox>("CheckBoxLoggingOn", lMain);
  fEditLogPath = Named<QLineEdit>("EditLogPath", lMain);
  fSpeedButtonSelectDirectory = Named<QToolButton>("SpeedButtonSelectDirectory", lMain);
  fSpeedButtonSelectDirectory->setText("...");
  fCheckBoxChangeTestToExternal = Named<QCheckBox>("CheckBoxChangeTestToExternal", lMain);
  fCheckBoxCorrectTimeDifferance = Named<QCheckBox>("CheckBoxCorrectTimeDifferance", lMain);
  fSpinEditCorrectTimeInDays = Named<QSpinBox>("SpinEditCorrectTimeInDays", lMain);
  // A QSpinBox stops at 99 by default, so without this range a stored 365 would be shown as 99.
  fSpinEditCorrectTimeInDays->setRange(0, std::numeric_limits<int32_t>::max());
  fCheckBoxIgnoreRepeatedSignalsFor = Named<QCheckBox>("CheckBoxIgnoreRepeatedSignalsFor", lMain);
  fSpinEditIgnoreRepeatedSignalsFor = Named<QSpinBox>("SpinEditIgnoreRepeatedSignalsFor", lMain);
  fSpinEditIgnoreRepeatedSignalsFor->setRange(1, 300);
  fLabelDllDirectory = Named<QLabel>("LabelDllDirectory", lMain);
  fEditDllDirectory = Named<QLineEdit>("EditDllDirectory", lMain);
  // The path changes through the folder button beside it or through Refresh, not by typing.
  fEditDllDirectory->setReadOnly(true);
  fEditDllDirectory->setEnabled(false);
  fSpeedButtonChangeDllDirectory = Named<QToolButton>("SpeedButtonChangeDllDirectory", lMain);
  fSpeedButtonChangeDllDirectory->setText("...");
  QGridLayout& g = *fGridPanelMain;
  g.addWidget(fLabelName, 0, 0);
  g.addWidget(fEditName, 0, 1);
  g.addWidget(fLabelConsolePassword, 1, 0);
  g.addWidget(fEditConsloePassword, 1, 1);
  g.addWidget(fCheckBoxConnectUsingNamedPipe, 2, 0, 1, 2);
  g.addWidget(fCheckBoxLoggingOn, 3, 0);
  g.addWidget(fEditLogPath, 3, 1);
  g.addWidget(fSpeedButtonSelectDirectory, 3, 2);
  g.addWidget(fCheckBoxChangeTestToExternal, 4, 0, 1, 2);
  g.addWidget(fCheckBoxCorrectTimeDifferance, 5, 0);
  g.addWidget(fSpinEditCorrectTimeInDays, 5, 1);
  g.addWidget(fCheckBoxIgnoreRepeatedSignalsFor, 6, 0);
  g.addWidget(fSpinEditIgnoreRepeatedSignalsFor, 6, 1);
  g.addWidget(fLabelDllDirectory, 7, 0);
  g.addWidget(fEditDllDirectory, 7, 1);
  g.addWidget(fSpeedButtonChangeDllDirectory, 7, 2);
  for (int r = 0; r < 8; ++r) g.setRowMinimumHeight(r, 40);
  // Column 2 holds just the small folder buttons; column 1 takes all the spare width.
  g.setColumnMinimumWidth(2, 43);
  g.setColumnStretch(1, 1);
  lBlocks->addWidget(lMain);

  // Camera-name option.
  fFrameAddCamera = new TFrameAddCamera(fModel.AddCameraName(), lBox);
  lBlocks->addWidget(fFrameAddCamera);

  // Recording.
  auto* lRecording = Named<QGroupBox>("GroupBoxRecording", lBox);
  fGroupBoxRecording = lRecording;
  fGridPanelRecording = new QGridLayout(lRecording);
  fLabelCodecName = Named<QLabel>("LabelCodecName", lRecording);
  fComboBoxCodecName = Named<QComboBox>("ComboBoxCodecName", lRecording);
  fLabelCompressionQuality = Named<QLabel>("LabelCompressionQuality", lRecording);
  fComboBoxCompressionQuality = Named<QComboBox>("ComboBoxCompressionQuality", lRecording);
  fLabelKeyFrameEvery = Named<QLabel>("LabelKeyFrameEvery", lRecording);
  fTrackBarKeyFrameEvery = Named<QSlider>("TrackBarKeyFrameEvery", lRecording);
  fTrackBarKeyFrameEvery->setOrientation(Qt::Horizontal);
  fTrackBarKeyFrameEvery->setRange(1, 100);
  fTrackBarKeyFrameEvery->setTickInterval(5);
  fTrackBarKeyFrameEvery->setTickPosition(QSlider::TicksBelow);
  fLabelKeyFrameEveryValue = Named<QLabel>("LabelKeyFrameEveryValue", lRecording);
  fLabelKeyFrameEveryLow = Named<QLabel>("LabelKeyFrameEveryLow", lRecording);
  fLabelKeyFrameEveryHigh = Named<QLabel>("LabelKeyFrameEveryHigh", lRecording);
  fLabelKeyFrameEveryHigh->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The stretch between the two labels pushes them to the ends of the row, so that they stand
  // under the ends of the slider.
  auto* lLowHigh = new QHBoxLayout();
  lLowHigh->addWidget(fLabelKeyFrameEveryLow);
  lLowHigh->addStretch(1);
  lLowHigh->addWidget(fLabelKeyFrameEveryHigh);
  QGridLayout& rg = *fGridPanelRecording;
  rg.addWidget(fLabelCodecName, 0, 0);
  rg.addWidget(fComboBoxCodecName, 0, 1);
  rg.addWidget(fLabelCompressionQuality, 1, 0);
  rg.addWidget(fComboBoxCompressionQuality, 1, 1);
  rg.addWidget(fLabelKeyFrameEvery, 2, 0);
  rg.addWidget(fTrackBarKeyFrameEvery, 2, 1);
  rg.addWidget(fLabelKeyFrameEveryValue, 2, 2);
  rg.addLayout(lLowHigh, 3, 1);
  rg.setColumnStretch(1, 1);
  lBlocks->addWidget(lRecording);

  // Ports.
  auto* lPorts = Named<QGroupBox>("GroupBoxPorts", lBox);
  fGroupBoxPorts = lPorts;
  auto* lPortsRow = new QHBoxLayout(lPorts);
  fListViewActivePorts = Named<QTreeWidget>("ListViewActivePorts", lPorts);
  fListViewActivePorts->setRootIsDecorated(false);
  fListViewActivePorts->setSelectionBehavior(QAbstractItemView::SelectRows);
  fListViewActivePorts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fListViewActivePorts->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }");
  fListViewActivePorts->setMinimumHeight(160);
  fToolBarPorts = new TOrvaneToolBar(lPorts);
  fToolBarPorts->setObjectName("ToolBarPorts");
  fToolBarPorts->setOrientation(Qt::Vertical);
  lPortsRow->addWidget(fListViewActivePorts, 1);
  lPortsRow->addWidget(fToolBarPorts, 0, Qt::AlignTop);
  lBlocks->addWidget(lPorts);
  // Takes up the spare height, so that the groups stay together at the top.
  lBlocks->addStretch(1);

  // The name goes on the button that the bar made for the action, not on the action itself,
  // because SetUpTexts looks the buttons up as widgets to give them their hints.
  const auto AddTool = [&](const char* lName, const char* lCaption, auto lSlot) {
    QAction* a = fToolBarPorts->addAction(Text(lCaption), this, lSlot);
    fToolBarPorts->widgetForAction(a)->setObjectName(lName);
  };
  AddTool("ToolButtonAdd", "Dodaj", [this] {
    if (fModel.AddPort(PortDialog())) ShowPorts();
  });
  // SelectedPort gives -1 when no row is selected, and that value goes to the model as it is. The
  // dialog object is an argument, so it is made even then.
  AddTool("ToolButtonEdit", "Edytuj", [this] {
    if (fModel.EditPort(SelectedPort(), PortDialog())) ShowPorts();
  });
  AddTool("ToolButtonRemove", "Usuń", [this] {
    if (fModel.RemovePort(SelectedPort())) ShowPorts();
  });
  // A double click does the same as the edit button, for the row just clicked.
  connect(fListViewActivePorts, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (fModel.EditPort(SelectedPort(), PortDialog())) ShowPorts();
  });

  // Edits go to the model.
  const auto Edited = [this](QLineEdit* e, void (TOrvaneConfigModel::*lSet)(const std::string&)) {
    connect(e, &QLineEdit::textEdited, this, [this, lSet](const QString& t) { (fModel.*lSet)(Std(t)); });
  };
  Edited(fEditName, &TOrvaneConfigModel::SetName);
  Edited(fEditConsloePassword, &TOrvaneConfigModel::SetPasswordText);
  Edited(fEditLogPath, &TOrvaneConfigModel::SetLogPath);
  // The clicked signal is not sent by setChecked, so Refresh can set the boxes without calling the
  // setters. The setter runs before EnableDependents, which reads the new value from the model.
  const auto Clicked = [this](QCheckBox* c, void (TOrvaneConfigModel::*lSet)(bool)) {
    connect(c, &QCheckBox::clicked, this, [this, lSet](bool lOn) {
      (fModel.*lSet)(lOn);
      EnableDependents();
    });
  };
  Clicked(fCheckBoxConnectUsingNamedPipe, &TOrvaneConfigModel::SetUseNamedPipe);
  Clicked(fCheckBoxLoggingOn, &TOrvaneConfigModel::SetLogSave);
  Clicked(fCheckBoxChangeTestToExternal, &TOrvaneConfigModel::SetChangeTestToExternal);
  Clicked(fCheckBoxCorrectTimeDifferance, &TOrvaneConfigModel::SetCorrectSignalTime);
  Clicked(fCheckBoxIgnoreRepeatedSignalsFor, &TOrvaneConfigModel::SetIgnoreRepeatedSignals);
  // Unlike textEdited and clicked, valueChanged also fires when code sets the value; that is why
  // Refresh blocks the signals of the spin boxes, the slider and the combo boxes.
  connect(fSpinEditCorrectTimeInDays, &QSpinBox::valueChanged, this,
          [this](int v) { fModel.SetCorrectSignalTimeInDays(v); });
  connect(fSpinEditIgnoreRepeatedSignalsFor, &QSpinBox::valueChanged, this,
          [this](int v) { fModel.SetIgnoreRepeatedSignalsTime(v); });
  // The codec decides whether the quality and key frame controls can be used, so they are updated
  // after the model has the new index.
  connect(fComboBoxCodecName, &QComboBox::currentIndexChanged, this, [this](int i) {
    fModel.SetCodecIndex(i);
    EnableDependents();
  });
  connect(fComboBoxCompressionQuality, &QComboBox::currentIndexChanged, this,
          [this](int i) { fModel.SetQualityIndex(i); });
  connect(fTrackBarKeyFrameEvery, &QSlider::valueChanged, this, [this](int v) {
    fModel.SetKeyFrameEvery(v);
    fLabelKeyFrameEveryValue->setText(QString::number(v));
  });
  connect(fSpeedButtonSelectDirectory, &QToolButton::clicked, this, [this] {
    ChooseFolderInto("Wybierz folder dla plików logu.", fEditLogPath, &TOrvaneConfigModel::SetLogPath);
  });
  connect(fSpeedButtonChangeDllDirectory, &QToolButton::clicked, this, [this] {
    ChooseFolderInto("Wybierz katalog plików dll", fEditDllDirectory, &TOrvaneConfigModel::SetDllPath);
  });
}

// A cancelled choice leaves both the field and the model alone. Otherwise the setter has to be
// called here, because setText sends no textEdited and the Edited connection stays silent.
void TOrvaneConfig::ChooseFolderInto(const char* lTitle, QLineEdit* pEdit,
                                     void (TOrvaneConfigModel::*lSet)(const std::string&)) {
  const std::optional<QString> lFolder = fChooseFolder(this, Text(lTitle));
  if (!lFolder) return;
  pEdit->setText(*lFolder);
  (fModel.*lSet)(Std(*lFolder));
}

// Runs at construction and again from Command's callback, after the font may have changed. Texts
// are overwritten and the quality list is emptied before it is filled, so a second run adds no
// duplicates.
void TOrvaneConfig::SetUpTexts() {
  const TCaption kCaptions[] = {
      {fLabelName, "Nazwa modułu"},
      {fLabelConsolePassword, "Hasło"},
      {fCheckBoxConnectUsingNamedPipe, "Komunikacja z użyciem potoków"},
      {fCheckBoxLoggingOn, "Włącz logowanie"},
      {fCheckBoxChangeTestToExternal, "Akceptuj sygnały testu nadajników (niezalecane)"},
      {fCheckBoxCorrectTimeDifferance, "Koryguj czas źródłowy sygnałów [dni]"},
      {fCheckBoxIgnoreRepeatedSignalsFor, "Ignoruj powtórzone sygnały przez x sekund:"},
      {fLabelDllDirectory, "Katalog z plikami dll"},
      {fGroupBoxPorts, "Aktywne porty nasłuchu"},
      {fGroupBoxRecording, "Nagrywanie"},
      {fLabelCodecName, "Nazwa kodeka:"},
      {fLabelCompressionQuality, "Jakość kompresji:"},
      {fLabelKeyFrameEvery, "Powtarzaj klatkę kluczową co [klatki]:"},
      {fLabelKeyFrameEveryLow, "lepsza jakość"},
      {fLabelKeyFrameEveryHigh, "mniejszy plik"},
  };
  for (const TCaption& c : kCaptions) SetCaption(c.Widget, c.Text);
  const char* kTimeHint =
      "Korekta czasu źródłowego w sygnale gdy występuje większa różnica ( X dni ) pomiędzy czasem obecnym a "
      "otrzymanym w sygnale z zegara nadajnika.";
  // The order counts: the loop below wraps the entries with index 0 to 9, and the named pipe hint
  // is the tenth. An entry inserted before it would push it out of the wrapped ones. The three
  // buttons are found by the names given in Build and are dereferenced without a check, so the
  // names must agree.
  const THint kHints[] = {
      {fEditName, "Nazwa modułu widoczna w systemie. Powinna być unikalna w skali systemu."},
      {fCheckBoxLoggingOn,
       "Uaktywnia funkcję szczegółowego logowania pracy sterownika. Dane zapisywane są w plikach "
       "tekstowych."},
      {fCheckBoxChangeTestToExternal,
       "Po zaznaczeniu tej opcji sygnały testów nadajników będą zapisywane do bazy danych."},
      {fEditLogPath, "Katalog, w którym będą zapisywane pliki logów"},
      {fListViewActivePorts, "Aktywne porty nasłuchu."},
      {fToolBarPorts->findChild<QWidget*>("ToolButtonAdd"), "Dodaj nowy port"},
      {fToolBarPorts->findChild<QWidget*>("ToolButtonEdit"), "Edytuj wybrany port"},
      {fToolBarPorts->findChild<QWidget*>("ToolButtonRemove"), "Usuń wybrany port"},
      {fSpeedButtonSelectDirectory, "Wybierz katalog zapisu logów"},
      {fCheckBoxConnectUsingNamedPipe,
       "Opcja wykorzystywana jest do połączeń pośrednich z Kernelem, gdy w komunikacji pośredniczy np. moduł "
       "Dovuvuvodida. Opcja ta pozwala na komunikację tylko, gdy Dovuvuvodida uruchomiono na tym samym "
       "komputerze."},
      {fCheckBoxCorrectTimeDifferance, kTimeHint},
      {fSpinEditCorrectTimeInDays, kTimeHint},
      {fCheckBoxIgnoreRepeatedSignalsFor,
       "Ignoruj powtórzone sygnały z okresu x sekund, jeżeli sterownik odbierze sygnał z mostka-pierwszy "
       "zostanie "
       "wysłany jako sygnał, następne będą ignorowane przez x sekund."},
  };
  for (size_t i = 0; i < std::size(kHints); ++i)
    form_look::SetHint(*kHints[i].Widget, kHints[i].Text, i < 10);

  // Six columns, in the same order in which ShowPorts fills its rows; change both together.
  fListViewActivePorts->setHeaderLabels({Text("Nr"), Text("Protokół"), Text("Port"),
                                         Text("Maksymalny czas ciszy [s]"),
                                         Text("Maksymalna ilość sygnałów na minutę"), Text("Nazwa portu")});
  fListViewActivePorts->header()->setStretchLastSection(true);
  fListViewActivePorts->setColumnWidth(0, 50);
  fToolBarPorts->ApplyColor(form_look::kBackColor);

  fComboBoxCompressionQuality->clear();
  for (const auto& q : config_texts::kCompressionQualities)
    fComboBoxCompressionQuality->addItem(Text(q.Text));
  // Last, because it measures the captions set above.
  SizeGrids();
}

// Sizes the caption column of both grids from the texts in the current font. In the main grid the
// 30 pixels stand for a check box's mark and gap: with a label 90 wide and a widest check box text
// of 200, the result is 50 + 230 = 280.
void TOrvaneConfig::SizeGrids() {
  const QFontMetrics m(font());
  int lWidest = m.horizontalAdvance(fLabelName->text());
  for (QCheckBox* c : {fCheckBoxConnectUsingNamedPipe, fCheckBoxLoggingOn, fCheckBoxChangeTestToExternal})
    lWidest = std::max(lWidest, m.horizontalAdvance(c->text()) + 30);
  fGridPanelMain->setColumnMinimumWidth(0, 50 + lWidest);

  int lCaption = 0;
  // The casts give the list a single element type. With captions of 60, 80 and 150 pixels the
  // column becomes 162 wide.
  for (QWidget* w : {static_cast<QWidget*>(fLabelCodecName), static_cast<QWidget*>(fLabelCompressionQuality),
                     static_cast<QWidget*>(fLabelKeyFrameEvery)})
    lCaption = std::max(lCaption, CaptionWidth(w));
  fGridPanelRecording->setColumnMinimumWidth(0, lCaption + 12);
  // Row 3, with the two labels under the slider, gets 10 pixels more than the height of a text
  // line.
  for (int r = 0; r < 4; ++r) fGridPanelRecording->setRowMinimumHeight(r, m.height() + (r == 3 ? 10 : 0));
}

// The result and pInfo come from the model. Refresh follows whether the command succeeded or not,
// so the form shows the model's state in both cases.
bool TOrvaneConfig::Command(const std::string& lCommand, std::string& pInfo) {
  const bool lResult = fModel.Command(lCommand, &pInfo, [this] {
    form_look::ApplyFormLook(*this, fModel.Host().FontSize);
    fPortDialog.reset();  // made again with the new font size
    SetUpTexts();
    // Emptying and refilling the list changes its current index, which would send -1 and then 0 to
    // SetCodecIndex and lose the model's choice. The Refresh after the command selects the right
    // entry, so the list must be complete by then.
    fComboBoxCodecName->blockSignals(true);
    fComboBoxCodecName->clear();
    for (const std::string& c : fModel.Codecs()) fComboBoxCodecName->addItem(QString::fromStdString(c));
    fComboBoxCodecName->blockSignals(false);
  });
  Refresh();
  return lResult;
}

int TOrvaneConfig::Save() { return fModel.Save(); }

int TOrvaneConfig::IsChanged() { return fModel.IsChanged(); }

// Makes the dialog on first use and keeps it for later calls. The reference is good until
// Command's callback drops the dialog, so it should not be stored. fPortDialog owns it although
// the form is its Qt parent: members are destroyed before QWidget deletes its children, and a
// dying dialog takes itself off the parent's list.
TFormEditPort& TOrvaneConfig::PortDialog() {
  if (!fPortDialog) fPortDialog = std::make_unique<TFormEditPort>(fModel.Host().FontSize, fMessages, this);
  return *fPortDialog;
}

// Copies the model into the widgets. The five blocked widgets report changes made by code too;
// without the blockers, values would be sent back to the model halfway through the copying. A
// value outside a widget's range is clamped on display while the model keeps its own.
void TOrvaneConfig::Refresh() {
  const QSignalBlocker b1(fComboBoxCodecName), b2(fComboBoxCompressionQuality), b3(fTrackBarKeyFrameEvery),
      b4(fSpinEditCorrectTimeInDays), b5(fSpinEditIgnoreRepeatedSignalsFor);
  fEditName->setText(QString::fromStdString(fModel.Name()));
  fEditConsloePassword->setText(QString::fromStdString(fModel.PasswordText()));
  fCheckBoxConnectUsingNamedPipe->setChecked(fModel.UseNamedPipe());
  fCheckBoxLoggingOn->setChecked(fModel.LogSave());
  fEditLogPath->setText(QString::fromStdString(fModel.LogPath()));
  fCheckBoxChangeTestToExternal->setChecked(fModel.ChangeTestToExternal());
  fCheckBoxCorrectTimeDifferance->setChecked(fModel.CorrectSignalTime());
  fSpinEditCorrectTimeInDays->setValue(fModel.CorrectSignalTimeInDays());
  fCheckBoxIgnoreRepeatedSignalsFor->setChecked(fModel.IgnoreRepeatedSignals());
  fSpinEditIgnoreRepeatedSignalsFor->setValue(fModel.IgnoreRepeatedSignalsTime());
  fEditDllDirectory->setText(QString::fromStdString(fModel.DllPath()));
  fComboBoxCodecName->setCurrentIndex(fModel.CodecIndex());
  fComboBoxCompressionQuality->setCurrentIndex(fModel.QualityIndex());
  fTrackBarKeyFrameEvery->setValue(fModel.KeyFrameEvery());
  // The slider's signals are blocked here, so its handler does not update this label.
  fLabelKeyFrameEveryValue->setText(QString::number(fModel.KeyFrameEvery()));
  fFrameAddCamera->Refresh();
  EnableDependents();
  ShowPorts();
}

// Reads the model rather than the check boxes, so callers must update the model first. The codec
// list itself stays enabled, so that another codec can still be chosen when the controls depending
// on it are off.
void TOrvaneConfig::EnableDependents() {
  fEditLogPath->setEnabled(fModel.LogSave());
  fSpeedButtonSelectDirectory->setEnabled(fModel.LogSave());
  fSpinEditCorrectTimeInDays->setEnabled(fModel.CorrectSignalTime());
  fSpinEditIgnoreRepeatedSignalsFor->setEnabled(fModel.IgnoreRepeatedSignals());
  const bool lCodec = fModel.CodecControlsEnabled();
  for (QWidget* w :
       {static_cast<QWidget*>(fLabelCompressionQuality), static_cast<QWidget*>(fLabelKeyFrameEvery),
        static_cast<QWidget*>(fLabelKeyFrameEveryValue), static_cast<QWidget*>(fLabelKeyFrameEveryLow),
        static_cast<QWidget*>(fLabelKeyFrameEveryHigh), static_cast<QWidget*>(fComboBoxCompressionQuality),
        static_cast<QWidget*>(fTrackBarKeyFrameEvery)})
    w->setEnabled(lCodec);
}

// Rebuilds the list from scratch, which also drops the selection. Rows are added in the order of
// the model's ports and are not sorted, so a row's position is the port's index; SelectedPort
// depends on this.
void TOrvaneConfig::ShowPorts() {
  fListViewActivePorts->clear();
  for (const TPortSettings& p : fModel.Ports()) {
    // Passing the list as the parent appends the row and hands over its ownership.
    auto* lRow = new QTreeWidgetItem(
        fListViewActivePorts, {QString::number(p.DriverPort), Text("Port HTTP"), QString::number(p.Port),
                               QString::number(p.MaxSilencePeriod), QString::number(p.MaxSignalsPerMinute),
                               QString::fromStdString(p.Name)});
    // The background belongs to a cell, not to the row, so every column is coloured.
    if (!p.IsActive)
      for (int c = 0; c < lRow->columnCount(); ++c)
        lRow->setBackground(c, form_look::BgrColor(form_look::kInactiveRowColor));
  }
}

// The index of the selected port, or -1. Qt can keep an item current after it was deselected, so
// being current is not enough.
int TOrvaneConfig::SelectedPort() const {
  QTreeWidgetItem* lItem = fListViewActivePorts->currentItem();
  return lItem && lItem->isSelected() ? fListViewActivePorts->indexOfTopLevelItem(lItem) : -1;
}

// Tells fEvents first and then always lets QWidget handle the event, so the notifications do not
// replace the normal handling. Keys and clicks that a child widget accepts do not arrive here.
bool TOrvaneConfig::event(QEvent* lEvent) {
  if (fEvents) {
    switch (lEvent->type()) {
      case QEvent::WindowActivate: fEvents->OnActivate(); break;
      case QEvent::WindowDeactivate: fEvents->OnDeactivate(); break;
      case QEvent::MouseButtonPress: fEvents->OnClick(); break;
      case QEvent::MouseButtonDblClick: fEvents->OnDblClick(); break;
      case QEvent::Enter: fEvents->OnMouseEnter(); break;
      case QEvent::Leave: fEvents->OnMouseLeave(); break;
      case QEvent::Paint: fEvents->OnPaint(); break;
      case QEvent::KeyPress: {
        const QString lText = static_cast<QKeyEvent*>(lEvent)->text();
        // Only the first UTF-16 unit of the text is passed on: "a" gives 97. Keys without text,
        // such as Shift, give 0 and are not reported.
        uint16_t lKey = lText.isEmpty() ? 0 : lText.at(0).unicode();
        if (lKey != 0) fEvents->OnKeyPress(lKey);
        break;
      }
      default: break;
    }
  }
  return QWidget::event(lEvent);
}

// Sees a key before the password field does. On the first editing key the loaded digest is
// cleared, and the key then goes on to the empty field: typing "x" leaves just "x", which
// textEdited passes to the model. Later keys find the password already edited and clear nothing.
bool TOrvaneConfig::eventFilter(QObject* lWatched, QEvent* lEvent) {
  if (lWatched == fEditConsloePassword && lEvent->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(lEvent);
    // Arrows and modifier keys carry no text and leave the digest alone; Backspace and Delete
    // count as edits whether they carry text or not.
    if (!k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete) {
      // Must be read before PasswordKeyPressed, which can change the answer.
      const bool lWasEdited = fModel.PasswordEdited();
      fModel.PasswordKeyPressed();
      if (!lWasEdited && fModel.PasswordText().empty()) fEditConsloePassword->clear();
    }
  }
  return QWidget::eventFilter(lWatched, lEvent);
}
