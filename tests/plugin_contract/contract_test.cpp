// The plug-in's binary contract, checked from the console's side: every call
// goes through the assembly caller or through C++ declared in the console's
// convention by the host library, with strings and objects the host made
// itself. Table-driven; runs in the 32-bit Linux and Windows trees.
// Usage: plugin_contract_test PLUGIN MEMORY_MANAGER
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AsmCall.hpp"
#include "HostAbi.hpp"

using namespace host;

namespace {

// Codec values are required whenever the text is not blank.
const char* const kParameters =
    "<P><CodecParameters><V Id=\"CODEC_COMPRESSION_QUALITY\">1</V><V Id=\"CODEC_PIXEL_FORMAT\">2</V>"
    "<V Id=\"CODEC_KEY_FRAME_EVERY\">3</V></CodecParameters></P>";

// Shared by all checks. main derives the exit code from gFailed, and the sum changes when a
// section returns early.
int gPassed = 0, gFailed = 0;

// A failed check is counted and the run goes on, so code that dereferences a result afterwards
// needs its own test for null, as Clones and Gui have.
void Check(bool lOk, const std::string& lWhat) {
  if (lOk) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAILED: %s\n", lWhat.c_str());
  }
}

// Narrows a pointer to one stack word or register. This loses nothing only while pointers are 32
// bits wide, which ties the program to the 32-bit builds.
uint32_t Word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// Reads a field by its byte offset. Copying the bytes avoids alignment and aliasing trouble, since
// lBase may be a plain byte array as in PluginInfo.
template <typename T>
T At(const void* lBase, int lOffset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(lBase) + lOffset, sizeof v);
  return v;
}

// Calls an export through the assembly caller.
TAsmCall Export(void* lFn, uint32_t lEax, uint32_t lEdx, uint32_t lEcx, const std::vector<uint32_t>& lStack,
                uint32_t& pClobbered) {
  TAsmCall c{};
  c.Fn = lFn;
  c.Eax = lEax;
  c.Edx = lEdx;
  c.Ecx = lEcx;
  c.Count = static_cast<uint32_t>(lStack.size());
  // The words are in push order: the first one ends at the highest address. PushMethod and
  // PushDouble rely on this when they choose which half goes in first.
  for (size_t i = 0; i < lStack.size(); ++i) c.Stack[i] = lStack[i];
  // The return value tells whether the callee changed a register it had to keep, and 0 means it
  // did not. The result register and the stack movement come back inside c.
  pClobbered = host_asm_call(&c);
  return c;
}

// A method reference pushed as the console pushes 8 bytes: the data word
// first, so that the code word lies at the lower address.
void PushMethod(std::vector<uint32_t>& pStack, const TMethod& m) {
  pStack.push_back(Word(m.Data));
  pStack.push_back(Word(m.Code));
}
// Pushes the high half first so that the low half lies at the lower address, as a double is laid
// out in memory. For 1.0 the words pushed are 0x3FF00000 and then 0.
void PushDouble(std::vector<uint32_t>& pStack, double d) {
  uint32_t w[2];
  std::memcpy(w, &d, 8);
  pStack.push_back(w[1]);
  pStack.push_back(w[0]);
}

// Holds references to the two libraries, so both must outlive it. Events is handed to the plug-in
// by address as the data word of its handlers, so the fixture must stay where it is as long as an
// object made with them lives.
struct TFixture {
  TLibrary& Memory;
  TLibrary& Library;
  TPlugin Plugin;
  TEvents Events;
  TObject* Api = nullptr;
};

