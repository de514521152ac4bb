#include "support/DriverLogCapture.hpp"

#include "host/DriverLog.hpp"

TDriverLogCapture::TDriverLogCapture(const std::filesystem::path& lDir, bool lIndependentTimeInNames)
    : TLogFiles(lDir, lIndependentTimeInNames) {
  SetDriverLogger(Logger());
}

// Cleared before the logger goes: clearing waits for running writes.
TDriverLogCapture::~TDriverLogCapture() { SetDriverLogger(nullptr); }

void TDriverLogCapture::Close() {
  SetDriverLogger(nullptr);
  TLogFiles::Close();
}
