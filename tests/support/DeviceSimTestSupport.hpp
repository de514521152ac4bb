#pragma once
// The simulated device as the device tests start it: one user and password
// that the driver's side is given too.
#include <string>

#include "DeviceSimRest.hpp"
#include "http/DeviceHttp_Code.hpp"

namespace devices_test {

inline constexpr const char* kDeviceUser = "operator";
inline constexpr const char* kDevicePassword = "Zq9-Secret-Pw";

inline TDeviceSimOptions DeviceSimOptions(TSimAuth lAuth, bool lTls = false) {
  TDeviceSimOptions o;
  o.Auth = lAuth;
  o.User = kDeviceUser;
  o.Password = kDevicePassword;
  o.Tls = lTls;
  return o;
}

// Client settings with the device's user name and lPassword.
inline TDeviceHttpSettings DeviceCredentials(const std::string& lPassword = kDevicePassword) {
  TDeviceHttpSettings s;
  s.UserName = kDeviceUser;
  s.Password = lPassword;
  return s;
}

}  // namespace devices_test