// GetCamerasAPI through the assembly caller: parameters in EAX, address in
// EDX, OnChannelChange pushed first, OnRecordingFinished second, 16 bytes
// removed by the callee.
TObject* Create(TFixture& f, const std::string& lParameters, const TMethod& lOnChannel,
                const TMethod& lOnRecording) {
  char* lText = NewString(lParameters);
  char* lAddress = NewString("10.1.2.3");
  std::vector<uint32_t> lStack;
  PushMethod(lStack, lOnChannel);
  PushMethod(lStack, lOnRecording);
  uint32_t lClobbered = 0;
  // Zeroed outside the lambda: if the export raises, ResultEax is still 0 and Create returns null,
  // which main tests before it runs the sections that need the object.
  TAsmCall c{};
  auto lRaised = Catch([&] {
    // ECX carries no argument here, so it gets a recognisable junk value that the export must
    // ignore.
    c = Export(f.Library.Require("GetCamerasAPI"), Word(lText), Word(lAddress), 0xDEADBEEF, lStack,
               lClobbered);
  });
  Check(!lRaised, "GetCamerasAPI raised " + lRaised.value_or(""));
  Check(c.StackDelta == 0 && lClobbered == 0, "GetCamerasAPI removes 16 bytes and keeps EBX ESI EDI EBP");
  // Two references are the one held here and the one held by the new object. The release below
  // leaves the object as sole owner. For an empty text no count is looked at.
  Check(lParameters.empty() || RefCount(lText) == 2, "GetCamerasAPI keeps its own reference to Parameters");
  ReleaseString(lText);
  ReleaseString(lAddress);
  return reinterpret_cast<TObject*>(static_cast<uintptr_t>(c.ResultEax));
}

void Versions(TFixture& f) {
  Check(f.Plugin.GetVersion() == 2, "GetVersion is 2 before anything else");
  Check(f.Plugin.GetCameraApiVersion() == 8, "GetCameraApiVersion is 8 before anything else");
  Check(f.Plugin.GetVersion() == 2 && f.Plugin.GetCameraApiVersion() == 8, "versions on every call");
}

// The memory manager itself, through its exported entry points.
void MemoryManager(TFixture& f) {
  TMemoryManager& m = Memory();
  // Counts are compared with this starting point and not with zero, because other blocks may be
  // alive already.
  const int32_t lBlocks = m.AllocCount(), lBytes = m.AllocSize();
  auto* a = static_cast<unsigned char*>(m.AllocMem(64));
  bool lZeroed = true;
  for (int i = 0; i < 64; ++i) lZeroed = lZeroed && a[i] == 0;
  Check(lZeroed && reinterpret_cast<uintptr_t>(a) % 16 == 0,
        "SysAllocMem gives a zeroed block aligned to 16");
  // The size counted is the size asked for, 64, without any rounding or header. After the
  // reallocation it is 4096 in place of 64, not 4160 in total.
  Check(m.AllocCount() == lBlocks + 1 && m.AllocSize() == lBytes + 64, "blocks and bytes are counted");
  std::memcpy(a, "kept", 5);
  // The block may move, so the pointer is replaced by the answer, and everything below works on
  // the new one.
  a = static_cast<unsigned char*>(m.ReallocMem(a, 4096));
  Check(a && std::memcmp(a, "kept", 5) == 0 && m.AllocSize() == lBytes + 4096,
        "SysReallocMem keeps the content");
  Check(m.RegisterLeak(a) == 1 && m.RegisterLeak(a) == 0, "an expected leak is registered once");
  Check(m.UnregisterLeak(a) == 1 && m.UnregisterLeak(a) == 0, "and unregistered once");
  Check(m.FreeMem(a) == 0, "SysFreeMem answers 0 for its block");
  // No block is requested between the two calls, so the address cannot have been given out again
  // before the second one.
  Check(m.FreeMem(a) != 0 && m.FreeMem(nullptr) != 0, "a block freed twice, or nil, is refused");
  Check(m.GetMem(0) == nullptr && m.AllocCount() == lBlocks && m.AllocSize() == lBytes,
        "nothing is left over");
  auto* lHeapAddRef =
      reinterpret_cast<HOST_REGISTER(0) void (*)()>(f.Memory.Require("@Borlndmm@HeapAddRef$qqrv"));
  auto* lHeapRelease =
      reinterpret_cast<HOST_REGISTER(0) void (*)()>(f.Memory.Require("@Borlndmm@HeapRelease$qqrv"));
  // Called as a pair so that the heap's own count ends where it began. What is tested is that both
  // names are exported and that the calls return.
  lHeapAddRef();
  lHeapRelease();
}

