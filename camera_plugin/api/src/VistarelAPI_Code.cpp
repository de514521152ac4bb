/*
 * Drives one camera from its XML parameters: HTTPS requests fetch the camera list and snapshots,
 * while RTSP addresses go to grabbers for live view and recording. Construction order matters, as
 * the parameter values feed the base address, and the application directory gives the cache
 * directory that holds the HTTP client's key file. Later calls share fValues, fBaseUrl and
 * fChannel. Preview uses a grabber held only weakly, whereas recording uses one the object makes
 * at its first recording and keeps. Connecting changes only the object's own state and sends
 * nothing to the camera.
 */
#include "camera_plugin/api/VistarelAPI_Code.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "camera_plugin/api/PluginLog_Code.hpp"
#include "common/CommonUtils.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/registry.hpp"
#include "platform/sysinfo.hpp"

namespace camera {

namespace {

const char* const kRegistryKey = "Software\\Orvane!\\Zentra Suite\\General";

// An empty directory comes back as the separator alone, not as an empty text.
std::string WithSeparator(std::string lDirectory) {
  if (lDirectory.empty() || lDirectory.back() != platform::PathSeparator())
    lDirectory += platform::PathSeparator();
  return lDirectory;
}

}  // namespace

// Returns a braced GUID, or an empty text when the random source throws, so callers must expect an
// empty id.
std::string NewGuidText() {
  try {
    std::random_device lDevice;
    std::mt19937_64 lRandom((static_cast<uint64_t>(lDevice()) << 32) ^ lDevice());
    uint64_t lHigh = lRandom(), lLow = lRandom();
    // The third group then starts with 4, and the next line makes the fourth start with 8, 9, A or
    // B.
    lHigh = (lHigh & ~0xF000ull) | 0x4000ull;      // version 4
    lLow = (lLow & ~(3ull << 62)) | (2ull << 62);  // variant 1
    char lText[40];
    // 32 digits, four hyphens and two braces make 38 characters, which fit the buffer with the
    // terminator.
    std::snprintf(lText, sizeof lText, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(lHigh >> 32),
                  static_cast<unsigned>((lHigh >> 16) & 0xFFFF), static_cast<unsigned>(lHigh & 0xFFFF),
                  static_cast<unsigned>(lLow >> 48),
                  static_cast<unsigned long long>(lLow & 0xFFFFFFFFFFFFull));
    return lText;
  } catch (const std::exception&) {
    return "";
  }
}

std::string RecordingFileName(const std::string& lDirectory, const std::string& lRecordingId) {
  return WithSeparator(lDirectory) + lRecordingId + ".mpg";
}

std::string RecordGrabberLogLine(const std::string& lSeverity, const std::string& lInfoMsg) {
  return "- Recod VideoGrabber LOG [Severity]: " + lSeverity + " [InfoMsg]: " + lInfoMsg;
}

// Non-blank parameters must hold all three codec numbers: ReadCodecParameters throws on a missing
// one and the object is not created.
TVistarelAPI::TVistarelAPI(const TCameraApiArgs& lArgs, TVistarelEnvironment lEnvironment)
    : fEnvironment(std::move(lEnvironment)),
      fParameters(lArgs.Parameters),
      fOnChannelChange(lArgs.OnChannelChange),
      fOnRecordingFinished(lArgs.OnRecordingFinished) {
  if (!Trim(fParameters).empty()) {
    ReadCameraValues();
    ReadCodecParameters(fParameters, fValues);
    PluginLog(FormatText(
        "Codec params: FourCCCode: {0} Compression: {1} pixel format: {2} key every frame: {3}",
        {fValues.CodecFourCC, fValues.CodecQuality, fValues.CodecPixelFormat, fValues.CodecKeyFrameEvery}));
  } else {
    // Blank parameters: an empty host and port 0 in the base address.
    fValues.Port = 0;
  }
  // User and password stay out of this address; MakeHttpClient hands them to the client
  // separately.
  fBaseUrl = BuildAddress("https", fValues.Host, fValues.Port, "", "");
  fAddress = lArgs.Address;
  // The executable's directory is the default that ReadRegistry may replace. The separator is
  // added afterwards, so either choice ends with one before the cache path is joined to it.
  SetAppDir(platform::ExecutableDir());
  ReadRegistry();
  SetAppDir(WithSeparator(AppDir()));
  fCacheDir = AppDir() + "Temp" + platform::PathSeparator() + "AIBOXDLL_Cache" + platform::PathSeparator();
  std::error_code lError;
  if (!std::filesystem::is_directory(fCacheDir, lError)) platform::CreateDirectoriesDurable(fCacheDir);
  // Comes last because the client needs the credentials and the finished cache directory.
  MakeHttpClient();
}

// Standard exceptions are logged here, since one leaving a destructor would end the process.
TVistarelAPI::~TVistarelAPI() {
  try {
    if (GetActive()) Disconnect();
    fHttpClient.reset();
    fRecordGrabber.reset();
  } catch (const std::exception& e) {
    PluginLog("connectd, " + std::string(e.what()));
  }
}

void TVistarelAPI::ReadCameraValues() {
  ReadCameraParameters(fParameters, fValues);
  fConfigured = true;
}

// Without the key the defaults stay and no log is opened. A log already opened by another object
// is kept, because OpenPluginLog ignores later directories.
void TVistarelAPI::ReadRegistry() {
  const platform::Registry lRegistry(platform::ResolveRegistryPath(fEnvironment.RegistryFile));
  if (!lRegistry.KeyExists(kRegistryKey)) return;
  if (lRegistry.ValueExists(kRegistryKey, "Path")) SetAppDir(lRegistry.ReadString(kRegistryKey, "Path"));
  if (lRegistry.ValueExists(kRegistryKey, "LogSaveDIVIdodorLib") &&
      lRegistry.ReadBool(kRegistryKey, "LogSaveDIVIdodorLib")) {
    const std::string lLogDir = lRegistry.ValueExists(kRegistryKey, "LogPathDIVIdodorLib")
                                    ? lRegistry.ReadString(kRegistryKey, "LogPathDIVIdodorLib")
                                    : platform::ExecutableDir();
    OpenPluginLog(WithSeparator(lLogDir));
  }
  PluginLog("DIVIdodor library API Created");
}

void TVistarelAPI::MakeHttpClient() {
  TCameraHttpSettings lSettings;
  lSettings.User = fValues.User;
  lSettings.Password = fValues.Password;
  lSettings.ConnectTimeoutMs = fEnvironment.ConnectTimeoutMs;
  lSettings.RequestTimeoutMs = fEnvironment.RequestTimeoutMs;
  lSettings.MaxAnswerBytes = fEnvironment.MaxAnswerBytes;
  lSettings.PinFile = fCacheDir + "DeviceCertificates.json";
  lSettings.Log = [](const std::string& lLine) { PluginLog(lLine); };
  // A factory given in the environment takes precedence over the built-in client and gets the same
  // settings.
  fHttpClient = fEnvironment.Http ? fEnvironment.Http(lSettings) : NewCameraHttp(lSettings);
}

void TVistarelAPI::SetActive(bool lValue) {
  if (lValue) {
    std::string lIgnored;
    Connect(lIgnored);
  } else {
    Disconnect();
  }
}

// Stores the channel before calling back, so a callback that reads it sees the new one. A running
// preview is not switched here; ShowLive does that.
void TVistarelAPI::SetChannel(int lChannel) {
  fChannel = lChannel;
  if (fOnChannelChange) fOnChannelChange(lChannel);
}

void TVistarelAPI::Assign(ICameraApi& lSource) {
  auto* lOther = dynamic_cast<TVistarelAPI*>(&lSource);
  // Refuses another implementation of the interface before anything in this object has changed.
  if (!lOther) throw EInvalidCast();
  fParameters = lOther->fParameters;
  fAddress = lOther->fAddress;
  fBaseUrl.clear();
  fValues.User.clear();
  fValues.Password.clear();
  if (!Trim(fParameters).empty()) {
    ReadCameraValues();
    fBaseUrl = BuildAddress("https", fValues.Host, fValues.Port, "", "");
    fHttpClient->SetCredentials(fValues.User, fValues.Password);
  }
}

// Returns the camera address as entered, including trailing slashes that fValues.Host has lost.
void TVistarelAPI::Connect(std::string& pAddress) {
  fActive = false;
  pAddress = fValues.CameraAddress;
  fAddress = pAddress;
  fRecording = false;
  fActive = true;
}

void TVistarelAPI::Disconnect() {
  fAddress.clear();
  fActive = false;
}

std::vector<TCameraStatusValues> TVistarelAPI::GetCameras(bool& pConfigured) {
  std::vector<TCameraStatusValues> lCameras;
  // Set before the request, so the caller learns it even when the camera does not answer.
  pConfigured = fConfigured;
  const std::string lAnswer = fHttpClient->GetText(fBaseUrl + "api/network/vsources/");
  if (lAnswer.empty()) return lCameras;
  // With exceptions turned off, malformed JSON yields a discarded value, which the next check
  // turns into an empty list.
  const nlohmann::json lJson = nlohmann::json::parse(lAnswer, nullptr, false);
  if (!lJson.is_array() && !lJson.is_object()) return lCameras;
  for (const auto& lItem : lJson) {
    if (!lItem.is_object()) continue;
    TCameraStatusValues v;
    const auto lNo = lItem.find("no");
    // The camera counts from 0 and the API from 1: "no" 0 becomes channel 1. A missing or
    // non-integer "no" also gives 1.
    v.Channel = (lNo != lItem.end() && lNo->is_number_integer() ? lNo->get<int>() : 0) + 1;
    const auto lName = lItem.find("name");
    v.Name = lName != lItem.end() && lName->is_string() ? lName->get<std::string>() : "";
    const auto lUrl = lItem.find("url");
    v.HasStream = lUrl != lItem.end() && lUrl->is_string() && !lUrl->get<std::string>().empty();
    v.State = 2;
    lCameras.push_back(std::move(v));
  }
  return lCameras;
}

// The remainder is at most 999999, hexadecimal F423F, so it fits six digits. Ticks 1234567 with
// random 10 leave 234567 and give "0394470A.jpg".
std::string TVistarelAPI::SnapshotFileName(uint32_t lTicks, int lRandom) {
  char lName[32];
  std::snprintf(lName, sizeof lName, "%06X%02X.jpg", lTicks % 1000000u,
                static_cast<unsigned>(lRandom) & 0xFFu);
  return lName;
}

void TVistarelAPI::GetSnapshot(IGraphic& lImage, int lChannel) {
  // One generator per thread, so concurrent snapshots need no lock around it.
  static thread_local std::mt19937 sRandom{std::random_device{}()};
  std::string lFile;
  std::error_code lError;
  // Tries names until one is free. If the check itself fails, exists() returns false and the loop
  // ends with that name.
  do {
    lFile = fCacheDir +
            SnapshotFileName(platform::TickCount32(), std::uniform_int_distribution<int>(0, 254)(sRandom));
  } while (std::filesystem::exists(lFile, lError));
  char lAddress[64];
  std::snprintf(lAddress, sizeof lAddress, "api/snapshot/jpeg/?ch=%d", lChannel);
  // The download's outcome is not checked: the picture's load tells.
  fHttpClient->Download(fBaseUrl + lAddress, lFile);
  // A failed load keeps the file (its error goes to the console).
  lImage.LoadFromFile(lFile);
  platform::RemoveFile(lFile);
}

}  // namespace camera

