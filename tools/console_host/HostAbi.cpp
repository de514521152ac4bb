/*
 * Loads shared libraries, resolves entry points by name and plays the console's side of the binary
 * interface: strings, a graphic object, event receivers and calls through method tables.
 * Memory().Load must run before NewString or ReleaseString needs the manager's pointers. Resolved
 * pointers do not keep their library loaded, so a TLibrary must outlive whatever was taken from
 * it. TEvents gathers what the callbacks receive, and Catch turns a raised error into text.
 * CallSlot drives one table slot and reports the registers and stack it left, which can be held
 * against the shapes in CameraApiSlots.
 */
#include "HostAbi.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

#if defined(_WIN32)
#include <intrin.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

// ---- libraries ------------------------------------------------------------

#if defined(_WIN32)
TLibrary::TLibrary(const std::string& lPath, bool) : fPath(lPath) {
  fHandle = reinterpret_cast<void*>(LoadLibraryA(lPath.c_str()));
  // Raising here means that a finished object holds a real handle, so the destructor needs no null
  // check.
  if (!fHandle)
    throw std::runtime_error("cannot load " + lPath + " (error " + std::to_string(GetLastError()) + ")");
}
TLibrary::~TLibrary() { FreeLibrary(static_cast<HMODULE>(fHandle)); }
void* TLibrary::Symbol(const std::string& lName) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(fHandle), lName.c_str()));
}
#else
TLibrary::TLibrary(const std::string& lPath, bool lGlobal) : fPath(lPath) {
  // RTLD_NOW binds function references at load, so an unresolved one fails here and not in the
  // middle of a later call.
  fHandle = dlopen(lPath.c_str(), RTLD_NOW | (lGlobal ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!fHandle) {
    const char* lError = dlerror();
    // dlerror may return null, and a string cannot be built from null, hence the fallback text.
    throw std::runtime_error("cannot load " + lPath + ": " + (lError ? lError : "unknown error"));
  }
}
TLibrary::~TLibrary() { dlclose(fHandle); }
void* TLibrary::Symbol(const std::string& lName) const { return dlsym(fHandle, lName.c_str()); }
#endif

// Turns an absent export into an error naming library and symbol, so tables filled through it end
// up without null entries.
void* TLibrary::Require(const std::string& lName) const {
  void* p = Symbol(lName);
  if (!p) throw std::runtime_error(fPath + " does not export " + lName);
  return p;
}

// ---- the memory manager ---------------------------------------------------

void TMemoryManager::Load(const TLibrary& lLibrary) {
  GetMem = reinterpret_cast<decltype(GetMem)>(lLibrary.Require("@Borlndmm@SysGetMem$qqri"));
  FreeMem = reinterpret_cast<decltype(FreeMem)>(lLibrary.Require("@Borlndmm@SysFreeMem$qqrpv"));
  AllocMem = reinterpret_cast<decltype(AllocMem)>(lLibrary.Require("@Borlndmm@SysAllocMem$qqri"));
  ReallocMem = reinterpret_cast<decltype(ReallocMem)>(lLibrary.Require("@Borlndmm@SysReallocMem$qqrpvi"));
  RegisterLeak = reinterpret_cast<decltype(RegisterLeak)>(
      lLibrary.Require("@Borlndmm@SysRegisterExpectedMemoryLeak$qqrpi"));
  UnregisterLeak = reinterpret_cast<decltype(UnregisterLeak)>(
      lLibrary.Require("@Borlndmm@SysUnregisterExpectedMemoryLeak$qqrpi"));
  AllocCount = reinterpret_cast<decltype(AllocCount)>(lLibrary.Require("GetAllocMemCount"));
  AllocSize = reinterpret_cast<decltype(AllocSize)>(lLibrary.Require("GetAllocMemSize"));
}

TMemoryManager& Memory() {
  static TMemoryManager sMemory;
  return sMemory;
}

// The caller owns the one reference and gives it back through ReleaseString. Empty text is null,
// with no block behind it.
char* NewString(const std::string& lBytes) {
  if (lBytes.empty()) return nullptr;
  // Count, length, text and NUL: "abc" takes 8 + 3 + 1 = 12 bytes.
  auto* lBlock = static_cast<char*>(Memory().GetMem(static_cast<int32_t>(8 + lBytes.size() + 1)));
  const int32_t lHeader[2] = {1, static_cast<int32_t>(lBytes.size())};
  std::memcpy(lBlock, lHeader, 8);
  // The extra byte copies the NUL that std::string keeps after its data; GetMem does not clear the
  // block.
  std::memcpy(lBlock + 8, lBytes.data(), lBytes.size() + 1);
  return lBlock + 8;
}

char* ConstantString(const std::string& lBytes) {
  static std::mutex sLock;
  static std::vector<std::unique_ptr<int32_t[]>> sConstants;
  // Counted in 4-byte words: two for the header, the rest for text and NUL. Five bytes of text
  // give 2 + 1 + 1 = 4 words, leaving 8 bytes for the 6 needed.
  auto lBlock = std::make_unique<int32_t[]>(2 + lBytes.size() / 4 + 1);
  lBlock[0] = -1;
  lBlock[1] = static_cast<int32_t>(lBytes.size());
  char* lText = reinterpret_cast<char*>(lBlock.get() + 2);
  std::memcpy(lText, lBytes.c_str(), lBytes.size() + 1);
  std::lock_guard<std::mutex> lGuard(sLock);
  // Only the owning pointer moves, also when the vector grows, so lText stays valid for as long as
  // the static list lives.
  sConstants.push_back(std::move(lBlock));
  return lText;
}

void ReleaseString(char*& pValue) {
  if (!pValue) return;
  auto* lHeader = reinterpret_cast<int32_t*>(pValue - 8);
  // A count of -1 marks a constant, which is neither counted nor freed. The decrement is atomic so
  // that just one of several holders sees zero and frees the block.
  if (lHeader[0] != -1 && __atomic_sub_fetch(&lHeader[0], 1, __ATOMIC_SEQ_CST) == 0)
    Memory().FreeMem(lHeader);
  pValue = nullptr;
}

// Gives 0 for null, which is the empty string, and -1 for a constant.
int32_t RefCount(const char* lValue) { return lValue ? reinterpret_cast<const int32_t*>(lValue - 8)[0] : 0; }

// Takes the length from the header and does not search for a NUL, so zero bytes inside the text
// are kept.
std::string Text(const char* lValue) {
  return lValue ? std::string(lValue, static_cast<size_t>(reinterpret_cast<const int32_t*>(lValue - 4)[0]))
                : "";
}

// ---- objects --------------------------------------------------------------

std::string ClassName(void** lVmt) {
  // Table entries are 4 bytes wide, so index -11 is offset -44. The first byte there is the length
  // of the name that follows.
  const auto* lName = static_cast<const unsigned char*>(lVmt[-11]);
  return std::string(reinterpret_cast<const char*>(lName + 1), lName[0]);
}

// The entry is the size itself kept in a pointer's place, not the address of a size.
int32_t InstanceSize(void** lVmt) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(lVmt[-10])); }

