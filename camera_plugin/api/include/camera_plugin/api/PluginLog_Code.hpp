#pragma once
// The plug-in's process-wide state: the application directory and its one
// logger (the plug-in's variant: English blocks, full files archived as ZIP),
// opened at most once and shared by every camera API object of the process.
#include <string>

namespace camera {

// Opens the logger on lDirectory unless one is open already.
void OpenPluginLog(const std::string& lDirectory);
bool PluginLogOpen();
// Writes "[" + thread id in hexadecimal (4 digits at least) + "] " + lText to
// the logger's default file; nothing while no logger is open.
void PluginLog(const std::string& lText);
// Closes the logger (session-end block).
void ClosePluginLog();

// Held by each camera API object for its whole life: the logger closes, with
// its session-end blocks, when the last object of the process goes (a later
// object opens it again).
class TPluginObject {
 public:
  TPluginObject();
  ~TPluginObject();
  TPluginObject(const TPluginObject&) = delete;
  TPluginObject& operator=(const TPluginObject&) = delete;
};

std::string AppDir();
void SetAppDir(const std::string& lDirectory);

}  // namespace camera
