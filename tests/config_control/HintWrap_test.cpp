// Hints wrapped under a pixel width: here every character is 10 pixels wide
// (the widgets' tests measure with the form's font).
#include <gtest/gtest.h>

#include "config_model/HintWrap_Code.hpp"

namespace {

// Ten pixels a character; a Polish letter counts once.
int TenPerCharacter(const std::string& lText) {
  int n = 0;
  for (unsigned char c : lText)
    if ((c & 0xC0) != 0x80) ++n;
  return 10 * n;
}

TEST(HintWrap, CutsAfterTheLastBreakBeforeTheWidth) {
  const struct {
    const char* Text;
    int Width;
    const char* Wrapped;
  } kCases[] = {
      {"abc def ghi", 300, "abc def ghi"},
      {"abc def ghi", 80, "abc \r\ndef ghi"},  // "abc def " is 80: cut before it
      {"abc def ghi", 81, "abc def \r\nghi"},
      {"abc-def ghi", 50, "abc-\r\ndef \r\nghi"},
      {"abc\tdefgh", 50, "abc\t\r\ndefgh"},
      {"abcdefghij", 50, "abcdefghij"},  // no break: not cut
      {"abcdefgh ij kl", 50, "abcdefgh \r\nij \r\nkl"},
      {"ab\r\ncd ef", 40, "ab\r\ncd \r\nef"},
      {"żółć źrebię", 60, "żółć \r\nźrebię"},
      {"", 300, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(WrapHint(c.Text, TenPerCharacter, c.Width), c.Wrapped) << c.Text;
}

TEST(HintWrap, EveryLineStaysNarrowerThanTheWidth) {
  const std::string lHint =
      "Ignoruj powtórzone sygnały z okresu x sekund, jeżeli sterownik odbierze sygnał z mostka-pierwszy "
      "zostanie "
      "wysłany jako sygnał, następne będą ignorowane przez x sekund.";
  const std::string lWrapped = WrapHint(lHint, TenPerCharacter, 300);
  size_t lStart = 0;
  int lLines = 0;
  for (;;) {
    const size_t lEnd = lWrapped.find("\r\n", lStart);
    const std::string lLine = lWrapped.substr(lStart, lEnd - lStart);
    EXPECT_LT(TenPerCharacter(lLine), 300) << lLine;
    ++lLines;
    if (lEnd == std::string::npos) break;
    lStart = lEnd + 2;
  }
  EXPECT_GT(lLines, 4);
  std::string lJoined = lWrapped;
  for (size_t p; (p = lJoined.find("\r\n")) != std::string::npos;) lJoined.erase(p, 2);
  EXPECT_EQ(lJoined, lHint);
}

}  // namespace
