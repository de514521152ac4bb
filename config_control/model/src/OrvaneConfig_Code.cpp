/*
 * Holds the form's state between the registry and the widgets. Command parses the host's document,
 * sets the lists up and then loads, because loading matches the stored codec against the list that
 * SetUp filled. Setters change only memory and mark it modified; Save turns the selections and
 * password text back into stored values and writes them with the ports. Codec, quality, password
 * and camera name have their own fields, which override the copies in fValues on writing.
 */
#include "config_model/OrvaneConfig_Code.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/CommonUtils.hpp"
#include "config_model/ConfigTexts_Code.hpp"
#include "config_model/PasswordDigest_Code.hpp"
#include "platform/registry.hpp"

namespace {

// The getter for the days casts to int32_t, so a larger value would come out negative.
constexpr int64_t kMaxSpin = std::numeric_limits<int32_t>::max();

// Works in 64 bits and converts last: -5 with the range 1 to 100 gives 1, not a huge unsigned
// number.
uint32_t Clamp(int64_t lValue, int64_t lMin, int64_t lMax) {
  return static_cast<uint32_t>(std::clamp(lValue, lMin, lMax));
}

bool Is(const TSettingValue& lValue, const char* lName) { return std::string_view(lValue.Name) == lName; }

}  // namespace

TOrvaneConfigModel::TOrvaneConfigModel(platform::Registry& lRegistry, const ICompressorList& lCompressors,
                                       IMessageSink& lMessages)
    : fRegistry(lRegistry), fCompressors(lCompressors), fMessages(lMessages) {}

bool TOrvaneConfigModel::Command(const std::string& lXml, std::string* pAnswer,
                                 const std::function<void()>& lSetUpForm) {
  const bool lTaken = ParseHostCommand(lXml, fHost);
  // Setup and loading follow even when the parse failed, with whatever fHost then holds. The
  // answer reports the parse alone; a failed Load shows its own message.
  SetUp();
  if (lSetUpForm) lSetUpForm();
  if (pAnswer) *pAnswer = HostAnswer(lTaken);
  Load();
  return lTaken;
}

void TOrvaneConfigModel::SetUp() {
  fPasswordEdited = false;
  fCodecs = fCompressors.InstalledCompressors();
  fCodecIndex = fCodecs.empty() ? -1 : 0;
  fQualityIndex = 0;
  // Load also fires this when the stored option differs from the current one; it clears Modified
  // at its end.
  fAddCameraName.SetOnChange([this](int) { fModified = true; });
  fModified = false;
}

// Handles one row of the table at a time, so a failure leaves the earlier rows written and read.
void TOrvaneConfigModel::LoadValue(const TSettingValue& lValue, const TDefaultPaths& lPaths) {
  const std::span<const TSettingValue> lOne(&lValue, 1);
  WriteMissingValues(fRegistry, lOne, lPaths);
  ReadValues(fRegistry, lOne, fValues, lPaths);
  // What each control makes of the value it is given.
  if (Is(lValue, "Password")) {
    fPasswordText = fValues.Password;
  } else if (Is(lValue, "CorrectSignalTimeInDays")) {
    fValues.CorrectSignalTimeInDays = Clamp(fValues.CorrectSignalTimeInDays, 0, kMaxSpin);
  } else if (Is(lValue, "CodecFourCCCode")) {
    const auto it = std::find_if(fCodecs.begin(), fCodecs.end(),
                                 [&](const std::string& c) { return SameText(c, fValues.CodecFourCCCode); });
    // A name that is not in the list leaves the selection as it was, which after SetUp is the
    // first entry.
    if (it != fCodecs.end()) fCodecIndex = static_cast<int>(it - fCodecs.begin());
  } else if (Is(lValue, "CompressionQuality")) {
    // The index is a list position, not the stored value: 3 selects index 1. An unknown value
    // selects index 0.
    fQualityIndex = 0;
    for (size_t i = 0; i < config_texts::kCompressionQualities.size(); ++i)
      if (config_texts::kCompressionQualities[i].Value == fValues.CompressionQuality)
        fQualityIndex = static_cast<int>(i);
  } else if (Is(lValue, "KeyFrameEvery")) {
    fValues.KeyFrameEvery = Clamp(fValues.KeyFrameEvery, 1, 100);
  } else if (Is(lValue, "IgnoreRepeatedSignalsTime")) {
    fValues.IgnoreRepeatedSignalsTime = Clamp(fValues.IgnoreRepeatedSignalsTime, 1, 300);
  } else if (Is(lValue, "AddCameraName")) {
    fAddCameraName.Select(fValues.AddCameraName);
  }
}

