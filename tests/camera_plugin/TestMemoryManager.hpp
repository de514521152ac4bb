#pragma once
// A memory manager of the tests for the contract layer: counts its blocks and
// refuses a block it does not know (freed twice, or never its own).
#include <cstdlib>
#include <cstring>
#include <set>

#include "camera_plugin/abi/AbiMemory.hpp"

namespace test_memory {

inline std::set<void*>& Blocks() {
  static std::set<void*> sBlocks;
  return sBlocks;
}
KESTROW_REGISTER(1) inline void* GetMem(int32_t lSize) {
  void* p = std::malloc(static_cast<size_t>(lSize));
  std::memset(p, 0xEE, static_cast<size_t>(lSize));  // not zeroed, unlike AllocMem
  Blocks().insert(p);
  return p;
}
KESTROW_REGISTER(1) inline void* AllocMem(int32_t lSize) {
  void* p = std::calloc(1, static_cast<size_t>(lSize));
  Blocks().insert(p);
  return p;
}
KESTROW_REGISTER(1) inline int32_t FreeMem(void* p) {
  if (!Blocks().erase(p)) return 1;
  std::free(p);
  return 0;
}
KESTROW_REGISTER(2) inline void* ReallocMem(void*, int32_t) { return nullptr; }

inline void Install() {
  Blocks().clear();
  contract::UseMemoryManager({GetMem, FreeMem, ReallocMem, AllocMem});
}

}  // namespace test_memory
