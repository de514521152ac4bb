/*
 * Constructors and assignments from text all end in Assign, which keeps the length, the characters
 * and the terminating zero in step. Comparison and output go through view(), so they depend on the
 * length and not on the terminator.
 */
#pragma once
// Bounded inline text: single-byte (ANSI) characters, no heap, copied by value.
// Assigning a longer text keeps its first N characters.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

template <std::size_t N>
class TShortString {
 public:
  static constexpr std::size_t Capacity = N;

  TShortString() = default;
  TShortString(std::string_view lText) { Assign(lText); }  // NOLINT: implicit by design
  // A null pointer becomes empty text, because building a string_view from null is undefined.
  TShortString(const char* lText) { Assign(lText ? std::string_view(lText) : std::string_view()); }
  TShortString(const std::string& lText) { Assign(lText); }

  TShortString& operator=(std::string_view lText) {
    Assign(lText);
    return *this;
  }
  TShortString& operator=(const char* lText) {
    Assign(lText ? std::string_view(lText) : std::string_view());
    return *this;
  }
  // Without this overload a std::string would convert equally well to string_view or to
  // TShortString, making the assignment ambiguous.
  TShortString& operator=(const std::string& lText) {
    Assign(lText);
    return *this;
  }

  void Assign(std::string_view lText) {
    // The minimum is taken before the cast: with N = 20 a text of 300 characters gives 20, whereas
    // casting 300 first would wrap to 44.
    fLength = static_cast<unsigned char>(std::min(lText.size(), N));
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (fLength) std::memcpy(fData, lText.data(), fLength);
    fData[fLength] = '\0';
  }
  void Clear() {
    fLength = 0;
    fData[0] = '\0';
  }

  std::size_t size() const { return fLength; }
  std::size_t length() const { return fLength; }
  bool empty() const { return fLength == 0; }
  const char* c_str() const { return fData; }
  std::string_view view() const { return std::string_view(fData, fLength); }
  std::string str() const { return std::string(fData, fLength); }
  operator std::string_view() const { return view(); }

  friend bool operator==(const TShortString& a, const TShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const TShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TShortString& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const TShortString& a, const char* b) {
    return a.view() == std::string_view(b ? b : "");
  }
  friend std::ostream& operator<<(std::ostream& os, const TShortString& a) { return os << a.view(); }

 private:
  static_assert(N > 0 && N < 256, "capacity fits one length byte");
  unsigned char fLength = 0;
  // The extra byte holds the terminator at full capacity; bytes after the terminator may be left
  // from a longer earlier text.
  char fData[N + 1] = {};
};
