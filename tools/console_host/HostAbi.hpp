#pragma once
// A 32-bit host of the camera plug-in, written as the console's side would
// write it: its own strings in the console's layout (through borlndmm), its
// own objects and method tables, its own description of the plug-in's
// slots. Nothing here comes from the plug-in's sources, so the two sides
// check each other. Linux (dlopen) and Windows (LoadLibrary).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(__i386__)
#define HOST_REGISTER(n) __attribute__((regparm(n), stdcall))
#define HOST_STDCALL __attribute__((stdcall))
#else
#error "the console host is a 32-bit x86 program"
#endif

namespace host {

// ---- libraries ------------------------------------------------------------

class TLibrary {
 public:
  // Loads lPath; lGlobal makes its symbols visible to libraries loaded later
  // (the memory manager's, on Linux). Raises std::runtime_error.
  TLibrary(const std::string& lPath, bool lGlobal);
  ~TLibrary();
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;
  void* Symbol(const std::string& lName) const;   // nullptr when absent
  void* Require(const std::string& lName) const;  // raises when absent

 private:
  void* fHandle = nullptr;
  std::string fPath;
};

// ---- the memory manager ---------------------------------------------------

struct TMemoryManager {
  HOST_REGISTER(1) void* (*GetMem)(int32_t) = nullptr;
  HOST_REGISTER(1) int32_t (*FreeMem)(void*) = nullptr;
  HOST_REGISTER(1) void* (*AllocMem)(int32_t) = nullptr;
  HOST_REGISTER(2) void* (*ReallocMem)(void*, int32_t) = nullptr;
  HOST_REGISTER(1) uint8_t (*RegisterLeak)(void*) = nullptr;
  HOST_REGISTER(1) uint8_t (*UnregisterLeak)(void*) = nullptr;
  int32_t (*AllocCount)() = nullptr;
  int32_t (*AllocSize)() = nullptr;

  void Load(const TLibrary& lLibrary);
};
TMemoryManager& Memory();

// Strings: reference count at -8, length at -4, NUL after the text.
char* NewString(const std::string& lBytes);
// A constant string (reference count -1) in static storage of the host.
char* ConstantString(const std::string& lBytes);
void ReleaseString(char*& pValue);
int32_t RefCount(const char* lValue);
std::string Text(const char* lValue);

// ---- objects --------------------------------------------------------------

struct TObject {
  void** Vmt;
};
struct TMethod {
  void* Code;
  void* Data;
};

std::string ClassName(void** lVmt);  // the length-prefixed name at -44
int32_t InstanceSize(void** lVmt);   // at -40
// Destroys and frees through the destructor entry at -4 (object in EAX, 1 in DL).
void Destroy(TObject* lObject);

// The host's own graphic object: slot 19 loads a file (raises for a file that
// is missing or is not a JPEG picture).
struct TGraphic {
  void** Vmt;
  std::string LoadedBytes;  // what the last load read
  int Loads = 0;
};
TGraphic* NewGraphic();
void FreeGraphic(TGraphic* lGraphic);

// One OnRecordingFinished as the host received it.
struct TRecordingReport {
  std::vector<std::pair<std::string, int64_t>> Files;  // FileName, Duration
  std::string RecordingId;
  int32_t Status = -1;
};

// The host's event receiver: each call is recorded.
struct TEvents {
  std::vector<int32_t> Channels;
  std::vector<TRecordingReport> Recordings;
  TMethod OnChannelChange();
  TMethod OnRecordingFinished();
};

// ---- the plug-in ----------------------------------------------------------

struct TPluginInfo {
  char* ModuleGuid;
  char* Description;
  uint8_t Kind;
  uint8_t Padding[3];
};
static_assert(sizeof(TPluginInfo) == 12);

struct TPlugin {
  explicit TPlugin(const TLibrary& lLibrary);
  int32_t (*GetVersion)();
  int32_t (*GetCameraApiVersion)();
  HOST_STDCALL void (*GetInfo)(TPluginInfo**);
  HOST_REGISTER(2) TObject* (*GetCamerasAPI)(char*, char*, TMethod, TMethod);
  HOST_REGISTER(1) TObject* (*CloneCamerasAPI)(TObject*);
  HOST_REGISTER(3) TObject* (*GetCamerasGUI)(uint32_t, TObject*, int32_t, void*, uint32_t);
};

// Runs lCall; the plug-in's error as text when it raised one (a C++
// exception on Linux, the plug-in's structured exception on Windows).
std::optional<std::string> Catch(const std::function<void()>& lCall);

// ---- the slots of the camera API table ------------------------------------

enum class TResult { None, Bool, U32, I64 };
enum class TRow { Abstract, Nothing, Own, False, One, ZeroIfGiven };

// How a slot is called: register arguments after the object (EDX, ECX) and
// stack words, as the console passes them, and what the plug-in answers.
struct TSlotShape {
  int Slot;
  const char* Name;
  int Registers;   // after the object: 0, 1 or 2
  int StackWords;  // 32-bit words the callee removes
  TResult Result;
  TRow Row;
};
// Every slot 0-107 in order.
const std::vector<TSlotShape>& CameraApiSlots();

}  // namespace host

namespace host {

// One call of a slot: EDX and ECX, and the stack words in push order.
struct TSlotCall {
  uint32_t Edx = 0, Ecx = 0;
  std::vector<uint32_t> Stack;
};
struct TSlotAnswer {
  uint32_t Eax = 0, Edx = 0;
  int32_t StackDelta = 0;  // 0: the callee removed exactly the pushed words
  uint32_t Clobbered = 0;  // TClobbered flags
};
// Calls slot lSlot of lObject's table through the assembly caller.
TSlotAnswer CallSlot(TObject* lObject, int lSlot, const TSlotCall& lCall);

}  // namespace host
