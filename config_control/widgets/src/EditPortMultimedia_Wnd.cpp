/*
 * Edits one code and its save-as choice in a fixed-size modal dialog. The constructor builds the
 * widgets once; each Run loads them from the entry, waits for the user and writes back only on OK,
 * so one dialog object can serve many entries.
 */
#include "config_widgets/EditPortMultimedia_Wnd.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "config_model/ConfigTexts_Code.hpp"
#include "config_widgets/FormLook.hpp"
#include "config_widgets/OrvaneToolBar.hpp"

TFormPortMultimedia::TFormPortMultimedia(int lFontSize, QWidget* lParent) : QDialog(lParent) {
  setObjectName("FormPortMultimedia");
  setWindowTitle(QString());
  form_look::ApplyFormLook(*this, lFontSize);
  setFixedSize(413, 140);
  auto* lLayout = new QVBoxLayout(this);
  auto* lGrid = new QGridLayout();
  lGrid->setObjectName("GridPanelPortMultimedia");
  auto* lLabelCode = new QLabel(QString::fromUtf8("Kod:"), this);
  lLabelCode->setObjectName("LabelCode");
  fEditCode = new QLineEdit(this);
  fEditCode->setObjectName("EditCode");
  fEditCode->setMaxLength(20);
  auto* lLabelAs = new QLabel(QString::fromUtf8("Zapisz jako:"), this);
  lLabelAs->setObjectName("LabelMultimediaSaveAs");
  fComboBoxSaveMultimediaAs = new QComboBox(this);
  fComboBoxSaveMultimediaAs->setObjectName("ComboBoxSaveMultimediaAs");
  // Offers the first kRuleDialogChoices names in table order, so the combo's index is the choice
  // number itself.
  for (int i = 0; i < config_texts::kRuleDialogChoices; ++i)
    fComboBoxSaveMultimediaAs->addItem(QString::fromUtf8(config_texts::kSaveAsNames[static_cast<size_t>(i)]));
  lGrid->addWidget(lLabelCode, 0, 0);
  lGrid->addWidget(fEditCode, 0, 1);
  lGrid->addWidget(lLabelAs, 1, 0);
  lGrid->addWidget(fComboBoxSaveMultimediaAs, 1, 1);
  lGrid->setRowMinimumHeight(0, 40);
  lGrid->setRowMinimumHeight(1, 40);
  lGrid->setColumnStretch(0, 1);
  lGrid->setColumnStretch(1, 1);
  lLayout->addLayout(lGrid);
  AddOkCancelStrip(*this, *lLayout);
  // Comes last because the key filter is installed on the child widgets that exist at this moment.
  form_look::PreviewDialogKeys(*this);
}

bool TFormPortMultimedia::Run(TRuleEntry& pEntry) {
  fEditCode->setText(QString::fromStdString(pEntry.Code));
  // A choice past the offered ones is shown as no selection; OK without picking one then stores
  // -1.
  fComboBoxSaveMultimediaAs->setCurrentIndex(pEntry.Choice < config_texts::kRuleDialogChoices ? pEntry.Choice
                                                                                              : -1);
  fEditCode->setFocus();
  // Cancel leaves pEntry untouched.
  if (exec() != QDialog::Accepted) return false;
  pEntry.Code = fEditCode->text().toStdString();
  pEntry.Choice = fComboBoxSaveMultimediaAs->currentIndex();
  return true;
}
