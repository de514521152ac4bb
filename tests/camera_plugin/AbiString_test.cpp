// The contract's portable parts: strings and arrays in the console's layout,
// against a memory manager of the test that counts its blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "TestMemoryManager.hpp"
#include "camera_plugin/abi/AbiMemory.hpp"
#include "camera_plugin/abi/AbiRecords.hpp"
#include "camera_plugin/abi/AbiString.hpp"
#include "platform/codepage.hpp"
#include "support/ScopedEnv.hpp"

namespace {

// Installs the counting memory manager for each test. Every test must therefore give back all it
// allocates, since TearDown fails it for any block left.
class AbiStrings : public ::testing::Test {
 protected:
  void SetUp() override { test_memory::Install(); }
  void TearDown() override {
    EXPECT_TRUE(test_memory::Blocks().empty()) << test_memory::Blocks().size() << " blocks left";
    // The conversion functions are shared by the whole process; without the reset those set by one
    // test would still be in use in the next.
    contract::SetAnsiConversion(nullptr, nullptr);
  }
};

// Reads a header word beside the data pointer. memcpy avoids reading characters through an int32_t
// pointer.
int32_t Word(const void* p, int lOffset) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(p) + lOffset, 4);
  return v;
}

TEST_F(AbiStrings, NewStringHasCountLengthAndTerminator) {
  contract::TAbiStr s = contract::StrNew("abc");
  ASSERT_NE(s, nullptr);
  // The reference count lies 8 bytes before the characters and the length 4 bytes before them.
  EXPECT_EQ(Word(s, -8), 1);
  EXPECT_EQ(Word(s, -4), 3);
  EXPECT_EQ(std::memcmp(s, "abc", 4), 0);             // NUL included
  EXPECT_EQ(test_memory::Blocks().count(s - 8), 1u);  // the block starts at the count
  contract::StrRelease(s);
  EXPECT_EQ(contract::StrNew(""), nullptr);  // the empty string is nil
}

TEST_F(AbiStrings, ReferencesAreCountedAndTheLastOneFrees) {
  auto a = contract::TAbiString::FromBytes("shared");
  {
    contract::TAbiString b = a;  // one more reference, same characters
    EXPECT_EQ(b.Get(), a.Get());
    EXPECT_EQ(contract::StrRefCount(a.Get()), 2);
  }
  EXPECT_EQ(contract::StrRefCount(a.Get()), 1);
  contract::TAbiStr lVariable = contract::StrNew("old value");
  a.StoreTo(lVariable);  // the old value is released
  EXPECT_EQ(lVariable, a.Get());
  // A string's StoreTo adds a reference: a and lVariable now each hold one and each must release
  // it.
  EXPECT_EQ(contract::StrRefCount(a.Get()), 2);
  contract::StrRelease(lVariable);
  EXPECT_EQ(test_memory::Blocks().size(), 1u);
}

TEST_F(AbiStrings, ConstantIsCopiedNeverCountedOrFreed) {
  // The members lie one after another, so Count and Length stand 8 and 4 bytes before Text, just
  // as in an allocated string. The count of -1 marks a constant.
  struct {
    int32_t Count = -1, Length = 5;
    char Text[6] = "const";
  } lConstant;
  contract::TAbiString lKept = contract::TAbiString::Keep(lConstant.Text);
  EXPECT_NE(lKept.Get(), lConstant.Text);
  EXPECT_EQ(lKept.Bytes(), "const");
  EXPECT_EQ(contract::StrRefCount(lKept.Get()), 1);
  contract::StrAddRef(lConstant.Text);
  contract::StrRelease(lConstant.Text);
  // Neither call may write to the count, because a real constant can lie in read-only memory.
  EXPECT_EQ(lConstant.Count, -1);
}

