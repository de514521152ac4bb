#pragma once
// The camera-name option: 0 do not add the name, 1 separate the digits from
// the letters, 2 split off the first 3 characters and remove the spaces.
#include <cstdint>
#include <functional>

class TAddCameraNameOption {
 public:
  using TChangeEvent = std::function<void(int lOption)>;

  int Option() const { return fOption; }
  bool Changed() const { return fChanged; }
  void SetOnChange(TChangeEvent lEvent) { fOnChange = std::move(lEvent); }

  // A click on the option's button: another option than the current one
  // sets Changed, takes it and reports it.
  void Click(int lOption);
  // 0, 1 or 2 as a click on its button; any other value checks no button
  // and leaves the option. True when a button is checked.
  bool Select(uint32_t lValue);
  // The button that shows checked: the option, or -1 after Select of an
  // unknown value.
  int Checked() const { return fChecked; }

 private:
  int fOption = 0;
  int fChecked = 0;
  bool fChanged = false;
  TChangeEvent fOnChange;
};
