#pragma once
// A window of the host for the plug-in's camera form (the console passes its
// own window to ShowCameras), and a PNG of what the window shows, form and
// video included. X11 only: the Windows build has none.
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class THostWindow {
 public:
  // Opens $DISPLAY and maps a window of lWidth x lHeight; raises
  // std::runtime_error without a display or without X11 in this build.
  THostWindow(int lWidth, int lHeight);
  ~THostWindow();
  THostWindow(const THostWindow&) = delete;
  THostWindow& operator=(const THostWindow&) = delete;

  uint32_t Id() const;
  // The window's picture, children included, as an RGB PNG; raises on error.
  void SavePng(const std::string& lPath) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

// A PNG of lWidth x lHeight pixels of 8-bit RGB, rows top down without gaps.
std::string EncodePng(int lWidth, int lHeight, const std::string& lRgb);

}  // namespace host
