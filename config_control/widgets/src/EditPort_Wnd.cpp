/*
 * Edits a port's settings on a working model and hands them back only when the user accepts. Run
 * creates a fresh TEditPortModel, ShowPort fills the widgets from the port, and the tool buttons
 * change the model's rules while the dialog is open. The plain fields stay in their widgets until
 * OK, when Run copies them into the model, calls Accept and assigns the result to the caller. The
 * rule dialog is created once and lent to each model as its rule editor.
 */
#include "config_widgets/EditPort_Wnd.hpp"

#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config_model/ConfigTexts_Code.hpp"
#include "config_widgets/EditPortMultimedia_Wnd.hpp"
#include "config_widgets/FormLook.hpp"
#include "config_widgets/OrvaneToolBar.hpp"

namespace {

// Upper bound, 2147483647, for the signal and silence fields, whose range is otherwise open.
constexpr int kMaxInt = std::numeric_limits<int32_t>::max();

QSpinBox* Spin(const char* lName, int lMin, int lMax, QWidget* lParent) {
  auto* s = new QSpinBox(lParent);
  s->setObjectName(lName);
  s->setRange(lMin, lMax);
  return s;
}

QLabel* Label(const char* lName, const char* lText, QWidget* lParent) {
  auto* l = new QLabel(QString::fromUtf8(lText), lParent);
  l->setObjectName(lName);
  return l;
}

}  // namespace