bool TOrvaneConfigModel::Load() {
  bool lLoaded = false;
  bool lWritten = false;
  try {
    fRegistry.Reload();
    for (const char* lKey : {kCommonRegistryKey, kDriverRegistryKey}) {
      if (fRegistry.KeyExists(lKey)) continue;
      fRegistry.CreateKey(lKey);
      lWritten = true;
    }
    const TDefaultPaths lPaths = ReadDefaultPaths(fRegistry, fHost.ProgramPath);
    for (const TSettingValue& v : kControlValues) {
      // Has to be asked before LoadValue, which writes the missing default and would hide that the
      // file needs saving.
      lWritten = lWritten || !fRegistry.ValueExists(kDriverRegistryKey, v.Name);
      LoadValue(v, lPaths);
    }
    fPorts.clear();
    // Port keys are read from 1 up to the first missing number: with keys 1, 2 and 4, two ports
    // are loaded.
    for (int n = 1; fRegistry.KeyExists(PortRegistryKey(n)); ++n) fPorts.push_back(ReadPortKey(fRegistry, n));
    lLoaded = true;
  } catch (const std::exception&) {
    lLoaded = false;
  }
  // The defaults written so far stay, as each write of the registry does.
  if (lWritten) {
    try {
      fRegistry.Save();
    } catch (const std::exception&) {
      lLoaded = false;
    }
  }
  if (!lLoaded) fMessages.Show(config_texts::kLoadError, TMessageIcon::Error);
  fModified = false;
  return lLoaded;
}

// Works on a copy of fValues, so the digest and the selected names do not flow back into the
// form's state.
void TOrvaneConfigModel::WriteSettings() {
  TDriverSettings lValues = fValues;
  const std::string lPassword = Trim(fPasswordText);
  // An untouched text is the loaded digest and goes back as it is; hashing it again would change
  // the password. An edited one is hashed, and an empty one stays empty. fPasswordText keeps what
  // was typed, so a second save gives the same digest.
  lValues.Password = lPassword.empty() || !fPasswordEdited ? lPassword : PasswordDigest(lPassword);
  lValues.CodecFourCCCode = fCodecIndex >= 0 ? fCodecs[static_cast<size_t>(fCodecIndex)] : "";
  if (fQualityIndex >= 0)
    lValues.CompressionQuality =
        config_texts::kCompressionQualities[static_cast<size_t>(fQualityIndex)].Value;
  lValues.AddCameraName = static_cast<uint8_t>(fAddCameraName.Option());
  // With no quality selected its row is left out of the table handed to WriteValues.
  std::vector<TSettingValue> lTable;
  for (const TSettingValue& v : kControlValues)
    if (fQualityIndex >= 0 || !Is(v, "CompressionQuality")) lTable.push_back(v);
  WriteValues(fRegistry, lTable, lValues);
  WritePortKeys(fRegistry, fPorts);
}

int TOrvaneConfigModel::Save() {
  try {
    fRegistry.Reload();
    WriteSettings();
    fRegistry.Save();
    // Reached only when reloading, writing and saving all went without an exception.
    fModified = false;
    fLastSaveError.clear();
    return 1;
  } catch (const std::exception& e) {
    fLastSaveError = ExceptionText(e);
  }
  // Edits half applied are not kept for a later save.
  try {
    fRegistry.Reload();
  } catch (const std::exception&) {
  }
  // Stays set even if nothing had been edited, since the settings did not reach the file.
  fModified = true;
  return 0;
}