void PluginInfo(TFixture& f) {
  const int32_t lBlocks = Memory().AllocCount();
  unsigned char lRecord[12];
  std::memset(lRecord, 0x5A, sizeof lRecord);
  // The first 8 bytes are two string references and have to be nil, since assigning to a string
  // releases what it held before. The remaining 0x5A bytes reveal a write beyond the single Kind
  // byte.
  std::memset(lRecord, 0, 8);
  void* lAddress = lRecord;
  // The second call finds the strings of the first in the record and has to release them. That is
  // why two blocks are expected below and not four.
  for (int i = 0; i < 2; ++i) {
    uint32_t lClobbered = 0;
    // The argument is the address of a variable that holds the record's address, one level more
    // than a plain pointer. The three registers are junk because a stdcall function takes its
    // arguments from the stack.
    TAsmCall c = Export(f.Library.Require("GetInfo"), 0x11111111, 0x22222222, 0x33333333, {Word(&lAddress)},
                        lClobbered);
    Check(c.StackDelta == 0 && lClobbered == 0, "GetInfo (stdcall) removes its 4 bytes");
  }
  Check(Text(At<char*>(lRecord, 0)) == "{3C57883D-22F0-4ABB-A77F-D2DC9292539E}", "ModuleGuid at offset 0");
  Check(Text(At<char*>(lRecord, 4)) == "Wtyczka kamer AI-BOX", "Description at offset 4");
  Check(lRecord[8] == 2 && lRecord[9] == 0x5A, "Kind 2 at offset 8, padding untouched");
  Check(Memory().AllocCount() - lBlocks == 2, "GetInfo twice leaves exactly the two strings");
  char* s0 = At<char*>(lRecord, 0);
  char* s1 = At<char*>(lRecord, 4);
  ReleaseString(s0);
  ReleaseString(s1);
  Check(Memory().AllocCount() == lBlocks, "no block of GetInfo is left once the host releases its strings");
}

void Instance(TFixture& f) {
  TObject* a = f.Api;
  Check(ClassName(a->Vmt) == "TVistarelAPI", "class name at -44: TVistarelAPI");
  Check(InstanceSize(a->Vmt) == 32, "instance size at -40: 32");
  // Entries are 4 bytes wide, so index -19 is offset -76. The entry holds the table's own address,
  // which shows that the negative part is laid out correctly relative to slot 0.
  Check(a->Vmt[-19] == static_cast<void*>(a->Vmt), "self pointer at -76");
  Check(Text(At<char*>(a, 4)) == kParameters, "Parameters at offset 4");
  Check(At<uint8_t>(a, 8) == 1, "HighResolution at offset 8 is True after construction");
  // A method reference takes 8 bytes, code at 12 and data at 16, so the next one starts at 20.
  Check(At<void*>(a, 12) == f.Events.OnChannelChange().Code && At<void*>(a, 16) == &f.Events,
        "OnChannelChange at offset 12 (code, then data)");
  Check(At<void*>(a, 20) == f.Events.OnRecordingFinished().Code, "OnRecordingFinished at offset 20");
}

