/*
 * Converts text between UTF-8, the configured ANSI code page and little-endian UTF-16. The ANSI
 * conversions go through iconv, with descriptors cached per thread, while the UTF-16 ones are
 * computed here with the same UTF-8 decoder that tells the ANSI path how much to skip. Input that
 * cannot be converted becomes "?" and the conversion goes on; an exception is thrown when iconv
 * does not offer the requested pair of character sets.
 */
#include "platform/codepage.hpp"

#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

namespace {

// iconv descriptors carry conversion state, so each thread keeps its own.
class IconvCache {
 public:
  ~IconvCache() {
    for (auto& entry : fDescriptors) iconv_close(entry.second);
  }
  iconv_t Get(const std::string& lTo, const std::string& lFrom) {
    auto key = std::make_pair(lTo, lFrom);
    auto it = fDescriptors.find(key);
    if (it != fDescriptors.end()) return it->second;
    iconv_t cd = iconv_open(lTo.c_str(), lFrom.c_str());
    // iconv_open reports failure as -1, not as null. Nothing is cached then, so the next call for
    // this pair tries again.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("Code page conversion " + lFrom + " -> " + lTo + " is not available");
    }
    fDescriptors.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::pair<std::string, std::string>, iconv_t> fDescriptors;
};

iconv_t Descriptor(const std::string& lTo, const std::string& lFrom) {
  // Being thread_local, the cache closes its descriptors when its thread ends; a descriptor must
  // not be handed to another thread.
  thread_local IconvCache tCache;
  return tCache.Get(lTo, lFrom);
}

std::string AnsiCharsetName() {
  const int cp = AnsiCodePage();
  // 65001 is the code page number of UTF-8; any other number is turned into a name such as
  // "CP1250".
  if (cp == 65001) return "UTF-8";
  return "CP" + std::to_string(cp);
}

// Length of the valid UTF-8 sequence at lText[lPos], 0 when it is not one.
size_t Utf8SequenceLength(const std::string& lText, size_t lPos, uint32_t* pCodePoint = nullptr) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(lText[i]); };
  const unsigned char lead = at(lPos);
  size_t len;
  uint32_t cp;
  if (lead < 0x80) {
    if (pCodePoint) *pCodePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and this check keeps the loop
  // below inside the string.
  if (lPos + len > lText.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char c = at(lPos + i);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  if (pCodePoint) *pCodePoint = cp;
  return len;
}

void AppendUtf8(std::string& pOut, uint32_t lCp) {
  if (lCp < 0x80) {
    pOut += static_cast<char>(lCp);
  } else if (lCp < 0x800) {
    pOut += static_cast<char>(0xC0 | (lCp >> 6));
    pOut += static_cast<char>(0x80 | (lCp & 0x3F));
  } else if (lCp < 0x10000) {
    pOut += static_cast<char>(0xE0 | (lCp >> 12));
    pOut += static_cast<char>(0x80 | ((lCp >> 6) & 0x3F));
    pOut += static_cast<char>(0x80 | (lCp & 0x3F));
  } else {
    pOut += static_cast<char>(0xF0 | (lCp >> 18));
    pOut += static_cast<char>(0x80 | ((lCp >> 12) & 0x3F));
    pOut += static_cast<char>(0x80 | ((lCp >> 6) & 0x3F));
    pOut += static_cast<char>(0x80 | (lCp & 0x3F));
  }
}

// Converts with iconv; where iconv stops at a character it cannot take,
// writes "?" and skips that character (lSkip tells how many input bytes).
template <typename SkipFn>
std::string Convert(const std::string& lInput, const std::string& lTo, const std::string& lFrom,
                    SkipFn lSkip) {
  iconv_t cd = Descriptor(lTo, lFrom);
  // The descriptor is reused, so any shift state left by the previous conversion is reset first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(lInput.size() * 2 + 8);
  char buffer[1024];
  size_t pos = 0;
  while (pos < lInput.size()) {
    char* in = const_cast<char*>(lInput.data() + pos);
    size_t inLeft = lInput.size() - pos;
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Saved at once, because the append below may allocate and change errno.
    const int err = errno;
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    // iconv updates inLeft even when it fails, so pos now stands at the first byte not converted.
    pos = lInput.size() - inLeft;
    if (rc != static_cast<size_t>(-1)) continue;
    // The output buffer was full. Its content is already in out, so the next round continues with
    // an empty buffer.
    if (err == E2BIG) continue;
    out += '?';
    if (err == EINVAL) break;  // sequence cut off at the end of the input
    // EILSEQ: a character without a form in the target, or an invalid byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // lSkip must return at least 1, or the loop would stop at the same byte forever.
    pos += lSkip(lInput, pos);
  }
  return out;
}

}  // namespace

int AnsiCodePage() {
  const char* value = std::getenv("ORVANE_ACP");
  if (value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long cp = std::strtol(value, &end, 10);
    // The whole value must be a number from 1 to 99999; something like "1250x" falls through to
    // the default.
    if (end != nullptr && *end == '\0' && cp > 0 && cp < 100000) return static_cast<int>(cp);
  }
  return 1250;
}

std::string Utf8ToAnsi(const std::string& lUtf8) {
  return Convert(lUtf8, AnsiCharsetName(), "UTF-8", [](const std::string& lIn, size_t lPos) {
    // Skipping the whole character gives one "?" for it instead of one per byte; an invalid byte
    // is skipped alone.
    const size_t len = Utf8SequenceLength(lIn, lPos);
    return len == 0 ? size_t{1} : len;
  });
}

std::string AnsiToUtf8(const std::string& lAnsi) {
  const std::string from = AnsiCharsetName();
  return Convert(lAnsi, "UTF-8", from, [](const std::string&, size_t) { return size_t{1}; });
}

std::string Utf16LeToUtf8(const std::string& lBytes) {
  std::string out;
  out.reserve(lBytes.size());
  const auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(lBytes[i]) |
                                 (static_cast<unsigned char>(lBytes[i + 1]) << 8));
  };
  size_t i = 0;
  while (i + 1 < lBytes.size()) {
    const uint32_t u = unit(i);
    i += 2;
    // A high surrogate needs a low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. If the next unit is not a low surrogate, i has not moved past it and it is decoded
    // on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < lBytes.size()) {
      const uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += '?';
    } else {
      AppendUtf8(out, u);
    }
  }
  // An odd number of bytes leaves half a unit at the end.
  if (i < lBytes.size()) out += '?';
  return out;
}

std::string Utf8ToUtf16Le(const std::string& lUtf8) {
  std::string out;
  out.reserve(lUtf8.size() * 2);
  const auto put = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  size_t pos = 0;
  while (pos < lUtf8.size()) {
    uint32_t cp = 0;
    const size_t len = Utf8SequenceLength(lUtf8, pos, &cp);
    // An invalid byte gives one "?" and decoding resumes at the very next byte, so a valid
    // character after it is kept.
    if (len == 0) {
      put('?');
      ++pos;
      continue;
    }
    pos += len;
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16LeToUtf8: 0x1F600 leaves 0xF600, whose upper ten bits
      // give D83D and lower ten bits DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace platform
