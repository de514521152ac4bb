// A small camera API for the Windows tree, where the plug-in's own libraries
// (libcurl, pugixml, FFmpeg, Qt) have no Debian builds: enough state for the
// contract tests, no device; the forms' logic over widgets that show nothing.
#include <filesystem>
#include <string>

#include "camera_plugin/abi/CameraApi.hpp"
#include "camera_plugin/gui/CamerasGUI_Code.hpp"

namespace camera {

namespace {

class TTestCameraApi : public ICameraApi {
 public:
  // Only whether Parameters holds any text is kept, not the text: GetCameras reports this flag as
  // Configured.
  explicit TTestCameraApi(const TCameraApiArgs& lArgs)
      : fConfigured(!lArgs.Parameters.empty()),
        fAddress(lArgs.Address),
        fOnChannelChange(lArgs.OnChannelChange) {}

  void SetActive(bool lValue) override {
    fActive = lValue;
    fAddress.clear();
  }
  bool GetActive() override { return fActive; }
  int GetChannel() override { return fChannel; }
  void SetChannel(int lChannel) override {
    fChannel = lChannel;
    if (fOnChannelChange) fOnChannelChange(lChannel);
  }
  void Assign(ICameraApi& lSource) override {
    auto* lOther = dynamic_cast<TTestCameraApi*>(&lSource);
    if (!lOther) throw EInvalidCast();
    fConfigured = lOther->fConfigured;
    fAddress = lOther->fAddress;
  }
  // The camera address comes from the parameters' CAM_ADDRESS, which this
  // API has none of.
  void Connect(std::string& pAddress) override {
    pAddress.clear();
    fAddress.clear();
    fActive = true;
  }
  void Disconnect() override {
    fAddress.clear();
    fActive = false;
  }
  TDeviceInfoValues GetDeviceInfo() override { return {}; }
  std::vector<TCameraStatusValues> GetCameras(bool& pConfigured) override {
    pConfigured = fConfigured;
    return {};
  }
  std::string GetAddress() override { return fAddress; }
  void SetAddress(const std::string& lValue) override { fAddress = lValue; }
  void GetSnapshot(IGraphic& lImage, int) override { lImage.LoadFromFile("no-such-snapshot.jpg"); }
  std::string GetParameterTemplate() override { return "<Data/>"; }
  bool StartPlayback() override { return true; }
  void ShowLive(int) override {}
  void StartPreview(bool) override {}
  void SetVideoGrabber(const std::weak_ptr<IVideoGrabber>&) override {}
  void SetSound(bool) override {}
  void StartRecording(const std::string& lDirectory, int, std::string&) override {
    std::error_code lError;
    if (!std::filesystem::is_directory(lDirectory, lError))
      throw std::runtime_error("Error while recording: Directory not exists!");
  }
  void StopRecording(const std::string&) override {}

 private:
  bool fConfigured;
  bool fActive = false;
  int fChannel = 0;
  std::string fAddress;
  std::function<void(int)> fOnChannelChange;
};

class THeadlessView : public ICamerasGuiView {
 public:
  std::shared_ptr<IVideoGrabber> NewScreen(uintptr_t) override { return nullptr; }
  void FreeScreen() override {}
  void ShowLoading() override {}
  void SetViewVisible(bool) override {}
};

}  // namespace

std::unique_ptr<ICameraApi> CreateCameraApi(const TCameraApiArgs& lArgs) {
  return std::make_unique<TTestCameraApi>(lArgs);
}

std::unique_ptr<ICamerasGui> CreateCamerasGui(const TCamerasGuiArgs& lArgs) {
  // The form's logic is the real class; just its view is replaced, and the logic takes ownership
  // of it.
  return std::make_unique<TCamerasGuiLogic>(lArgs, std::make_unique<THeadlessView>());
}

}  // namespace camera