void Destroy(TObject* lObject) {
  if (!lObject) return;
  using TDestroy = HOST_REGISTER(2) void (*)(TObject*, uint32_t);
  // Junk above DL: only the low byte may count.
  reinterpret_cast<TDestroy>(lObject->Vmt[-1])(lObject, 0xA5A5A501u);
}

namespace {

[[noreturn]] void HostRaise(const std::string& lMessage) {
#if defined(_WIN32)
  // The exception record carries only a pointer and a length, so the text must outlive this frame
  // until Raised has copied it.
  static thread_local std::string tMessage;
  tMessage = lMessage;
  const ULONG_PTR lArguments[2] = {reinterpret_cast<ULONG_PTR>(tMessage.c_str()), tMessage.size()};
  RaiseException(0xE0484F53u /* "HOS" */, EXCEPTION_NONCONTINUABLE, 2, lArguments);
  std::abort();
#else
  throw std::runtime_error(lMessage);
#endif
}

HOST_REGISTER(2) void GraphicLoadFromFile(TGraphic* lSelf, char* lFileName) {
  const std::string lName = Text(lFileName);
  std::ifstream lIn(lName, std::ios::binary);
  std::string lBytes((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
  // Reading through stream-buffer iterators leaves the stream's state alone, so a failure seen
  // here comes from opening. An empty file passes and is refused by the size check below.
  if (!lIn && !lIn.eof()) HostRaise("cannot open " + lName);
  // The casts matter where char is signed: 0xFF would otherwise compare as -1.
  if (lBytes.size() < 4 || static_cast<unsigned char>(lBytes[0]) != 0xFF ||
      static_cast<unsigned char>(lBytes[1]) != 0xD8)
    HostRaise("JPEG error #53: " + lName + " is not a JPEG picture");
  // Reached only after the checks, so a refused file leaves the earlier bytes and the load count
  // as they were.
  lSelf->LoadedBytes = std::move(lBytes);
  ++lSelf->Loads;
}

// Does not return, so it can fill slots of any signature without having to remove their stack
// words.
HOST_REGISTER(0) void GraphicOtherSlot() { HostRaise("the host's graphic object has no such slot"); }

// Vmt points 19 entries into the table, so indexes -19 to 19 are filled and negative ones raise as
// well. Slot 19 is the last element, 19 + 19 = 38. The table is filled once and shared by all
// graphics.
void** GraphicClass() {
  static void* sTable[19 + 20] = {};
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    for (void*& e : sTable) e = reinterpret_cast<void*>(GraphicOtherSlot);
    sTable[19 + 19] = reinterpret_cast<void*>(GraphicLoadFromFile);
  });
  return sTable + 19;
}

HOST_REGISTER(2) void ChannelChanged(TEvents* lSelf, int32_t lChannel) {
  lSelf->Channels.push_back(lChannel);
}
// Files: a dynamic array of 16-byte records (FileName at 0, Duration at 8),
// the plug-in's: the host copies what it keeps.
HOST_REGISTER(3) void RecordingFinished(TEvents* lSelf, void* lFiles, char* lId, int32_t lStatus) {
  TRecordingReport r;
  // A dynamic array keeps its element count in the 4 bytes before the first record; a null array
  // is an empty one.
  const int32_t lCount = lFiles ? static_cast<const int32_t*>(lFiles)[-1] : 0;
  for (int32_t i = 0; i < lCount; ++i) {
    // The third record, i = 2, starts at byte 32, with its name pointer there and its duration at
    // byte 40.
    const auto* lRecord = static_cast<const unsigned char*>(lFiles) + 16 * i;
    char* lName;
    int64_t lDuration;
    std::memcpy(&lName, lRecord, 4);
    std::memcpy(&lDuration, lRecord + 8, 8);
    r.Files.emplace_back(Text(lName), lDuration);
  }
  r.RecordingId = Text(lId);
  r.Status = lStatus;
  lSelf->Recordings.push_back(std::move(r));
}

}  // namespace

