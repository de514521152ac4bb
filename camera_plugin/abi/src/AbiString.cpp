#include "camera_plugin/abi/AbiString.hpp"

#include <atomic>
#include <limits>
#include <new>
#include <string>

namespace contract {

namespace {

std::atomic<TTextConversion> gToAnsi{nullptr};
std::atomic<TTextConversion> gToUtf8{nullptr};

// The two header words before the data: reference count, then length.
int32_t* Header(const void* lData) {
  return reinterpret_cast<int32_t*>(const_cast<char*>(static_cast<const char*>(lData)) - 8);
}

// Both sides count with locked instructions, so a string may be shared by
// threads of the host.
std::atomic_ref<int32_t> RefCount(const void* lData) { return std::atomic_ref<int32_t>(Header(lData)[0]); }

constexpr int32_t kHeaderSize = 8;

}  // namespace

void SetAnsiConversion(TTextConversion lToAnsi, TTextConversion lToUtf8) {
  gToAnsi = lToAnsi;
  gToUtf8 = lToUtf8;
}

std::string ToAnsi(const std::string& lUtf8) {
  TTextConversion f = gToAnsi;
  return f ? f(lUtf8) : lUtf8;
}

std::string ToUtf8(const std::string& lAnsi) {
  TTextConversion f = gToUtf8;
  return f ? f(lAnsi) : lAnsi;
}

// "abc" takes 8 + 3 + 1 = 12 bytes, and the result points at byte 8 of the block.
TAbiStr StrNew(std::string_view lBytes) {
  if (lBytes.empty()) return nullptr;
  if (lBytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - kHeaderSize - 1))
    throw std::length_error("string too long for the boundary");
  const auto lLength = static_cast<int32_t>(lBytes.size());
  char* lBlock = static_cast<char*>(AbiGetMem(kHeaderSize + lLength + 1));
  int32_t lHeader[2] = {1, lLength};
  std::memcpy(lBlock, lHeader, sizeof lHeader);
  std::memcpy(lBlock + kHeaderSize, lBytes.data(), lBytes.size());
  lBlock[kHeaderSize + lLength] = '\0';
  return lBlock + kHeaderSize;
}

TAbiStr StrThreadConstant(std::string_view lBytes) {
  if (lBytes.empty()) return nullptr;
  if (lBytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - kHeaderSize - 1))
    throw std::length_error("string too long for the boundary");
  thread_local std::string tBuffer;
  const int32_t lHeader[2] = {kConstantRefCount, static_cast<int32_t>(lBytes.size())};
  tBuffer.assign(reinterpret_cast<const char*>(lHeader), sizeof lHeader);
  tBuffer.append(lBytes);  // its terminating zero is the string's
  return tBuffer.data() + kHeaderSize;
}

int32_t StrRefCount(TAbiStr lValue) { return lValue ? RefCount(lValue).load() : 0; }

int32_t StrLength(TAbiStr lValue) { return lValue ? Header(lValue)[1] : 0; }

void StrAddRef(TAbiStr lValue) {
  if (lValue && Header(lValue)[0] != kConstantRefCount) RefCount(lValue).fetch_add(1);
}

void StrRelease(TAbiStr lValue) {
  if (!lValue || Header(lValue)[0] == kConstantRefCount) return;
  // fetch_sub returns the count before the subtraction, so 1 means the last reference is gone.
  if (RefCount(lValue).fetch_sub(1) == 1) AbiFreeMem(Header(lValue));
}

TAbiStr StrKeep(TAbiStr lValue) {
  if (!lValue) return nullptr;
  // A constant is not counted, so the keeper gets its own copy with a count of 1.
  if (Header(lValue)[0] == kConstantRefCount) return StrNew(std::string_view(lValue, StrLength(lValue)));
  StrAddRef(lValue);
  return lValue;
}

void TAbiString::StoreTo(TAbiStr& pVariable) const {
  // The new reference is taken before the old one is dropped, so storing a variable's own value
  // cannot free it.
  TAbiStr lOld = std::exchange(pVariable, StrKeep(fValue));
  StrRelease(lOld);
}

void* ArrNew(int32_t lCount, int32_t lElementSize) {
  if (lCount <= 0) return nullptr;
  // Dividing avoids overflow in the check itself: 16-byte elements allow at most 134217727.
  if (lCount > (std::numeric_limits<int32_t>::max() - kHeaderSize) / lElementSize)
    throw std::length_error("array too long for the boundary");
  char* lBlock = static_cast<char*>(AbiAllocMem(kHeaderSize + lCount * lElementSize));
  int32_t lHeader[2] = {1, lCount};
  std::memcpy(lBlock, lHeader, sizeof lHeader);
  return lBlock + kHeaderSize;
}

int32_t ArrRefCount(const void* lValue) { return lValue ? RefCount(lValue).load() : 0; }

int32_t ArrLength(const void* lValue) { return lValue ? Header(lValue)[1] : 0; }

void ArrRelease(void* lValue, int32_t lElementSize, void (*lFinalize)(void*)) {
  if (!lValue || Header(lValue)[0] == kConstantRefCount) return;
  if (RefCount(lValue).fetch_sub(1) != 1) return;
  // Elements are finalized only by the last holder, while their block still exists.
  if (lFinalize) {
    const int32_t lCount = ArrLength(lValue);
    for (int32_t i = 0; i < lCount; ++i) lFinalize(static_cast<char*>(lValue) + i * lElementSize);
  }
  AbiFreeMem(Header(lValue));
}

}  // namespace contract
