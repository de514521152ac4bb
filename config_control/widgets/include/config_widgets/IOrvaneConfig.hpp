#pragma once
// The control's interface to its host, and the events it raises to the
// host's sink. A COM server or the C entry of libConfig_Kestrow wraps these.
#include <cstdint>
#include <string>

class IOrvaneConfig {
 public:
  virtual ~IOrvaneConfig() = default;
  // The host's parameter document; pInfo gets the answer document (empty
  // when it could not be written). True when Result is True.
  virtual bool Command(const std::string& lCommand, std::string& pInfo) = 0;
  // 1 when the settings were written, 0 on failure; no message, no reload.
  virtual int Save() = 0;
  // 1 when anything was changed since loading or saving, else 0.
  virtual int IsChanged() = 0;
};

// Raised when the form's event of the same name occurs.
class IOrvaneConfigEvents {
 public:
  virtual ~IOrvaneConfigEvents() = default;
  virtual void OnActivate() {}
  virtual void OnClick() {}
  virtual void OnCreate() {}
  virtual void OnDblClick() {}
  virtual void OnDestroy() {}
  virtual void OnDeactivate() {}
  // The value left in pKey replaces the typed character; 0 drops it.
  virtual void OnKeyPress(uint16_t& pKey) { (void)pKey; }
  virtual void OnMouseEnter() {}
  virtual void OnMouseLeave() {}
  virtual void OnPaint() {}
};
