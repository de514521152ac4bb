#include "common/Base64_Code.hpp"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position in the alphabet; anything else (the fill "=" included) counts as 61.
uint32_t CharValue(char lChar) {
  if (lChar >= 'A' && lChar <= 'Z') return static_cast<uint32_t>(lChar - 'A');
  if (lChar >= 'a' && lChar <= 'z') return static_cast<uint32_t>(lChar - 'a' + 26);
  if (lChar >= '0' && lChar <= '9') return static_cast<uint32_t>(lChar - '0' + 52);
  if (lChar == '+') return 62;
  if (lChar == '/') return 63;
  return 61;
}

}  // namespace

size_t Base64EncodedLength(size_t lLength) { return lLength == 0 ? 4 : (lLength + 2) / 3 * 4; }

void Base64EncodeAppend(std::string& pText, const void* lData, size_t lLength) {
  const auto* b = static_cast<const unsigned char*>(lData);
  pText.reserve(pText.size() + Base64EncodedLength(lLength));
  // Groups are encoded into a small block that stays in the cache and is
  // appended from there: the text is written once, never zero-filled first.
  char lBlock[4096];
  size_t lUsed = 0;
  size_t i = 0;
  for (; i + 3 <= lLength; i += 3) {
    const uint32_t lGroup = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | uint32_t{b[i + 2]};
    char* o = lBlock + lUsed;
    o[0] = kAlphabet[lGroup >> 18];
    o[1] = kAlphabet[(lGroup >> 12) & 0x3F];
    o[2] = kAlphabet[(lGroup >> 6) & 0x3F];
    o[3] = kAlphabet[lGroup & 0x3F];
    lUsed += 4;
    if (lUsed == sizeof lBlock) {
      pText.append(lBlock, lUsed);
      lUsed = 0;
    }
  }
  pText.append(lBlock, lUsed);
  // The tail is padded with NUL bytes (an empty input to three of them), and
  // each padding byte turns its character into "=".
  const size_t lRest = lLength - i;
  if (lRest == 0 && lLength != 0) return;
  const uint32_t lGroup = (lRest > 0 ? uint32_t{b[i]} << 16 : 0) | (lRest > 1 ? uint32_t{b[i + 1]} << 8 : 0);
  const char lTail[4] = {kAlphabet[lGroup >> 18], lRest == 0 ? '=' : kAlphabet[(lGroup >> 12) & 0x3F],
                         lRest == 2 ? kAlphabet[(lGroup >> 6) & 0x3F] : '=', '='};
  pText.append(lTail, 4);
}

std::string Base64Encode(const std::string& lData) {
  std::string lResult;
  Base64EncodeAppend(lResult, lData.data(), lData.size());
  return lResult;
}

std::string Base64Decode(const std::string& lText) {
  if (lText.size() < 4 || lText.size() % 4 != 0) return {};
  size_t lFill = 0;
  while (lFill < lText.size() && lText[lText.size() - 1 - lFill] == '=') ++lFill;
  std::string lResult;
  lResult.reserve(lText.size() / 4 * 3);
  for (size_t i = 0; i < lText.size(); i += 4) {
    uint32_t lGroup = (CharValue(lText[i]) << 18) | (CharValue(lText[i + 1]) << 12) |
                      (CharValue(lText[i + 2]) << 6) | CharValue(lText[i + 3]);
    lResult.push_back(static_cast<char>((lGroup >> 16) & 0xFF));
    lResult.push_back(static_cast<char>((lGroup >> 8) & 0xFF));
    lResult.push_back(static_cast<char>(lGroup & 0xFF));
  }
  lResult.resize(lFill >= lResult.size() ? 0 : lResult.size() - lFill);
  return lResult;
}