// The rule dialog is a Qt child of this one and is deleted with it, so the raw pointer needs no
// delete.
TFormEditPort::TFormEditPort(int lFontSize, IMessageSink& lMessages, QWidget* lParent)
    : QDialog(lParent), fMessages(lMessages), fRuleDialog(new TFormPortMultimedia(lFontSize, this)) {
  setObjectName("FormEditPort");
  setWindowTitle(QString());
  form_look::ApplyFormLook(*this, lFontSize);
  setFixedSize(609, 620);
  auto* lLayout = new QVBoxLayout(this);
  auto* lGrid = new QGridLayout();
  lGrid->setObjectName("GridPanelPortTop");
  lLayout->addLayout(lGrid, 1);

  fCheckBoxPortActive = new QCheckBox(QString::fromUtf8("Aktywność portu"), this);
  fCheckBoxPortActive->setObjectName("CheckBoxPortActive");
  fSpinEditPortNumber = Spin("SpinEditPortNumber", 1, config_texts::kMaxPorts, this);
  fEditPortName = new QLineEdit(this);
  fEditPortName->setObjectName("EditPortName");
  fEditPortName->setMaxLength(20);
  fSpinEditHTTPPort = Spin("SpinEditHTTPPort", 1, 65535, this);
  fSpinEditMaxNrOfSignalsPerMinute = Spin("SpinEditMaxNrOfSignalsPerMinute", 0, kMaxInt, this);
  fSpinEditMaxSilencePeriod = Spin("SpinEditMaxSilencePeriod", 0, kMaxInt, this);
  fSpinEditMaximumMultimediaQueueSize = Spin("SpinEditMaximumMultimediaQueueSize", 0, 255, this);
  fComboBoxDefaultSaveMultimediaAs = new QComboBox(this);
  fComboBoxDefaultSaveMultimediaAs->setObjectName("ComboBoxDefaultSaveMultimediaAs");
  // Lists the whole name table, while the rule dialog offers only its first kRuleDialogChoices
  // entries. The index is later cast to TMultimediaSaveAsType, so the table must stay in the order
  // of that type's values.
  for (const char* lName : config_texts::kSaveAsNames)
    fComboBoxDefaultSaveMultimediaAs->addItem(QString::fromUtf8(lName));

  QLabel* lMaxSignals = Label("LabelMaxNrOfSignalsPerMinute", "Maksymalna ilość sygnałów na minutę:", this);
  QLabel* lMaxSilence = Label("LabelMaxSilencePeriod", "Maksymalny czas ciszy [s]:", this);
  lGrid->addWidget(fCheckBoxPortActive, 0, 0, 1, 2);
  lGrid->addWidget(Label("LabelPortNumber", "Numer portu:", this), 1, 0);
  lGrid->addWidget(fSpinEditPortNumber, 1, 1);
  lGrid->addWidget(Label("LabelPortName", "Nazwa portu:", this), 2, 0);
  lGrid->addWidget(fEditPortName, 2, 1);
  lGrid->addWidget(Label("LabelHTTPPort", "Port:", this), 3, 0);
  lGrid->addWidget(fSpinEditHTTPPort, 3, 1);
  lGrid->addWidget(lMaxSignals, 4, 0);
  lGrid->addWidget(fSpinEditMaxNrOfSignalsPerMinute, 4, 1);
  lGrid->addWidget(lMaxSilence, 5, 0);
  lGrid->addWidget(fSpinEditMaxSilencePeriod, 5, 1);
  lGrid->addWidget(Label("LabelMaximumMultimediaQueueSize", "Maksymalna wielkość kolejki multimediów:", this),
                   6, 0);
  lGrid->addWidget(fSpinEditMaximumMultimediaQueueSize, 6, 1);
  lGrid->addWidget(Label("LabelSaveMultimediaAs", "Zapisuj multimedia jako:", this), 7, 0, 1, 3);
  lGrid->addWidget(Label("LabelDefault", "Domyślnie zapisuj jako:", this), 8, 0);
  lGrid->addWidget(fComboBoxDefaultSaveMultimediaAs, 8, 1);
  lGrid->addWidget(Label("LabelSignalCodesSaveMultimedia", "Zapisuj innaczej poniższych sygnałów:", this), 9,
                   0, 1, 3);
  // Ten rows of at least 40 pixels take 400 of the 620; the list in row 10 has the stretch and
  // gets the spare height.
  for (int r = 0; r < 10; ++r) lGrid->setRowMinimumHeight(r, 40);
  lGrid->setColumnMinimumWidth(2, 50);

  fListViewMultimediaSaveAs = new QTreeWidget(this);
  fListViewMultimediaSaveAs->setObjectName("ListViewMultimediaSaveAs");
  fListViewMultimediaSaveAs->setRootIsDecorated(false);
  fListViewMultimediaSaveAs->setSelectionBehavior(QAbstractItemView::SelectRows);
  fListViewMultimediaSaveAs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fListViewMultimediaSaveAs->setHeaderLabels(
      {QString::fromUtf8("Kod sygnału"), QString::fromUtf8("Zapisz jako")});
  fListViewMultimediaSaveAs->header()->setStretchLastSection(true);
  fListViewMultimediaSaveAs->setColumnWidth(0, 150);
  fListViewMultimediaSaveAs->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }");
  lGrid->addWidget(fListViewMultimediaSaveAs, 10, 0, 1, 2);
  lGrid->setRowStretch(10, 1);

  auto* lRuleBar = new TOrvaneToolBar(this);
  lRuleBar->setObjectName("ToolBarMultimedia");
  lRuleBar->setOrientation(Qt::Vertical);
  // The tool bar creates the button for an action itself, so the object name is set on the widget
  // looked up afterwards. The slots use fModel, which is null until the first Run.
  const auto AddTool = [&](const char* lName, const char* lCaption, auto lSlot) {
    QAction* a = lRuleBar->addAction(QString::fromUtf8(lCaption), this, lSlot);
    lRuleBar->widgetForAction(a)->setObjectName(lName);
  };
  // The list is rebuilt only when the model's call returns true, which leaves the selection alone
  // otherwise.
  AddTool("ToolButtonAdd", "Dodaj", [this] {
    if (fModel->AddRule()) ShowRules();
  });
  AddTool("ToolButtonEdit", "Edytuj", [this] {
    if (fModel->EditRule(SelectedRule())) ShowRules();
  });
  AddTool("ToolButtonRemove", "Usuń", [this] {
    if (fModel->RemoveRule(SelectedRule())) ShowRules();
  });
  lRuleBar->ApplyColor(form_look::kBackColor);
  lGrid->addWidget(lRuleBar, 10, 2, Qt::AlignTop);
  // A double click does the same as the edit button, on the selected row.
  connect(fListViewMultimediaSaveAs, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (fModel->EditRule(SelectedRule())) ShowRules();
  });

  AddOkCancelStrip(*this, *lLayout);

  // Hangs on the caption, not on the spin box. The wrapping is measured with the widget's font at
  // this moment, so ApplyFormLook has to come first.
  form_look::SetHint(
      *lMaxSilence,
      "Jeśli w ciągu wprowadzonego tu okresu (w sekundach) nie zostanie odebrane żadne zdarzenie z "
      "modułu, system zgłosi błąd. Wstawienie wartości \"0\" wyłącza tę funkcjonalność.",
      true);
  form_look::SetHint(
      *lMaxSignals,
      "Jeśli w ciągu minuty ilość zdarzeń odebranych z urządzeń przekroczy wprowadzoną tu wartość, "
      "system zgłosi błąd. Wprowadzenie wartości \"0\" wyłącza tę funkcjonalność.",
      true);
  form_look::SetHint(*fSpinEditPortNumber, "Wyświetlanie numeru portu na liście", true);
  form_look::SetHint(*fCheckBoxPortActive, "Czy sterownik komunikuje sie na tym porcie", true);
  form_look::SetHint(*fSpinEditMaximumMultimediaQueueSize,
                     "Maksymalna ilość multimediów w kolejce do przetworzenia", false);
  // Reaches the rule dialog's widgets too, as they are descendants of this one; the filter tells
  // them apart by their window.
  form_look::PreviewDialogKeys(*this);
}