TGraphic* NewGraphic() {
  auto* g = new TGraphic;
  g->Vmt = GraphicClass();
  return g;
}

// Pairs with the new in NewGraphic. Destroy does not fit these objects, as their entry at -1
// raises.
void FreeGraphic(TGraphic* lGraphic) { delete lGraphic; }

// Data comes back as lSelf in the callback's first register, so this object must stay at its
// address while the method may still be called.
TMethod TEvents::OnChannelChange() { return {reinterpret_cast<void*>(ChannelChanged), this}; }
TMethod TEvents::OnRecordingFinished() { return {reinterpret_cast<void*>(RecordingFinished), this}; }

// ---- the plug-in ----------------------------------------------------------

TPlugin::TPlugin(const TLibrary& lLibrary) {
  // Each entry is required, so a library lacking one raises here and no half-filled TPlugin comes
  // into being.
  GetVersion = reinterpret_cast<decltype(GetVersion)>(lLibrary.Require("GetVersion"));
  GetCameraApiVersion =
      reinterpret_cast<decltype(GetCameraApiVersion)>(lLibrary.Require("GetCameraApiVersion"));
  GetInfo = reinterpret_cast<decltype(GetInfo)>(lLibrary.Require("GetInfo"));
  GetCamerasAPI = reinterpret_cast<decltype(GetCamerasAPI)>(lLibrary.Require("GetCamerasAPI"));
  CloneCamerasAPI = reinterpret_cast<decltype(CloneCamerasAPI)>(lLibrary.Require("CloneCamerasAPI"));
  GetCamerasGUI = reinterpret_cast<decltype(GetCamerasGUI)>(lLibrary.Require("GetCamerasGUI"));
}

