#pragma once
// The console's object model for the camera API and GUI classes: instances
// whose first word points at a method table, the 19 system entries in front
// of the table (self pointer at -76 ... destructor at -4), and the slots in
// the console's order. Instances come from the shared memory manager.
#include <cstdint>
#include <memory>
#include <vector>

#include "camera_plugin/abi/AbiConvention.hpp"
#include "camera_plugin/abi/AbiRecords.hpp"
#include "camera_plugin/abi/CameraApi.hpp"

namespace contract {

constexpr int kSystemEntryCount = 19;
constexpr int kCamerasApiSlotCount = 108;
constexpr int kCamerasGuiSlotCount = 73;

// Index of each system entry, counted from the table's start (slot 0).
enum TSystemEntry : int {
  vmtSelfPtr = -19,
  vmtIntfTable,
  vmtAutoTable,
  vmtInitTable,
  vmtTypeInfo,
  vmtFieldTable,
  vmtMethodTable,
  vmtDynamicTable,
  vmtClassName,
  vmtInstanceSize,
  vmtParent,
  vmtSafeCallException,
  vmtAfterConstruction,
  vmtBeforeDestruction,
  vmtDispatch,
  vmtDefaultHandler,
  vmtNewInstance,
  vmtFreeInstance,
  vmtDestroy,
};
static_assert(vmtDestroy == -1);

// A camera API object as the console sees it: the base class's fields in
// their order, then the implementation behind it.
struct TCamerasApiInstance {
  void** Vmt;
  TAbiStr Parameters;
  uint8_t HighResolution;
  uint8_t Padding[3];
  TAbiMethod OnChannelChange;
  TAbiMethod OnRecordingFinished;
  camera::ICameraApi* Impl;
};

// A camera GUI object: the form's fields are this build's own: Api, then
// the form behind it and Api seen through its slots.
struct TCamerasGuiInstance {
  void** Vmt;
  TAbiObject* Api;
  camera::ICamerasGui* Impl;
  camera::ICameraApi* ApiSlots;
};

// A grabber of this plug-in's video kit as an object of the console's model
// (what the camera screen hands to SetVideoGrabber). Made and freed by the
// plug-in with new and delete; it refers to the grabber without owning it.
struct TVideoGrabberInstance {
  void** Vmt;
  std::weak_ptr<camera::IVideoGrabber> Grabber;
};
void** VideoGrabberClass();
bool IsVideoGrabber(const TAbiObject* lObject);

// A camera API object of any class, the console's own included, driven
// through the slots of its table as the console's forms would drive it.
std::unique_ptr<camera::ICameraApi> CameraApiThroughSlots(TAbiObject* lApi);

#if KESTROW_ABI_32BIT
static_assert(offsetof(TCamerasApiInstance, Parameters) == 4);
static_assert(offsetof(TCamerasApiInstance, HighResolution) == 8);
static_assert(offsetof(TCamerasApiInstance, OnChannelChange) == 12);
static_assert(offsetof(TCamerasApiInstance, OnRecordingFinished) == 20);
static_assert(sizeof(TCamerasApiInstance) == 32);
#endif

// The method tables (address of slot 0) of the plug-in's camera API class,
// of its base class TCamerasAPI and of the GUI class.
void** CameraApiClass();
void** CamerasApiBaseClass();
void** CamerasGuiClass();

// What a slot of the camera API table does, for documentation and the tests.
enum class TSlotKind { Abstract, Nothing, Implemented };
TSlotKind CameraApiSlotKind(int lSlot);
const char* CameraApiSlotName(int lSlot);  // "" for unnamed slots

// The exports' work, inside the error boundary of the caller.
TCamerasApiInstance* NewCameraApi(TAbiStr lParameters, TAbiStr lAddress, const TAbiMethod& lOnChannelChange,
                                  const TAbiMethod& lOnRecordingFinished);
TCamerasApiInstance* CloneCameraApi(TAbiObject* lSource);
TCamerasGuiInstance* NewCamerasGui(TAbiObject* lApi, int32_t lFontSize, uint8_t lFlag,
                                   const TCameraName* lCameraNames);
void FillPluginInfo(TPluginInfo& pInfo);

}  // namespace contract
