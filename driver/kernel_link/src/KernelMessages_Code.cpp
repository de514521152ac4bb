/*
 * Builds the XML bodies of the registration, status and signal frames and applies received status
 * data to the module. Each of these builders fills a TXmlBody under its Data root, serialises it
 * and passes it to MakeFrame with a new GUID and the module's identity; compression, encryption
 * and CRCs come later, at sending. The unregistration frame has no body. TKernelLinkContext ties
 * this to the module's settings and to the event queue. The helpers at the end supply the local
 * address and the time, with fixed values for failures.
 */
#include "kernel_link/KernelMessages_Code.hpp"

#include <cctype>
#include <charconv>
#include <sstream>

#include "common/CommonUtils.hpp"
#include "host/Buffers_Code.hpp"
#include "host/Signal_Code.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/sysinfo.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

namespace {

// Decimal 64-bit integer with an optional sign, nothing else around it.
int64_t StrToInt64(const std::string& lText) {
  int64_t lValue = 0;
  const char* b = lText.data();
  const char* e = b + lText.size();
  // from_chars takes a minus sign but no plus, so a plus is stepped over first: "+15" gives 15.
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, lValue);
  if (b == e || ec != std::errc() || p != e)
    throw EConvertError("'" + lText + "' is not a valid integer value");
  return lValue;
}

void AddText(pugi::xml_node lParent, const char* lName, const std::string& lText) {
  lParent.append_child(lName).text().set(lText.c_str());
}

std::string Seconds(int64_t lMs) { return std::to_string(FloorDiv(lMs, 1000)); }

void AddModuleFileInfo(pugi::xml_node lData, const std::string& lPath) {
  auto lInfo = lData.append_child("ModuleFileInfo");
  platform::FileVersion v = platform::ProgramVersion();
  char lVersion[64];
  std::snprintf(lVersion, sizeof lVersion, "%d.%d.%d.%d", v.major, v.minor, v.release, v.build);
  auto lVer = lInfo.append_child("Version");
  lVer.text().set(lVersion);
  lVer.append_attribute("Valid") = "1";
  lVer.append_attribute("MajorVersion") = std::to_string(v.major).c_str();
  lVer.append_attribute("MinorVersion") = std::to_string(v.minor).c_str();
  lVer.append_attribute("Release") = std::to_string(v.release).c_str();
  lVer.append_attribute("Build") = std::to_string(v.build).c_str();

  auto lTimes = platform::FileTimesUtcMs(lPath);
  auto lSize = platform::FileSize(lPath);
  // Without the file times or size there is no registration frame: the exception goes through
  // BuildRegistrationFrame to its caller.
  if (!lTimes || !lSize) throw EOSError("Cannot read the file information of " + lPath);
  auto lLocal = [](int64_t lUtcMs) { return Seconds(platform::UtcToLocalMs(lUtcMs)); };
  auto lFile = lInfo.append_child("FileInfo");
  lFile.text().set("");
  lFile.append_attribute("Valid") = "0";
  lFile.append_attribute("CreationTime") = lLocal(lTimes->CreationUtcMs).c_str();
  lFile.append_attribute("LastAccessTime") = lLocal(lTimes->LastAccessUtcMs).c_str();
  lFile.append_attribute("LastWriteTime") = lLocal(lTimes->LastWriteUtcMs).c_str();
  lFile.append_attribute("Size") = std::to_string(*lSize).c_str();
}

}  // namespace

// Read from the settings at each call, because the installation number changes while the program
// runs; InnerLoop sets it to 0 for a new connection.
TFrameIdentity TKernelLinkContext::Identity() const {
  return TFrameIdentity{KernelSettings->ModuleGUID(), KernelSettings->GetInstallationNumber()};
}

void TKernelLinkContext::AddEvent(const std::string& lText, const std::string& lDetails,
                                  bool lIsError) const {
  // Without a question buffer, events are dropped silently, so callers need no check of their own.
  if (Questions) Questions->AddEvent(lText, lDetails, lIsError);
}

TXmlBody::TXmlBody() {
  auto lDecl = fDocument.append_child(pugi::node_declaration);
  lDecl.append_attribute("version") = "1.0";
  lDecl.append_attribute("encoding") = "UTF-8";
  fRoot = fDocument.append_child("Data");
}

std::string TXmlBody::ToString() const {
  std::ostringstream lOut;
  fDocument.save(lOut, "", pugi::format_raw, pugi::encoding_utf8);
  return lOut.str();
}

