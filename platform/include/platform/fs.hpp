#pragma once
// File operations that need the operating system (durability, locking, times).
// Plain path handling uses std::filesystem directly.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Writes lData to a temporary file in the same directory, fsyncs it, renames
// it over lPath and fsyncs the directory. Raises std::runtime_error on failure.
// Temporary names end with ".tmp~" so loaders can skip and remove them.
void WriteFileDurable(const std::string& lPath, const std::string& lData);
constexpr const char* kTempSuffix = ".tmp~";

// Deletes a file and makes the deletion durable; false when it failed.
bool RemoveFileDurable(const std::string& lPath);
// Renames a file and makes it durable; false when it failed.
bool RenameFileDurable(const std::string& lFrom, const std::string& lTo);

std::optional<std::string> ReadWholeFile(const std::string& lPath);
// Appends bytes; true only when all were written.
bool AppendToFile(const std::string& lPath, const std::string& lData);

// Last-write time as wall-clock UTC ms; nullopt when the file is missing.
std::optional<int64_t> FileLastWriteUtcMs(const std::string& lPath);
std::optional<int64_t> FileSize(const std::string& lPath);
bool IsReadOnly(const std::string& lPath);

// Exclusive advisory lock on a file (created when missing), released on
// destruction; waits while another holder has it. Raises std::runtime_error
// when the file cannot be opened.
class FileLock {
 public:
  explicit FileLock(const std::string& lPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
 private:
  int fFd = -1;
};

}  // namespace platform
