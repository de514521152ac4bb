#pragma once
// Temporary directory with a registry file written from .reg text.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    fPath = std::filesystem::temp_directory_path() /
            ("kestrow_host_" + std::to_string(rd()) + "_" + std::to_string(sCounter++));
    std::filesystem::create_directories(fPath);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return fPath; }
  // Directory as text with a trailing separator.
  std::string Dir() const { return fPath.string() + "/"; }

  std::string WriteRegistry(const std::string& lBody, const std::string& lName = "registry.reg") const {
    const auto lFile = fPath / lName;
    std::ofstream lOut(lFile, std::ios::binary);
    lOut << "Windows Registry Editor Version 5.00\r\n\r\n" << lBody;
    return lFile.string();
  }

 private:
  static inline std::atomic<int> sCounter{0};
  std::filesystem::path fPath;
};
