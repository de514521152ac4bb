#pragma once
// A fresh directory under the system temp directory, removed with its contents.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      fPath = std::filesystem::temp_directory_path() /
              ("kestrow_platform_" + std::to_string(rd()) + "_" + std::to_string(rd()));
      if (std::filesystem::create_directory(fPath)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& lName) const { return (fPath / lName).string(); }
  const std::filesystem::path& Path() const { return fPath; }

  // Names of the entries in the directory.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fPath)) names.push_back(e.path().filename().string());
    return names;
  }

  // True when a name ending in the temporary suffix is left behind.
  bool HasTempFile() const {
    for (const auto& name : Entries()) {
      if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".tmp~") == 0) return true;
    }
    return false;
  }

 private:
  std::filesystem::path fPath;
};
