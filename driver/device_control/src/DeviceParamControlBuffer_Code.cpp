/*
 * Holds the control commands received from the kernel until a device thread has dealt with them.
 * Incoming XML adds commands or replaces those with the same IdControl, GetControl hands out a
 * copy of the first match, and ControlCommandRemove reports the outcome and drops the command. A
 * command that was taken but not removed is handed out again until it expires. One recursive lock
 * guards the list, because reporting calls the removal while already holding it.
 */
#include "device_control/DeviceParamControlBuffer_Code.hpp"

#include "DeviceXml.hpp"
#include "common/CommonUtils.hpp"
#include "host/DriverLog.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"
#include "platform/codepage.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

using namespace devices_detail;

namespace {

TDeviceControl ReadControl(const pugi::xml_node& lNode) {
  TDeviceControl c;
  c.HardwareNumber = RequiredChildText(lNode, "HardwareNumber");
  c.DriverPort = RequiredChildText(lNode, "DriverPort");
  c.CanalSlot = RequiredChildText(lNode, "CanalSlot");
  c.ObjectId = RequiredChildText(lNode, "IdObject");
  c.ObjectSynonym = RequiredChildText(lNode, "ObjectSynonym");
  c.ObjectName = RequiredChildText(lNode, "ObjectName");
  c.ObjectGroup = RequiredChildText(lNode, "ObjectGroup");
  c.ObjectGroupId = RequiredChildText(lNode, "IdObjectGroup");
  c.ModuleName = RequiredChildText(lNode, "ModuleName");
  c.Id = RequiredChildText(lNode, "Id");
  c.Name = RequiredChildText(lNode, "Name");
  // -1 when Type is not an integer, kept as 65535.
  c.ControlType = static_cast<uint16_t>(IntDef(RequiredChildText(lNode, "Type"), -1));
  c.Command = RequiredChildText(lNode, "Command");
  c.IdControl = RequiredChildText(lNode, "IdControl");
  if (const pugi::xml_node lParameters = lNode.child("Parameters")) {
    for (const pugi::xml_node& p : lParameters.children()) {
      // Comments and stray text between the elements are skipped, so they do not become
      // parameters.
      if (p.type() != pugi::node_element) continue;
      TSimpleParameter lParameter;
      // An Id that is no integer is stored as -1; the parameter itself is kept.
      lParameter.Id = IntDef(p.attribute("Id").value(), -1);
      lParameter.Value = Trim(p.text().get());
      c.Parameters.push_back(std::move(lParameter));
    }
  }
  return c;
}

}  // namespace

// The first parameter with the id wins. An absent one and an empty one both give "", so callers
// cannot tell them apart.
std::string ControlParamValue(int32_t lId, const TSimpleParameters& lParameters) {
  for (const TSimpleParameter& p : lParameters) {
    if (p.Id == lId) return Trim(p.Value);
  }
  return "";
}

TDeviceParamControlBuffer::TDeviceParamControlBuffer(TQuestionsBuffer* lQuestions) : fQuestions(lQuestions) {}

// One try block covers the whole message: an element that raises ends the analysis, but the
// commands read before it stay in the list.
void TDeviceParamControlBuffer::ControlAnalyzeFunction(const std::string& lData) {
  platform::RecursiveMutexLock lGuard(fLock);
  try {
    DriverThreadLog(lData);
    pugi::xml_document lDocument;
    ParseXml(lDocument, lData);
    for (const pugi::xml_node& n : lDocument.document_element().children()) {
      if (!IsElementNamed(n, "ObjectDeviceControl")) continue;
      TDeviceControl lControl = ReadControl(n);
      // Set on arrival, also for a replacement, so a command that is sent again gets a full
      // lifetime.
      lControl.AddTime = UnixTimeNowUTC();
      bool lReplaced = false;
      for (TDeviceControl& e : gControlList) {
        if (e.IdControl == lControl.IdControl) {
          // Replaced in place, so it keeps its turn among the waiting commands.
          e = lControl;
          lReplaced = true;
          break;
        }
      }
      if (!lReplaced) gControlList.push_back(std::move(lControl));
    }
  } catch (const std::exception& e) {
    if (fQuestions)
      fQuestions->AddEvent("Bład podczas analizy komend sterujących", ExceptionTextClean(e), true);
  }
}