// What the plug-in passes to a host method that may raise: no block of the
// memory manager, a constant the other side copies.
TEST_F(AbiStrings, ThreadConstantTakesNoBlockAndIsCopiedWhenKept) {
  contract::TAbiStr s = contract::StrThreadConstant("/tmp/0A1B2C7F.jpg");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Word(s, -8), -1);
  EXPECT_EQ(Word(s, -4), 17);
  EXPECT_EQ(std::memcmp(s, "/tmp/0A1B2C7F.jpg", 18), 0);  // NUL included
  EXPECT_TRUE(test_memory::Blocks().empty());
  contract::StrRelease(s);
  EXPECT_EQ(Word(s, -8), -1);
  contract::TAbiString lKept = contract::TAbiString::Keep(s);
  EXPECT_NE(lKept.Get(), s);
  EXPECT_EQ(lKept.Bytes(), "/tmp/0A1B2C7F.jpg");
  EXPECT_EQ(test_memory::Blocks().size(), 1u);
  EXPECT_EQ(contract::StrThreadConstant(""), nullptr);
}

TEST_F(AbiStrings, ByValueArgumentIsBackWhereItWas) {
  contract::TAbiStr s = contract::StrNew("argument");
  {
    // The wrapper holds a reference of its own while it lives, and the caller's is untouched when
    // it ends.
    contract::TAbiStringArg lArg(s);
    EXPECT_EQ(contract::StrRefCount(s), 2);
    EXPECT_EQ(lArg.Utf8(), "argument");
  }
  EXPECT_EQ(contract::StrRefCount(s), 1);
  contract::StrRelease(s);
}

TEST_F(AbiStrings, ArrayOfRecordsReleasesItsStringsWithIt) {
  contract::TAbiArray<contract::TCameraStatus> lArray(2);
  EXPECT_EQ(Word(lArray.Get(), -8), 1);
  EXPECT_EQ(Word(lArray.Get(), -4), 2);
  EXPECT_EQ(lArray[1].State, 0);  // zeroed
  lArray[0].Name = contract::StrNew("A");
  lArray[1].Name = contract::StrNew("B");
  contract::TCameraStatus* lVariable = nullptr;
  lArray.StoreTo(lVariable);
  EXPECT_EQ(contract::ArrLength(lVariable), 2);
  contract::TAbiArray<contract::TCameraStatus> lNext(1);
  lNext.StoreTo(lVariable);  // releases the first array and both names
  // One block means that an array's StoreTo hands its reference over, unlike a string's: had
  // lArray kept one, the first array and its two names would still be here.
  EXPECT_EQ(test_memory::Blocks().size(), 1u);
  contract::ArrRelease(lVariable, sizeof(contract::TCameraStatus),
                       contract::TRecordFinalizer<contract::TCameraStatus>::Finalize);
}

TEST_F(AbiStrings, TextsCrossInTheAnsiCodePage) {
  TScopedEnv lAcp("ORVANE_ACP", "1250");
  contract::SetAnsiConversion(platform::Utf8ToAnsi, platform::AnsiToUtf8);
  auto s = contract::TAbiString::FromUtf8("Łódź");
  // The d is written as \x64 because a plain d after \xF3 would be read as one more hexadecimal
  // digit.
  EXPECT_EQ(s.Bytes(), "\xA3\xF3\x64\x9F");
  EXPECT_EQ(s.Utf8(), "Łódź");
}

TEST_F(AbiStrings, WithoutMemoryManagerEveryAllocationRaisesTheReason) {
  // The text given here comes back as the exception's message. SetUp installs the manager again
  // for the next test.
  contract::ForgetMemoryManager("no shared memory manager: libborlndmm.so cannot be loaded");
  try {
    // The call must raise and not return nil, since nil already means the empty string.
    contract::StrNew("x");
    FAIL() << "no error";
  } catch (const contract::EMemoryManagerMissing& e) {
    EXPECT_NE(std::string(e.what()).find("libborlndmm.so"), std::string::npos);
  }
}

}  // namespace
