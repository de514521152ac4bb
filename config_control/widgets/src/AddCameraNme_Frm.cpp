/*
 * Builds a group box with a grid of three buttons and example labels, and keeps the buttons in
 * step with an option object owned elsewhere. A click goes to the option first, then Refresh reads
 * the option's state back into the buttons, so the option decides what is checked. The option is
 * held by reference and must outlive the frame's use of it.
 */
#include "config_widgets/AddCameraNme_Frm.hpp"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QLabel* BottomLabel(const char* lName, const char* lText, QWidget* lParent) {
  auto* l = new QLabel(QString::fromUtf8(lText), lParent);
  l->setObjectName(lName);
  l->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  l->setContentsMargins(5, 5, 5, 0);
  return l;
}

}  // namespace

TFrameAddCamera::TFrameAddCamera(TAddCameraNameOption& lOption, QWidget* lParent)
    : QFrame(lParent), fOption(lOption) {
  setObjectName("FrameAddCamera");
  resize(966, 160);
  auto* lOuter = new QVBoxLayout(this);
  lOuter->setContentsMargins(0, 0, 0, 0);
  auto* lGroup = new QGroupBox(QString::fromUtf8("Dodaj nazwę kamery"), this);
  lGroup->setObjectName("GroupBoxAddCamera");
  lOuter->addWidget(lGroup);
  auto* lGrid = new QGridLayout(lGroup);
  lGrid->setObjectName("GridPanelAddCameraName");
  lGrid->setContentsMargins(5, 5, 5, 5);
  lGrid->setSpacing(0);
  lGrid->addWidget(
      BottomLabel("LabelAddCameraNameExample", "Przykładowa nazwa kamery: 01 Orvane Room 1", lGroup), 0, 0, 1,
      3);
  // The position in this table is the number passed to Click and compared with Checked, so
  // reordering rows changes what a button means.
  const char* const kButtons[3][2] = {
      {"RadioButtonNotModify", "Nie dodawaj"},
      {"RadioButtonSeparate", "Oddziel liczby od liter"},
      {"RadioButtonThreeCharsSeparate", "Oddziel pierwsze 3 znaki oraz wykonaj usuwanie spacji"},
  };
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(QString::fromUtf8(kButtons[i][1]), lGroup);
    b->setObjectName(kButtons[i][0]);
    b->setAutoExclusive(false);  // an unknown value checks none of them
    b->setContentsMargins(5, 5, 5, 0);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lGrid->addWidget(b, 1, i);
    // With exclusivity off, Qt toggles the clicked button and leaves the others alone; Refresh
    // then sets all three from the option. setChecked does not emit clicked, so this does not call
    // itself again.
    connect(b, &QRadioButton::clicked, this, [this, i] {
      fOption.Click(i);
      Refresh();
    });
    fButtons[static_cast<size_t>(i)] = b;
  }
  lGrid->addWidget(BottomLabel("LabelSeparateExtension4", "Rozszerzenie 4: 011 ", lGroup), 2, 1);
  lGrid->addWidget(BottomLabel("LabelThreeCharsSeparateExtension4", "Rozszerzenie 4: 01 ", lGroup), 2, 2);
  lGrid->addWidget(BottomLabel("LabelSeparateExtension5", "Rozszerzenie 5: Orvane Room ", lGroup), 3, 1);
  lGrid->addWidget(
      BottomLabel("LabelThreeCharsSeparateExtension5", "Rozszerzenie 5: 01 Orvane Room 1 ", lGroup), 3, 2);
  for (int r = 0; r < 4; ++r) lGrid->setRowMinimumHeight(r, 30);
  lGrid->setColumnStretch(0, 35);
  lGrid->setColumnStretch(1, 32);
  lGrid->setColumnStretch(2, 33);
  setMinimumHeight(160);
  // Refresh dereferences every entry of fButtons, so it can run only after the loop has filled
  // them.
  Refresh();
}

// With Checked() at 1 the second button is set and the others cleared; a value outside 0 to 2
// clears all three.
void TFrameAddCamera::Refresh() {
  for (int i = 0; i < 3; ++i) fButtons[static_cast<size_t>(i)]->setChecked(fOption.Checked() == i);
}
