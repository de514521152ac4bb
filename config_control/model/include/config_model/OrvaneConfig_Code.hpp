#pragma once
// Everything the configuration control decides, without widgets: the
// settings loaded from the driver key and its port keys, the edits and the
// Modified flag they set, the ports list commands, the password rule, the
// host's Command and Save. The widgets show this state and forward the
// user's actions to it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config_model/AddCameraName_Code.hpp"
#include "config_model/EditPort_Code.hpp"
#include "config_model/HostCommand_Code.hpp"
#include "config_model/MessageSink.hpp"
#include "settings/DriverSettings_Code.hpp"

namespace platform {
class Registry;
}

// The names of the video compressors this build can write, in the order
// shown; the selected name is stored as CodecFourCCCode as it stands.
class ICompressorList {
 public:
  virtual ~ICompressorList() = default;
  virtual std::vector<std::string> InstalledCompressors() const = 0;
};

// The port dialog, modal: false on Cancel or Escape.
class IPortDialog {
 public:
  virtual ~IPortDialog() = default;
  virtual bool Run(TPortSettings& pPort) = 0;
};

class TOrvaneConfigModel {
 public:
  TOrvaneConfigModel(platform::Registry& lRegistry, const ICompressorList& lCompressors,
                     IMessageSink& lMessages);

  // The host's document: parse it, set the form up (lSetUpForm then sets
  // the widgets up), answer, load. The answer is
  // <Data><Result>True</Result></Data> when the parameters were taken;
  // *pAnswer is what Command gives back.
  bool Command(const std::string& lXml, std::string* pAnswer = nullptr,
               const std::function<void()>& lSetUpForm = {});
  // Writes the settings: 1 on success (Modified cleared), 0 on failure
  // (Modified set). Shows no message and does not reload.
  int Save();
  int IsChanged() const { return fModified ? 1 : 0; }
  // Text of the last failed save, for a host's log; never holds a password.
  const std::string& LastSaveError() const { return fLastSaveError; }

  // Setting up: font size, codec and quality lists filled and first
  // entries selected, PasswordEdited and Modified cleared.
  void SetUp();
  // Loading: every value of the mapping missing from the driver key gets
  // its default written, in order, then is read; then the ports. A failure
  // shows "Błąd odczytu konfiguracji!" and stops there. Modified is False
  // at the end. True when everything was loaded.
  bool Load();

  const THostParameters& Host() const { return fHost; }
  bool Modified() const { return fModified; }

  // The form's fields.
  const std::string& Name() const { return fValues.Name; }
  void SetName(const std::string& lText) { Edit(fValues.Name, lText); }
  const std::string& PasswordText() const { return fPasswordText; }
  bool PasswordEdited() const { return fPasswordEdited; }
  // A key pressed in the password field: the first one empties a loaded
  // digest so that it is replaced, never edited.
  void PasswordKeyPressed();
  void SetPasswordText(const std::string& lText) { Edit(fPasswordText, lText); }
  bool LogSave() const { return fValues.LogSave; }
  void SetLogSave(bool lOn) { Edit(fValues.LogSave, lOn); }
  const std::string& LogPath() const { return fValues.LogPath; }
  void SetLogPath(const std::string& lText) { Edit(fValues.LogPath, lText); }
  bool ChangeTestToExternal() const { return fValues.ChangeTestToExternal; }
  void SetChangeTestToExternal(bool lOn) { Edit(fValues.ChangeTestToExternal, lOn); }
  bool UseNamedPipe() const { return fValues.UseNamedPipeConnection; }
  void SetUseNamedPipe(bool lOn) { Edit(fValues.UseNamedPipeConnection, lOn); }
  bool CorrectSignalTime() const { return fValues.CorrectSignalTime; }
  void SetCorrectSignalTime(bool lOn) { Edit(fValues.CorrectSignalTime, lOn); }
  int32_t CorrectSignalTimeInDays() const { return static_cast<int32_t>(fValues.CorrectSignalTimeInDays); }
  void SetCorrectSignalTimeInDays(int64_t lDays);
  bool IgnoreRepeatedSignals() const { return fValues.IgnoreRepeatedSignalsEnabled; }
  void SetIgnoreRepeatedSignals(bool lOn) { Edit(fValues.IgnoreRepeatedSignalsEnabled, lOn); }
  int IgnoreRepeatedSignalsTime() const { return static_cast<int>(fValues.IgnoreRepeatedSignalsTime); }
  void SetIgnoreRepeatedSignalsTime(int64_t lSeconds);
  const std::string& DllPath() const { return fValues.DllPath; }
  void SetDllPath(const std::string& lText) { Edit(fValues.DllPath, lText); }

  const std::vector<std::string>& Codecs() const { return fCodecs; }
  int CodecIndex() const { return fCodecIndex; }  // -1: none selected
  void SetCodecIndex(int lIndex);
  // The compression quality, key-frame controls go with a selected codec.
  bool CodecControlsEnabled() const { return fCodecIndex >= 0; }
  int QualityIndex() const { return fQualityIndex; }  // -1: none selected
  void SetQualityIndex(int lIndex);
  int KeyFrameEvery() const { return static_cast<int>(fValues.KeyFrameEvery); }
  void SetKeyFrameEvery(int64_t lFrames);

  TAddCameraNameOption& AddCameraName() { return fAddCameraName; }

  // Ports list.
  const TPortDataList& Ports() const { return fPorts; }
  // Add: refused with the 10-ports message when the list is full; else the
  // dialog for a new port numbered after the largest (at most 10), again
  // with what was entered while it duplicates another port's PortNumber or
  // Port. True when a port was added.
  bool AddPort(IPortDialog& lDialog);
  bool EditPort(int lIndex, IPortDialog& lDialog);
  bool RemovePort(int lIndex);

 private:
  template <typename T>
  void Edit(T& pField, const T& lValue) {
    pField = lValue;
    fModified = true;
  }
  void LoadValue(const TSettingValue& lValue, const TDefaultPaths& lPaths);
  bool RunPortDialog(TPortSettings& pPort, int lSelf, IPortDialog& lDialog);
  void WriteSettings();

  platform::Registry& fRegistry;
  const ICompressorList& fCompressors;
  IMessageSink& fMessages;
  THostParameters fHost;

  TDriverSettings fValues;  // the mapped values as the controls hold them
  std::string fPasswordText;
  bool fPasswordEdited = false;
  std::vector<std::string> fCodecs;
  int fCodecIndex = -1;
  int fQualityIndex = -1;
  TAddCameraNameOption fAddCameraName;
  TPortDataList fPorts;
  bool fModified = false;
  std::string fLastSaveError;
};
