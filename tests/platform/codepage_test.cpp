/*
 * Conversions between UTF-8, the ANSI code page and little-endian UTF-16 are checked here in both
 * directions, including text that has no valid counterpart. The code page depends on an
 * environment variable, which the fixture controls so that results do not vary with the caller's
 * environment.
 */
#include "platform/codepage.hpp"
#include "support/ScopedEnv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using platform::AnsiToUtf8;
using platform::Utf8ToAnsi;

namespace {

// With the variable cleared the code page is expected to be 1250; a test may set another through
// fCodePage.
class Cp1250 : public ::testing::Test {
 protected:
  TScopedEnv fCodePage{"ORVANE_ACP", std::nullopt};
};

}  // namespace

TEST_F(Cp1250, MapsBothWays) {
  struct Case {
    const char* utf8;
    const char* ansi;
  };
  const Case cases[] = {
      {"ą", "\xB9"},
      {"Ą", "\xA5"},
      {"ł", "\xB3"},
      {"Ż", "\xAF"},
      {"ź", "\x9F"},
      {"€", "\x80"},
      {"„", "\x84"},
      {"ß", "\xDF"},
      {"Zażółć gęślą jaźń", "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1"},
      {"plain ASCII", "plain ASCII"},
  };
  EXPECT_EQ(platform::AnsiCodePage(), 1250);
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
  }
}

TEST_F(Cp1250, UnmappableAndInvalidBecomeQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  // A valid character without a counterpart gives one question mark however many bytes it has,
  // while malformed input gives one per invalid byte. Some literals are split because a following
  // b would be read as part of the hex escape.
  const Case cases[] = {
      {"a日b", "a?b"},    // no CP1250 form
      {"x😀y", "x?y"},     // four-byte character
      {"é ñ", "\xE9 ?"},  // é exists in CP1250, ñ does not
      {"a\xFF"
       "b",
       "a?b"},  // invalid byte
      {"a\xC0\xAF"
       "b",
       "a??b"},           // overlong form: two invalid bytes
      {"ab\xC4", "ab?"},  // cut-off sequence at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  }
  EXPECT_EQ(AnsiToUtf8("a\x98z"), "a?z");  // 0x98 is unassigned in CP1250
}

TEST_F(Cp1250, LongTextsConvertCompletely) {
  std::string utf8;
  std::string ansi;
  // Each round adds five bytes of UTF-8 and two of ANSI, so 25,000 bytes must shrink to 10,000
  // with nothing lost.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "ą日";
    ansi += "\xB9?";
  }
  EXPECT_EQ(Utf8ToAnsi(utf8), ansi);
}

TEST_F(Cp1250, OtherCodePageFromEnvironment) {
  fCodePage.Set("1252");
  EXPECT_EQ(platform::AnsiCodePage(), 1252);
  // é is E9 in both code pages; it is ą, present in 1250 but not in 1252, that shows the switch.
  EXPECT_EQ(Utf8ToAnsi("é ą"), "\xE9 ?");
  EXPECT_EQ(AnsiToUtf8("\xE9"), "é");
}

TEST_F(Cp1250, ConcurrentConversions) {
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 500; ++i) {
        if (Utf8ToAnsi("Zażółć日") != "Za\xBF\xF3\xB3\xE6?" || AnsiToUtf8("\xB9\xEA") != "ąę") ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Utf16, BothDirections) {
  const std::string text = "A ą € 😀";
  const std::string bytes = platform::Utf8ToUtf16Le(text);
  // The length is explicit because the text contains zero bytes. The emoji takes two units, D83D
  // and DE00, each stored low byte first.
  EXPECT_EQ(bytes, std::string("A\0 \0\x05\x01 \0\xAC\x20 \0\x3D\xD8\x00\xDE", 16));
  EXPECT_EQ(platform::Utf16LeToUtf8(bytes), text);
  // The A after the unpaired surrogate must survive.
  EXPECT_EQ(platform::Utf16LeToUtf8(std::string("\x3D\xD8"
                                                "A\0",
                                                4)),
            "?A");  // lone high surrogate
  EXPECT_EQ(platform::Utf16LeToUtf8(std::string("\x00\xDC"
                                                "B",
                                                3)),
            "??");  // lone low surrogate, odd byte
}
