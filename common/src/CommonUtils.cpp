/*
 * Turns values, exceptions and raw bytes into text for messages, with a few small string and
 * integer helpers. FormatText fills numbered placeholders through VarValueToText, which sends
 * doubles to FloatToText and pointers to PointerText. The exception functions build on
 * ExceptionClassName, and ExceptionText also passes the message through ControlCharactersAsHex.
 * The functions keep no state between calls.
 */
#include "common/CommonUtils.hpp"

#include <algorithm>

#include <cxxabi.h>

#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

// Writes up to 15 significant digits, so 0.1 + 0.2 gives "0.3". The exponent form starts at 1E15;
// 1E14 is still written out in full.
std::string FloatToText(double lValue) {
  // to_chars ignores the C locale, so the separator is always ".".
  char lBuffer[64];
  auto [lEnd, lError] =
      std::to_chars(lBuffer, lBuffer + sizeof lBuffer, lValue, std::chars_format::general, 15);
  if (lError != std::errc()) return "?";
  std::string lText(lBuffer, lEnd);
  for (char& lChar : lText) lChar = static_cast<char>(std::toupper(static_cast<unsigned char>(lChar)));
  // "1.5E-07" -> "1.5E-7", "1E+20" -> "1E20"
  size_t lExp = lText.find('E');
  // INF and NAN contain no "E" and leave here too.
  if (lExp == std::string::npos) return lText;
  std::string lMantissa = lText.substr(0, lExp);
  std::string lExponent = lText.substr(lExp + 1);
  std::string lSign;
  if (!lExponent.empty() && (lExponent[0] == '+' || lExponent[0] == '-')) {
    if (lExponent[0] == '-') lSign = "-";
    lExponent.erase(0, 1);
  }
  size_t lFirst = lExponent.find_first_not_of('0');
  lExponent = lFirst == std::string::npos ? "0" : lExponent.substr(lFirst);
  return lMantissa + "E" + lSign + lExponent;
}

// Strips control characters as well as blanks. The unsigned comparison keeps UTF-8 bytes from 0x80
// up, which a signed char would make negative and so trim away.
std::string Trim(const std::string& lText) {
  size_t lBegin = 0, lEnd = lText.size();
  while (lBegin < lEnd && static_cast<unsigned char>(lText[lBegin]) <= ' ') ++lBegin;
  while (lEnd > lBegin && static_cast<unsigned char>(lText[lEnd - 1]) <= ' ') --lEnd;
  return lText.substr(lBegin, lEnd - lBegin);
}

// Ignores case for ASCII letters only; other bytes must be identical. Sizes are compared first
// because std::equal reads as many characters of lB as lA has.
bool SameText(std::string_view lA, std::string_view lB) {
  auto lLower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lA.size() == lB.size() &&
         std::equal(lA.begin(), lA.end(), lB.begin(), [&](char x, char y) { return lLower(x) == lLower(y); });
}

// Rounds towards minus infinity, where "/" rounds towards zero: -7 / 2 is -3 with remainder -1,
// the signs differ, so the result is -4. lB must not be 0.
int64_t FloorDiv(int64_t lA, int64_t lB) {
  const int64_t q = lA / lB;
  return (lA % lB != 0 && ((lA < 0) != (lB < 0))) ? q - 1 : q;
}

namespace {

std::string PointerText(const void* lPointer) {
  char lBuffer[32];
  std::snprintf(lBuffer, sizeof lBuffer, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(lPointer));
  return lBuffer;
}

struct TValueWriter {
  std::string operator()(int64_t lValue) const { return std::to_string(lValue); }
  std::string operator()(uint64_t lValue) const { return std::to_string(lValue); }
  std::string operator()(bool lValue) const { return lValue ? "True" : "False"; }
  std::string operator()(char lValue) const { return std::string(1, lValue); }
  std::string operator()(const std::string& lValue) const { return lValue; }
  std::string operator()(double lValue) const { return FloatToText(lValue); }
  std::string operator()(const void* lValue) const { return PointerText(lValue); }
};

}  // namespace

std::string VarValueToText(const TVarValue& lValue) { return std::visit(TValueWriter{}, lValue.Value()); }