namespace camera {

// Wall-clock seconds rounded to nearest, so 1500 ms gives 2. StopRecording subtracts two of these
// when the file tells no duration.
int64_t TVistarelAPI::NowSeconds() const {
  return std::llround(static_cast<double>(platform::UtcNowMs()) / 1000.0);
}

// Does nothing, and keeps the old channel, when the address is empty or the grabber is gone. The
// locked pointer keeps the grabber alive until the call ends.
void TVistarelAPI::ShowLive(int lChannel) {
  const std::shared_ptr<IVideoGrabber> lGrabber = fPreviewGrabber.lock();
  if (fValues.CameraAddress.empty() || !lGrabber) return;
  lGrabber->StopPreview();
  fChannel = lChannel;
  lGrabber->SetIPCameraAddress(LiveAddress(lChannel));
  lGrabber->StartPreview();
}

// True stops the preview; false starts it on the current fChannel.
void TVistarelAPI::StartPreview(bool lStop) {
  const std::shared_ptr<IVideoGrabber> lGrabber = fPreviewGrabber.lock();
  if (!lGrabber) return;
  if (lStop) {
    lGrabber->StopPreview();
    return;
  }
  lGrabber->SetVideoSourceIPCamera();
  lGrabber->SetIPCameraAddress(LiveAddress(fChannel));
  lGrabber->SetVideoSourceIPCamera();
  lGrabber->SetIPCameraTimeout(0, 180000);
  lGrabber->SetIPCameraTimeout(1, 180000);
  lGrabber->StartPreview();
}

void TVistarelAPI::SetSound(bool lEnabled) {
  const std::shared_ptr<IVideoGrabber> lGrabber = fPreviewGrabber.lock();
  if (!lGrabber) return;
  if (lEnabled) {
    lGrabber->SetAudioVolume(100);
    lGrabber->SetAudioRenderer(0);
  } else {
    // Muting changes the volume only; the renderer stays as it was.
    lGrabber->SetAudioVolume(0);
  }
}

// While a recording runs this returns at once and leaves pRecordingId untouched. Standard
// exceptions from the steps below reach the caller with the prefix "Error while recording: ".
void TVistarelAPI::StartRecording(const std::string& lDirectory, int lStopAfter, std::string& pRecordingId) {
  if (fRecording) return;
  if (!fRecordGrabber) {
    fRecordGrabber = std::make_unique<TVideoGrabber>();
    fRecordGrabber->SetLog([](const std::string& lSeverity, const std::string& lInfoMsg) {
      PluginLog(RecordGrabberLogLine(lSeverity, lInfoMsg));
    });
  }
  try {
    std::error_code lError;
    if (lDirectory.empty() || !std::filesystem::is_directory(lDirectory, lError))
      throw std::runtime_error("Directory not exists!");
    pRecordingId = NewGuidText();
    fRecordGrabber->SetVideoSourceIPCamera();
    fRecordGrabber->SetIPCameraAddress(LiveAddress(fChannel));
    fRecordGrabber->SetRecordingFileName(RecordingFileName(lDirectory, pRecordingId));
    // The grabber is reused between recordings, so the timer is cleared first; only a positive
    // lStopAfter then sets a limit.
    fRecordGrabber->SetRecordingTimer(0);
    if (lStopAfter > 0) fRecordGrabber->SetRecordingTimer(lStopAfter);
    fRecordGrabber->StartRecording();
    fRecordingStart = NowSeconds();
    fRecording = true;
    if (fRecordGrabber->StartRecording()) PluginLog("Recordgind started");
    fRecording = true;
    fRecordingStart = NowSeconds();
  } catch (const std::exception& e) {
    throw std::runtime_error("Error while recording: " + std::string(e.what()));
  }
}

// lRecordingId is only passed on to the callback and is not compared with the running recording.
// The callback gets code 0 with one file entry, or code 2 with an empty list when no file is
// found.
void TVistarelAPI::StopRecording(const std::string& lRecordingId) {
  if (!fRecording) return;
  const std::string lFile = fRecordGrabber->RecordingFileName();
  fRecordGrabber->StopRecording();
  // Cleared before the callback, which can therefore start the next recording.
  fRecording = false;
  std::error_code lError;
  if (!std::filesystem::is_regular_file(lFile, lError)) {
    if (fOnRecordingFinished) fOnRecordingFinished({}, lRecordingId, 2);
    return;
  }
  TRecordingFileValues lEntry;
  lEntry.FileName = lFile;
  lEntry.Duration = std::llround(MediaFileDuration(lFile));
  // A length that rounds to 0, such as 0.4 s, or a negative one is replaced by the time since the
  // recording's start.
  if (lEntry.Duration <= 0) lEntry.Duration = NowSeconds() - fRecordingStart;
  if (fOnRecordingFinished) fOnRecordingFinished({lEntry}, lRecordingId, 0);
}

}  // namespace camera
