#pragma once
// The camera plug-in's logger. Its own library, the only one that needs
// libzip.
#include <string>

#include "common/Logging.hpp"

// The camera plug-in's variant: English block texts, and full size-limited
// files are moved into a ".zip" archive of the same name.
class TPluginLogging : public TLogging {
 public:
  TPluginLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs,
                 int64_t lLimitedLogMaxSize_KB, bool lUseIndependentTimeInFileNames);
  // Writes the session end itself, so that a file passed over on the way is
  // archived too.
  ~TPluginLogging() override;

 protected:
  void FullFilePassedOver(const std::string& lFullPath) override;
  bool NumberTaken(const std::string& lFullPath) override;
};
