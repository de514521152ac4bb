/*
 * Answers calls with false, 0, an empty string or an empty list, and leaves arguments passed by
 * reference as they were. It keeps no state, so calls may come in any order and a setter does not
 * change what the matching getter returns.
 */
#pragma once
// A camera API that accepts every call and does nothing; tests override what
// they look at.
#include "camera_plugin/abi/CameraApi.hpp"

namespace camera {

struct TNullCameraApi : ICameraApi {
  void SetActive(bool) override {}
  bool GetActive() override { return false; }
  int GetChannel() override { return 0; }
  void SetChannel(int) override {}
  void Assign(ICameraApi&) override {}
  void Connect(std::string&) override {}
  void Disconnect() override {}
  TDeviceInfoValues GetDeviceInfo() override { return {}; }
  // The flag keeps the caller's value, so set it before the call if it is read afterwards.
  std::vector<TCameraStatusValues> GetCameras(bool&) override { return {}; }
  std::string GetAddress() override { return ""; }
  void SetAddress(const std::string&) override {}
  void GetSnapshot(IGraphic&, int) override {}
  std::string GetParameterTemplate() override { return ""; }
  bool StartPlayback() override { return false; }
  void ShowLive(int) override {}
  void StartPreview(bool) override {}
  void SetVideoGrabber(const std::weak_ptr<IVideoGrabber>&) override {}
  void SetSound(bool) override {}
  void StartRecording(const std::string&, int, std::string&) override {}
  void StopRecording(const std::string&) override {}
};

}  // namespace camera
