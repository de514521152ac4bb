/*
 * Finds the four entry points of the shared memory manager and sends allocation, resizing and
 * release through them. LocateHostMemoryManager or UseMemoryManager has to fill gEntries first;
 * until then the calls throw EMemoryManagerMissing with the reason kept in gMissing. Both
 * variables share one lock, but callers work on a copy, so the manager itself runs outside the
 * lock.
 */
#include "camera_plugin/abi/AbiMemory.hpp"

#include "platform/mutex.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace contract {

const char* const kSysGetMemName = "@Borlndmm@SysGetMem$qqri";
const char* const kSysFreeMemName = "@Borlndmm@SysFreeMem$qqrpv";
const char* const kSysReallocMemName = "@Borlndmm@SysReallocMem$qqrpvi";
const char* const kSysAllocMemName = "@Borlndmm@SysAllocMem$qqri";

namespace {

platform::Mutex gLock;
TMemoryManagerEntries gEntries GUARDED_BY(gLock);
std::string gMissing GUARDED_BY(gLock) = "no shared memory manager has been located";

TMemoryManagerEntries Entries() {
  platform::MutexLock lGuard(gLock);
  // GetMem alone stands for the whole set, so a table given to UseMemoryManager must be complete.
  if (!gEntries.GetMem) throw EMemoryManagerMissing(gMissing);
  return gEntries;
}

// Stores the address even when it is null and reports whether one was found, so the lookups chain
// with && and stop at the first missing name.
template <typename T>
bool Resolve(T& pEntry, void* lAddress) {
  pEntry = reinterpret_cast<T>(lAddress);
  return lAddress != nullptr;
}

#if defined(_WIN32)
std::string Locate(TMemoryManagerEntries& pEntries) {
  // This only finds a module that is already loaded; it neither loads the library nor adds a
  // reference to it.
  HMODULE lModule = GetModuleHandleA("borlndmm.dll");
  if (!lModule) return "the shared memory manager borlndmm.dll is not loaded in the host process";
  auto lProc = [&](const char* lName) { return reinterpret_cast<void*>(GetProcAddress(lModule, lName)); };
  if (Resolve(pEntries.GetMem, lProc(kSysGetMemName)) && Resolve(pEntries.FreeMem, lProc(kSysFreeMemName)) &&
      Resolve(pEntries.ReallocMem, lProc(kSysReallocMemName)) &&
      Resolve(pEntries.AllocMem, lProc(kSysAllocMemName)))
    return "";
  return "borlndmm.dll lacks the memory manager's entry points";
}
#else
bool ResolveAll(void* lHandle, TMemoryManagerEntries& pEntries) {
  return Resolve(pEntries.GetMem, dlsym(lHandle, kSysGetMemName)) &&
         Resolve(pEntries.FreeMem, dlsym(lHandle, kSysFreeMemName)) &&
         Resolve(pEntries.ReallocMem, dlsym(lHandle, kSysReallocMemName)) &&
         Resolve(pEntries.AllocMem, dlsym(lHandle, kSysAllocMemName));
}

std::string Locate(TMemoryManagerEntries& pEntries) {
  // Symbols already present in the process win over opening the library, so an existing manager is
  // reused.
  if (ResolveAll(RTLD_DEFAULT, pEntries)) return "";
  // Kept loaded for the life of the process: the host frees through it.
  void* lHandle = dlopen("libborlndmm.so", RTLD_NOW | RTLD_GLOBAL);
  if (!lHandle) {
    const char* lError = dlerror();
    return std::string("the shared memory manager libborlndmm.so cannot be loaded: ") +
           (lError ? lError : "unknown error");
  }
  if (ResolveAll(lHandle, pEntries)) return "";
  return "libborlndmm.so lacks the memory manager's entry points";
}
#endif

}  // namespace

void UseMemoryManager(const TMemoryManagerEntries& lEntries) {
  platform::MutexLock lGuard(gLock);
  gEntries = lEntries;
}

void ForgetMemoryManager(const std::string& lReason) {
  platform::MutexLock lGuard(gLock);
  gEntries = {};
  gMissing = lReason;
}

std::string LocateHostMemoryManager() {
  TMemoryManagerEntries lEntries;
  std::string lError = Locate(lEntries);
  if (lError.empty()) {
    UseMemoryManager(lEntries);
  } else {
    ForgetMemoryManager(lError);
  }
  return lError;
}

bool HaveMemoryManager() {
  platform::MutexLock lGuard(gLock);
  return gEntries.GetMem != nullptr;
}

void* AbiGetMem(int32_t lSize) {
  void* p = Entries().GetMem(lSize);
  // Null counts as failure only when bytes were asked for; a request for zero may return null.
  if (!p && lSize > 0) throw std::bad_alloc();
  return p;
}

void* AbiAllocMem(int32_t lSize) {
  void* p = Entries().AllocMem(lSize);
  if (!p && lSize > 0) throw std::bad_alloc();
  return p;
}

void* AbiReallocMem(void* lPointer, int32_t lSize) {
  void* p = Entries().ReallocMem(lPointer, lSize);
  if (!p && lSize > 0) throw std::bad_alloc();
  return p;
}

void AbiFreeMem(void* lPointer) {
  // Null is dropped before Entries() runs, so releasing nothing works without a manager.
  if (lPointer && Entries().FreeMem(lPointer) != 0)
    throw std::runtime_error("the shared memory manager refused to free a block");
}

}  // namespace contract
