#pragma once
// The Kernel's reassembly of the multimedia files a driver sends in parts
// (frame types 1154 and 2543): parts are kept by the file's Id until every
// part up to the last one (direction 1) has come, then the file is written
// whole into a directory. Parts may come out of order and more than once (a
// part sent again after a reconnect replaces the copy kept). Thread-safe: the
// sessions of several connections share one.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kernel_link/ZentraFrame_Code.hpp"

// One file put together, with what its parts said of it.
struct TMediaFile {
  std::string Path;      // where it was written
  std::string FileName;  // Id's 32 hex digits + ".jpeg" (image), ".avi" (video) or ".bin"
  std::string Id;        // GUID text
  uint16_t FrameType = 0;
  std::string ObjectId;
  std::string HardwareNumber;
  std::string DriverName;
  int64_t EndTime = 0;
  std::string CameraName;  // UTF-8
  int MediaType = 0;
  size_t Bytes = 0;
  int Parts = 0;
};

class TMediaReassembler {
 public:
  // Files go into lDirectory, which is created when missing.
  explicit TMediaReassembler(std::string lDirectory);

  static bool IsMediaFrame(const TZentraFrame& lFrame);

  struct TOutcome {
    std::optional<TMediaFile> Completed;  // set when this part completed a file
    std::string Problem;                  // why the part was not taken, or what was odd about it
  };
  // Takes one received multimedia frame (its data decoded). Raises
  // platform::FileError when a completed file cannot be written.
  TOutcome Take(const TZentraFrame& lFrame);

  // Files begun and not yet complete.
  size_t Incomplete() const;

 private:
  struct TPending {
    TMediaFile Header;
    std::map<int, std::string> Parts;  // by part index
    std::optional<int> LastIndex;      // index of the part with direction 1
  };

  const std::string fDirectory;
  mutable std::mutex fLock;                  // guards both maps
  std::map<std::string, TPending> fPending;  // by Id
  std::set<std::string> fCompleted;          // Ids already written
};
