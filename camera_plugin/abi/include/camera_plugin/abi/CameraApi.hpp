#pragma once
// The camera API behind the console's object, in ordinary portable C++: texts
// in UTF-8, no boundary types. The contract layer turns the console's slots
// into these calls; an implementation never sees the binary contract.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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

// One finished recording file: its name and its duration in seconds.
struct TRecordingFileValues {
  std::string FileName;
  int64_t Duration = 0;
};

// The video kit's grabber as the camera API drives it: the camera screen's
// live view (registered through SetVideoGrabber) or a recording grabber.
class IVideoGrabber {
 public:
  virtual ~IVideoGrabber() = default;
  virtual void SetVideoSourceIPCamera() = 0;
  virtual void SetIPCameraAddress(const std::string& lUrl) = 0;
  // Time-outs in milliseconds: 0 opening the stream, 1 silence of a running
  // stream. Values below 500 are refused (false, nothing changed).
  virtual bool SetIPCameraTimeout(int lIndex, int lMilliseconds) = 0;
  virtual void StartPreview() = 0;
  virtual void StopPreview() = 0;
  // 0..100; a stream without audio accepts and ignores them.
  virtual void SetAudioVolume(int lVolume) = 0;
  virtual void SetAudioRenderer(int lIndex) = 0;
};

// What the constructor receives. The events call the console's handlers
// when they are assigned at the time of the call.
struct TCameraApiArgs {
  std::string Parameters;
  std::string Address;
  std::function<void(int)> OnChannelChange;
  // Files, RecordingId, Status; empty when the console gave no handler.
  std::function<void(const std::vector<TRecordingFileValues>&, const std::string&, int)> OnRecordingFinished;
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
  // video kit is registered (or after the screen that owned it has gone: the
  // object keeps no more than a weak reference).
  virtual void ShowLive(int lChannel) = 0;
  virtual void StartPreview(bool lStop) = 0;
  virtual void SetVideoGrabber(const std::weak_ptr<IVideoGrabber>& lGrabber) = 0;
  virtual void SetSound(bool lEnabled) = 0;
  // Recording: pRecordingId is left as it was when nothing was started.
  virtual void StartRecording(const std::string& lDirectory, int lStopAfter, std::string& pRecordingId) = 0;
  virtual void StopRecording(const std::string& lRecordingId) = 0;
};

// The camera form (TFormCamerasGUI) behind the console's GUI object. It drives
// its camera API object only through that object's slots.
class ICamerasGui {
 public:
  virtual ~ICamerasGui() = default;
  // lWindow: the console's window to show the form in (0: a window of its own).
  virtual void ShowCameras(uintptr_t lWindow, std::string& pAddress) = 0;
  virtual bool ShowChannel(int lChannel) = 0;
  virtual bool SetViewHidden(bool lHidden) = 0;
};

// What the form receives: the camera API object seen through its slots
// (owned by the console; the form keeps a reference), the console's font
// size, the flag and the camera names (kept, not used).
struct TCamerasGuiArgs {
  ICameraApi* Api = nullptr;
  int FontSize = 0;
  uint8_t Flag = 0;
  std::vector<std::pair<int, std::string>> CameraNames;
};

// The implementations the plug-in is built with (one per product).
std::unique_ptr<ICameraApi> CreateCameraApi(const TCameraApiArgs& lArgs);
std::unique_ptr<ICamerasGui> CreateCamerasGui(const TCamerasGuiArgs& lArgs);

}  // namespace camera
