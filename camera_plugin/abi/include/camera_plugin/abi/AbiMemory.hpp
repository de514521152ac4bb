#pragma once
// The shared memory manager: everything that crosses the boundary (strings,
// arrays, object instances) is allocated and freed through the entry points
// of the memory manager the host uses, so either side may free what the other
// allocated.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "camera_plugin/abi/AbiConvention.hpp"

namespace contract {

typedef void*(KESTROW_REGISTER(1) * TSysGetMem)(int32_t lSize);
typedef int32_t(KESTROW_REGISTER(1) * TSysFreeMem)(void* lPointer);  // 0 on success
typedef void*(KESTROW_REGISTER(2) * TSysReallocMem)(void* lPointer, int32_t lSize);

struct TMemoryManagerEntries {
  TSysGetMem GetMem = nullptr;
  TSysFreeMem FreeMem = nullptr;
  TSysReallocMem ReallocMem = nullptr;
  TSysGetMem AllocMem = nullptr;  // zeroed
};

// The exported names of the entry points.
extern const char* const kSysGetMemName;
extern const char* const kSysFreeMemName;
extern const char* const kSysReallocMemName;
extern const char* const kSysAllocMemName;

// Raised by every use of the memory manager while none was found.
class EMemoryManagerMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs the entry points to use from now on (tests install their own).
void UseMemoryManager(const TMemoryManagerEntries& lEntries);
// Forgets them; the following use raises lReason.
void ForgetMemoryManager(const std::string& lReason);
// Looks for the memory manager already loaded in this process (Windows: the
// module borlndmm.dll; elsewhere the symbols visible in the process, then
// libborlndmm.so by name) and installs it. Returns an empty text when found,
// otherwise why not (also remembered for the following uses).
std::string LocateHostMemoryManager();

// Raise EMemoryManagerMissing when none is installed.
void* AbiGetMem(int32_t lSize);
void* AbiAllocMem(int32_t lSize);
void* AbiReallocMem(void* lPointer, int32_t lSize);
void AbiFreeMem(void* lPointer);
// Whether a memory manager is installed.
bool HaveMemoryManager();

}  // namespace contract