#if defined(_WIN32)
namespace {

// A structured exception is turned into a jump back to Catch: MinGW's C++
// has no __try. The chain of exception records is put back as it was.
thread_local void* tJump[5];
thread_local std::string tRaised;
thread_local bool tCatching = false;

LONG CALLBACK Raised(EXCEPTION_POINTERS* lInfo) {
  // The handler serves the whole process, but the flag is per thread: an exception outside Catch
  // goes on to the next handler.
  if (!tCatching) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* r = lInfo->ExceptionRecord;
  if (r->NumberParameters >= 2)
    tRaised.assign(reinterpret_cast<const char*>(r->ExceptionInformation[0]), r->ExceptionInformation[1]);
  else
    tRaised = "structured exception " + std::to_string(r->ExceptionCode);
  __builtin_longjmp(tJump, 1);
}

}  // namespace

std::optional<std::string> Catch(const std::function<void()>& lCall) {
  // A static initializer runs once, so repeated calls do not stack up handlers.
  static PVOID sHandler = AddVectoredExceptionHandler(1, Raised);
  (void)sHandler;
  const unsigned long lChain = __readfsdword(0);
  tCatching = true;
  // Zero on the direct pass; the jump from Raised arrives here a second time with 1 and falls
  // through to the clean-up below.
  if (__builtin_setjmp(tJump) == 0) {
    lCall();
    tCatching = false;
    return std::nullopt;
  }
  __writefsdword(0, lChain);
  tCatching = false;
  return tRaised;
}
#else
// Exceptions derived from std::exception become text; others pass through to the caller.
std::optional<std::string> Catch(const std::function<void()>& lCall) {
  try {
    lCall();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}
#endif

// ---- the slots ------------------------------------------------------------

const std::vector<TSlotShape>& CameraApiSlots() {
  static const std::vector<TSlotShape> sSlots = [] {
    using R = TResult;
    using W = TRow;
    std::vector<TSlotShape> v;
    // Entry i describes slot i, so the vector can be indexed by slot number. Slots not set below,
    // such as 6, stay Abstract.
    for (int i = 0; i < 108; ++i) v.push_back({i, "", 0, 0, R::None, W::Abstract});
    // Replaces the whole entry. The two numbers are registers after the object and 32-bit stack
    // words: GetSnapshot's 2 and 3 mean EDX, ECX and three pushed words.
    auto set = [&](int s, const char* n, int regs, int words, R r, W w) { v[s] = {s, n, regs, words, r, w}; };
    set(0, "SetActive", 1, 0, R::None, W::Own);
    set(1, "GetActive", 0, 0, R::Bool, W::Own);
    set(2, "Reserved02", 0, 0, R::U32, W::Nothing);
    set(3, "Reserved03", 1, 0, R::None, W::Nothing);
    set(4, "GetChannel", 0, 0, R::U32, W::Own);
    set(5, "SetChannel", 1, 0, R::None, W::Own);
    set(7, "SetHighResolution", 1, 0, R::None, W::Own);
    set(8, "Create", 2, 5, R::U32, W::Own);
    set(9, "Assign", 1, 0, R::None, W::Own);
    set(11, "Connect", 1, 0, R::None, W::Own);
    set(12, "Disconnect", 0, 0, R::None, W::Own);
    set(13, "Reserved13", 0, 0, R::None, W::Nothing);
    set(14, "Reserved14", 1, 0, R::None, W::Nothing);
    set(15, "GetDeviceInfo", 1, 0, R::None, W::Own);
    set(16, "GetCameras", 2, 0, R::None, W::Own);
    set(17, "GetAddress", 1, 0, R::None, W::Own);
    set(18, "SetAddress", 1, 0, R::None, W::Own);
    for (int s : {21, 22, 23, 24, 25, 26, 27, 28, 32, 33, 52, 90})
      set(s, "Reserved", 2, 0, R::None, W::Nothing);
    for (int s : {29, 40, 46, 55, 56}) set(s, "Reserved", 1, 0, R::None, W::Nothing);
    set(30, "ZoomIn", 2, 0, R::None, W::Nothing);
    set(31, "ZoomOut", 2, 0, R::None, W::Nothing);
    set(34, "Reserved34", 2, 0, R::None, W::Nothing);
    for (int s : {35, 36, 38, 39}) set(s, "Reserved", 1, 0, R::None, W::ZeroIfGiven);
    set(37, "Reserved37", 2, 1, R::None, W::Nothing);
    set(42, "GetSnapshot", 2, 3, R::None, W::Own);
    set(43, "GetCurrentSnapshot", 2, 1, R::Bool, W::Own);
    set(44, "ShowLive", 2, 0, R::None, W::Own);
    set(45, "GetParameterTemplate", 1, 0, R::None, W::Own);
    set(47, "StartRecording", 2, 2, R::None, W::Own);
    set(48, "Reserved48", 2, 4, R::None, W::Nothing);
    set(49, "StopRecording", 1, 0, R::None, W::Own);
    set(53, "StartPlayback", 2, 5, R::Bool, W::Own);
    set(57, "Reserved57", 2, 0, R::Bool, W::Nothing);
    for (int s : {58, 61, 62}) set(s, "Reserved", 2, 0, R::Bool, W::False);
    set(59, "Reserved59", 1, 0, R::U32, W::One);
    set(63, "Reserved63", 2, 4, R::Bool, W::Nothing);
    set(64, "Reserved64", 0, 0, R::I64, W::Nothing);
    set(66, "Reserved66", 0, 4, R::None, W::Nothing);
    set(67, "Reserved67", 2, 4, R::Bool, W::Nothing);
    set(68, "Reserved68", 2, 1, R::None, W::ZeroIfGiven);
    set(69, "Reserved69", 2, 2, R::None, W::Nothing);
    set(77, "StartPreview", 2, 1, R::None, W::Own);
    set(78, "SetVideoGrabber", 1, 0, R::None, W::Own);
    set(89, "SetSound", 1, 0, R::None, W::Own);
    return v;
  }();
  return sSlots;
}

}  // namespace host

#include "AsmCall.hpp"

namespace host {

// The object goes in EAX as the console passes it. lSlot indexes the table unchecked, so the
// caller keeps it within the table.
TSlotAnswer CallSlot(TObject* lObject, int lSlot, const TSlotCall& lCall) {
  TAsmCall c{};
  c.Fn = lObject->Vmt[lSlot];
  c.Eax = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lObject));
  c.Edx = lCall.Edx;
  c.Ecx = lCall.Ecx;
  // Must come before the copy below, because the Stack array in TAsmCall holds 16 words.
  if (lCall.Stack.size() > 16) throw std::invalid_argument("at most 16 stack words");
  c.Count = static_cast<uint32_t>(lCall.Stack.size());
  for (size_t i = 0; i < lCall.Stack.size(); ++i) c.Stack[i] = lCall.Stack[i];
  const uint32_t lClobbered = host_asm_call(&c);
  return {c.ResultEax, c.ResultEdx, c.StackDelta, lClobbered};
}

}  // namespace host
