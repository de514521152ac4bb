#pragma once
// What code under test logs, kept for the test to read: lines handed to a
// log callback, or the files a logger writes.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLogging;

// Lines handed to a log callback; added to from any thread.
class TLogLines {
 public:
  void Add(const std::string& lLine);
  // A callback that adds each line here; the object must outlive it.
  std::function<void(const std::string&)> Sink();
  std::vector<std::string> Lines() const;
  // The lines holding lText.
  std::vector<std::string> Find(const std::string& lText) const;
  bool Has(const std::string& lText) const;
  // Whether exactly lLine was added.
  bool HasLine(const std::string& lLine) const;
  // Every line, each ended by a line feed.
  std::string All() const;
  // The lines so far, removed.
  std::vector<std::string> Take();

 private:
  mutable std::mutex fLock;
  std::vector<std::string> fLines;
};

// The bytes of every file under lDir (its subdirectories too) whose name
// holds lNamePart, in the order of their paths; empty when there is no lDir.
std::string LogFilesText(const std::filesystem::path& lDir, const std::string& lNamePart = "");

// A logger writing its files under lDir (created) while the object lives.
class TLogFiles {
 public:
  explicit TLogFiles(const std::filesystem::path& lDir, bool lIndependentTimeInNames = true);
  virtual ~TLogFiles();
  TLogFiles(const TLogFiles&) = delete;
  TLogFiles& operator=(const TLogFiles&) = delete;

  TLogging* Logger() { return fLogger.get(); }
  // Ends the logger's session; Text still reads what it wrote.
  virtual void Close();
  // The text of every log file under the directory whose name holds
  // lNamePart (all of them when empty), converted from the ANSI code page.
  std::string Text(const std::string& lNamePart = "") const;

 private:
  std::filesystem::path fDir;
  std::unique_ptr<TLogging> fLogger;
};