// Replaces "{n}" by the value with index n, counted from 0: "a{1}b" with x and y gives "ayb". A
// placeholder that is empty, malformed or out of range stays in the text as written. Inserted
// values are not searched for placeholders again. While lInPlaceholder is set, lDigits holds what
// followed the last "{".
std::string FormatText(const std::string& lPattern, const TVarValues& lValues) {
  std::string lResult;
  lResult.reserve(lPattern.size());
  bool lInPlaceholder = false;
  std::string lDigits;
  for (char lChar : lPattern) {
    if (!lInPlaceholder) {
      if (lChar == '{') {
        lInPlaceholder = true;
        lDigits.clear();
      } else {
        lResult.push_back(lChar);
      }
      continue;
    }
    if (lChar >= '0' && lChar <= '9') {
      lDigits.push_back(lChar);
    } else if (lChar == '}') {
      lInPlaceholder = false;
      // More than nine digits can never be a valid index.
      bool lValid = !lDigits.empty() && lDigits.size() <= 9;
      // The check for one to nine digits also keeps std::stoul from throwing.
      size_t lIndex = lValid ? std::stoul(lDigits) : 0;
      if (lValid && lIndex < lValues.size())
        lResult += VarValueToText(lValues[lIndex]);
      else
        lResult += "{" + lDigits + "}";
    } else if (lChar == '{') {
      // A second "{" makes the first one plain text and starts over: "{1{0}" with the value x
      // gives "{1x".
      lResult += "{" + lDigits;
      lDigits.clear();
    } else {
      lInPlaceholder = false;
      lResult += "{" + lDigits;
      lResult.push_back(lChar);
    }
  }
  if (lInPlaceholder) lResult += "{" + lDigits;
  return lResult;
}

std::string ExceptionClassName(const std::exception& lError) {
  if (auto lOwn = dynamic_cast<const Exception*>(&lError)) return lOwn->ClassName();
  const char* lMangled = typeid(lError).name();
  int lStatus = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
  // the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> lDemangled(abi::__cxa_demangle(lMangled, nullptr, nullptr, &lStatus),
                                                    std::free);
  std::string lName = (lStatus == 0 && lDemangled) ? lDemangled.get() : lMangled;
  // Turns "std::ios_base::failure[abi:cxx11]" into "std::ios_base::failure".
  for (const std::string lTag : {"[abi:cxx11]"}) {
    for (size_t lPos; (lPos = lName.find(lTag)) != std::string::npos;) lName.erase(lPos, lTag.size());
  }
  return lName;
}

// Line breaks stay, but a tab becomes "[09]". Bytes from 0x80 up pass unchanged, so UTF-8 text
// survives.
std::string ControlCharactersAsHex(std::string_view lText) {
  std::string lOut;
  lOut.reserve(lText.size());
  for (char lChar : lText) {
    unsigned char lCode = static_cast<unsigned char>(lChar);
    if ((lCode < 32 || lCode == 127) && lCode != '\r' && lCode != '\n') {
      char lBuffer[8];
      std::snprintf(lBuffer, sizeof lBuffer, "[%02X]", lCode);
      lOut += lBuffer;
    } else {
      lOut.push_back(lChar);
    }
  }
  return lOut;
}

std::string ExceptionText(const std::exception& lError) {
  std::string lText = ExceptionClassName(lError);
  const std::string_view lMessage = lError.what();
  if (lMessage.empty()) return lText;
  return lText + " - " + ControlCharactersAsHex(lMessage);
}

// Unlike ExceptionText, keeps the message byte for byte and writes the " - " even when it is
// empty.
std::string ExceptionTextClean(const std::exception& lError) {
  return ExceptionClassName(lError) + " - " + lError.what();
}

std::string ExceptionText(std::exception_ptr lError) {
  // Rethrowing a null pointer is undefined, so it is answered before the try block.
  if (!lError) return "Unknown exception";
  try {
    std::rethrow_exception(lError);
  } catch (const std::exception& lException) {
    return ExceptionText(lException);
  } catch (...) {
    return "Unknown exception";
  }
}
