/*
 * Keeps what code under test logs, in memory or in files. TLogLines guards its list with a mutex,
 * and its searches work on a copy taken by Lines. TLogFiles owns a logger for one directory, and
 * its Text joins the files found there and converts them to UTF-8.
 */
#include "support/LogCapture.hpp"

#include <algorithm>
#include <utility>

#include "common/Logging.hpp"
#include "platform/codepage.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

void TLogLines::Add(const std::string& lLine) {
  std::lock_guard<std::mutex> lGuard(fLock);
  fLines.push_back(lLine);
}

std::function<void(const std::string&)> TLogLines::Sink() {
  return [this](const std::string& lLine) { Add(lLine); };
}

std::vector<std::string> TLogLines::Lines() const {
  std::lock_guard<std::mutex> lGuard(fLock);
  return fLines;
}

std::vector<std::string> TLogLines::Find(const std::string& lText) const {
  std::vector<std::string> lFound;
  // Lines takes the lock itself, and the mutex is not recursive, so Find must not hold it here.
  for (const auto& l : Lines())
    if (l.find(lText) != std::string::npos) lFound.push_back(l);
  return lFound;
}

bool TLogLines::Has(const std::string& lText) const { return !Find(lText).empty(); }

std::string TLogLines::All() const {
  std::string lAll;
  for (const auto& l : Lines()) lAll += l + "\n";
  return lAll;
}

bool TLogLines::HasLine(const std::string& lLine) const {
  const std::vector<std::string> lLines = Lines();
  return std::find(lLines.begin(), lLines.end(), lLine) != lLines.end();
}

std::vector<std::string> TLogLines::Take() {
  std::lock_guard<std::mutex> lGuard(fLock);
  // Reading and emptying under one lock means a line added by another thread lands either in this
  // result or in the next.
  return std::exchange(fLines, {});
}

// A size limit no test reaches: nothing rotates away.
constexpr int64_t kTestLogLimitKb = 1 << 20;

TLogFiles::TLogFiles(const fs::path& lDir, bool lIndependentTimeInNames) : fDir(lDir) {
  fs::create_directories(fDir);
  fLogger = std::make_unique<TLogging>((fDir / "kestrow.txt").string(), false, kTestLogLimitKb,
                                       lIndependentTimeInNames);
}

// Defined here because the header only declares TLogging, and unique_ptr needs the complete type
// to delete it.
TLogFiles::~TLogFiles() = default;

// Logger returns null from here on; fDir stays, so Text keeps working.
void TLogFiles::Close() { fLogger.reset(); }

std::string LogFilesText(const fs::path& lDir, const std::string& lNamePart) {
  std::vector<fs::path> lFiles;
  std::error_code ec;
  // A missing directory sets ec, so the loop never runs and the text is empty.
  for (auto it = fs::recursive_directory_iterator(lDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // An empty lNamePart is found at position 0 of every name and so matches all files.
    if (it->is_regular_file() && it->path().filename().string().find(lNamePart) != std::string::npos)
      lFiles.push_back(it->path());
  }
  // Directory iteration has no fixed order; sorting makes the joined text repeatable.
  std::sort(lFiles.begin(), lFiles.end());
  std::string lAll;
  for (const auto& f : lFiles) lAll += ReadText(f);
  return lAll;
}

std::string TLogFiles::Text(const std::string& lNamePart) const {
  return platform::AnsiToUtf8(LogFilesText(fDir, lNamePart));
}