// Every slot of the table: shape (stack words removed, registers kept) and
// answer as its row says.
void EverySlot(TFixture& f) {
  int32_t lValue = 7;
  char* lTexts[1] = {nullptr};
  for (const TSlotShape& s : CameraApiSlots()) {
    if (s.Row == TRow::Own) continue;  // checked one by one below
    TSlotCall c;
    // The low byte is what counts: 0xFFFFFF00 is False and 0xABCDEF01 in ECX is 1. A slot that
    // tests the whole register would read True from the first.
    c.Edx = 0xFFFFFF00u;  // Booleans and bytes with junk above the low byte
    c.Ecx = 0xABCDEF01u;
    c.Stack.assign(static_cast<size_t>(s.StackWords), 0xCCCCCC00u);
    // Slots that write through an address need a real one instead of the junk. Slot 68 takes it
    // from the stack and is prepared separately below.
    if (s.Row == TRow::ZeroIfGiven && s.Slot != 68) c.Edx = Word(&lValue);
    if (s.Slot == 68) {
      c.Edx = Word(lTexts);
      c.Ecx = 0;
      c.Stack[0] = Word(&lValue);
    }
    // The comma makes both assignments part of the if. Slot 48 gets nil, and 67 and 69 the address
    // of a nil string, in place of junk that would be followed as a pointer.
    if (s.Slot == 48 || s.Slot == 67 || s.Slot == 69) c.Edx = s.Slot == 48 ? 0 : Word(lTexts), c.Ecx = 0;
    // Set again before each call, or the 0 written by one row would let the next row pass without
    // writing anything.
    lValue = 7;
    TSlotAnswer r;
    auto lRaised = Catch([&] { r = CallSlot(f.Api, s.Slot, c); });
    const std::string n = "slot " + std::to_string(s.Slot) + " " + s.Name;
    switch (s.Row) {
      case TRow::Abstract:
        // A slot that raised has no answer in r, so the continue, which belongs to the for loop,
        // skips the checks on registers and stack.
        Check(lRaised && *lRaised == "Abstract Error", n + " raises the abstract-method error");
        continue;
      default: break;
    }
    Check(!lRaised, n + " accepts the call");
    Check(r.StackDelta == 0, n + " removes exactly " + std::to_string(s.StackWords) + " stack words (moved " +
                                 std::to_string(r.StackDelta) + ")");
    Check(r.Clobbered == 0, n + " keeps EBX ESI EDI EBP");
    if (s.Row == TRow::ZeroIfGiven) Check(lValue == 0, n + " writes 0 through the address");
    // A Boolean fills just the low byte and the rest of EAX is undefined, hence the mask. An
    // integer answer, as in the next row, is compared as a whole.
    if (s.Row == TRow::False) Check((r.Eax & 0xFF) == 0, n + " returns False");
    if (s.Row == TRow::One) Check(r.Eax == 1, n + " returns 1");
  }
  // Listed by hand: a slot that gains the ZeroIfGiven rule has to be added here too. Slot 68 gets
  // its nil as one zero stack word, so it still has 4 bytes to remove.
  for (int lSlot : {35, 36, 38, 39, 68}) {
    TSlotCall c;
    if (lSlot == 68) c.Stack = {0};
    auto lRaised = Catch([&] { CallSlot(f.Api, lSlot, c); });
    Check(!lRaised, "slot " + std::to_string(lSlot) + " with a nil address returns without writing");
  }
}

