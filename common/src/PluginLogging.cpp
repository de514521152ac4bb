/*
 * Logs with English blocks and packs full size-limited files into zip archives beside them.
 * TLogging calls NumberTaken while it looks for a number and FullFilePassedOver once the closing
 * block has been dealt with; an existing archive keeps its number from being used again.
 */
#include "common/PluginLogging.hpp"

#include <zip.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

TPluginLogging::TPluginLogging(const std::string& lDefaultFilePathName, bool lOverwriteOldLogs,
                               int64_t lLimitedLogMaxSize_KB, bool lUseIndependentTimeInFileNames)
    : TLogging(lDefaultFilePathName, lOverwriteOldLogs, lLimitedLogMaxSize_KB, lUseIndependentTimeInFileNames,
               TLogLanguage::English) {}

// Ends the session while this class's hooks are still in place; the base destructor then finds
// nothing left to do.
TPluginLogging::~TPluginLogging() { Destroy(true, false); }

namespace {

std::string ArchivePath(const std::string& lFullPath) {
  return fs::path(lFullPath).replace_extension(".zip").string();
}

}  // namespace

bool TPluginLogging::NumberTaken(const std::string& lFullPath) {
  std::error_code lError;
  return fs::exists(ArchivePath(lFullPath), lError);
}

void TPluginLogging::FullFilePassedOver(const std::string& lFullPath) {
  std::string lArchive = ArchivePath(lFullPath);
  int lError = 0;
  // ZIP_EXCL makes an existing archive an error, so it is never overwritten.
  zip_t* lZip = zip_open(lArchive.c_str(), ZIP_CREATE | ZIP_EXCL, &lError);
  if (!lZip) return;
  bool lDone = false;
  zip_source_t* lSource = zip_source_file(lZip, lFullPath.c_str(), 0, 0);
  if (lSource) {
    std::string lName = fs::path(lFullPath).filename().string();
    zip_int64_t lIndex = zip_file_add(lZip, lName.c_str(), lSource, ZIP_FL_ENC_GUESS);
    if (lIndex < 0) {
      zip_source_free(lSource);
    } else {
      zip_set_file_compression(lZip, static_cast<zip_uint64_t>(lIndex), ZIP_CM_DEFLATE, 0);
      // libzip reads the log file only here, so it may be removed only after this succeeds.
      if (zip_close(lZip) == 0) {
        lDone = true;
        lZip = nullptr;
      }
    }
  }
  if (lZip) zip_discard(lZip);
  std::error_code lIgnored;
  if (lDone) {
    fs::remove(lFullPath, lIgnored);
  } else {
    // A half-written archive would pass the number over without the data.
    fs::remove(lArchive, lIgnored);
  }
}
