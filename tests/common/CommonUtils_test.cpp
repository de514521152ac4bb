/*
 * Checks three groups of text helpers: Base64 encoding and decoding, FormatText with its numbered
 * placeholders, and the texts made from exceptions. The first two run mainly from tables, where
 * every row is a test of its own; the Base64 rows are checked in both directions. Bad input is
 * expected to give a defined result, not an exception: a wrong Base64 length decodes to nothing,
 * and an invalid placeholder stays in the text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/Base64_Code.hpp"
#include "common/CommonUtils.hpp"

namespace {

struct TBase64Case {
  std::string Bytes;
  std::string Text;
};

// Printed as the encoded text, so test names stay readable and stable.
void PrintTo(const TBase64Case& lCase, std::ostream* pOut) { *pOut << '"' << lCase.Text << '"'; }

class Base64Table : public ::testing::TestWithParam<TBase64Case> {};

TEST_P(Base64Table, EncodesAndDecodesBack) {
  EXPECT_EQ(Base64Encode(GetParam().Bytes), GetParam().Text);
  EXPECT_EQ(Base64Decode(GetParam().Text), GetParam().Bytes);
}

// Empty input encodes to A=== and not to an empty text. One byte beyond a group of three needs two
// padding signs, two bytes need one. The row of zero bytes states its length, because a plain
// literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(Values, Base64Table,
                         ::testing::Values(TBase64Case{"", "A==="}, TBase64Case{"abc", "YWJj"},
                                           TBase64Case{"ab", "YWI="}, TBase64Case{"a", "YQ=="},
                                           TBase64Case{"\xB9", "uQ=="},
                                           TBase64Case{std::string("\0\0\0\0", 4), "AAAAAA=="},
                                           TBase64Case{"Kestrow!", "S2VzdHJvdyE="}));

// Encoding straight into a text that already holds something, for lengths
// around the encoder's internal block of 3072 bytes (4096 characters).
TEST(Base64, AppendsAfterWhatTheTextHolds) {
  for (size_t lLength : {0, 1, 2, 3, 3071, 3072, 3073, 3074, 6144, 524288, 524289}) {
    SCOPED_TRACE(lLength);
    std::string lBytes(lLength, '\0');
    // Without i / 251 the pattern would repeat every 256 bytes, and every block of 3072 would look
    // the same. With it byte 0 is 0 and byte 3072 is 12, so a repeated or swapped block is
    // noticed.
    for (size_t i = 0; i < lLength; ++i) lBytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    std::string lText = "<MediaData>";
    Base64EncodeAppend(lText, lBytes.data(), lBytes.size());
    // The 11 is the length of the tag already in the text. For length 0 the encoded length has to
    // be 4, since empty input gives A===.
    ASSERT_EQ(lText.size(), 11 + Base64EncodedLength(lLength));
    EXPECT_EQ(lText.substr(0, 11), "<MediaData>");
    EXPECT_EQ(lText.substr(11), Base64Encode(lBytes));
    EXPECT_EQ(Base64Decode(lText.substr(11)), lBytes);
  }
}

TEST(Base64, DecodeRejectsLengthsThatAreNotWholeGroups) {
  // The lengths are 5, 3, 1 and 7. The result is an empty text, the same as for a valid A===, so a
  // caller cannot tell the two apart by the result.
  for (const char* lText : {"YWJjZ", "YWJ", "Y", "YWJjYWJ"}) EXPECT_EQ(Base64Decode(lText), "") << lText;
}

TEST(Base64, CharacterOutsideAlphabetCountsAs61) {
  // '!' and '9' both stand for 61.
  EXPECT_EQ(Base64Decode("YW!j"), "aoc");
  // Worked through: Y, W, 61 and j are 24, 22, 61 and 35, which join to the bytes 97, 111 and 99,
  // or aoc.
  EXPECT_EQ(Base64Decode("YW9j"), "aoc");
}

TEST(Base64, EveryByteValueSurvives) {
  std::string lBytes;
  for (int i = 0; i < 256; ++i) lBytes.push_back(static_cast<char>(i));
  for (size_t lLength : {size_t{1}, size_t{2}, size_t{3}, size_t{100}, size_t{256}}) {
    // Takes the end of the list, so that even the part of length 1 holds a high byte, 255.
    std::string lPart = lBytes.substr(256 - lLength);
    EXPECT_EQ(Base64Decode(Base64Encode(lPart)), lPart) << lLength;
    EXPECT_EQ(Base64Encode(lPart).size() % 4, 0u);
  }
}

struct TFormatCase {
  std::string Pattern;
  TVarValues Values;
  std::string Expected;
};

void PrintTo(const TFormatCase& lCase, std::ostream* pOut) { *pOut << '"' << lCase.Pattern << '"'; }

class FormatTextTable : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(FormatTextTable, ReplacesOnlyValidPlaceholders) {
  EXPECT_EQ(FormatText(GetParam().Pattern, GetParam().Values), GetParam().Expected);
}

// An index without a value, or one too large to convert, leaves the placeholder as it stands,
// while {00} counts as 0. After a broken start the search goes on, so {1{0} gives {17. Doubles
// show at most 15 significant digits and a capital E, and pointers show at least eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatTextTable,
    ::testing::Values(
        TFormatCase{"{0} i {1}", {5, "tekst"}, "5 i tekst"}, TFormatCase{"a{2}b", {5, "tekst"}, "a{2}b"},
        TFormatCase{"{x}{0}", {7}, "{x}7"}, TFormatCase{"koniec {0", {7}, "koniec {0"},
        TFormatCase{"koniec {", {7}, "koniec {"}, TFormatCase{"{{0}", {7}, "{7"},
        TFormatCase{"{1{0}", {7, 8}, "{17"}, TFormatCase{"} {} {00}", {7}, "} {} 7"},
        TFormatCase{"{99999999999}", {7}, "{99999999999}"}, TFormatCase{"{1}{0}{1}", {"a", "b"}, "bab"},
        TFormatCase{"{0}|{1}|{2}", {true, false, 'c'}, "True|False|c"},
        TFormatCase{"{0}|{1}",
                    {int64_t{-9000000000}, uint64_t{18000000000000000000u}},
                    "-9000000000|18000000000000000000"},
        TFormatCase{"{0}|{1}|{2}|{3}", {2.5, 0.1, 1.0 / 3, 1e20}, "2.5|0.1|0.333333333333333|1E20"},
        TFormatCase{"{0}|{1}", {-1.5e-7, 100.0}, "-1.5E-7|100"},
        TFormatCase{
            "{0}|{1}", {-std::numeric_limits<double>::infinity(), 123456789012345.0}, "-INF|123456789012345"},
        TFormatCase{"{0}", {reinterpret_cast<const void*>(0x1234abc)}, "01234ABC"},
        TFormatCase{"Nieobsługiwany znacznik kierunku ramki ({0}).",
                    {3},
                    "Nieobsługiwany znacznik kierunku ramki (3)."}));

TEST(ExceptionText, ClassNameAndMessage) {
  EXPECT_EQ(ExceptionText(
                Exception("Registry key: HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Drivers does not exist!")),
            "Exception - Registry key: HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Drivers does not "
            "exist!");
  EXPECT_EQ(ExceptionText(EConvertError("'x' is not a valid integer value")),
            "EConvertError - 'x' is not a valid integer value");
  EXPECT_EQ(ExceptionText(std::runtime_error("boom")), "std::runtime_error - boom");
  EXPECT_EQ(ExceptionText(std::out_of_range("idx")), "std::out_of_range - idx");
}

TEST(ExceptionText, EmptyMessageGivesOnlyClassName) {
  // With no message the separator goes too, so the text does not end in a dash.
  EXPECT_EQ(ExceptionText(Exception("")), "Exception");
  EXPECT_EQ(ExceptionText(EOSError("")), "EOSError");
}

TEST(ExceptionText, ControlCharactersOtherThanCrLfAreShownAsHex) {
  // The length 10 is the count of characters after the escapes are resolved. The literal is split
  // before the d because \x7f would otherwise take it in as another hex digit.
  Exception lError(
      std::string("a\tb\r\nc\x7f"
                  "d\x01\x1f",
                  10));
  EXPECT_EQ(ExceptionText(lError), "Exception - a[09]b\r\nc[7F]d[01][1F]");
  EXPECT_EQ(ExceptionTextClean(lError), std::string("Exception - a\tb\r\nc\x7f"
                                                    "d\x01\x1f"));
  // Letters beyond ASCII are not control characters.
  EXPECT_EQ(ExceptionText(Exception("Błąd")), "Exception - Błąd");
}

TEST(ExceptionText, CurrentException) {
  try {
    throw EInOutError("disk");
  } catch (...) {
    EXPECT_EQ(ExceptionText(std::current_exception()), "EInOutError - disk");
  }
  try {
    // An int is not derived from std::exception, so there is neither a class name nor a message to
    // show.
    throw 42;
  } catch (...) {
    EXPECT_EQ(ExceptionText(std::current_exception()), "Unknown exception");
  }
}

}  // namespace