void OwnSlots(TFixture& f) {
  TObject* a = f.Api;
  // The braces at each use give EDX, ECX and the stack words in that order. If the slot raises,
  // the check fails with the error's text and a default answer is returned, so the calls after it
  // still run.
  auto call = [&](int lSlot, TSlotCall c) {
    TSlotAnswer r;
    auto lRaised = Catch([&] { r = CallSlot(a, lSlot, c); });
    Check(!lRaised && r.StackDelta == 0 && r.Clobbered == 0,
          "slot " + std::to_string(lSlot) + " keeps the convention" + (lRaised ? ": " + *lRaised : ""));
    return r;
  };
  call(7, {0xFFFFFF00u, 0, {}});
  Check(At<uint8_t>(a, 8) == 0, "SetHighResolution(False) with junk above DL stores False");
  // The address is still the one Create passed in, so the empty answer of GetAddress below shows
  // that activation cleared it.
  call(0, {0xABCDEF01u, 0, {}});
  Check((call(1, {}).Eax & 0xFF) == 1, "SetActive(True) makes GetActive True");
  char* lAddress = nullptr;
  call(17, {Word(&lAddress), 0, {}});
  Check(Text(lAddress) == "", "GetAddress after SetActive(True): the (empty) camera address");
  call(0, {0xABCDEF00u, 0, {}});
  Check((call(1, {}).Eax & 0xFF) == 0, "SetActive(False) after True leaves GetActive False");
  char* lValue = NewString("rtsp-less address");
  call(18, {Word(lValue), 0, {}});
  Check(RefCount(lValue) == 1, "a by-value string's reference count is back where it was after the call");
  call(17, {Word(&lAddress), 0, {}});
  Check(Text(lAddress) == "rtsp-less address", "GetAddress returns through the hidden result in EDX");
  // Compares the pointer, not the text: a new string with equal content would be a change as well.
  char* lKept = lAddress;
  call(14, {Word(&lAddress), 0, {}});
  Check(lAddress == lKept, "slot 14 leaves its string unchanged");
  ReleaseString(lAddress);
  ReleaseString(lValue);
  f.Events.Channels.clear();
  call(5, {5, 0, {}});
  Check(call(4, {}).Eax == 5, "GetChannel after SetChannel(5)");
  Check(f.Events.Channels == std::vector<int32_t>{5},
        "SetChannel raises OnChannelChange(5) through the host's method");

  unsigned char lInfo[20];
  char* lOld[5];
  for (int i = 0; i < 5; ++i) {
    // Real strings are placed in the record before the block count is taken. Five blocks fewer
    // afterwards proves that the old values were released and not merely overwritten with nil.
    lOld[i] = NewString("old " + std::to_string(i));
    std::memcpy(lInfo + 4 * i, &lOld[i], 4);
  }
  const int32_t lBlocks = Memory().AllocCount();
  call(15, {Word(lInfo), 0, {}});
  bool lEmpty = true;
  for (int i = 0; i < 5; ++i) lEmpty = lEmpty && At<char*>(lInfo, 4 * i) == nullptr;
  Check(lEmpty && Memory().AllocCount() == lBlocks - 5,
        "GetDeviceInfo empties the five strings at 0..16, releasing them");

  // The second byte is a guard. A callee that wrote Configured as a 32-bit value would change it.
  uint8_t lMarker[2] = {0x77, 0x77};
  void* lArray = nullptr;
  call(16, {Word(&lArray), Word(lMarker), {}});
  Check(lMarker[0] == 1 && lMarker[1] == 0x77, "GetCameras writes Configured as one byte");

  std::vector<uint32_t> lStack;
  // Two doubles and one word make 8 + 4 + 8 = 20 bytes. In a date-time the fraction is the time of
  // day, so .5 is noon and .25 is six in the morning.
  PushDouble(lStack, 46000.5);
  lStack.push_back(0);
  PushDouble(lStack, 46001.25);
  TSlotCall lPlayback{1, 2, lStack};
  Check((call(53, lPlayback).Eax & 0xFF) == 1,
        "StartPlayback with two date-times on the stack: True, 20 bytes removed");

  TGraphic* g = NewGraphic();
  TSlotAnswer r;
  auto lRaised = Catch([&] { r = CallSlot(a, 43, {Word(g), 0, {0}}); });
  Check(lRaised && lRaised->find("cannot open") != std::string::npos,
        "GetCurrentSnapshot without a device: the host's slot 19 is called and its error reaches the host");
  FreeGraphic(g);

  // The assignment inside the call makes g the new graphic, so it can be freed below although the
  // call raises.
  auto lCast = Catch([&] { CallSlot(a, 9, {Word(g = NewGraphic()), 0, {}}); });
  FreeGraphic(g);
  Check(lCast && *lCast == "Invalid class typecast",
        "Assign of a foreign object raises the invalid-cast error");

  // The constructor through the class: EAX the class, DL 1 (junk above),
  // ECX Parameters (a constant: the object keeps a copy of it);
  // OnChannelChange, Address, OnRecordingFinished pushed.
  char* lConstant = ConstantString(kParameters);
  std::vector<uint32_t> lCreate;
  // An empty method, a nil address and another empty method: 8 + 4 + 8 = 20 bytes, which the
  // constructor has to remove.
  PushMethod(lCreate, {});
  lCreate.push_back(0);
  PushMethod(lCreate, {});
  TAsmCall c{};
  uint32_t lClobbered = 0;
  auto lCreateError =
      Catch([&] { c = Export(a->Vmt[8], Word(a->Vmt), 0xFFFFFF01u, Word(lConstant), lCreate, lClobbered); });
  auto* lMade = reinterpret_cast<TObject*>(static_cast<uintptr_t>(c.ResultEax));
  Check(!lCreateError && c.StackDelta == 0 && lClobbered == 0 && lMade && lMade->Vmt == a->Vmt,
        "slot 8 constructs through the class and removes 20 bytes");
  // The reads below go through lMade, so a failed construction ends the section here.
  if (!lMade) return;
  Check(At<char*>(lMade, 4) != lConstant && Text(At<char*>(lMade, 4)) == kParameters &&
            RefCount(lConstant) == -1,
        "a constant string is copied, never referenced");
  Destroy(lMade);
}

