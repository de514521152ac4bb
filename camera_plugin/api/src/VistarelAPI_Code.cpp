#include "camera_plugin/api/VistarelAPI_Code.hpp"

#include <nlohmann/json.hpp>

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

std::string WithSeparator(std::string lDirectory) {
  if (lDirectory.empty() || lDirectory.back() != platform::PathSeparator())
    lDirectory += platform::PathSeparator();
  return lDirectory;
}

}  // namespace

TVistarelAPI::TVistarelAPI(const TCameraApiArgs& lArgs, TVistarelEnvironment lEnvironment)
    : fEnvironment(std::move(lEnvironment)),
      fParameters(lArgs.Parameters),
      fOnChannelChange(lArgs.OnChannelChange) {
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
  fBaseUrl = BuildAddress("https", fValues.Host, fValues.Port, "", "");
  fAddress = lArgs.Address;
  SetAppDir(platform::ExecutableDir());
  ReadRegistry();
  SetAppDir(WithSeparator(AppDir()));
  fCacheDir = AppDir() + "Temp" + platform::PathSeparator() + "AIBOXDLL_Cache" + platform::PathSeparator();
  std::error_code lError;
  if (!std::filesystem::is_directory(fCacheDir, lError)) platform::CreateDirectoriesDurable(fCacheDir);
  MakeHttpClient();
}

TVistarelAPI::~TVistarelAPI() {
  try {
    if (GetActive()) Disconnect();
    fHttpClient.reset();
  } catch (const std::exception& e) {
    PluginLog("connectd, " + std::string(e.what()));
  }
}

void TVistarelAPI::ReadCameraValues() {
  ReadCameraParameters(fParameters, fValues);
  fConfigured = true;
}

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

void TVistarelAPI::SetChannel(int lChannel) {
  fChannel = lChannel;
  if (fOnChannelChange) fOnChannelChange(lChannel);
}

void TVistarelAPI::Assign(ICameraApi& lSource) {
  auto* lOther = dynamic_cast<TVistarelAPI*>(&lSource);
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

void TVistarelAPI::Connect(std::string& pAddress) {
  fActive = false;
  pAddress = fValues.CameraAddress;
  fAddress = pAddress;
  fActive = true;
}

void TVistarelAPI::Disconnect() {
  fAddress.clear();
  fActive = false;
}

std::vector<TCameraStatusValues> TVistarelAPI::GetCameras(bool& pConfigured) {
  std::vector<TCameraStatusValues> lCameras;
  pConfigured = fConfigured;
  const std::string lAnswer = fHttpClient->GetText(fBaseUrl + "api/network/vsources/");
  if (lAnswer.empty()) return lCameras;
  const nlohmann::json lJson = nlohmann::json::parse(lAnswer, nullptr, false);
  if (!lJson.is_array() && !lJson.is_object()) return lCameras;
  for (const auto& lItem : lJson) {
    if (!lItem.is_object()) continue;
    TCameraStatusValues v;
    const auto lNo = lItem.find("no");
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

std::string TVistarelAPI::SnapshotFileName(uint32_t lTicks, int lRandom) {
  char lName[32];
  std::snprintf(lName, sizeof lName, "%06X%02X.jpg", lTicks % 1000000u,
                static_cast<unsigned>(lRandom) & 0xFFu);
  return lName;
}

void TVistarelAPI::GetSnapshot(IGraphic& lImage, int lChannel) {
  static thread_local std::mt19937 sRandom{std::random_device{}()};
  std::string lFile;
  std::error_code lError;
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
