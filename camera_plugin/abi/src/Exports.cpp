// The six exports of the plug-in. Built into each plug-in library (not into
// a static library, whose unreferenced objects the linker would drop). The
// exported names are exact: on ELF through assembler names, on Windows through
// the module definition file, which also keeps them apart from the Windows
// API's own (GetVersion is kernel32's).
#include <cstdio>
#include <string>

#include "camera_plugin/abi/AbiBoundary.hpp"
#include "camera_plugin/abi/AbiMemory.hpp"
#include "camera_plugin/abi/CamerasAPI_Code.hpp"

#if defined(_WIN32)
#define KESTROW_EXPORT_AS(name)
#else
#define KESTROW_EXPORT_AS(name) __asm__(#name) __attribute__((visibility("default")))
#endif

using namespace contract;

extern "C" {
KESTROW_REGISTER(2)
TCamerasApiInstance* VistarelGetCamerasAPI(TAbiStr lParameters, TAbiStr lAddress,
                                           TAbiMethod lOnRecordingFinished, TAbiMethod lOnChannelChange)
    KESTROW_EXPORT_AS(GetCamerasAPI);
KESTROW_REGISTER(1)
TCamerasApiInstance* VistarelCloneCamerasAPI(TAbiObject* lSource) KESTROW_EXPORT_AS(CloneCamerasAPI);
KESTROW_REGISTER(3)
TCamerasGuiInstance* VistarelGetCamerasGUI(uint32_t lIgnored, TAbiObject* lApi, int32_t lFontSize,
                                           TCameraName* lCameraNames, TAbiBool lFlag)
    KESTROW_EXPORT_AS(GetCamerasGUI);
KESTROW_STDCALL void VistarelGetInfo(TPluginInfo** pInfo) KESTROW_EXPORT_AS(GetInfo);
int32_t VistarelGetVersion() KESTROW_EXPORT_AS(GetVersion);
int32_t VistarelGetCameraApiVersion() KESTROW_EXPORT_AS(GetCameraApiVersion);
}

namespace {

// Loading looks for the host's memory manager; without one every export that
// passes memory raises the reason.
struct TModuleLoad {
  TModuleLoad() {
    const std::string lError = LocateHostMemoryManager();
    if (!lError.empty()) std::fprintf(stderr, "Vistarel_Lib: %s\n", lError.c_str());
  }
} gModuleLoad;

}  // namespace

KESTROW_REGISTER(2)
TCamerasApiInstance* VistarelGetCamerasAPI(TAbiStr lParameters, TAbiStr lAddress,
                                           TAbiMethod lOnRecordingFinished, TAbiMethod lOnChannelChange) {
  return Guarded([&] { return NewCameraApi(lParameters, lAddress, lOnChannelChange, lOnRecordingFinished); });
}

KESTROW_REGISTER(1) TCamerasApiInstance* VistarelCloneCamerasAPI(TAbiObject* lSource) {
  return Guarded([&] { return CloneCameraApi(lSource); });
}

KESTROW_REGISTER(3)
TCamerasGuiInstance* VistarelGetCamerasGUI(uint32_t, TAbiObject* lApi, int32_t lFontSize,
                                           TCameraName* lCameraNames, TAbiBool lFlag) {
  return Guarded(
      [&] { return NewCamerasGui(lApi, lFontSize, static_cast<uint8_t>(lFlag & 0xFF), lCameraNames); });
}

KESTROW_STDCALL void VistarelGetInfo(TPluginInfo** pInfo) {
  Guarded([&] { FillPluginInfo(**pInfo); });
}

int32_t VistarelGetVersion() { return 2; }

int32_t VistarelGetCameraApiVersion() { return 8; }
