/*
 * Copies and compares device records without regard to the thread a record may own, searches a
 * list of them by id, and blanks out a secret in texts meant for logs.
 */
#include "device_control/DIVIdodorDevice_Code.hpp"

#include "common/CommonUtils.hpp"

TDIVIdodorDevice::TDIVIdodorDevice(const TDIVIdodorDevice& lOther)
    : ObjectDevice(lOther.ObjectDevice),
      Address(lOther.Address),
      UserName(lOther.UserName),
      Password(lOther.Password) {}

TDIVIdodorDevice& TDIVIdodorDevice::operator=(const TDIVIdodorDevice& lOther) {
  if (this == &lOther) return *this;
  ObjectDevice = lOther.ObjectDevice;
  Address = lOther.Address;
  UserName = lOther.UserName;
  Password = lOther.Password;
  // The thread this record owns, if any, is kept: a copy brings none.
  return *this;
}

// Names, synonym and time zone are not compared, so a change in those alone leaves a running
// device as it is.
bool SameDevice(const TDIVIdodorDevice& a, const TDIVIdodorDevice& b) {
  const TObjectDevice& x = a.ObjectDevice;
  const TObjectDevice& y = b.ObjectDevice;
  return SameText(x.Id, y.Id) && SameText(x.HardwareNumber, y.HardwareNumber) &&
         SameText(x.DriverPort, y.DriverPort) && SameText(x.CanalSlot, y.CanalSlot) &&
         SameText(a.Address, b.Address) && SameText(a.UserName, b.UserName) &&
         SameText(a.Password, b.Password);
}

bool TDvrList::fnDvrOnList(const std::string& lDeviceId) const {
  for (const auto& lRecord : fItems) {
    if (lRecord->ObjectDevice.Id == lDeviceId) return true;
  }
  return false;
}

// With the secret "pw", "a-pw-pw" becomes "a-***-***". An empty secret has to return early: find
// would match it at the same position again and again, and the loop would not end.
std::string MaskSecret(const std::string& lText, const std::string& lSecret) {
  if (lSecret.empty()) return lText;
  std::string lOut;
  size_t lFrom = 0;
  for (size_t lAt; (lAt = lText.find(lSecret, lFrom)) != std::string::npos; lFrom = lAt + lSecret.size()) {
    lOut.append(lText, lFrom, lAt - lFrom);
    lOut += "***";
  }
  lOut.append(lText, lFrom, std::string::npos);
  return lOut;
}
