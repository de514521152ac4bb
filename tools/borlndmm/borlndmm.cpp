// The memory manager that the console and its plug-ins share: strings,
// arrays and objects that cross a plug-in boundary are allocated and freed
// here, so either side may free what the other allocated. Entry points in the
// console's register convention under the names its programs import; block
// counts for the tests.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "camera_plugin/abi/AbiConvention.hpp"

namespace {

// Each block carries its size and a mark in front of the caller's bytes; 16
// bytes keep the caller's bytes aligned for SSE. The C library aligns its
// blocks to 8 bytes only on some systems (Windows), so each block asks for 16
// bytes more and the header says how far in from the library's block it sits.
struct alignas(16) TBlockHeader {
  uint32_t Mark;
  int32_t Size;
  uint32_t Offset;  // from the C library's block to this header
};
constexpr uint32_t kLiveMark = 0x4B4D4D42;  // "BMMK"
constexpr uint32_t kFreedMark = 0x44454552;
constexpr size_t kAlignment = alignof(TBlockHeader);

std::atomic<int32_t> gAllocCount{0};
std::atomic<int64_t> gAllocSize{0};
std::atomic<int32_t> gHeapRefs{0};
std::mutex gLeakLock;
std::set<void*> gExpectedLeaks;  // guarded by gLeakLock

TBlockHeader* HeaderOf(void* lPointer) { return static_cast<TBlockHeader*>(lPointer) - 1; }

void* Allocate(int32_t lSize, bool lZeroed) {
  if (lSize <= 0) return nullptr;
  const size_t lTotal = kAlignment + sizeof(TBlockHeader) + static_cast<size_t>(lSize);
  auto* lRaw = static_cast<unsigned char*>(lZeroed ? std::calloc(1, lTotal) : std::malloc(lTotal));
  if (!lRaw) return nullptr;
  const uintptr_t lAt = reinterpret_cast<uintptr_t>(lRaw);
  const size_t lOffset = (kAlignment - lAt % kAlignment) % kAlignment;
  auto* h = reinterpret_cast<TBlockHeader*>(lRaw + lOffset);
  h->Mark = kLiveMark;
  h->Size = lSize;
  h->Offset = static_cast<uint32_t>(lOffset);
  gAllocCount.fetch_add(1);
  gAllocSize.fetch_add(lSize);
  return h + 1;
}

void Release(TBlockHeader* h) {
  h->Mark = kFreedMark;
  gAllocCount.fetch_sub(1);
  gAllocSize.fetch_sub(h->Size);
  std::free(reinterpret_cast<unsigned char*>(h) - h->Offset);
}

}  // namespace

// Exported names: on ELF they carry "@" and "$", which the linker reads as
// version markers; they are built under a stand-in name ("_" for both) and
// renamed in the finished library (elf_export_names). Windows maps them in
// borlndmm.def.
#if defined(_WIN32)
#define BORLNDMM_NAME(placeholder)
#define BORLNDMM_PLAIN
#else
#define BORLNDMM_NAME(placeholder) __asm__(#placeholder) __attribute__((visibility("default")))
#define BORLNDMM_PLAIN __attribute__((visibility("default")))
#endif

extern "C" {
KESTROW_REGISTER(1) void* BorlndmmGetMem(int32_t lSize) BORLNDMM_NAME(_Borlndmm_SysGetMem_qqri);
KESTROW_REGISTER(1) int32_t BorlndmmFreeMem(void* lPointer) BORLNDMM_NAME(_Borlndmm_SysFreeMem_qqrpv);
KESTROW_REGISTER(2)
void* BorlndmmReallocMem(void* lPointer, int32_t lSize) BORLNDMM_NAME(_Borlndmm_SysReallocMem_qqrpvi);
KESTROW_REGISTER(1) void* BorlndmmAllocMem(int32_t lSize) BORLNDMM_NAME(_Borlndmm_SysAllocMem_qqri);
KESTROW_REGISTER(1)
uint8_t BorlndmmRegisterLeak(void* lPointer) BORLNDMM_NAME(_Borlndmm_SysRegisterExpectedMemoryLeak_qqrpi);
KESTROW_REGISTER(1)
uint8_t BorlndmmUnregisterLeak(void* lPointer) BORLNDMM_NAME(_Borlndmm_SysUnregisterExpectedMemoryLeak_qqrpi);
KESTROW_REGISTER(0) void BorlndmmHeapAddRef() BORLNDMM_NAME(_Borlndmm_HeapAddRef_qqrv);
KESTROW_REGISTER(0) void BorlndmmHeapRelease() BORLNDMM_NAME(_Borlndmm_HeapRelease_qqrv);
int32_t GetAllocMemCount() BORLNDMM_PLAIN;
int32_t GetAllocMemSize() BORLNDMM_PLAIN;
}

KESTROW_REGISTER(1) void* BorlndmmGetMem(int32_t lSize) { return Allocate(lSize, false); }

KESTROW_REGISTER(1) void* BorlndmmAllocMem(int32_t lSize) { return Allocate(lSize, true); }

KESTROW_REGISTER(1) int32_t BorlndmmFreeMem(void* lPointer) {
  if (!lPointer) return 1;
  TBlockHeader* h = HeaderOf(lPointer);
  // A block freed twice or never ours is refused, not passed to free().
  if (h->Mark != kLiveMark) return 1;
  Release(h);
  return 0;
}

KESTROW_REGISTER(2) void* BorlndmmReallocMem(void* lPointer, int32_t lSize) {
  if (!lPointer) return Allocate(lSize, false);
  TBlockHeader* h = HeaderOf(lPointer);
  if (h->Mark != kLiveMark) return nullptr;
  if (lSize <= 0) {
    BorlndmmFreeMem(lPointer);
    return nullptr;
  }
  // A new block, not the C library's realloc: the copy may sit at another
  // distance from the library's block. A failure leaves the old block.
  void* lNew = Allocate(lSize, false);
  if (!lNew) return nullptr;
  std::memcpy(lNew, lPointer, static_cast<size_t>(std::min(lSize, h->Size)));
  Release(h);
  return lNew;
}

KESTROW_REGISTER(1) uint8_t BorlndmmRegisterLeak(void* lPointer) {
  if (!lPointer) return 0;
  std::lock_guard<std::mutex> lGuard(gLeakLock);
  return gExpectedLeaks.insert(lPointer).second ? 1 : 0;
}

KESTROW_REGISTER(1) uint8_t BorlndmmUnregisterLeak(void* lPointer) {
  std::lock_guard<std::mutex> lGuard(gLeakLock);
  return gExpectedLeaks.erase(lPointer) ? 1 : 0;
}

KESTROW_REGISTER(0) void BorlndmmHeapAddRef() { gHeapRefs.fetch_add(1); }

KESTROW_REGISTER(0) void BorlndmmHeapRelease() { gHeapRefs.fetch_sub(1); }

int32_t GetAllocMemCount() { return gAllocCount.load(); }

int32_t GetAllocMemSize() {
  const int64_t lSize = gAllocSize.load();
  return lSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lSize);
}
