#pragma once
// The driver's log lines written to files under a test's directory.
#include <filesystem>

#include "support/LogCapture.hpp"

// The process's driver logger while the object lives; Text() reads back what
// the driver logged.
class TDriverLogCapture : public TLogFiles {
 public:
  explicit TDriverLogCapture(const std::filesystem::path& lDir, bool lIndependentTimeInNames = true);
  ~TDriverLogCapture() override;
  void Close() override;
};