void Clones(TFixture& f) {
  TObject* lClone = nullptr;
  auto lRaised = Catch([&] { lClone = f.Plugin.CloneCamerasAPI(f.Api); });
  Check(!lRaised && lClone, "CloneCamerasAPI");
  if (!lClone) return;
  Check(At<void*>(lClone, 12) == nullptr && At<void*>(lClone, 20) == nullptr,
        "a clone of an object with handlers has both events unassigned");
  Check(Text(At<char*>(lClone, 4)) == kParameters, "a clone carries the source's Parameters");
  f.Events.Channels.clear();
  // Slot 5 is SetChannel. The list was emptied just before, so an entry could come only from the
  // clone.
  CallSlot(lClone, 5, {3, 0, {}});
  Check(f.Events.Channels.empty(), "the clone never calls the source's handler");
  Destroy(lClone);

  // Code addresses whose high 16 bits are zero count as unassigned: calling
  // them would crash.
  TMethod lUnassigned{reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x5678)};
  // 0x1234 >> 16 is 0, so neither address may be stored. If one were, SetChannel(4) below would
  // jump to it.
  TObject* lQuiet = Create(f, "", lUnassigned, lUnassigned);
  auto lQuietError = Catch([&] { CallSlot(lQuiet, 5, {4, 0, {}}); });
  Check(!lQuietError, "an object made with both handlers unassigned never calls them");
  Check(At<void*>(lQuiet, 20) == nullptr, "an unassigned OnRecordingFinished is not stored");
  uint32_t lClobbered = 0;
  // Index -1 is offset -4. This call frees the object, so no Destroy may follow it.
  TAsmCall c = Export(lQuiet->Vmt[-1], Word(lQuiet), 0xFFFFFF01u, 0, {}, lClobbered);
  Check(c.StackDelta == 0 && lClobbered == 0,
        "the destructor entry at -4 (EAX object, DL 1) frees the object");
}

// Recording through slots 47 and 49 with the host's own strings.
void Recording(TFixture& f) {
  char* lDirectory = NewString("/no/such/directory");
  char* lId = NewString("kept");
  auto lRaised = Catch([&] {
    const TSlotAnswer r = CallSlot(f.Api, 47, {Word(lDirectory), 0xDEAD, {5, Word(&lId)}});
    Check(r.StackDelta == 0, "StartRecording removes its 8 bytes");
  });
  Check(lRaised && *lRaised == "Error while recording: Directory not exists!",
        "StartRecording into a missing directory: " + lRaised.value_or("no error"));
  Check(Text(lId) == "kept" && RefCount(lDirectory) == 1,
        "RecordingId unchanged, Directory referenced only for the call");
  // Compared with the number of reports so far, since earlier sections share the same Events.
  const size_t lReports = f.Events.Recordings.size();
  const TSlotAnswer r = CallSlot(f.Api, 49, {Word(lId), 0, {}});
  Check(r.StackDelta == 0 && f.Events.Recordings.size() == lReports,
        "StopRecording without a start raises no event");
  ReleaseString(lDirectory);
  ReleaseString(lId);
}

