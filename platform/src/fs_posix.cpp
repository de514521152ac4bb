#include "platform/fs.hpp"

#include "platform/group_commit.hpp"
#include "platform/mutex.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace platform {

struct FileFaults::State {
  mutable platform::Mutex lock;
  std::array<int, kFileStepCount> count{};
  std::array<std::vector<std::string>, kFileStepCount> paths;
  // Per kind: the step numbers that fail (counted from 1), and from which
  // step on every one fails (0: none); the error of each.
  std::array<std::vector<std::pair<int, int>>, kFileStepCount> failAt;
  std::array<int, kFileStepCount> failFrom{};
  std::array<int, kFileStepCount> failFromError{};
  std::function<void(FileStep, const std::string&)> hook;  // before each step, outside the lock
};

namespace {

// Null unless a FileFaults object exists; steps then run without counting or locking.
std::atomic<FileFaults::State*> gFaults{nullptr};

// 0, or the error the installed fault seam gives this step.
int InjectedError(FileStep lStep, const std::string& lPath) {
  FileFaults::State* s = gFaults.load();
  if (s == nullptr) return 0;
  std::function<void(FileStep, const std::string&)> hook;
  int error = 0;
  {
    platform::MutexLock guard(s->lock);
    const auto i = static_cast<size_t>(lStep);
    const int n = ++s->count[i];
    s->paths[i].push_back(lPath);
    for (const auto& [nth, failure] : s->failAt[i]) {
      if (nth == n) error = failure;
    }
    if (error == 0 && s->failFrom[i] != 0 && n >= s->failFrom[i]) error = s->failFromError[i];
    hook = s->hook;
  }
  if (hook) hook(lStep, lPath);
  return error;
}

// Runs one step unless the seam fails it; -1 with errno set on failure.
template <typename Call>
int Step(FileStep lStep, const std::string& lPath, Call lCall) {
  // An injected failure skips the real call and looks like one to the caller: -1 with errno set.
  // Callers therefore need just one error path.
  if (const int injected = InjectedError(lStep, lPath)) {
    errno = injected;
    return -1;
  }
  return lCall();
}

std::string ErrorText(const std::string& lWhat, const std::string& lPath, int lErr) {
  return lWhat + " " + lPath + ": " + std::strerror(lErr);
}

[[noreturn]] void Fail(const std::string& lWhat, const std::string& lPath, int lErr) {
  throw FileError(ErrorText(lWhat, lPath, lErr), lErr);
}

std::string DirectoryOf(const std::string& lPath) {
  const std::string parent = std::filesystem::path(lPath).parent_path().string();
  // A bare file name has no parent part and lives in the current directory: "q/a" gives "q", "a"
  // gives ".".
  return parent.empty() ? "." : parent;
}

// 0, or the error that stopped one fsync of the directory.
int FlushDirectoryOnce(const std::string& lDir) {
  const int fd = open(lDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = Step(FileStep::SyncDirectory, lDir, [fd] { return fsync(fd); });
  // Taken before close, which may overwrite errno.
  const int err = rc == 0 ? 0 : errno;
  close(fd);
  return err;
}

// Every request thread renames its queue file into the same few directories
// and must flush the directory before answering: concurrent flushes of one
// directory share their fsync.
class DirectoryFlushes {
 public:
  int Flush(const std::string& lDir) {
    GroupCommit* commit = nullptr;
    {
      // The map lock covers only the lookup. Holding it during the fsync would make flushes of
      // different directories wait for each other.
      platform::MutexLock guard(fLock);
      std::unique_ptr<GroupCommit>& entry = fByDirectory[lDir];
      if (!entry) entry = std::make_unique<GroupCommit>();
      // Stays valid after the lock is released, because entries are never erased and the map owns
      // them through pointers.
      commit = entry.get();
    }
    return commit->Flush([&lDir] { return FlushDirectoryOnce(lDir); });
  }

 private:
  platform::Mutex fLock;
  // One entry per directory the process writes into (a handful of queue
  // directories in the driver); entries live as long as the process.
  std::map<std::string, std::unique_ptr<GroupCommit>> fByDirectory GUARDED_BY(fLock);
};

// 0, or the error that stopped the flush of the directory.
int SyncDirectory(const std::string& lDir) {
  // Never destroyed: threads still writing at exit must find it.
  static DirectoryFlushes* const sFlushes = new DirectoryFlushes;
  return sFlushes->Flush(lDir);
}

// Turns a flush error into a result instead of an exception: the rename, delete or mkdir has
// already happened, and throwing would suggest that it had not.
DurableOutcome Outcome(int lSyncError, const std::string& lDir) {
  DurableOutcome outcome;
  if (lSyncError != 0) {
    outcome.Synced = false;
    outcome.Problem = ErrorText("Cannot sync directory", lDir, lSyncError);
  }
  return outcome;
}

// lSeamed: each write call is a step of the fault seam (durable writes only;
// log appends are not queue data).
bool WriteAll(int lFd, const std::string& lPath, const char* lData, size_t lSize, bool lSeamed) {
  // The body runs at least once, so an empty file also makes one write call and counts as one
  // step.
  do {
    const ssize_t n =
        lSeamed ? Step(FileStep::Write, lPath, [&] { return static_cast<int>(write(lFd, lData, lSize)); })
                : write(lFd, lData, lSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take less than it was given; the loop goes on with the rest.
    lData += n;
    lSize -= static_cast<size_t>(n);
  } while (lSize > 0);
  return true;
}

// Unique within the process and across processes, so concurrent writers of
// one file never share a temporary file.
std::string TempNameFor(const std::string& lPath) {
  static std::atomic<uint64_t> sCounter{0};
  return lPath + "." + std::to_string(getpid()) + "-" + std::to_string(++sCounter) + kTempSuffix;
}

int64_t Ms(const struct timespec& lTime) {
  return static_cast<int64_t>(lTime.tv_sec) * 1000 + lTime.tv_nsec / 1'000'000;
}

int64_t Ms(const struct statx_timestamp& lTime) {
  return static_cast<int64_t>(lTime.tv_sec) * 1000 + lTime.tv_nsec / 1'000'000;
}

// rename(2) that fails with EEXIST instead of replacing lTo; sets errno.
// File systems without RENAME_NOREPLACE get the same through a hard link.
int RenameNoReplace(const std::string& lFrom, const std::string& lTo) {
  if (renameat2(AT_FDCWD, lFrom.c_str(), AT_FDCWD, lTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(lFrom.c_str(), lTo.c_str()) != 0) return -1;
  (void)unlink(lFrom.c_str());
  return 0;
}

}  // namespace

DurableFileWriter::DurableFileWriter(const std::string& lPath, DurableTarget lTarget)
    : fPath(lPath), fTemp(TempNameFor(lPath)), fTarget(lTarget) {
  mode_t mode = 0644;
  struct stat st {};
  // A new name is not looked up: in a busy directory each look-up of a name
  // that is not there waits for the directory's lock.
  if (lTarget == DurableTarget::Replace && stat(lPath.c_str(), &st) == 0)
    mode = st.st_mode & 07777;  // keep the file's permissions
  fFd = open(fTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fFd < 0) Fail("Cannot create", fTemp, errno);
}

// Destroying a writer without a successful Commit discards the new content and leaves the target
// as it was.
DurableFileWriter::~DurableFileWriter() {
  if (fFd >= 0) close(fFd);
  if (!fCommitted) unlink(fTemp.c_str());
}

// Writes at the current position and moves it forward. Throws once Commit has closed the file.
void DurableFileWriter::Write(const char* lData, size_t lSize) {
  if (fFd < 0) Fail("Cannot write", fPath, EBADF);
  do {
    // At most 1 GiB a call, so that the count fits the seam's int.
    const size_t chunk = std::min<size_t>(lSize, size_t{1} << 30);
    const ssize_t n = Step(FileStep::Write, fPath, [&] {
      return static_cast<int>(pwrite(fFd, lData, chunk, static_cast<off_t>(fPosition)));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write", fPath, errno);
    }
    lData += n;
    lSize -= static_cast<size_t>(n);
    fPosition += n;
  } while (lSize > 0);
  // The size is the furthest position reached: after 100 bytes, Seek(0) and 8 more bytes, the
  // position is 8 and the size still 100.
  fSize = std::max(fSize, fPosition);
}

void DurableFileWriter::Seek(int64_t lPosition) {
  if (lPosition < 0) Fail("Cannot seek in", fPath, EINVAL);
  // Nothing is called here, as Write passes the position to pwrite. Writing past the end leaves a
  // gap that reads as zeros.
  fPosition = lPosition;
}

DurableOutcome DurableFileWriter::Commit() {
  if (fFd < 0) Fail("Cannot write", fPath, EBADF);
  int err = 0;
  if (Step(FileStep::Sync, fPath, [this] { return fsync(fFd); }) != 0) err = errno;
  if (close(fFd) != 0 && err == 0) err = errno;
  fFd = -1;
  if (err == 0 && Step(FileStep::Rename, fPath, [&] {
                    return fTarget == DurableTarget::New ? RenameNoReplace(fTemp, fPath)
                                                         : rename(fTemp.c_str(), fPath.c_str());
                  }) != 0) {
    err = errno;
  }
  if (err != 0) {
    unlink(fTemp.c_str());
    Fail("Cannot write", fPath, err);
  }
  fCommitted = true;
  // The file is in place from here on, whatever the directory flush says.
  const std::string dir = DirectoryOf(fPath);
  return Outcome(SyncDirectory(dir), dir);
}

DurableOutcome WriteFileDurable(const std::string& lPath, const std::string& lData) {
  DurableFileWriter writer(lPath);
  writer.Write(lData.data(), lData.size());
  return writer.Commit();
}

DurableOutcome WriteNewFileDurable(const std::string& lPath, const std::string& lData) {
  DurableFileWriter writer(lPath, DurableTarget::New);
  writer.Write(lData.data(), lData.size());
  return writer.Commit();
}

// Creates a new file under its final name, without fsync. An existing file is an error and stays
// unchanged; for durability the caller still has to sync the file and its directory.
void WriteFileUnsynced(const std::string& lPath, std::string_view lData) {
  const int fd = open(lPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("Cannot create", lPath, errno);
  int err = 0;
  if (!WriteAll(fd, lPath, lData.data(), lData.size(), true)) err = errno;
  // Writeback starts now; the later fsync then mostly finds the data written.
  if (err == 0) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // The partial file can be removed because O_EXCL proved that this call created it.
    unlink(lPath.c_str());
    Fail("Cannot write", lPath, err);
  }
}

void SyncFile(const std::string& lPath) {
  // A descriptor opened for reading is enough: fsync flushes the file's data whichever descriptor
  // wrote it.
  const int fd = open(lPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("Cannot open", lPath, errno);
  int err = 0;
  if (Step(FileStep::Sync, lPath, [fd] { return fsync(fd); }) != 0) err = errno;
  close(fd);
  if (err != 0) Fail("Cannot sync", lPath, err);
}

void SyncFiles(const std::vector<std::string>& lPaths) {
  constexpr size_t kAtOnce = 4;
  // Flushes that come back at once (a memory file system, a disk cache that
  // is not flushed) are not worth a thread each: the first one tells.
  constexpr auto kWorthAThread = std::chrono::microseconds(200);
  if (lPaths.empty()) return;
  std::vector<std::exception_ptr> errors(lPaths.size());
  const auto start = std::chrono::steady_clock::now();
  try {
    SyncFile(lPaths[0]);
  } catch (const FileError&) {
    errors[0] = std::current_exception();
  }
  const bool together = std::chrono::steady_clock::now() - start >= kWorthAThread;
  std::atomic<size_t> next{1};
  auto work = [&] {
    for (size_t i = next++; i < lPaths.size(); i = next++) {
      try {
        SyncFile(lPaths[i]);
      } catch (...) {
        // Raised on the calling thread once every file is done.
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; together && t < std::min(kAtOnce, lPaths.size() - 1); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: this thread does the rest
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

void RemoveFile(const std::string& lPath) {
  // A file that does not exist is an error here as well, not a success.
  if (Step(FileStep::Delete, lPath, [&] { return unlink(lPath.c_str()); }) != 0) {
    Fail("Cannot delete", lPath, errno);
  }
}

DurableOutcome FlushDirectory(const std::string& lDirectory) {
  return Outcome(SyncDirectory(lDirectory), lDirectory);
}

DurableOutcome RemoveFileDurable(const std::string& lPath) {
  RemoveFile(lPath);
  const std::string dir = DirectoryOf(lPath);
  return Outcome(SyncDirectory(dir), dir);
}

void RenameFile(const std::string& lFrom, const std::string& lTo) {
  // An existing target is replaced in one step. The fault seam records the target's path, not the
  // source's.
  if (Step(FileStep::Rename, lTo, [&] { return rename(lFrom.c_str(), lTo.c_str()); }) != 0) {
    Fail("Cannot rename " + lFrom + " to", lTo, errno);
  }
}

void RenameFileNoReplace(const std::string& lFrom, const std::string& lTo) {
  if (Step(FileStep::Rename, lTo, [&] { return RenameNoReplace(lFrom, lTo); }) != 0) {
    Fail("Cannot rename " + lFrom + " to", lTo, errno);
  }
}

DurableOutcome RenameFileDurable(const std::string& lFrom, const std::string& lTo) {
  RenameFile(lFrom, lTo);
  const std::string toDir = DirectoryOf(lTo);
  const std::string fromDir = DirectoryOf(lFrom);
  // The new name is flushed before the removal of the old one. Within one directory a single flush
  // covers both, and if the first flush fails its problem is the one returned.
  DurableOutcome outcome = Outcome(SyncDirectory(toDir), toDir);
  if (fromDir != toDir && outcome.Synced) outcome = Outcome(SyncDirectory(fromDir), fromDir);
  return outcome;
}

// Creates the missing levels from the top down and flushes the parent of each. For "a/b/c" where
// only "a" exists, the recursion makes "a/b" and flushes "a", then this call makes "c" and flushes
// "a/b". Existing directories are not flushed.
DurableOutcome CreateDirectoriesDurable(const std::string& lPath) {
  std::filesystem::path path = std::filesystem::path(lPath).lexically_normal();
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();  // trailing separator
  if (path.empty()) return {};
  // False means that nothing has this name. Any other stat error, or something there that is not a
  // directory, throws.
  auto existing = [&path]() {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return false;
      Fail("Cannot create directory", path.string(), errno);
    }
    if (!S_ISDIR(st.st_mode)) Fail("Cannot create directory", path.string(), ENOTDIR);
    return true;
  };
  if (existing()) return {};
  // Parents first, so that each new entry lands in a directory that exists.
  DurableOutcome outcome;
  if (path.has_parent_path() && path.parent_path() != path)
    outcome = CreateDirectoriesDurable(path.parent_path().string());
  if (Step(FileStep::MakeDirectory, path.string(), [&] { return mkdir(path.c_str(), 0755); }) != 0) {
    const int err = errno;
    if (err == EEXIST && existing()) return outcome;  // made by someone else meanwhile
    Fail("Cannot create directory", path.string(), err);
  }
  const std::string parent = path.has_parent_path() ? path.parent_path().string() : ".";
  const DurableOutcome own = Outcome(SyncDirectory(parent), parent);
  // A problem from a higher level is reported ahead of this level's own.
  return outcome.Synced ? own : outcome;
}

// Returns bare names without the directory, in the order readdir gives them, which is not sorted.
std::vector<std::string> ListRegularFiles(const std::string& lDirectory) {
  std::vector<std::string> names;
  if (const int injected = InjectedError(FileStep::List, lDirectory))
    Fail("Cannot list", lDirectory, injected);
  DIR* dir = opendir(lDirectory.c_str());
  if (dir == nullptr) Fail("Cannot list", lDirectory, errno);
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before the call,
    // tells them apart.
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      const int err = errno;
      closedir(dir);
      if (err != 0) Fail("Cannot list", lDirectory, err);
      return names;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report the type in the entry, so it has to be looked up.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.push_back(name);
  }
}

// An empty result means that the file does not exist. An empty file gives an empty string, and any
// other failure throws.
std::optional<std::string> ReadFileIfPresent(const std::string& lPath) {
  const int fd = open(lPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    Fail("Cannot open", lPath, err);
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    // Each read call is one step, including the last one that returns 0, so a 100-byte file
    // normally takes two.
    const ssize_t n =
        Step(FileStep::Read, lPath, [&] { return static_cast<int>(read(fd, buffer, sizeof(buffer))); });
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      close(fd);
      Fail("Cannot read", lPath, err);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

std::optional<std::string> ReadWholeFile(const std::string& lPath) {
  try {
    return ReadFileIfPresent(lPath);
  } catch (const FileError&) {
    return std::nullopt;  // callers take an unreadable file for a missing one
  }
}

bool AppendToFile(const std::string& lPath, const std::string& lData) {
  // With O_APPEND each write call lands at the end the file has at that moment, so appenders do
  // not overwrite one another.
  const int fd = open(lPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, lPath, lData.data(), lData.size(), false);
  // close comes first in the condition so that it runs even when the write failed.
  return (close(fd) == 0) && ok;
}

std::optional<int64_t> FileLastWriteUtcMs(const std::string& lPath) {
  struct stat st {};
  if (stat(lPath.c_str(), &st) != 0) return std::nullopt;
  return Ms(st.st_mtim);
}

std::optional<FileTimes> FileTimesUtcMs(const std::string& lPath) {
  struct statx stx {};
  if (statx(AT_FDCWD, lPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return std::nullopt;
  FileTimes times;
  // Not every file system records a creation time; the time of the last inode change is used
  // instead.
  times.CreationUtcMs = (stx.stx_mask & STATX_BTIME) != 0 ? Ms(stx.stx_btime) : Ms(stx.stx_ctime);
  times.LastAccessUtcMs = Ms(stx.stx_atime);
  times.LastWriteUtcMs = Ms(stx.stx_mtime);
  return times;
}

std::optional<int64_t> FileSize(const std::string& lPath) {
  struct stat st {};
  if (stat(lPath.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

bool IsReadOnly(const std::string& lPath) {
  struct stat st {};
  if (stat(lPath.c_str(), &st) != 0) return false;
  // Looks at the owner's write bit alone, not at whether this process could write. A file that
  // cannot be examined counts as writable.
  return (st.st_mode & S_IWUSR) == 0;
}

// Waits until the lock is free. flock belongs to the open file, so two FileLock objects on one
// path exclude each other even within one process, and the system releases the lock if the process
// dies. The lock file itself is left in place.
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

const char* FileStepName(FileStep lStep) {
  switch (lStep) {
    case FileStep::Write: return "write";
    case FileStep::Sync: return "fsync";
    case FileStep::SyncDirectory: return "directory fsync";
    case FileStep::Rename: return "rename";
    case FileStep::Delete: return "delete";
    case FileStep::MakeDirectory: return "mkdir";
    case FileStep::List: return "list";
    case FileStep::Read: return "read";
  }
  return "?";
}

FileFaults::FileFaults() : fState(std::make_unique<State>()) {
  State* expected = nullptr;
  // Only one instance can be installed at a time. When this throws, the destructor does not run,
  // so the instance already installed stays in force.
  if (!gFaults.compare_exchange_strong(expected, fState.get())) {
    throw std::logic_error("FileFaults: another instance is installed");
  }
}

// The pointer is cleared before the state is freed. No file step may still be running on another
// thread then, as it could hold the old pointer.
FileFaults::~FileFaults() { gFaults.store(nullptr); }

void FileFaults::FailNth(FileStep lStep, int lNth, int lError) {
  platform::MutexLock guard(fState->lock);
  const auto i = static_cast<size_t>(lStep);
  // Counts from now: with 3 steps already made, lNth = 2 fails step number 5.
  fState->failAt[i].emplace_back(fState->count[i] + lNth, lError);
}

void FileFaults::FailAll(FileStep lStep, int lError) {
  platform::MutexLock guard(fState->lock);
  const auto i = static_cast<size_t>(lStep);
  // The next step is the first to fail. The stored number is at least 1, which leaves 0 free to
  // mean "none".
  fState->failFrom[i] = fState->count[i] + 1;
  fState->failFromError[i] = lError;
}

void FileFaults::BeforeEachStep(std::function<void(FileStep, const std::string&)> lHook) {
  platform::MutexLock guard(fState->lock);
  fState->hook = std::move(lHook);
}

// Removes the planned failures but keeps the counts and recorded paths, so later numbering
// continues.
void FileFaults::Clear() {
  platform::MutexLock guard(fState->lock);
  for (auto& v : fState->failAt) v.clear();
  fState->failFrom.fill(0);
}

int FileFaults::Count(FileStep lStep) const {
  platform::MutexLock guard(fState->lock);
  return fState->count[static_cast<size_t>(lStep)];
}

std::vector<std::string> FileFaults::Paths(FileStep lStep) const {
  platform::MutexLock guard(fState->lock);
  return fState->paths[static_cast<size_t>(lStep)];
}

}  // namespace platform
