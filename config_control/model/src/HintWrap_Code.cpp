/*
 * Splits a hint at its CR LF pairs, wraps each piece by measured pixel width, and joins the
 * results again. Empty pieces yield empty lines, so blank lines in the hint survive.
 */
#include "config_model/HintWrap_Code.hpp"

#include <vector>

namespace {

// Bytes of the UTF-8 sequence that begins with lLead.
size_t SequenceLength(unsigned char lLead) {
  if (lLead >= 0xF0) return 4;
  if (lLead >= 0xE0) return 3;
  if (lLead >= 0xC0) return 2;
  return 1;
}

bool IsBreak(char c) { return c == ' ' || c == '-' || c == '\t'; }

void WrapLine(const std::string& lLine, const TTextWidth& lWidth, int lMaxWidth,
              std::vector<std::string>& pLines) {
  std::string lCurrent;
  for (size_t i = 0; i < lLine.size();) {
    // Whole UTF-8 characters are added, so no cut falls inside one; the minimum keeps a sequence
    // truncated at the end within the string.
    const size_t n = std::min(SequenceLength(static_cast<unsigned char>(lLine[i])), lLine.size() - i);
    const std::string lChar = lLine.substr(i, n);
    i += n;
    if (!lCurrent.empty() && lWidth(lCurrent + lChar) >= lMaxWidth) {
      // With "ab cd" held and "e" too wide, lCut stops at 3: "ab " is pushed and "cd" goes on to
      // become "cde".
      size_t lCut = lCurrent.size();
      while (lCut > 0 && !IsBreak(lCurrent[lCut - 1])) --lCut;
      if (lCut > 0) {
        pLines.push_back(lCurrent.substr(0, lCut));
        lCurrent.erase(0, lCut);
      }
    }
    lCurrent += lChar;
  }
  pLines.push_back(lCurrent);
}

}  // namespace

std::string WrapHint(const std::string& lText, const TTextWidth& lWidth, int lMaxWidth) {
  std::vector<std::string> lLines;
  for (size_t lStart = 0;;) {
    const size_t lEnd = lText.find("\r\n", lStart);
    WrapLine(lText.substr(lStart, lEnd == std::string::npos ? std::string::npos : lEnd - lStart), lWidth,
             lMaxWidth, lLines);
    if (lEnd == std::string::npos) break;
    lStart = lEnd + 2;
  }
  std::string lResult;
  for (size_t i = 0; i < lLines.size(); ++i) {
    if (i > 0) lResult += "\r\n";
    lResult += lLines[i];
  }
  return lResult;
}