// The camera form through GetCamerasGUI and the GUI table.
void Gui(TFixture& f) {
  TObject* lGui = nullptr;
  auto lRaised = Catch([&] { lGui = f.Plugin.GetCamerasGUI(0, f.Api, 9, nullptr, 1); });
  Check(!lRaised && lGui, "GetCamerasGUI makes the form" + (lRaised ? ": " + *lRaised : std::string()));
  if (!lGui) return;
  Check(ClassName(lGui->Vmt) == "TFormCamerasGUI", "the form's class name");
  // The form holds a plain reference to the API object, so it is destroyed at the end of this
  // function, before main destroys f.Api.
  Check(At<TObject*>(lGui, 4) == f.Api, "the form keeps Api");
  for (int lSlot : {0, 31, 64}) {
    const TSlotAnswer r = CallSlot(lGui, lSlot, {7, 9, {}});
    Check(r.Eax == 0 && r.StackDelta == 0 && r.Clobbered == 0,
          "form slot " + std::to_string(lSlot) + " answers 0");
  }
  Check((CallSlot(lGui, 70, {}).Eax & 0xFF) == 1, "Reserved70 is True");
  // A non-empty string goes in, so nil afterwards shows that the slot really assigned the result.
  char* lAddress = NewString("old");
  TSlotAnswer r;
  lRaised = Catch([&] { r = CallSlot(lGui, 66, {0, 0, {1, 2, 3, Word(&lAddress)}}); });
  Check(!lRaised && r.StackDelta == 0 && r.Clobbered == 0,
        "ShowCameras removes 16 bytes" + (lRaised ? ": " + *lRaised : std::string()));
  Check(lAddress == nullptr, "ShowCameras gives the API's address (empty: no CAM_ADDRESS)");
  // Emptied so that the exact list {1, 1} can be expected: no event with -5, and two with the
  // corrected channel.
  f.Events.Channels.clear();
  lRaised = Catch([&] { r = CallSlot(lGui, 67, {static_cast<uint32_t>(-5), 0xABCD, {1, 2, 3, 4, 5, 6}}); });
  Check(!lRaised && r.StackDelta == 0, "ShowChannel removes 24 bytes");
  Check((r.Eax & 0xFF) == 1 && f.Events.Channels == std::vector<int32_t>{1, 1},
        "ShowChannel(-5) shows channel 1 and the host sees the change twice");
  Check((CallSlot(lGui, 71, {0xFFFFFF01u, 0, {}}).Eax & 0xFF) == 0, "SetViewHidden(True) answers False");
  Check((CallSlot(lGui, 71, {0xFFFFFF00u, 0, {}}).Eax & 0xFF) == 1, "SetViewHidden(False) answers True");
  lRaised = Catch([&] { CallSlot(lGui, 68, {}); });
  Check(lRaised && *lRaised == "Abstract Error", "slot 68 is abstract");
  ReleaseString(lAddress);
  lRaised = Catch([&] { Destroy(lGui); });
  Check(!lRaised, "the form is destroyed through its destructor entry");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: plugin_contract_test PLUGIN MEMORY_MANAGER\n");
    return 2;
  }
  try {
    // The order matters: the manager must be loaded before a host string can be made. Locals are
    // destroyed in reverse, so the plug-in goes before the memory manager.
    TLibrary lMemory(argv[2], true);
    Memory().Load(lMemory);
    TLibrary lLibrary(argv[1], false);
    TFixture f{lMemory, lLibrary, TPlugin(lLibrary), {}, nullptr};
    Versions(f);
    MemoryManager(f);
    // Taken before the first section that leaves work to the plug-in. What is created from here on
    // has to be gone at the last check, so a section that returns early can make that one fail
    // too.
    const int32_t lBlocks = Memory().AllocCount();
    PluginInfo(f);
    f.Api = Create(f, kParameters, f.Events.OnChannelChange(), f.Events.OnRecordingFinished());
    if (f.Api) {
      Instance(f);
      EverySlot(f);
      OwnSlots(f);
      Clones(f);
      Recording(f);
      Gui(f);
      Destroy(f.Api);
    }
    Check(Memory().AllocCount() == lBlocks,
          "after all objects are destroyed no block of the plug-in is left (" +
              std::to_string(Memory().AllocCount() - lBlocks) + ")");
  } catch (const std::exception& e) {
    // An exception ends the remaining sections but counts as a failed check, so the totals are
    // still printed and the exit code is 1. Code 2 is kept for wrong usage.
    Check(false, std::string("unexpected error: ") + e.what());
  }
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
