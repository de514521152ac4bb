#include "common/Base64_Code.hpp"

#include <cstdint>

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

std::string Base64Encode(const std::string& lData) {
  std::string lBytes = lData;
  size_t lFill = 0;
  while (lBytes.size() < 3 || lBytes.size() % 3 != 0) {
    lBytes.push_back('\0');
    ++lFill;
  }
  std::string lResult;
  lResult.reserve(lBytes.size() / 3 * 4);
  for (size_t i = 0; i < lBytes.size(); i += 3) {
    uint32_t lGroup = (static_cast<uint32_t>(static_cast<unsigned char>(lBytes[i])) << 16) |
                      (static_cast<uint32_t>(static_cast<unsigned char>(lBytes[i + 1])) << 8) |
                      static_cast<uint32_t>(static_cast<unsigned char>(lBytes[i + 2]));
    lResult.push_back(kAlphabet[(lGroup >> 18) & 0x3F]);
    lResult.push_back(kAlphabet[(lGroup >> 12) & 0x3F]);
    lResult.push_back(kAlphabet[(lGroup >> 6) & 0x3F]);
    lResult.push_back(kAlphabet[lGroup & 0x3F]);
  }
  for (size_t i = 0; i < lFill; ++i) lResult[lResult.size() - 1 - i] = '=';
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
