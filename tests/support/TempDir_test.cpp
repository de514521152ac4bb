/*
 * Makes two directories from one prefix, fills the first and checks listing, reading and the
 * search for temporary files, then its removal at the end of the scope.
 */
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(TempDir, FreshDirectoryRemovedWithItsContents) {
  std::filesystem::path lKept;
  {
    TTempDir lFirst("kestrow_support"), lSecond("kestrow_support");
    EXPECT_NE(lFirst.Path(), lSecond.Path());
    EXPECT_TRUE(std::filesystem::is_directory(lFirst.Path()));
    std::filesystem::create_directories(lFirst.Path() / "sub");
    WriteText(lFirst.File("b.sig"), "x");
    WriteText(lFirst.File("a.sig"), "y");
    // Does not end in .sig, so Entries leaves it out while HasTempFile finds it.
    WriteText(lFirst.File("c.sig.tmp~"), "");
    EXPECT_EQ(lFirst.Entries(".sig"), (std::vector<std::string>{"a.sig", "b.sig"}));
    EXPECT_TRUE(lFirst.HasTempFile());
    EXPECT_FALSE(lSecond.HasTempFile());
    EXPECT_EQ(ReadText(lFirst.File("a.sig")), "y");
    EXPECT_EQ(ReadText(lFirst.File("missing")), "");
    lKept = lFirst.Path();
  }
  EXPECT_FALSE(std::filesystem::exists(lKept));
}

}  // namespace
