#pragma once
// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes; and small file helpers for tests.
#include <filesystem>
#include <string>
#include <vector>

class TTempDir {
 public:
  // lPrefix starts the directory's name, so a leftover shows whose it was.
  explicit TTempDir(const std::string& lPrefix = "kestrow_test");
  // The same below lParent instead of the system's temporary directory.
  TTempDir(const std::string& lPrefix, const std::filesystem::path& lParent);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return fPath; }
  // The directory as text with a trailing separator.
  std::string Dir() const;
  // Path of an entry of the directory.
  std::string File(const std::string& lName) const;
  // Names of the entries of the directory ending with lSuffix, sorted.
  std::vector<std::string> Entries(const std::string& lSuffix = "") const;
  // True when a file with the durable writes' temporary suffix is left behind.
  bool HasTempFile() const;

 private:
  std::filesystem::path fPath;
};

// Names of the entries of lDir ending with lSuffix, sorted; empty when lDir
// cannot be listed.
std::vector<std::string> FileNames(const std::filesystem::path& lDir, const std::string& lSuffix = "");

// Whole content of a file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& lPath);
// Replaces a file's content (no durability: test input only).
void WriteText(const std::filesystem::path& lPath, const std::string& lText);

// Writes a registry file in the export format around lBody (keys and values
// with CR LF line ends) and returns its path.
std::string WriteRegistryFile(const std::filesystem::path& lPath, const std::string& lBody);
