#pragma once
// TVistarelAPI: the camera API of one AI-BOX bridge device. Lists the
// device's video sources and fetches JPEG snapshots over its HTTPS REST
// interface, points the camera screen's grabber at the device's RTSP stream
// and records that stream with a grabber of its own. Its slots run on the
// caller's thread; the grabbers' threads are the video kit's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camera_plugin/abi/CameraApi.hpp"
#include "camera_plugin/api/CameraHttp.hpp"
#include "camera_plugin/api/PluginLog_Code.hpp"
#include "camera_plugin/api/VistarelParameters_Code.hpp"
#include "camera_plugin/video/VideoGrabber_Code.hpp"
#include "platform/clock.hpp"

namespace camera {

// Where an object finds its surroundings; the defaults are the plug-in's.
struct TVistarelEnvironment {
  std::string RegistryFile;  // "" : the registry the platform resolves
  TCameraHttpFactory Http;   // empty: the device HTTP client
  int64_t ConnectTimeoutMs = 5000;
  int64_t RequestTimeoutMs = 15000;
  // A device's answer above this is abandoned: a snapshot is far smaller.
  size_t MaxAnswerBytes = 16 * 1024 * 1024;
};

// A new GUID as text, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in upper case;
// "" when no random numbers can be had.
std::string NewGuidText();
// The recording file: the directory, a separator unless it ends with one,
// the recording's identifier and ".mpg".
std::string RecordingFileName(const std::string& lDirectory, const std::string& lRecordingId);
// The log line of the recording grabber's log event.
std::string RecordGrabberLogLine(const std::string& lSeverity, const std::string& lInfoMsg);

class TVistarelAPI : public ICameraApi {
 public:
  // Raises EConvertError for a codec value that is not a number and the
  // registry's error for a registry value of the wrong type.
  TVistarelAPI(const TCameraApiArgs& lArgs, TVistarelEnvironment lEnvironment = {});
  // Disconnects when active; an error is logged ("connectd, ...") and goes no
  // further.
  ~TVistarelAPI() override;

  void SetActive(bool lValue) override;
  bool GetActive() override { return fActive; }
  int GetChannel() override { return fChannel; }
  void SetChannel(int lChannel) override;
  void Assign(ICameraApi& lSource) override;
  void Connect(std::string& pAddress) override;
  void Disconnect() override;
  TDeviceInfoValues GetDeviceInfo() override { return {}; }
  std::vector<TCameraStatusValues> GetCameras(bool& pConfigured) override;
  std::string GetAddress() override { return fAddress; }
  void SetAddress(const std::string& lValue) override { fAddress = lValue; }
  void GetSnapshot(IGraphic& lImage, int lChannel) override;
  std::string GetParameterTemplate() override { return ParameterTemplate(); }
  // Archive playback is not offered.
  bool StartPlayback() override { return true; }
  void ShowLive(int lChannel) override;
  void StartPreview(bool lStop) override;
  void SetVideoGrabber(const std::weak_ptr<IVideoGrabber>& lGrabber) override { fPreviewGrabber = lGrabber; }
  void SetSound(bool lEnabled) override;
  // Raises "Error while recording: ..." for a missing directory or when the
  // grabber cannot start.
  void StartRecording(const std::string& lDirectory, int lStopAfter, std::string& pRecordingId) override;
  // Clears Recording, so that the console can record again without
  // connecting anew.
  void StopRecording(const std::string& lRecordingId) override;

  // For the tests and the log.
  const std::string& BaseUrl() const { return fBaseUrl; }
  const TVistarelParameters& Values() const { return fValues; }
  bool Configured() const { return fConfigured; }
  const std::string& CacheDir() const { return fCacheDir; }
  std::string LiveAddress(int lChannel) const { return camera::LiveAddress(fValues, lChannel); }
  // The snapshot file name rule: 6 hexadecimal digits of the tick count
  // modulo 1000000, 2 of lRandom (0-254), ".jpg".
  static std::string SnapshotFileName(uint32_t lTicks, int lRandom);
  bool Recording() const { return fRecording; }
  int64_t RecordingStart() const { return fRecordingStart; }
  TVideoGrabber* RecordGrabber() const { return fRecordGrabber.get(); }

 private:
  void ReadCameraValues();
  void ReadRegistry();
  void MakeHttpClient();
  int64_t NowSeconds() const;

  TPluginObject fLive;  // first made, last gone
  TVistarelEnvironment fEnvironment;
  std::string fParameters;
  std::function<void(int)> fOnChannelChange;
  std::function<void(const std::vector<TRecordingFileValues>&, const std::string&, int)> fOnRecordingFinished;
  std::unique_ptr<ICameraHttp> fHttpClient;
  std::string fAddress;
  bool fActive = false;
  TVistarelParameters fValues;
  std::string fBaseUrl;
  int fChannel = 0;
  bool fConfigured = false;
  std::string fCacheDir;
  std::weak_ptr<IVideoGrabber> fPreviewGrabber;   // the camera screen's; not owned
  std::unique_ptr<TVideoGrabber> fRecordGrabber;  // from the first StartRecording on
  bool fRecording = false;
  int64_t fRecordingStart = 0;  // seconds since 1970, UTC
};

}  // namespace camera
