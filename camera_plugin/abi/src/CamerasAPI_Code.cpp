#include "camera_plugin/abi/CamerasAPI_Code.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "camera_plugin/abi/AbiBoundary.hpp"
#include "camera_plugin/abi/AbiMemory.hpp"
#include "camera_plugin/abi/AbiString.hpp"

namespace contract {

namespace {

using TApi = TCamerasApiInstance;
using TGui = TCamerasGuiInstance;

// KESTROW_REGISTER gives the number of leading arguments that travel in registers; the rest go on
// the stack. These shapes are reached by casting raw pointers, so the compiler cannot notice a
// mismatch with the called code.
typedef void(KESTROW_REGISTER(2) * TChannelChangeCode)(void* lData, int32_t lChannel);
typedef void(KESTROW_REGISTER(3) * TRecordingFinishedCode)(void* lData, TRecordingFile* lFiles, TAbiStr lId,
                                                           int32_t lStatus);
typedef void(KESTROW_REGISTER(2) * TLoadFromFileSlot)(TAbiObject* lImage, TAbiStr lFileName);
typedef void(KESTROW_REGISTER(3) * TGetSnapshotSlot)(TApi* lSelf, TAbiObject* lImage, TAbiBool lFlag,
                                                     TAbiBool lLast, int32_t lChannel, uint32_t lFirst);
typedef void(KESTROW_REGISTER(2) * TDestroyEntry)(void* lSelf, TAbiBool lFree);
typedef void*(KESTROW_REGISTER(1) * TNewInstanceEntry)(void** lClass);

// The first number indexes the table of the console's image object, the second the camera API's
// table, where it has to match the GetSnapshot row in ApiRows.
constexpr int kLoadFromFileSlot = 19;
constexpr int kGetSnapshotSlot = 42;

// The console's graphic object behind the portable interface.
class THostGraphic : public camera::IGraphic {
 public:
  explicit THostGraphic(TAbiObject* lImage) : fImage(lImage) {}
  void LoadFromFile(const std::string& lFileName) override {
    if (!fImage) throw std::runtime_error("no image object was given for the snapshot");
    // The name is a constant of this thread: the host may raise.
    reinterpret_cast<TLoadFromFileSlot>(fImage->Vmt[kLoadFromFileSlot])(fImage,
                                                                        StrThreadConstant(ToAnsi(lFileName)));
  }

