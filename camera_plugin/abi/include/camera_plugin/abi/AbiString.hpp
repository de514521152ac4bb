#pragma once
// Strings and dynamic arrays in the console's layout, allocated and freed only
// through the shared memory manager.
//
// String: pointer to the first character (nil when empty); 32-bit reference
// count 8 bytes before it, 32-bit length 4 bytes before it, a NUL after the
// last character; a count of -1 marks a constant that is never freed.
// Dynamic array: pointer to element 0 (nil when empty); reference count 8
// bytes before it, element count 4 bytes before it.
//
// Texts are UTF-8 inside the plug-in and in the ANSI code page at the
// boundary.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "camera_plugin/abi/AbiConvention.hpp"
#include "camera_plugin/abi/AbiMemory.hpp"

namespace contract {

constexpr int32_t kConstantRefCount = -1;

// Conversion between UTF-8 and the ANSI code page; the plug-in installs the
// platform's at load. Until then texts pass unchanged.
using TTextConversion = std::string (*)(const std::string&);
void SetAnsiConversion(TTextConversion lToAnsi, TTextConversion lToUtf8);
std::string ToAnsi(const std::string& lUtf8);
std::string ToUtf8(const std::string& lAnsi);

// Raw operations on a boundary string.
TAbiStr StrNew(std::string_view lBytes);  // reference count 1; nil for ""
// The bytes as a constant string (reference count -1) in a buffer of the
// calling thread, valid until that thread's next call: the other side copies
// what it keeps and never frees it. For what the plug-in passes to a method
// of the host that may raise: on Windows the host's exception passes the
// plug-in's frames without running their destructors, and this string holds
// nothing of the shared memory manager. Nil for "".
TAbiStr StrThreadConstant(std::string_view lBytes);
int32_t StrRefCount(TAbiStr lValue);  // 0 for nil
int32_t StrLength(TAbiStr lValue);    // 0 for nil
void StrAddRef(TAbiStr lValue);       // constants and nil unchanged
void StrRelease(TAbiStr lValue);      // frees at 0; constants and nil unchanged
// A reference of one's own to a string of the other side: the same string
// with one more reference, or a copy of a constant.
TAbiStr StrKeep(TAbiStr lValue);

// Owns one reference to a boundary string.
class TAbiString {
 public:
  TAbiString() = default;
  static TAbiString FromBytes(std::string_view lBytes) { return TAbiString(StrNew(lBytes)); }
  static TAbiString FromUtf8(const std::string& lUtf8) { return FromBytes(ToAnsi(lUtf8)); }
  // Takes a reference of its own (see StrKeep).
  static TAbiString Keep(TAbiStr lValue) { return TAbiString(StrKeep(lValue)); }
  // Adopts a reference the caller owned.
  static TAbiString Adopt(TAbiStr lValue) { return TAbiString(lValue); }

  ~TAbiString() { StrRelease(fValue); }
  TAbiString(const TAbiString& lOther) : fValue(StrKeep(lOther.fValue)) {}
  TAbiString(TAbiString&& lOther) noexcept : fValue(std::exchange(lOther.fValue, nullptr)) {}
  TAbiString& operator=(TAbiString lOther) noexcept {
    std::swap(fValue, lOther.fValue);
    return *this;
  }

  TAbiStr Get() const { return fValue; }
  // Gives the reference up to the caller.
  TAbiStr Detach() { return std::exchange(fValue, nullptr); }
  std::string Bytes() const { return fValue ? std::string(fValue, StrLength(fValue)) : std::string(); }
  std::string Utf8() const { return ToUtf8(Bytes()); }

  // Stores a reference in a variable of the other side, releasing what the
  // variable held.
  void StoreTo(TAbiStr& pVariable) const;

 private:
  explicit TAbiString(TAbiStr lValue) : fValue(lValue) {}
  TAbiStr fValue = nullptr;
};

// A string passed by value: referenced for the duration of the call.
class TAbiStringArg {
 public:
  explicit TAbiStringArg(TAbiStr lValue) : fValue(lValue) { StrAddRef(fValue); }
  ~TAbiStringArg() { StrRelease(fValue); }
  TAbiStringArg(const TAbiStringArg&) = delete;
  TAbiStringArg& operator=(const TAbiStringArg&) = delete;
  std::string Utf8() const { return ToUtf8(fValue ? std::string(fValue, StrLength(fValue)) : std::string()); }

 private:
  TAbiStr fValue;
};

// Raw operations on a dynamic array.
void* ArrNew(int32_t lCount, int32_t lElementSize);  // zeroed, reference count 1; nil for 0
int32_t ArrRefCount(const void* lValue);
int32_t ArrLength(const void* lValue);
// Drops one reference; at 0 lFinalize (may be null) runs on each element's
// address before the block is freed.
void ArrRelease(void* lValue, int32_t lElementSize, void (*lFinalize)(void*));

// Finalization of the records with strings (nothing for the others).
template <typename TRecord>
struct TRecordFinalizer {
  static constexpr void (*Finalize)(void*) = nullptr;
};

// Owns one reference to a dynamic array of TRecord.
template <typename TRecord>
class TAbiArray {
 public:
  TAbiArray() = default;
  explicit TAbiArray(int32_t lCount) : fValue(static_cast<TRecord*>(ArrNew(lCount, sizeof(TRecord)))) {}
  ~TAbiArray() { ArrRelease(fValue, sizeof(TRecord), TRecordFinalizer<TRecord>::Finalize); }
  TAbiArray(const TAbiArray&) = delete;
  TAbiArray& operator=(const TAbiArray&) = delete;
  TAbiArray(TAbiArray&& lOther) noexcept : fValue(std::exchange(lOther.fValue, nullptr)) {}

  int32_t Length() const { return ArrLength(fValue); }
  TRecord& operator[](int32_t lIndex) { return fValue[lIndex]; }
  TRecord* Get() const { return fValue; }

  // Moves the reference into a variable of the other side, releasing the
  // array it held.
  void StoreTo(TRecord*& pVariable) {
    TRecord* lOld = std::exchange(pVariable, std::exchange(fValue, nullptr));
    ArrRelease(lOld, sizeof(TRecord), TRecordFinalizer<TRecord>::Finalize);
  }

 private:
  TRecord* fValue = nullptr;
};

}  // namespace contract