// Has to run before the key's text is taken over, as it empties the field. Later keys find
// PasswordEdited set and leave the text alone.
void TOrvaneConfigModel::PasswordKeyPressed() {
  if (!fPasswordEdited && !Trim(fPasswordText).empty()) fPasswordText.clear();
  fPasswordEdited = true;
}

void TOrvaneConfigModel::SetCorrectSignalTimeInDays(int64_t lDays) {
  Edit(fValues.CorrectSignalTimeInDays, Clamp(lDays, 0, kMaxSpin));
}

void TOrvaneConfigModel::SetIgnoreRepeatedSignalsTime(int64_t lSeconds) {
  Edit(fValues.IgnoreRepeatedSignalsTime, Clamp(lSeconds, 1, 300));
}

void TOrvaneConfigModel::SetKeyFrameEvery(int64_t lFrames) {
  Edit(fValues.KeyFrameEvery, Clamp(lFrames, 1, 100));
}

// An index outside the list becomes -1, so WriteSettings can use any index that is not negative
// without a further check.
void TOrvaneConfigModel::SetCodecIndex(int lIndex) {
  Edit(fCodecIndex, lIndex >= 0 && lIndex < static_cast<int>(fCodecs.size()) ? lIndex : -1);
}

void TOrvaneConfigModel::SetQualityIndex(int lIndex) {
  Edit(fQualityIndex,
       lIndex >= 0 && lIndex < static_cast<int>(config_texts::kCompressionQualities.size()) ? lIndex : -1);
}

// A clash in either number is enough: beside a port 1 on HTTP port 2000, a new port 2 also on 2000
// is refused. lSelf exempts the edited port from the comparison; -1 exempts none.
bool TOrvaneConfigModel::RunPortDialog(TPortSettings& pPort, int lSelf, IPortDialog& lDialog) {
  for (;;) {
    if (!lDialog.Run(pPort)) return false;
    bool lDuplicate = false;
    for (size_t i = 0; i < fPorts.size(); ++i)
      if (static_cast<int>(i) != lSelf &&
          (fPorts[i].DriverPort == pPort.DriverPort || fPorts[i].Port == pPort.Port))
        lDuplicate = true;
    if (!lDuplicate) return true;
    fMessages.Show(config_texts::kDuplicatePort, TMessageIcon::Warning);
  }
}

bool TOrvaneConfigModel::AddPort(IPortDialog& lDialog) {
  if (fPorts.size() >= static_cast<size_t>(config_texts::kMaxPorts)) {
    char lText[128];
    std::snprintf(lText, sizeof lText, config_texts::kTooManyPorts, unsigned{config_texts::kMaxPorts});
    fMessages.Show(lText, TMessageIcon::Information);
    return false;
  }
  int lLargest = 0;
  for (const TPortSettings& p : fPorts) lLargest = std::max(lLargest, p.DriverPort);
  // Ports 1 and 3 give 4. When 10 is already taken, 10 is offered again and the duplicate check
  // holds the dialog open until a free number is entered.
  TPortSettings lPort = NewPortSettings(std::min(lLargest + 1, config_texts::kMaxPorts));
  if (!RunPortDialog(lPort, -1, lDialog)) return false;
  fPorts.push_back(std::move(lPort));
  fModified = true;
  return true;
}

bool TOrvaneConfigModel::EditPort(int lIndex, IPortDialog& lDialog) {
  if (lIndex < 0 || lIndex >= static_cast<int>(fPorts.size())) return false;
  // The dialog edits a copy, so Cancel after a rejected attempt leaves the list unchanged.
  TPortSettings lPort = fPorts[static_cast<size_t>(lIndex)];
  if (!RunPortDialog(lPort, lIndex, lDialog)) return false;
  fPorts[static_cast<size_t>(lIndex)] = std::move(lPort);
  fModified = true;
  return true;
}

bool TOrvaneConfigModel::RemovePort(int lIndex) {
  if (lIndex < 0 || lIndex >= static_cast<int>(fPorts.size())) return false;
  fPorts.erase(fPorts.begin() + lIndex);
  fModified = true;
  return true;
}
