#pragma once
// Frames the Kernel link builds or reads itself: registration, status in both
// directions, the signal wrapper and unregistration; setting the clock from
// the Kernel's status.
#include <cstdint>
#include <functional>
#include <string>

#include <pugixml.hpp>

#include "kernel_link/ZentraFrame_Code.hpp"

class TKernelSettings;
class TQuestionsBuffer;
class TSignalBuffer;
class TMultimediaBuffer;
struct TSignal;

// Fixed identifiers of this kind of driver.
inline constexpr const char* kModuleTypeText = "8";
inline constexpr const char* kModuleGuidText = "{E9636E47-D653-436D-9FD1-011FBCA37556}";
inline constexpr const char* kModuleGroupGuidText = "{A2C4A7FE-F36C-472D-AE42-5B195C21A72E}";

// Points where the control-command subsystem plugs into the link. Empty
// members do nothing (the subsystem is not there yet).
struct TKernelLinkHooks {
  // Appends the parameter and command definitions to the registration body,
  // after ModuleFileInfo.
  std::function<void(pugi::xml_node lData)> AddRegistrationDefinitions;
  // Frame type 1114: the body goes to the module command buffer.
  std::function<void(const std::string& lBody)> CommandConfirmAnswer;
  // Frame type 2503: the body (as received, ANSI) goes to the device control buffer.
  std::function<void(const std::string& lBody)> ControlCommand;
};

// Everything the link needs from the rest of the driver. The objects are
// owned elsewhere and outlive the link; Multimedia may be null.
struct TKernelLinkContext {
  TKernelSettings* KernelSettings = nullptr;
  TQuestionsBuffer* Questions = nullptr;
  TSignalBuffer* Signals = nullptr;
  TMultimediaBuffer* Multimedia = nullptr;
  std::string DriverName = "Kestrow Driver";  // UTF-8
  std::string Password;                       // UTF-8
  std::string LocalIP;                        // determined once at creation
  TFrameSecurity Security;
  // Path of the executable whose version and file times registration reports.
  std::string ExecutablePath;
  TKernelLinkHooks Hooks;

  TFrameIdentity Identity() const;
  // System event through the question buffer (nothing when there is none).
  void AddEvent(const std::string& lText, const std::string& lDetails, bool lIsError) const;
};

// XML body with the declaration and the root element Data.
class TXmlBody {
 public:
  TXmlBody();
  pugi::xml_node Root() const { return fRoot; }
  std::string ToString() const;

 private:
  pugi::xml_document fDocument;
  pugi::xml_node fRoot;
};

// Raises when the executable's version or file information cannot be read.
TZentraFrame BuildRegistrationFrame(const TKernelLinkContext& lContext);
TZentraFrame BuildStatusFrame(const TKernelLinkContext& lContext);
TZentraFrame BuildSignalFrame(const TKernelLinkContext& lContext, const TSignal& lSignal);
TZentraFrame BuildUnregistrationFrame(const TKernelLinkContext& lContext);

// Applies the Kernel's status data: Mode, Status, TimeDifference. Raises on a
// malformed document or a TimeDifference that is not a decimal integer.
void ApplyKernelStatus(const TKernelLinkContext& lContext, const std::string& lData);

// Sets the machine's UTC clock to 1970-01-01 + lSeconds through the
// replaceable clock setter; a value outside the calendar is reported as an
// error event and leaves the clock alone.
void SetModuleTime(const TKernelLinkContext& lContext, int64_t lSeconds);

// First address the local host name resolves to; empty when it does not
// resolve, "127.0.0.1" when something fails on the way.
std::string GetLocalIPAddress();
std::string GetLocalIPAddress(const std::string& lHostName);

// Current UTC time in whole seconds since 1970 (negative before), -1 on failure.
int64_t UnixTimeNowUTC();