 private:
  TAbiObject* fImage;
};

// Impl is null until construction has got that far and again after ApiDestroy, so a call in either
// state ends in EAbstractError instead of a null dereference.
camera::ICameraApi& Impl(TApi* lSelf) {
  if (!lSelf->Impl) throw camera::EAbstractError();
  return *lSelf->Impl;
}

// StoreTo releases the string it replaces, so pVariable must hold null or a valid string
// beforehand; uninitialized memory would be taken for a string to release.
void StoreText(TAbiStr& pVariable, const std::string& lUtf8) {
  TAbiString::FromUtf8(lUtf8).StoreTo(pVariable);
}

// ---- system entries -------------------------------------------------------

KESTROW_REGISTER(1) void* NewInstance(void** lClass) {
  return Guarded([&] {
    // The size comes from the class's own table, so a class with a larger vmtInstanceSize gets
    // room for its fields. The index is -10, which is 40 bytes before slot 0 when pointers take 4
    // bytes.
    const auto lSize = static_cast<int32_t>(reinterpret_cast<intptr_t>(lClass[vmtInstanceSize]));
    // The fields have to start out as zero: StoreTo and ApiDestroy treat a pointer that is not
    // null as something the instance owns.
    auto* lInstance = static_cast<TAbiObject*>(AbiAllocMem(lSize));
    lInstance->Vmt = lClass;
    return static_cast<void*>(lInstance);
  });
}

// Releases the block alone. Strings and the implementation inside it must already have been given
// up by the destructor.
KESTROW_REGISTER(1) void FreeInstance(void* lSelf) {
  Guarded([&] { AbiFreeMem(lSelf); });
}

KESTROW_REGISTER(1) void NoOperation(void*) {}
KESTROW_REGISTER(2) void NoMessage(void*, void*) {}
KESTROW_REGISTER(3) int32_t SafeCallException(void*, void*, void*) {
  return static_cast<int32_t>(0x8000FFFFu);  // E_UNEXPECTED
}

// Destroys the fields; with lFree set also the instance (the console's Free).
KESTROW_REGISTER(2) void ApiDestroy(TApi* lSelf, TAbiBool lFree) {
  Guarded([&] {
    if (!lSelf) return;
    // The implementation goes first because its callbacks read the events of this instance. Each
    // pointer is set to null before its target is released, so a second call with lFree clear
    // finds nothing left to do.
    delete std::exchange(lSelf->Impl, nullptr);
    StrRelease(std::exchange(lSelf->Parameters, nullptr));
    lSelf->OnChannelChange = {};
    lSelf->OnRecordingFinished = {};
    if (IsTrue(lFree)) AbiFreeMem(lSelf);
  });
}

// The form and its screen go; errors while doing so are ignored.
KESTROW_REGISTER(2) void GuiDestroy(TGui* lSelf, TAbiBool lFree) {
  Guarded([&] {
    if (!lSelf) return;
    try {
      delete std::exchange(lSelf->Impl, nullptr);
    } catch (const std::exception&) {
    }
    // The form was given ApiSlots as a plain pointer, so the adapter may go only after the form.
    // Api is not owned by this instance and is left alone.
    delete std::exchange(lSelf->ApiSlots, nullptr);
    if (IsTrue(lFree)) AbiFreeMem(lSelf);
  });
}

// ---- slots of every table -------------------------------------------------

KESTROW_REGISTER(0) void AbstractSlot() {
  Guarded([] { throw camera::EAbstractError(); });
}

// The form's own slots 0-64 (the console's TForm): shapes unknown here, so
// they take the three registers, remove no stack word and answer 0.
KESTROW_REGISTER(3) uint32_t FormSlot(void*, uint32_t, uint32_t) { return 0; }

// "Nothing" slots, one per shape; each removes exactly its stack words.
KESTROW_REGISTER(1) void Nothing0(TApi*) {}
KESTROW_REGISTER(1) uint32_t Nothing0Result(TApi*) { return 0; }
// Separate from Nothing0Result because a 32-bit caller reads a 64-bit result from two registers;
// returning only 32 bits would leave the upper half undefined.
KESTROW_REGISTER(1) int64_t Nothing0Result64(TApi*) { return 0; }
KESTROW_REGISTER(2) void Nothing1(TApi*, uint32_t) {}
KESTROW_REGISTER(3) void Nothing2(TApi*, uint32_t, uint32_t) {}
KESTROW_REGISTER(3) uint8_t False2(TApi*, uint32_t, uint32_t) { return 0; }
KESTROW_REGISTER(2) uint32_t One1(TApi*, uint32_t) { return 1; }
KESTROW_REGISTER(3) void Nothing2Stack4(TApi*, uint32_t, uint32_t, uint32_t) {}
// The suffix counts bytes on the stack: three arguments travel in registers and the other four
// take 4 bytes each, 16 in all. Dropping an unused parameter would leave the caller's stack
// pointer wrong after the return.
KESTROW_REGISTER(3) uint8_t False2Stack16(TApi*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}
// Only the instance is in a register here, so the four words after it make up the 16 bytes.
KESTROW_REGISTER(1) void NothingStack16(TApi*, uint32_t, uint32_t, uint32_t, uint32_t) {}
// The text is not used, yet it is wrapped in TAbiStringArg just as ApiSetAddress and
// ApiStopRecording wrap theirs, so that string arguments are treated alike.
KESTROW_REGISTER(3)
void NothingStringStack16(TApi*, TAbiStr lText, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  Guarded([&] { TAbiStringArg lArg(lText); });
}
KESTROW_REGISTER(3)
uint8_t FalseOpenArrayStack16(TApi*, TAbiStr*, int32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
KESTROW_REGISTER(3) void NothingOpenArrayStack8(TApi*, TAbiStr*, int32_t, uint32_t, uint32_t) {}
// Gives the caller a defined 0 in its output variable; a null pointer means that no output is
// wanted.
KESTROW_REGISTER(2) void ZeroIfGiven(TApi*, int32_t* pValue) {
  if (pValue) *pValue = 0;
}
KESTROW_REGISTER(3) void ZeroIfGivenOpenArray(TApi*, TAbiStr*, int32_t, int32_t* pValue) {
  if (pValue) *pValue = 0;
}
// Keeps the caller's text as it is, while the base class's entry for the same slot,
// BaseClearString, empties it.
KESTROW_REGISTER(2) void LeaveString(TApi*, TAbiStr*) {}
KESTROW_REGISTER(1) uint8_t TrueResult(void*) { return 1; }

// ---- the camera API's own slots ------------------------------------------

KESTROW_REGISTER(2) void ApiSetActive(TApi* lSelf, TAbiBool lValue) {
  Guarded([&] { Impl(lSelf).SetActive(IsTrue(lValue)); });
}
KESTROW_REGISTER(1) uint8_t ApiGetActive(TApi* lSelf) {
  return Guarded([&] { return static_cast<uint8_t>(Impl(lSelf).GetActive()); });
}
KESTROW_REGISTER(1) int32_t ApiGetChannel(TApi* lSelf) {
  return Guarded([&] { return static_cast<int32_t>(Impl(lSelf).GetChannel()); });
}
KESTROW_REGISTER(2) void ApiSetChannel(TApi* lSelf, int32_t lChannel) {
  Guarded([&] { Impl(lSelf).SetChannel(lChannel); });
}
// Touches only the instance and not Impl, so the same function serves the base class, whose
// instances have no implementation.
KESTROW_REGISTER(2) void ApiSetHighResolution(TApi* lSelf, TAbiBool lValue) {
  lSelf->HighResolution = IsTrue(lValue) ? 1 : 0;
}

// Base construction: the parameters, HighResolution, the events.
void ConstructBase(TApi* lSelf, TAbiStr lParameters, const TAbiMethod& lOnChannelChange,
                   const TAbiMethod& lOnRecordingFinished) {
  TAbiString::Keep(lParameters).StoreTo(lSelf->Parameters);
  lSelf->HighResolution = 1;
  lSelf->OnChannelChange = lOnChannelChange;
  // An unassigned event does not overwrite the field. In a newly allocated instance it stays
  // empty; in an instance passed in by the caller an earlier handler survives.
  if (IsAssigned(lOnRecordingFinished)) lSelf->OnRecordingFinished = lOnRecordingFinished;
}

// The console's OnChannelChange, looked at when the event is raised.
std::function<void(int)> ChannelChangeOf(TApi* lSelf) {
  return [lSelf](int lChannel) {
    // The pair is copied so that the test and the call use the same handler. The closure holds a
    // plain pointer to the instance, which therefore has to outlive the implementation; ApiDestroy
    // keeps that order.
    const TAbiMethod lEvent = lSelf->OnChannelChange;
    if (IsAssigned(lEvent)) reinterpret_cast<TChannelChangeCode>(lEvent.Code)(lEvent.Data, lChannel);
  };
}

// The console's OnRecordingFinished, looked at when the event is raised. The
// files and the identifier are the plug-in's, released after the call.
std::function<void(const std::vector<camera::TRecordingFileValues>&, const std::string&, int)>
RecordingFinishedOf(TApi* lSelf) {
  return [lSelf](const std::vector<camera::TRecordingFileValues>& lFiles, const std::string& lId,
                 int lStatus) {
    const TAbiMethod lEvent = lSelf->OnRecordingFinished;
    if (!IsAssigned(lEvent)) return;
    // The array is filled completely before the handler sees it. Each FileName is replaced through
    // StoreText, so the elements must start with null strings.
    TAbiArray<TRecordingFile> lArray(static_cast<int32_t>(lFiles.size()));
    for (int32_t i = 0; i < lArray.Length(); ++i) {
      StoreText(lArray[i].FileName, lFiles[static_cast<size_t>(i)].FileName);
      lArray[i].Duration = lFiles[static_cast<size_t>(i)].Duration;
    }
    const TAbiString lText = TAbiString::FromUtf8(lId);
    // The handler only borrows the array and the text. If it wants to keep either beyond the call,
    // it has to add a reference of its own.
    reinterpret_cast<TRecordingFinishedCode>(lEvent.Code)(lEvent.Data, lArray.Get(), lText.Get(), lStatus);
  };
}

// A constructor: with lAllocate set, lClassOrSelf is the class and the
// instance is made here (and freed again when construction fails).
template <typename TBody>
TApi* Construct(void* lClassOrSelf, TAbiBool lAllocate, TBody&& lBody) {
  // Allocation goes through the entry of the class that was passed in, so a class with its own
  // vmtNewInstance keeps control of it. It happens outside the try block because a failed
  // allocation leaves nothing to destroy.
  TApi* lSelf = IsTrue(lAllocate)
                    ? static_cast<TApi*>(reinterpret_cast<TNewInstanceEntry>(static_cast<void**>(
                          lClassOrSelf)[vmtNewInstance])(static_cast<void**>(lClassOrSelf)))
                    : static_cast<TApi*>(lClassOrSelf);
  try {
    lBody(lSelf);
  } catch (...) {
    // A half-built instance can be destroyed because unset fields are still null. An instance
    // supplied by the caller is not touched here and remains the caller's to clean up.
    if (IsTrue(lAllocate)) ApiDestroy(lSelf, 1);
    throw;
  }
  return lSelf;
}

TApi* CreateCameraApiInstance(void* lClassOrSelf, TAbiBool lAllocate, TAbiStr lParameters,
                              const TAbiMethod& lOnRecordingFinished, TAbiStr lAddress,
                              const TAbiMethod& lOnChannelChange) {
  TAbiStringArg lParametersArg(lParameters), lAddressArg(lAddress);
  return Construct(lClassOrSelf, lAllocate, [&](TApi* lSelf) {
    // The fields come before the implementation, so an event raised while it is being created
    // already finds its handler in the instance.
    ConstructBase(lSelf, lParameters, lOnChannelChange, lOnRecordingFinished);
    // release() hands ownership to the raw field; from here on ApiDestroy is what deletes the
    // implementation.
    lSelf->Impl = camera::CreateCameraApi({lParametersArg.Utf8(), lAddressArg.Utf8(), ChannelChangeOf(lSelf),
                                           RecordingFinishedOf(lSelf)})
                      .release();
  });
}

// The first three arguments arrive in registers. In a 32-bit build the two events of 8 bytes and
// the address of 4 bytes make 20 bytes on the stack, so the types and their order are part of the
// contract.
KESTROW_REGISTER(3)
TApi* ApiCreate(void* lClassOrSelf, TAbiBool lAllocate, TAbiStr lParameters, TAbiMethod lOnRecordingFinished,
                TAbiStr lAddress, TAbiMethod lOnChannelChange) {
  return Guarded([&] {
    return CreateCameraApiInstance(lClassOrSelf, lAllocate, lParameters, lOnRecordingFinished, lAddress,
                                   lOnChannelChange);
  });
}

// Has the shape of ApiCreate because both fill slot 8 of their tables. It sets only the base
// fields and leaves Impl null; the address argument has no further use here.
KESTROW_REGISTER(3)
TApi* BaseCreate(void* lClassOrSelf, TAbiBool lAllocate, TAbiStr lParameters, TAbiMethod lOnRecordingFinished,
                 TAbiStr lAddress, TAbiMethod lOnChannelChange) {
  return Guarded([&] {
    TAbiStringArg lAddressArg(lAddress);
    return Construct(lClassOrSelf, lAllocate, [&](TApi* lSelf) {
      ConstructBase(lSelf, lParameters, lOnChannelChange, lOnRecordingFinished);
    });
  });
}

// Compares table addresses, so only this exact class passes. A derived class with a table of its
// own is refused even if its fields are laid out alike.
bool IsCameraApi(TAbiObject* lObject) { return lObject && lObject->Vmt == CameraApiClass(); }

void AssignCameraApi(TApi* lSelf, TAbiObject* lSource) {
  // The check must precede the cast, since the code below reads Parameters and Impl at this
  // class's offsets. Null is refused too.
  if (!IsCameraApi(lSource)) throw camera::EInvalidCast();
  auto* lOther = reinterpret_cast<TApi*>(lSource);
  // Only the parameters and the implementation's state are taken over; the target keeps its own
  // events and HighResolution.
  TAbiString::Keep(lOther->Parameters).StoreTo(lSelf->Parameters);
  Impl(lSelf).Assign(Impl(lOther));
}

KESTROW_REGISTER(2) void ApiAssign(TApi* lSelf, TAbiObject* lSource) {
  Guarded([&] { AssignCameraApi(lSelf, lSource); });
}

KESTROW_REGISTER(2) void BaseAssign(TApi* lSelf, TAbiObject* lSource) {
  Guarded([&] {
    // Null is quietly ignored here, whereas ApiAssign raises EInvalidCast for it. The class is not
    // checked, so the source must have the base fields at the same offsets.
    if (!lSource) return;
    TAbiString::Keep(reinterpret_cast<TApi*>(lSource)->Parameters).StoreTo(lSelf->Parameters);
  });
}

KESTROW_REGISTER(2) void ApiConnect(TApi* lSelf, TAbiStr* pAddress) {
  Guarded([&] {
    // The address goes in and comes back: the implementation may change its copy, and the result
    // is written to the caller afterwards. If Connect throws, the caller's string keeps its old
    // value.
    std::string lAddress = TAbiString::Keep(*pAddress).Utf8();
    Impl(lSelf).Connect(lAddress);
    StoreText(*pAddress, lAddress);
  });
}
KESTROW_REGISTER(1) void ApiDisconnect(TApi* lSelf) {
  Guarded([&] { Impl(lSelf).Disconnect(); });
}
KESTROW_REGISTER(2) void BaseClearString(TApi*, TAbiStr* pText) {
  Guarded([&] { TAbiString().StoreTo(*pText); });
}

KESTROW_REGISTER(2) void ApiGetDeviceInfo(TApi* lSelf, TDeviceInfo* pInfo) {
  Guarded([&] {
    // All values are fetched before the first store, so a failing query leaves the caller's record
    // unchanged.
    const camera::TDeviceInfoValues v = Impl(lSelf).GetDeviceInfo();
    StoreText(pInfo->SerialNumber, v.SerialNumber);
    StoreText(pInfo->Description, v.Description);
    StoreText(pInfo->SoftwareVersion, v.SoftwareVersion);
    StoreText(pInfo->HardwareVersion, v.HardwareVersion);
    StoreText(pInfo->Model, v.Model);
  });
}

KESTROW_REGISTER(3) void ApiGetCameras(TApi* lSelf, TCameraStatus** pCameras, uint8_t* pConfigured) {
  Guarded([&] {
    bool lConfigured = false;
    const std::vector<camera::TCameraStatusValues> lList = Impl(lSelf).GetCameras(lConfigured);
    // The list is built in an array of its own and handed over only when complete, so an error
    // halfway through does not leave the caller with a partial list.
    TAbiArray<TCameraStatus> lArray(static_cast<int32_t>(lList.size()));
    for (int32_t i = 0; i < lArray.Length(); ++i) {
      const camera::TCameraStatusValues& v = lList[static_cast<size_t>(i)];
      lArray[i].Channel = v.Channel;
      StoreText(lArray[i].Name, v.Name);
      lArray[i].HasStream = v.HasStream ? 1 : 0;
      for (int f = 0; f < 3; ++f) lArray[i].Flags[f] = v.Flags[f] ? 1 : 0;
      lArray[i].State = v.State;
    }
    lArray.StoreTo(*pCameras);
    *pConfigured = lConfigured ? 1 : 0;
  });
}

// A string result travels as a pointer to the caller's variable, which is replaced through
// StoreText like an output parameter.
KESTROW_REGISTER(2) void ApiGetAddress(TApi* lSelf, TAbiStr* pResult) {
  Guarded([&] { StoreText(*pResult, Impl(lSelf).GetAddress()); });
}
KESTROW_REGISTER(2) void ApiSetAddress(TApi* lSelf, TAbiStr lValue) {
  Guarded([&] {
    TAbiStringArg lArg(lValue);
    Impl(lSelf).SetAddress(lArg.Utf8());
  });
}

KESTROW_REGISTER(3)
void ApiGetSnapshot(TApi* lSelf, TAbiObject* lImage, TAbiBool, TAbiBool, int32_t lChannel, uint32_t) {
  Guarded([&] {
    // The wrapper lives only for this call, so the implementation must load the picture before it
    // returns and must not keep the reference.
    THostGraphic lGraphic(lImage);
    Impl(lSelf).GetSnapshot(lGraphic, lChannel);
  });
}

// Through the table, as the console's own class would call it.
KESTROW_REGISTER(3)
uint8_t ApiGetCurrentSnapshot(TApi* lSelf, TAbiObject* lImage, uint32_t, TAbiBool lStacked) {
  return Guarded([&] {
    // With channel 5 selected, slot 42 receives the image, 0, lStacked, 5 and 1. Going through
    // lSelf->Vmt lets a table with another entry in that slot take over.
    reinterpret_cast<TGetSnapshotSlot>(lSelf->Vmt[kGetSnapshotSlot])(lSelf, lImage, 0, lStacked,
                                                                     Impl(lSelf).GetChannel(), 1);
    return static_cast<uint8_t>(0);
  });
}

KESTROW_REGISTER(3) void ApiShowLive(TApi* lSelf, uint32_t, int32_t lChannel) {
  Guarded([&] { Impl(lSelf).ShowLive(lChannel); });
}
KESTROW_REGISTER(2) void ApiGetParameterTemplate(TApi* lSelf, TAbiStr* pXml) {
  Guarded([&] { StoreText(*pXml, Impl(lSelf).GetParameterTemplate()); });
}
// No argument but the instance is used, yet all must be declared: in a 32-bit build two doubles
// and one word put 8 + 4 + 8 = 20 bytes on the stack.
KESTROW_REGISTER(3)
uint8_t ApiStartPlayback(TApi* lSelf, uint32_t, uint32_t, double, uint32_t, double) {
  return Guarded([&] { return static_cast<uint8_t>(Impl(lSelf).StartPlayback()); });
}
KESTROW_REGISTER(3) void ApiStartPreview(TApi* lSelf, TAbiBool lStop, uint32_t, int32_t) {
  Guarded([&] { Impl(lSelf).StartPreview(IsTrue(lStop)); });
}
KESTROW_REGISTER(2) void ApiSetSound(TApi* lSelf, TAbiBool lEnabled) {
  Guarded([&] { Impl(lSelf).SetSound(IsTrue(lEnabled)); });
}
// An object that is not a grabber of this plug-in's video kit is ignored.
KESTROW_REGISTER(2) void ApiSetVideoGrabber(TApi* lSelf, TAbiObject* lGrabber) {
  // The test has to come first because only such an object has a weak pointer at the place the
  // cast expects. Null fails the test as well and leaves the current grabber in place.
  Guarded([&] {
    if (IsVideoGrabber(lGrabber))
      Impl(lSelf).SetVideoGrabber(reinterpret_cast<TVideoGrabberInstance*>(lGrabber)->Grabber);
  });
}
KESTROW_REGISTER(3)
void ApiStartRecording(TApi* lSelf, TAbiStr lDirectory, uint32_t, TAbiStr* pRecordingId, int32_t lStopAfter) {
  Guarded([&] {
    TAbiStringArg lDirectoryArg(lDirectory);
    std::string lId = TAbiString::Keep(*pRecordingId).Utf8();
    const std::string lBefore = lId;
    Impl(lSelf).StartRecording(lDirectoryArg.Utf8(), lStopAfter, lId);
    // The identifier is written back only if the implementation changed it. When "7" comes back as
    // "8", the caller's string is replaced; when it is still "7", the variable keeps the very same
    // string.
    if (lId != lBefore) StoreText(*pRecordingId, lId);
  });
}
KESTROW_REGISTER(2) void ApiStopRecording(TApi* lSelf, TAbiStr lRecordingId) {
  Guarded([&] {
    TAbiStringArg lId(lRecordingId);
    Impl(lSelf).StopRecording(lId.Utf8());
  });
}

// ---- the tables -----------------------------------------------------------

template <typename F>
void* Entry(F f) {
  return reinterpret_cast<void*>(f);
}

// One row per slot or range of slots: name, what this plug-in does, the base
// class's entry (nullptr: abstract) and the plug-in's.
struct TSlotRow {
  int First, Last;
  const char* Name;  // nullptr: "Reserved" + the slot's own number
  TSlotKind Kind;
  void* Base;
  void* Plugin;
};

const TSlotRow* ApiRows(size_t& pCount) {
  using K = TSlotKind;
  // Rows may stand in any order, but their ranges must not overlap, as FindApiRow takes the first
  // match. A slot without a row, such as 6 or 10, becomes AbstractSlot in both tables. Kind does
  // not influence the tables; it only feeds CameraApiSlotKind.
  static const TSlotRow kRows[] = {
      {0, 0, "SetActive", K::Implemented, nullptr, Entry(ApiSetActive)},
      {1, 1, "GetActive", K::Implemented, nullptr, Entry(ApiGetActive)},
      {2, 2, nullptr, K::Nothing, nullptr, Entry(Nothing0Result)},
      {3, 3, nullptr, K::Nothing, nullptr, Entry(Nothing1)},
      {4, 4, "GetChannel", K::Implemented, nullptr, Entry(ApiGetChannel)},
      {5, 5, "SetChannel", K::Implemented, nullptr, Entry(ApiSetChannel)},
      {7, 7, "SetHighResolution", K::Implemented, Entry(ApiSetHighResolution), Entry(ApiSetHighResolution)},
      {8, 8, "Create", K::Implemented, Entry(BaseCreate), Entry(ApiCreate)},
      {9, 9, "Assign", K::Implemented, Entry(BaseAssign), Entry(ApiAssign)},
      {11, 11, "Connect", K::Implemented, nullptr, Entry(ApiConnect)},
      {12, 12, "Disconnect", K::Implemented, nullptr, Entry(ApiDisconnect)},
      {13, 13, nullptr, K::Nothing, nullptr, Entry(Nothing0)},
      {14, 14, nullptr, K::Nothing, Entry(BaseClearString), Entry(LeaveString)},
      {15, 15, "GetDeviceInfo", K::Implemented, nullptr, Entry(ApiGetDeviceInfo)},
      {16, 16, "GetCameras", K::Implemented, nullptr, Entry(ApiGetCameras)},
      {17, 17, "GetAddress", K::Implemented, nullptr, Entry(ApiGetAddress)},
      {18, 18, "SetAddress", K::Implemented, nullptr, Entry(ApiSetAddress)},
      {21, 28, nullptr, K::Nothing, nullptr, Entry(Nothing2)},
      {32, 33, nullptr, K::Nothing, nullptr, Entry(Nothing2)},
      {52, 52, nullptr, K::Nothing, nullptr, Entry(Nothing2)},
      {90, 90, nullptr, K::Nothing, nullptr, Entry(Nothing2)},
      {29, 29, nullptr, K::Nothing, nullptr, Entry(Nothing1)},
      {40, 40, nullptr, K::Nothing, nullptr, Entry(Nothing1)},
      {46, 46, nullptr, K::Nothing, nullptr, Entry(Nothing1)},
      {55, 56, nullptr, K::Nothing, nullptr, Entry(Nothing1)},
      {30, 30, "ZoomIn", K::Nothing, nullptr, Entry(Nothing2)},
      {31, 31, "ZoomOut", K::Nothing, nullptr, Entry(Nothing2)},
      {34, 34, nullptr, K::Nothing, nullptr, Entry(Nothing2)},
      {35, 36, nullptr, K::Implemented, nullptr, Entry(ZeroIfGiven)},
      {38, 39, nullptr, K::Implemented, nullptr, Entry(ZeroIfGiven)},
      {37, 37, nullptr, K::Nothing, nullptr, Entry(Nothing2Stack4)},
      {42, 42, "GetSnapshot", K::Implemented, nullptr, Entry(ApiGetSnapshot)},
      {43, 43, "GetCurrentSnapshot", K::Implemented, nullptr, Entry(ApiGetCurrentSnapshot)},
      {44, 44, "ShowLive", K::Implemented, nullptr, Entry(ApiShowLive)},
      {45, 45, "GetParameterTemplate", K::Implemented, nullptr, Entry(ApiGetParameterTemplate)},
      {47, 47, "StartRecording", K::Implemented, nullptr, Entry(ApiStartRecording)},
      {48, 48, nullptr, K::Nothing, nullptr, Entry(NothingStringStack16)},
      {49, 49, "StopRecording", K::Implemented, nullptr, Entry(ApiStopRecording)},
      {53, 53, "StartPlayback", K::Implemented, nullptr, Entry(ApiStartPlayback)},
      {57, 57, nullptr, K::Nothing, nullptr, Entry(False2)},
      {58, 58, nullptr, K::Implemented, nullptr, Entry(False2)},
      {61, 62, nullptr, K::Implemented, nullptr, Entry(False2)},
      {59, 59, nullptr, K::Implemented, nullptr, Entry(One1)},
      {63, 63, nullptr, K::Nothing, nullptr, Entry(False2Stack16)},
      {64, 64, nullptr, K::Nothing, nullptr, Entry(Nothing0Result64)},
      {66, 66, nullptr, K::Nothing, nullptr, Entry(NothingStack16)},
      {67, 67, nullptr, K::Nothing, nullptr, Entry(FalseOpenArrayStack16)},
      {68, 68, nullptr, K::Implemented, nullptr, Entry(ZeroIfGivenOpenArray)},
      {69, 69, nullptr, K::Nothing, nullptr, Entry(NothingOpenArrayStack8)},
      {77, 77, "StartPreview", K::Implemented, nullptr, Entry(ApiStartPreview)},
      {78, 78, "SetVideoGrabber", K::Implemented, nullptr, Entry(ApiSetVideoGrabber)},
      {89, 89, "SetSound", K::Implemented, nullptr, Entry(ApiSetSound)},
  };
  pCount = std::size(kRows);
  return kRows;
}

// Slot 23 lies in the range 21 to 28 and gets that row; slot 41 matches none and yields null. The
// pointer stays valid because the rows are static.
const TSlotRow* FindApiRow(int lSlot) {
  size_t lCount = 0;
  const TSlotRow* lRows = ApiRows(lCount);
  for (size_t i = 0; i < lCount; ++i)
    if (lSlot >= lRows[i].First && lSlot <= lRows[i].Last) return &lRows[i];
  return nullptr;
}

// A class name as the console keeps it: a length byte, then the characters.
template <size_t N>
struct TShortString {
  uint8_t Length;
  char Text[N];
};
// N includes the terminating zero, hence N - 1: "TCamerasAPI" gives N = 12 and a length byte of
// 11. A name must not exceed 255 characters, the most the length byte can hold.
template <size_t N>
constexpr TShortString<N> MakeShortString(const char (&lText)[N]) {
  TShortString<N> r{static_cast<uint8_t>(N - 1), {}};
  for (size_t i = 0; i < N; ++i) r.Text[i] = lText[i];
  return r;
}
constexpr auto kVistarelName = MakeShortString("TVistarelAPI");
constexpr auto kCamerasApiName = MakeShortString("TCamerasAPI");
constexpr auto kCamerasGuiName = MakeShortString("TFormCamerasGUI");
constexpr auto kVideoGrabberName = MakeShortString("TVideoGrabber");

// System entries and slots lie in one array, and Vmt() points just past the 19 system entries.
// Index -19 is therefore Entries[0], -1 is Entries[18] and slot 0 is Entries[19].
template <int N>
struct TClassTable {
  void* Entries[kSystemEntryCount + N];
  void** Vmt() { return Entries + kSystemEntryCount; }
};

template <int N>
void FillSystemEntries(TClassTable<N>& pTable, const void* lName, size_t lInstanceSize, void** lParent,
                       void* lDestroy) {
  void** v = pTable.Vmt();
  // The table stores its own address, so it must not be copied or moved once filled. System
  // entries not assigned here stay null because the tables are value-initialized.
  v[vmtSelfPtr] = v;
  v[vmtClassName] = const_cast<void*>(lName);
  v[vmtInstanceSize] = reinterpret_cast<void*>(static_cast<intptr_t>(lInstanceSize));
  v[vmtParent] = lParent;
  v[vmtSafeCallException] = Entry(SafeCallException);
  v[vmtAfterConstruction] = Entry(NoOperation);
  v[vmtBeforeDestruction] = Entry(NoOperation);
  v[vmtDispatch] = Entry(NoMessage);
  v[vmtDefaultHandler] = Entry(NoMessage);
  v[vmtNewInstance] = Entry(NewInstance);
  v[vmtFreeInstance] = Entry(FreeInstance);
  v[vmtDestroy] = lDestroy;
}

struct TApiTables {
  TClassTable<kCamerasApiSlotCount> Base{};
  TClassTable<kCamerasApiSlotCount> Plugin{};
  void** BaseClassRef = nullptr;  // the parent entry points at a class reference

  TApiTables() {
    BaseClassRef = Base.Vmt();
    FillSystemEntries(Base, &kCamerasApiName, sizeof(TApi), nullptr, Entry(ApiDestroy));
    // The plug-in's table stores the address of BaseClassRef rather than its value, so this object
    // has to stay where it was built; the static in ApiTables sees to that.
    FillSystemEntries(Plugin, &kVistarelName, sizeof(TApi), reinterpret_cast<void**>(&BaseClassRef),
                      Entry(ApiDestroy));
    for (int i = 0; i < kCamerasApiSlotCount; ++i) {
      const TSlotRow* lRow = FindApiRow(i);
      // A slot can be abstract in the base and filled in the plug-in: slot 0 becomes AbstractSlot
      // here and ApiSetActive below, while slot 8 holds BaseCreate and ApiCreate. Each row names a
      // plug-in entry, so the next line needs no null test.
      Base.Vmt()[i] = lRow && lRow->Base ? lRow->Base : Entry(AbstractSlot);
      Plugin.Vmt()[i] = lRow ? lRow->Plugin : Entry(AbstractSlot);
    }
  }
};

// A class is recognized by its table's address, so there has to be exactly one set. The local
// static is built on first use, and C++ makes concurrent first calls wait for it.
TApiTables& ApiTables() {
  static TApiTables sTables;
  return sTables;
}

// ---- a camera API object through its slots --------------------------------

typedef uint8_t(KESTROW_REGISTER(1) * TBoolSlot)(TAbiObject*);
typedef int32_t(KESTROW_REGISTER(1) * TIntSlot)(TAbiObject*);
typedef void(KESTROW_REGISTER(2) * TIntArgSlot)(TAbiObject*, int32_t);
typedef void(KESTROW_REGISTER(2) * TStringVarSlot)(TAbiObject*, TAbiStr*);
typedef void(KESTROW_REGISTER(2) * TObjectSlot)(TAbiObject*, TAbiObject*);
typedef void(KESTROW_REGISTER(3) * TShowLiveSlot)(TAbiObject*, uint32_t, int32_t);
typedef void(KESTROW_REGISTER(3) * TStartPreviewSlot)(TAbiObject*, TAbiBool, uint32_t, int32_t);

// Borrows the object behind fApi, which must outlive the adapter. The numbers given to Slot are
// those in ApiRows, and each slot type has to repeat the argument shape of the entry found there.
class TApiThroughSlots : public camera::ICameraApi {
 public:
  explicit TApiThroughSlots(TAbiObject* lApi) : fApi(lApi) {}

  bool GetActive() override { return Slot<TBoolSlot>(1)(fApi) != 0; }
  int GetChannel() override { return Slot<TIntSlot>(4)(fApi); }
  void SetChannel(int lChannel) override { Slot<TIntArgSlot>(5)(fApi, lChannel); }
  void Connect(std::string& pAddress) override {
    // Starts as null because the slot replaces the variable's old string. Adopt then takes over
    // the reference that the slot left in it.
    TAbiStr lAddress = nullptr;
    Slot<TStringVarSlot>(11)(fApi, &lAddress);
    pAddress = TAbiString::Adopt(lAddress).Utf8();
  }
  std::string GetAddress() override {
    TAbiStr lAddress = nullptr;
    Slot<TStringVarSlot>(17)(fApi, &lAddress);
    return TAbiString::Adopt(lAddress).Utf8();
  }
  void ShowLive(int lChannel) override { Slot<TShowLiveSlot>(44)(fApi, 0, lChannel); }
  void StartPreview(bool lStop) override { Slot<TStartPreviewSlot>(77)(fApi, lStop ? 1 : 0, 0, 0); }
  // The grabber travels as an object of the console's model.
  void SetVideoGrabber(const std::weak_ptr<camera::IVideoGrabber>& lGrabber) override {
    auto lObject = std::make_unique<TVideoGrabberInstance>();
    lObject->Vmt = VideoGrabberClass();
    lObject->Grabber = lGrabber;
    Slot<TObjectSlot>(78)(fApi, reinterpret_cast<TAbiObject*>(lObject.get()));
    // The object must outlive the call, as the receiver may keep its address. Replacing fGrabber
    // only now also keeps the previous object alive until the receiver has been given the new one.
    fGrabber = std::move(lObject);
  }

  // The forms use nothing else.
  void SetActive(bool) override { throw camera::EAbstractError(); }
  void Assign(ICameraApi&) override { throw camera::EAbstractError(); }
  void Disconnect() override { throw camera::EAbstractError(); }
  camera::TDeviceInfoValues GetDeviceInfo() override { throw camera::EAbstractError(); }
  std::vector<camera::TCameraStatusValues> GetCameras(bool&) override { throw camera::EAbstractError(); }
  void SetAddress(const std::string&) override { throw camera::EAbstractError(); }
  void GetSnapshot(camera::IGraphic&, int) override { throw camera::EAbstractError(); }
  std::string GetParameterTemplate() override { throw camera::EAbstractError(); }
  bool StartPlayback() override { throw camera::EAbstractError(); }
  void SetSound(bool) override { throw camera::EAbstractError(); }
  void StartRecording(const std::string&, int, std::string&) override { throw camera::EAbstractError(); }
  void StopRecording(const std::string&) override { throw camera::EAbstractError(); }

 private:
  template <typename TSlot>
  TSlot Slot(int lSlot) const {
    return reinterpret_cast<TSlot>(fApi->Vmt[lSlot]);
  }
  TAbiObject* fApi;
  std::unique_ptr<TVideoGrabberInstance> fGrabber;
};

// ---- the GUI class --------------------------------------------------------

TGui* MakeGui(TGui* lSelf, TAbiObject* lApi, int32_t lFontSize, uint8_t lFlag,
              const TCameraName* lCameraNames) {
  // The console's object is only referred to; GuiDestroy does not release it.
  lSelf->Api = lApi;
  camera::TCamerasGuiArgs lArgs;
  lArgs.FontSize = lFontSize;
  lArgs.Flag = lFlag;
  // ArrLength answers 0 for null, so a missing list of names simply leaves CameraNames empty.
  for (int32_t i = 0; i < ArrLength(lCameraNames); ++i)
    lArgs.CameraNames.emplace_back(lCameraNames[i].Channel, TAbiString::Keep(lCameraNames[i].Name).Utf8());
  // The adapter is stored in the instance before the form is created, so GuiDestroy can delete it
  // if CreateCamerasGui throws. Without an API object the form receives a null Api.
  if (lApi) lSelf->ApiSlots = CameraApiThroughSlots(lApi).release();
  lArgs.Api = lSelf->ApiSlots;
  lSelf->Impl = camera::CreateCamerasGui(lArgs).release();
  return lSelf;
}

TGui* ConstructGui(void* lClassOrSelf, TAbiBool lAllocate, TAbiObject* lApi, int32_t lFontSize, uint8_t lFlag,
                   const TCameraName* lCameraNames) {
  TGui* lSelf = IsTrue(lAllocate)
                    ? static_cast<TGui*>(reinterpret_cast<TNewInstanceEntry>(static_cast<void**>(
                          lClassOrSelf)[vmtNewInstance])(static_cast<void**>(lClassOrSelf)))
                    : static_cast<TGui*>(lClassOrSelf);
  try {
    return MakeGui(lSelf, lApi, lFontSize, lFlag, lCameraNames);
  } catch (...) {
    // Same rule as in Construct: only an instance allocated here is destroyed on failure.
    if (IsTrue(lAllocate)) GuiDestroy(lSelf, 1);
    throw;
  }
}

camera::ICamerasGui& GuiImpl(TGui* lSelf) {
  if (!lSelf->Impl) throw camera::EAbstractError();
  return *lSelf->Impl;
}

// The constructor: no owner, Api kept; the console's default font size.
KESTROW_REGISTER(3) TGui* GuiCreate(void* lClassOrSelf, TAbiBool lAllocate, uint32_t, TAbiObject* lApi) {
  return Guarded([&] { return ConstructGui(lClassOrSelf, lAllocate, lApi, 0, 0, nullptr); });
}

// EDX: the console's window to show the form in (0: a window of its own).
KESTROW_REGISTER(3)
void GuiShowCameras(TGui* lSelf, uint32_t lWindow, uint32_t, TAbiStr* pAddress, uint32_t, uint32_t,
                    uint32_t) {
  Guarded([&] {
    // Starts empty because the caller's text is not read; pAddress only receives the address the
    // form reports. After an error it keeps its previous value.
    std::string lAddress;
    GuiImpl(lSelf).ShowCameras(lWindow, lAddress);
    StoreText(*pAddress, lAddress);
  });
}

// Two arguments come in registers, and the six unused words account for 24 bytes on the stack.
KESTROW_REGISTER(2)
uint8_t GuiShowChannel(TGui* lSelf, int32_t lChannel, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                       uint32_t) {
  return Guarded([&] { return static_cast<uint8_t>(GuiImpl(lSelf).ShowChannel(lChannel)); });
}

KESTROW_REGISTER(2) uint8_t GuiSetViewHidden(TGui* lSelf, TAbiBool lHidden) {
  return Guarded([&] { return static_cast<uint8_t>(GuiImpl(lSelf).SetViewHidden(IsTrue(lHidden))); });
}

struct TGuiTables {
  TClassTable<kCamerasGuiSlotCount> Gui{};
  TClassTable<1> Grabber{};
  TGuiTables() {
    FillSystemEntries(Gui, &kCamerasGuiName, sizeof(TGui), nullptr, Entry(GuiDestroy));
    void** v = Gui.Vmt();
    // The form's 65 slots are followed by eight of the class's own, 65 to 72, which gives the 73
    // of kCamerasGuiSlotCount. A change to either part has to be matched in that constant.
    for (int i = 0; i < 65; ++i) v[i] = Entry(FormSlot);
    v[65] = Entry(GuiCreate);
    v[66] = Entry(GuiShowCameras);
    v[67] = Entry(GuiShowChannel);
    v[68] = v[69] = v[72] = Entry(AbstractSlot);
    v[70] = Entry(TrueResult);
    v[71] = Entry(GuiSetViewHidden);
    // The grabber's class: its name and size only; the console never makes
    // or frees one.
    FillSystemEntries(Grabber, &kVideoGrabberName, sizeof(TVideoGrabberInstance), nullptr, Entry(NoMessage));
    // The template needs at least one slot; this one raises an error should it be called.
    Grabber.Vmt()[0] = Entry(AbstractSlot);
  }
};

TGuiTables& GuiTables() {
  static TGuiTables sTables;
  return sTables;
}

}  // namespace

void** CameraApiClass() { return ApiTables().Plugin.Vmt(); }
void** CamerasApiBaseClass() { return ApiTables().Base.Vmt(); }
void** CamerasGuiClass() { return GuiTables().Gui.Vmt(); }
void** VideoGrabberClass() { return GuiTables().Grabber.Vmt(); }
bool IsVideoGrabber(const TAbiObject* lObject) { return lObject && lObject->Vmt == VideoGrabberClass(); }

std::unique_ptr<camera::ICameraApi> CameraApiThroughSlots(TAbiObject* lApi) {
  return std::make_unique<TApiThroughSlots>(lApi);
}

// A number outside the table matches no row and is therefore reported as Abstract, just like an
// unlisted slot within it.
TSlotKind CameraApiSlotKind(int lSlot) {
  const TSlotRow* lRow = FindApiRow(lSlot);
  return lRow ? lRow->Kind : TSlotKind::Abstract;
}

const char* CameraApiSlotName(int lSlot) {
  // The names are built once and kept, so the returned pointers stay valid for later callers. Slot
  // 2 has a row without a name and gives "Reserved02"; slot 6 has no row and gives an empty
  // string.
  static std::array<std::string, kCamerasApiSlotCount> sNames = [] {
    std::array<std::string, kCamerasApiSlotCount> r;
    for (int i = 0; i < kCamerasApiSlotCount; ++i) {
      const TSlotRow* lRow = FindApiRow(i);
      if (!lRow) continue;
      char lReserved[16];
      std::snprintf(lReserved, sizeof lReserved, "Reserved%02d", i);
      r[static_cast<size_t>(i)] = lRow->Name ? lRow->Name : lReserved;
    }
    return r;
  }();
  return lSlot >= 0 && lSlot < kCamerasApiSlotCount ? sNames[static_cast<size_t>(lSlot)].c_str() : "";
}

TCamerasApiInstance* NewCameraApi(TAbiStr lParameters, TAbiStr lAddress, const TAbiMethod& lOnChannelChange,
                                  const TAbiMethod& lOnRecordingFinished) {
  // The two events and the address are passed in another order than they came in. Both events have
  // the same type, so swapping them would still compile.
  return CreateCameraApiInstance(CameraApiClass(), 1, lParameters, lOnRecordingFinished, lAddress,
                                 lOnChannelChange);
}

TCamerasApiInstance* CloneCameraApi(TAbiObject* lSource) {
  // The clone starts with no parameters, address or events; the assignment then brings over
  // parameters and implementation state. Its events stay unassigned until the caller sets them.
  TApi* lClone = NewCameraApi(nullptr, nullptr, {}, {});
  try {
    AssignCameraApi(lClone, lSource);
  } catch (...) {
    // A source of the wrong class is noticed only after the clone exists, so the clone is
    // destroyed together with its implementation before the error goes on.
    ApiDestroy(lClone, 1);
    throw;
  }
  return lClone;
}

TCamerasGuiInstance* NewCamerasGui(TAbiObject* lApi, int32_t lFontSize, uint8_t lFlag,
                                   const TCameraName* lCameraNames) {
  return ConstructGui(CamerasGuiClass(), 1, lApi, lFontSize, lFlag, lCameraNames);
}

// The record's strings must be null or valid on entry, because StoreText releases whatever it
// replaces.
void FillPluginInfo(TPluginInfo& pInfo) {
  StoreText(pInfo.ModuleGuid, "{3C57883D-22F0-4ABB-A77F-D2DC9292539E}");
  StoreText(pInfo.Description, "Wtyczka kamer AI-BOX");
  pInfo.Kind = 2;
}

}  // namespace contract