// "*" is a wildcard on the command's side: port "*" with slot "2" matches slot 2 of that hardware
// number on every port. The hardware number has no wildcard. The earliest match in the list is
// taken.
bool TDeviceParamControlBuffer::GetControl(const std::string& lHardwareNumber, const std::string& lDriverPort,
                                           const std::string& lCanalSlot, TDeviceControl& pDeviceControl) {
  platform::RecursiveMutexLock lGuard(fLock);
  bool lFound = false;
  for (const TDeviceControl& c : gControlList) {
    if (SameText(c.HardwareNumber, lHardwareNumber) &&
        (c.DriverPort == "*" || SameText(c.DriverPort, lDriverPort)) &&
        (c.CanalSlot == "*" || SameText(c.CanalSlot, lCanalSlot))) {
      pDeviceControl = c;
      lFound = true;
      break;
    }
  }
  // Runs after the copy is made, so a command that has just outlived its time can still be handed
  // out by this call.
  RemoveOldControls();
  return lFound;
}

// The caller must hold fLock. At most one command is erased per call, because the erase
// invalidates the iterator; later polls remove the others. The comparison is strict: with a
// lifetime of 60, a command added at 1000 goes at 1061, not at 1060.
void TDeviceParamControlBuffer::RemoveOldControls() {
  const int64_t lNow = UnixTimeNowUTC();
  for (auto it = gControlList.begin(); it != gControlList.end(); ++it) {
    if (it->AddTime + kControlLifeSeconds < lNow) {
      gControlList.erase(it);
      return;
    }
  }
}

// Returns false when the command is already gone, for instance because it expired while it was
// running.
bool TDeviceParamControlBuffer::RemoveControl(const TDeviceControl& lDeviceControl) {
  platform::RecursiveMutexLock lGuard(fLock);
  for (auto it = gControlList.begin(); it != gControlList.end(); ++it) {
    if (SameText(it->IdControl, lDeviceControl.IdControl)) {
      gControlList.erase(it);
      return true;
    }
  }
  return false;
}

// Status is "1" for done and "0" for failed. The status is queued before the removal, so if
// queuing raises, the command is still in the list. The question buffer is called with fLock held,
// which fixes the order of the two locks.
void TDeviceParamControlBuffer::ControlCommandRemove(const TDeviceControl& lDeviceControl,
                                                     const std::string& lDescription, bool lError,
                                                     bool lCanRemove) {
  platform::RecursiveMutexLock lGuard(fLock);
  TXmlBody lBody;
  pugi::xml_node d = lBody.Root();
  d.append_child("Id").text().set(lDeviceControl.Id.c_str());
  d.append_child("Name").text().set(lDeviceControl.Name.c_str());
  d.append_child("Status").text().set(lError ? "0" : "1");
  d.append_child("ModuleName").text().set(lDeviceControl.ModuleName.c_str());
  d.append_child("IdControl").text().set(lDeviceControl.IdControl.c_str());
  if (fQuestions) {
    fQuestions->AddQuestion(ftControlCommandStatus, platform::Utf8ToAnsi(lBody.ToString()),
                            TAnalyseFunction{}, false);
    if (!lDescription.empty()) fQuestions->AddEvent(lDescription, "", false);
  }
  if (lCanRemove) RemoveControl(lDeviceControl);
}

// Returns a copy, so the caller can go through it without the lock.
std::vector<TDeviceControl> TDeviceParamControlBuffer::Controls() {
  platform::RecursiveMutexLock lGuard(fLock);
  return gControlList;
}
