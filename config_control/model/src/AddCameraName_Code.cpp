/*
 * Keeps the chosen option apart from the button shown checked: unknown values uncheck the buttons,
 * yet leave the option and Changed alone.
 */
#include "config_model/AddCameraName_Code.hpp"

void TAddCameraNameOption::Click(int lOption) {
  fChecked = lOption;
  if (lOption == fOption) return;
  fChanged = true;
  fOption = lOption;
  if (fOnChange) fOnChange(lOption);
}

bool TAddCameraNameOption::Select(uint32_t lValue) {
  if (lValue > 2) {
    fChecked = -1;
    return false;
  }
  Click(static_cast<int>(lValue));
  return true;
}
