#pragma once
// The sample files of tests/data, found through KESTROW_TEST_DATA, which the
// build sets for every test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.hpp"

inline std::filesystem::path TestDataPath(const std::string& lRelative) {
  return std::filesystem::path(KESTROW_TEST_DATA) / lRelative;
}

// The bytes of a sample file; a missing or empty one fails the test.
inline std::string TestData(const std::string& lRelative) {
  const std::string lText = ReadText(TestDataPath(lRelative));
  EXPECT_FALSE(lText.empty()) << lRelative;
  return lText;
}