TZentraFrame BuildRegistrationFrame(const TKernelLinkContext& lContext) {
  TXmlBody lBody;
  auto d = lBody.Root();
  AddText(d, "Name", lContext.DriverName);
  AddText(d, "Password", lContext.Password);
  AddText(d, "IP", lContext.LocalIP);
  AddText(d, "ModuleType", kModuleTypeText);
  AddText(d, "ModuleGuid", kModuleGuidText);
  AddText(d, "ModuleGroupGuid", kModuleGroupGuidText);
  AddModuleFileInfo(d,
                    lContext.ExecutablePath.empty() ? platform::ExecutablePath() : lContext.ExecutablePath);
  if (lContext.Hooks.AddRegistrationDefinitions) lContext.Hooks.AddRegistrationDefinitions(d);
  // Destination number 0 makes MakeFrame fill in the module's own installation number.
  return MakeFrame(ftRegistration, NewGuid(), lBody.ToString(), fdData, TGUID{}, 0, lContext.Identity());
}

TZentraFrame BuildStatusFrame(const TKernelLinkContext& lContext) {
  TXmlBody lBody;
  auto d = lBody.Root();
  AddText(d, "Mode", lContext.KernelSettings->GetSleepMode() ? "Inactive" : "Active");
  AddText(d, "Status", lContext.KernelSettings->GetIsSystemError() ? "Error" : "OK");
  AddText(d, "SystemTime", std::to_string(UnixTimeNowUTC()));
  return MakeFrame(ftStatus, NewGuid(), lBody.ToString(), fdData, TGUID{}, 0, lContext.Identity());
}

TZentraFrame BuildSignalFrame(const TKernelLinkContext& lContext, const TSignal& lSignal) {
  TXmlBody lBody;
  SignalToXml(lSignal, lBody.Root().append_child("ObjectSignal"));
  return MakeFrame(ftSignal, NewGuid(), lBody.ToString(), fdData, TGUID{}, 0, lContext.Identity());
}

TZentraFrame BuildUnregistrationFrame(const TKernelLinkContext& lContext) {
  return MakeFrame(ftUnregistration, NewGuid(), "", fdData, TGUID{}, 0, lContext.Identity());
}

// Applies the elements in document order; one that is absent leaves its setting alone. Malformed
// XML throws before anything is changed, but a TimeDifference that is no integer throws after the
// elements in front of it took effect.
void ApplyKernelStatus(const TKernelLinkContext& lContext, const std::string& lData) {
  pugi::xml_document lDoc;
  auto lResult = lDoc.load_buffer(lData.data(), lData.size());
  if (!lResult) throw EXmlError(std::string("Status data: ") + lResult.description());
  pugi::xml_node lRoot = lDoc.document_element();
  for (pugi::xml_node n : lRoot.children()) {
    if (n.type() != pugi::node_element) continue;
    if (SameText(n.name(), "Mode")) {
      // An empty or unknown text turns sleep mode on, whereas the error flag below is set by ERROR
      // alone.
      lContext.KernelSettings->SetSleepMode(!SameText(n.text().get(), "ACTIVE"));
    } else if (SameText(n.name(), "Status")) {
      lContext.KernelSettings->SetIsSystemError(SameText(n.text().get(), "ERROR"));
    } else if (SameText(n.name(), "TimeDifference")) {
      // The number is used as an absolute time in seconds since 1970, not as an offset: 0 would
      // set the clock to 1970-01-01 00:00:00.
      SetModuleTime(lContext, StrToInt64(n.text().get()));
    }
  }
}

void SetModuleTime(const TKernelLinkContext& lContext, int64_t lSeconds) {
  try {
    // The system clock takes dates from 1601 to 9999 only.
    constexpr int64_t kFirst = -11644473600LL;  // 1601-01-01 00:00:00
    constexpr int64_t kLast = 253402300799LL;   // 9999-12-31 23:59:59
    // The limits also keep the multiplication below far from overflow. An exception in here
    // becomes an event, so a time out of range does not make the whole status fail.
    if (lSeconds < kFirst || lSeconds > kLast) throw EConvertError("Invalid argument to date encode");
    platform::SetSystemClock(lSeconds * 1000);
  } catch (const std::exception& e) {
    lContext.AddEvent("Błąd w trakcie ustawiania czasu modułu", ExceptionText(e), true);
  }
}

std::string GetLocalIPAddress() {
  try {
    return GetLocalIPAddress(platform::HostName());
  } catch (...) {
    return "127.0.0.1";
  }
}

std::string GetLocalIPAddress(const std::string& lHostName) {
  try {
    // An unusable name and a name without addresses give an empty text, while a lookup that throws
    // gives the loopback address. Of several addresses the first is taken.
    if (lHostName.empty() || lHostName.size() >= 64) return "";
    auto lAddresses = platform::ResolveIPv4(lHostName);
    return lAddresses.empty() ? "" : lAddresses.front();
  } catch (...) {
    return "127.0.0.1";
  }
}

int64_t UnixTimeNowUTC() {
  try {
    return FloorDiv(platform::UtcNowMs(), 1000);
  } catch (...) {
    // -1 stands for a clock that could not be read; BuildStatusFrame sends it as it is.
    return -1;
  }
}
