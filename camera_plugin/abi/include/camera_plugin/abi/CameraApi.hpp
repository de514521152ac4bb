#pragma once
// The camera API behind the console's object, in ordinary portable C++: texts
// in UTF-8, no boundary types. The contract layer turns the console's slots
// into these calls; an implementation never sees the binary contract.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace camera {

// The run time's errors for an abstract slot and a cast to a foreign class.
class EAbstractError : public std::runtime_error {
 public:
  EAbstractError() : std::runtime_error("Abstract Error") {}
};
class EInvalidCast : public std::runtime_error {
 public:
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};
// A slot whose feature this build does not offer.
class ENotAvailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDeviceInfoValues {
  std::string SerialNumber, Description, SoftwareVersion, HardwareVersion, Model;
};

struct TCameraStatusValues {
  int Channel = 0;
  std::string Name;
  bool HasStream = false;
  bool Flags[3] = {false, false, false};
  uint8_t State = 0;
};

// The console's graphic object: loads a picture from a file (raises when it
// cannot).
class IGraphic {
 public:
  virtual ~IGraphic() = default;
  virtual void LoadFromFile(const std::string& lFileName) = 0;
};

// What the constructor receives. OnChannelChange calls the console's event
// when it is assigned at the time of the call.
struct TCameraApiArgs {
  std::string Parameters;
  std::string Address;
  std::function<void(int)> OnChannelChange;
};

class ICameraApi {
 public:
  virtual ~ICameraApi() = default;
  virtual void SetActive(bool lValue) = 0;
  virtual bool GetActive() = 0;
  virtual int GetChannel() = 0;
  virtual void SetChannel(int lChannel) = 0;
  // Raises EInvalidCast when lSource is not of the implementation's class.
  virtual void Assign(ICameraApi& lSource) = 0;
  virtual void Connect(std::string& pAddress) = 0;
  virtual void Disconnect() = 0;
  virtual TDeviceInfoValues GetDeviceInfo() = 0;
  virtual std::vector<TCameraStatusValues> GetCameras(bool& pConfigured) = 0;
  virtual std::string GetAddress() = 0;
  virtual void SetAddress(const std::string& lValue) = 0;
  virtual void GetSnapshot(IGraphic& lImage, int lChannel) = 0;
  virtual std::string GetParameterTemplate() = 0;
  virtual bool StartPlayback() = 0;
  // Live view: the grabber slots. Nothing happens while no grabber of the
  // video kit is registered.
  virtual void ShowLive(int lChannel) = 0;
  virtual void StartPreview(bool lStop) = 0;
  virtual void SetSound(bool lEnabled) = 0;
};

// The implementation the plug-in is built with (one per product).
std::unique_ptr<ICameraApi> CreateCameraApi(const TCameraApiArgs& lArgs);

}  // namespace camera
