/*
 * Keeps control commands grouped by module under one lock and matches incoming confirmations to
 * them by GUID. AddCommand files a command under its module, AddCommandConfirmAnswer records the
 * outcome from an XML answer, and FindCommand hands the state out as a copy, so callers never
 * touch the shared lists.
 */
#include "device_control/ModuleCommandsBuffer_Code.hpp"

#include <charconv>

#include "DeviceXml.hpp"
#include "common/CommonUtils.hpp"
#include "host/DriverLog.hpp"

using namespace devices_detail;

namespace {

// "True"/"False" in any case, or a number (0 is false).
bool StrToBool(const std::string& lText) {
  if (SameText(lText, "True")) return true;
  if (SameText(lText, "False")) return false;
  double lNumber = 0;
  const char* e = lText.data() + lText.size();
  auto [p, ec] = std::from_chars(lText.data(), e, lNumber);
  // The number must fill the text: "0.0" is false and "-1" true, while "1x" or an empty text
  // raises.
  if (!lText.empty() && ec == std::errc() && p == e) return lNumber != 0;
  throw EConvertError("'" + lText + "' is not a valid boolean value");
}

}  // namespace

void TModuleCommandsBuffer::AddCommandConfirmAnswer(const std::string& lAnswer) {
  platform::MutexLock lGuard(fLock);
  pugi::xml_document lDocument;
  ParseXml(lDocument, lAnswer);
  try {
    for (const pugi::xml_node& n : lDocument.document_element().children("ObjectDeviceControl")) {
      // The value is discarded; the call only makes a missing Id an error.
      RequiredChildText(n, "Id");
      const std::string lIdControl = RequiredChildText(n, "IdControl");
      const std::string lStatus = RequiredChildText(n, "Status");
      if (TCommand* c = FindLocked(lIdControl)) {
        // Conversion comes first: an unreadable Status raises before WaitForSteering is cleared,
        // so the command stays waiting.
        c->SteeringSuccess = StrToBool(lStatus);
        c->WaitForSteering = false;
      }
    }
  } catch (const std::exception& e) {
    DriverLog(e.what());
    throw;
  }
}

void TModuleCommandsBuffer::AddCommand(const std::string& lModuleId, const TCommand& lCommand) {
  platform::MutexLock lGuard(fLock);
  for (TModuleCommand& m : fModuleCommands) {
    if (m.ModuleId == lModuleId) {
      m.CommandsResultList.push_back(lCommand);
      return;
    }
  }
  fModuleCommands.push_back(TModuleCommand{lModuleId, {lCommand}, 0});
}

bool TModuleCommandsBuffer::FindCommand(const std::string& lGUID, TCommand& pCommand) {
  platform::MutexLock lGuard(fLock);
  const TCommand* c = FindLocked(lGUID);
  if (c) pCommand = *c;
  return c != nullptr;
}

// The caller must hold fLock and use the pointer only while holding it, since AddCommand can
// reallocate the lists.
TCommand* TModuleCommandsBuffer::FindLocked(const std::string& lGUID) {
  for (TModuleCommand& m : fModuleCommands) {
    for (TCommand& c : m.CommandsResultList) {
      if (SameText(c.GUID, lGUID)) return &c;
    }
  }
  return nullptr;
}
