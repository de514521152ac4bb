#include "platform/fs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

std::string ErrorText(const std::string& lWhat, const std::string& lPath, int lErr) {
  return lWhat + " " + lPath + ": " + std::strerror(lErr);
}

std::string DirectoryOf(const std::string& lPath) {
  const std::string parent = std::filesystem::path(lPath).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool SyncDirectory(const std::string& lDir) {
  const int fd = open(lDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool WriteAll(int lFd, const char* lData, size_t lSize) {
  while (lSize > 0) {
    const ssize_t n = write(lFd, lData, lSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    lData += n;
    lSize -= static_cast<size_t>(n);
  }
  return true;
}

// Unique within the process and across processes, so concurrent writers of
// one file never share a temporary file.
std::string TempNameFor(const std::string& lPath) {
  static std::atomic<uint64_t> sCounter{0};
  return lPath + "." + std::to_string(getpid()) + "-" + std::to_string(++sCounter) + kTempSuffix;
}

}  // namespace

void WriteFileDurable(const std::string& lPath, const std::string& lData) {
  const std::string temp = TempNameFor(lPath);
  mode_t mode = 0644;
  struct stat st {};
  if (stat(lPath.c_str(), &st) == 0) mode = st.st_mode & 07777;  // keep the file's permissions

  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error(ErrorText("Cannot create", temp, errno));
  int err = 0;
  if (!WriteAll(fd, lData.data(), lData.size())) {
    err = errno;
  } else if (fsync(fd) != 0) {
    err = errno;
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), lPath.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    throw std::runtime_error(ErrorText("Cannot write", lPath, err));
  }
  if (!SyncDirectory(DirectoryOf(lPath))) {
    throw std::runtime_error(ErrorText("Cannot sync directory of", lPath, errno));
  }
}

bool RemoveFileDurable(const std::string& lPath) {
  if (unlink(lPath.c_str()) != 0) return false;
  return SyncDirectory(DirectoryOf(lPath));
}

bool RenameFileDurable(const std::string& lFrom, const std::string& lTo) {
  if (rename(lFrom.c_str(), lTo.c_str()) != 0) return false;
  const std::string toDir = DirectoryOf(lTo);
  const std::string fromDir = DirectoryOf(lFrom);
  bool ok = SyncDirectory(toDir);
  if (fromDir != toDir) ok = SyncDirectory(fromDir) && ok;
  return ok;
}

std::optional<std::string> ReadWholeFile(const std::string& lPath) {
  const int fd = open(lPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

bool AppendToFile(const std::string& lPath, const std::string& lData) {
  const int fd = open(lPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, lData.data(), lData.size());
  return (close(fd) == 0) && ok;
}

std::optional<int64_t> FileLastWriteUtcMs(const std::string& lPath) {
  struct stat st {};
  if (stat(lPath.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::optional<int64_t> FileSize(const std::string& lPath) {
  struct stat st {};
  if (stat(lPath.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

bool IsReadOnly(const std::string& lPath) {
  struct stat st {};
  if (stat(lPath.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

FileLock::FileLock(const std::string& lPath) {
  fFd = open(lPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fFd < 0) throw std::runtime_error(ErrorText("Cannot open lock file", lPath, errno));
  while (flock(fFd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fFd);
    fFd = -1;
    throw std::runtime_error(ErrorText("Cannot lock", lPath, err));
  }
}

FileLock::~FileLock() {
  if (fFd >= 0) {
    flock(fFd, LOCK_UN);
    close(fFd);
  }
}

}  // namespace platform
