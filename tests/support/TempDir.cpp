/*
 * Gives tests a directory of their own, removed with the object, and small helpers to list, read
 * and write files. The listing methods of TTempDir go through FileNames, and WriteRegistryFile
 * builds on WriteText.
 */
#include "support/TempDir.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> gCounter{0};

bool EndsWith(const std::string& lText, const std::string& lSuffix) {
  // The size check comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix. For "a.txt" and ".txt" the comparison starts at index 1.
  return lText.size() >= lSuffix.size() &&
         lText.compare(lText.size() - lSuffix.size(), lSuffix.size(), lSuffix) == 0;
}

}  // namespace

TTempDir::TTempDir(const std::string& lPrefix) : TTempDir(lPrefix, fs::temp_directory_path()) {}

TTempDir::TTempDir(const std::string& lPrefix, const fs::path& lParent) {
  std::random_device lRandom;
  // The random part keeps parallel test processes apart, the counter the
  // directories of one process.
  for (int lAttempt = 0; lAttempt < 100; ++lAttempt) {
    fs::path lPath = lParent / (lPrefix + "_" + std::to_string(lRandom()) + "_" + std::to_string(gCounter++));
    std::error_code lError;
    // True only when this call made the directory. A name that already exists gives false, and the
    // next attempt draws a new one, so the destructor never deletes a directory made by someone
    // else.
    if (fs::create_directory(lPath, lError)) {
      fPath = lPath;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be created for " + lPrefix);
}

TTempDir::~TTempDir() {
  std::error_code lError;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor; what cannot be removed is left behind.
  fs::remove_all(fPath, lError);
}

// The trailing slash lets callers append a file name directly.
std::string TTempDir::Dir() const { return fPath.string() + "/"; }

std::string TTempDir::File(const std::string& lName) const { return (fPath / lName).string(); }

std::vector<std::string> TTempDir::Entries(const std::string& lSuffix) const {
  return FileNames(fPath, lSuffix);
}

bool TTempDir::HasTempFile() const { return !Entries(".tmp~").empty(); }

std::vector<std::string> FileNames(const fs::path& lDir, const std::string& lSuffix) {
  std::vector<std::string> lNames;
  std::error_code lError;
  // A directory that cannot be opened gives an empty list, not an exception.
  for (fs::directory_iterator i(lDir, lError), lEnd; !lError && i != lEnd; i.increment(lError)) {
    std::string lName = i->path().filename().string();
    if (EndsWith(lName, lSuffix)) lNames.push_back(lName);
  }
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

std::string ReadText(const fs::path& lPath) {
  std::ifstream lIn(lPath, std::ios::binary);
  std::ostringstream lText;
  // A file that cannot be opened reads as empty text, just like an empty one.
  lText << lIn.rdbuf();
  return lText.str();
}

void WriteText(const fs::path& lPath, const std::string& lText) {
  std::ofstream lOut(lPath, std::ios::binary);
  lOut << lText;
  // Flushing here brings out write errors that the stream's destructor would swallow; a failed
  // open is caught by the same test.
  if (!lOut.flush()) throw std::runtime_error("cannot write " + lPath.string());
}

std::string WriteRegistryFile(const fs::path& lPath, const std::string& lBody) {
  WriteText(lPath, "Windows Registry Editor Version 5.00\r\n\r\n" + lBody);
  return lPath.string();
}