TFormEditPort::~TFormEditPort() = default;

// Returns the row as the rule's index, which holds because ShowRules adds one top-level row per
// rule in the model's order. A current row may exist without being selected, so both are checked;
// otherwise the result is -1.
int TFormEditPort::SelectedRule() const {
  const QModelIndex lIndex = fListViewMultimediaSaveAs->currentIndex();
  return lIndex.isValid() && fListViewMultimediaSaveAs->currentItem()->isSelected() ? lIndex.row() : -1;
}

// Rebuilds the list from the model, which also drops the selection, so SelectedRule gives -1 until
// a row is picked again.
void TFormEditPort::ShowRules() {
  fListViewMultimediaSaveAs->clear();
  for (const TSaveMultimediaAsItem& r : fModel->Rules()) {
    // A number outside the name table gives an empty second column instead of reading past its
    // end.
    const size_t lNumber = static_cast<size_t>(r.Multimedia);
    const char* lName =
        lNumber < config_texts::kSaveAsNames.size() ? config_texts::kSaveAsNames[lNumber] : "";
    // The item adds itself to the tree, which then owns it.
    new QTreeWidgetItem(fListViewMultimediaSaveAs,
                        {QString::fromStdString(r.Code), QString::fromUtf8(lName)});
  }
}

// A spin box forces a value into its range: a queue size of 300 shows as 255, and 255 is what Run
// reads back on OK.
void TFormEditPort::ShowPort(const TPortSettings& p) {
  fCheckBoxPortActive->setChecked(p.IsActive);
  fSpinEditPortNumber->setValue(p.DriverPort);
  fEditPortName->setText(QString::fromStdString(p.Name));
  fSpinEditHTTPPort->setValue(p.Port);
  fSpinEditMaxNrOfSignalsPerMinute->setValue(p.MaxSignalsPerMinute);
  fSpinEditMaxSilencePeriod->setValue(p.MaxSilencePeriod);
  fSpinEditMaximumMultimediaQueueSize->setValue(p.MaxMultimediaQueueSize);
  // A value outside the table selects nothing; Run then keeps the stored value unless the user
  // picks one.
  fComboBoxDefaultSaveMultimediaAs->setCurrentIndex(
      p.DefaultSaveMultimediaAs < config_texts::kSaveAsNames.size() ? p.DefaultSaveMultimediaAs : -1);
  ShowRules();
}

bool TFormEditPort::Run(TPortSettings& pPort) {
  // Must precede ShowPort, whose ShowRules reads the rules from fModel. Replacing the model also
  // discards what an earlier cancelled run left in it.
  fModel = std::make_unique<TEditPortModel>(pPort, *fRuleDialog, fMessages);
  ShowPort(pPort);
  fCheckBoxPortActive->setFocus();
  // On Cancel the rule changes stay behind in fModel and pPort is not written.
  if (exec() != QDialog::Accepted) return false;
  // A reference into the model, so the field values join the rules already edited there.
  TPortSettings& p = fModel->Port();
  p.IsActive = fCheckBoxPortActive->isChecked();
  p.DriverPort = fSpinEditPortNumber->value();
  p.Name = fEditPortName->text().toStdString();
  p.Port = fSpinEditHTTPPort->value();
  p.MaxSignalsPerMinute = fSpinEditMaxNrOfSignalsPerMinute->value();
  p.MaxSilencePeriod = fSpinEditMaxSilencePeriod->value();
  // The spin box stops at 255, so the narrowing loses nothing.
  p.MaxMultimediaQueueSize = static_cast<uint16_t>(fSpinEditMaximumMultimediaQueueSize->value());
  const int lDefault = fComboBoxDefaultSaveMultimediaAs->currentIndex();
  // Index -1 means nothing is selected, and the previous value is kept.
  if (lDefault >= 0) p.DefaultSaveMultimediaAs = static_cast<TMultimediaSaveAsType>(lDefault);
  // Runs after the fields are stored, so it sees the new values, and before the copy to pPort, so
  // its effects on the port are included.
  fModel->Accept();
  // Shows the port number as the model holds it after Accept.
  fSpinEditPortNumber->setValue(p.DriverPort);
  pPort = p;
  return true;
}
