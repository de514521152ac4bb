#pragma once
// File operations that need the operating system (durability, locking, times,
// directory listing). Plain path handling uses std::filesystem directly.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Raised by the file operations below; the text names the operation, the
// path and the system's error text.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& lText, int lCode) : std::runtime_error(lText), fCode(lCode) {}
  int Code() const { return fCode; }

 private:
  int fCode;
};

// Outcome of a durable change that took effect. Synced is false when the
// directory could not be flushed afterwards: the change is in place and seen
// by every reader, but may not outlive a power failure. Problem says why.
struct DurableOutcome {
  bool Synced = true;
  std::string Problem;
};

// Writes lData to a temporary file in the same directory, fsyncs it, renames
// it over lPath and fsyncs the directory. Raises FileError when the file did
// not reach lPath; a file that was there before is then left as it was.
// Temporary names end with ".tmp~" so loaders can skip and remove them.
DurableOutcome WriteFileDurable(const std::string& lPath, const std::string& lData);
constexpr const char* kTempSuffix = ".tmp~";

// Like WriteFileDurable, for a name that is new: nothing is looked up for
// the permissions of a file already there, and the rename never replaces one.
// Raises FileError with EEXIST when lPath exists (the temporary file is gone).
DurableOutcome WriteNewFileDurable(const std::string& lPath, const std::string& lData);

// What a durable writer's commit may do to a file already under its name.
enum class DurableTarget : uint8_t {
  Replace,  // replaced; the new file keeps its permissions
  New,      // left alone: the commit fails with EEXIST
};

// A file written piece by piece, also over what it holds already, that
// appears under its name whole or not at all: the data go to a temporary file
// beside lPath, named as WriteFileDurable names its own; Commit flushes it,
// renames it over lPath and flushes the directory. A writer destroyed before
// Commit removes its temporary file. Nothing is held in memory: every Write
// goes to the file (a Write step of the fault seam). Raises FileError.
class DurableFileWriter {
 public:
  explicit DurableFileWriter(const std::string& lPath, DurableTarget lTarget = DurableTarget::Replace);
  ~DurableFileWriter();
  DurableFileWriter(const DurableFileWriter&) = delete;
  DurableFileWriter& operator=(const DurableFileWriter&) = delete;

  // Writes at the current position and moves past what it wrote; a gap left
  // by a Seek past the end reads as zeros.
  void Write(const char* lData, size_t lSize);
  void Seek(int64_t lPosition);
  int64_t Position() const { return fPosition; }
  int64_t Size() const { return fSize; }
  const std::string& TempPath() const { return fTemp; }
  // After a failure the temporary file is gone and lPath is as it was.
  DurableOutcome Commit();

 private:
  std::string fPath;
  std::string fTemp;
  DurableTarget fTarget;
  int fFd = -1;
  int64_t fPosition = 0;
  int64_t fSize = 0;
  bool fCommitted = false;
};

// Creates lPath (it must not exist yet) with lData and starts the data on its
// way to disk without waiting, so that a batch of files costs one wait rather
// than one each. The file is durable only after SyncFile(lPath) and then a
// flush of its directory (any durable change in it, WriteFileDurable say).
// Raises FileError and leaves no file when the data could not be written.
void WriteFileUnsynced(const std::string& lPath, std::string_view lData);
// Waits until the file's data is on disk; raises FileError.
void SyncFile(const std::string& lPath);
// SyncFile of each, a few at a time on threads of their own: a disk merges
// flushes that wait together. Raises the first error once all are done.
void SyncFiles(const std::vector<std::string>& lPaths);

// Deletes a file and flushes its directory; raises FileError when the file
// could not be deleted (also when it does not exist).
DurableOutcome RemoveFileDurable(const std::string& lPath);
// Deletes a file without flushing its directory: for files whose return after
// a power failure is harmless. Raises FileError like RemoveFileDurable.
void RemoveFile(const std::string& lPath);
// Renames a file without flushing its directory (FlushDirectory does, later);
// raises FileError when the file was not renamed.
void RenameFile(const std::string& lFrom, const std::string& lTo);
// Like RenameFile, but never replaces a file already at lTo: raises FileError
// with EEXIST then, and lFrom stays where it was.
void RenameFileNoReplace(const std::string& lFrom, const std::string& lTo);
// Flushes a directory's entries (new, renamed or deleted files) to disk.
DurableOutcome FlushDirectory(const std::string& lDirectory);
// Renames a file and flushes the directories; raises FileError when the file
// was not renamed.
DurableOutcome RenameFileDurable(const std::string& lFrom, const std::string& lTo);
// Creates the directory and its missing parents; the parent of each new
// directory is flushed so that the new entry outlives a power failure.
// Raises FileError when the directory cannot be made.
DurableOutcome CreateDirectoriesDurable(const std::string& lPath);

// Names (not paths) of the regular files in a directory, in no particular
// order; no subdirectories. Raises FileError when the directory cannot be
// read to its end.
std::vector<std::string> ListRegularFiles(const std::string& lDirectory);

// The whole file; nullopt when it does not exist. Raises FileError when it
// exists but cannot be read (no permission, a directory, an I/O error), so
// that a file that cannot be read is never taken for one that is missing.
std::optional<std::string> ReadFileIfPresent(const std::string& lPath);
// The whole file; nullopt when it is missing or cannot be read, either way.
std::optional<std::string> ReadWholeFile(const std::string& lPath);
// Appends bytes; true only when all were written.
bool AppendToFile(const std::string& lPath, const std::string& lData);

// Last-write time as wall-clock UTC ms; nullopt when the file is missing.
std::optional<int64_t> FileLastWriteUtcMs(const std::string& lPath);
// The three file times as wall-clock UTC ms. Creation is the birth time where
// the file system keeps one, else the time of the last status change.
struct FileTimes {
  int64_t CreationUtcMs = 0;
  int64_t LastAccessUtcMs = 0;
  int64_t LastWriteUtcMs = 0;
};
std::optional<FileTimes> FileTimesUtcMs(const std::string& lPath);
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

// The single steps of the durable operations above, as the fault seam counts
// them. SyncDirectory is the flush of a directory after a rename, a deletion
// or a new entry; Sync the flush of a written file; Read the reading of an
// opened file by ReadFileIfPresent and ReadWholeFile.
enum class FileStep : uint8_t { Write, Sync, SyncDirectory, Rename, Delete, MakeDirectory, List, Read };
constexpr int kFileStepCount = 8;
const char* FileStepName(FileStep lStep);

// Test seam after LevelDB's fault-injection environment. While an instance
// lives, every step above asks it first and fails with the error it names, as
// if the system call had failed. Steps are counted per kind from the
// instance's creation; one instance at a time, for the whole process.
class FileFaults {
 public:
  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // The lNth step of that kind from now on (1: the next one) fails.
  void FailNth(FileStep lStep, int lNth, int lError = 5 /* EIO */);
  // Every step of that kind from now on fails, until Clear.
  void FailAll(FileStep lStep, int lError = 5 /* EIO */);
  void Clear();
  // lHook runs before every step from now on, on the thread making it and
  // outside the seam's lock: a test may hold a step there until it lets it go.
  void BeforeEachStep(std::function<void(FileStep, const std::string&)> lHook);
  // Steps of that kind seen so far, failed ones included.
  int Count(FileStep lStep) const;
  // Paths those steps worked on, in order.
  std::vector<std::string> Paths(FileStep lStep) const;

  struct State;

 private:
  std::unique_ptr<State> fState;
};

}  // namespace platform
