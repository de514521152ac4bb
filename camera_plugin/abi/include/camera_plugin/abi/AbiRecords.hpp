/*
 * Lays out the structs that the console and the plug-in exchange in memory, and says how the
 * strings in their array elements are released. Text members are bare pointers, so copying a
 * record adds no reference and destroying one frees nothing. When the last reference to a
 * TAbiArray goes, ArrRelease runs the record's TRecordFinalizer on each element and then frees the
 * block. A new record with strings needs its own specialization, or its array would free the block
 * and leak them.
 */
#pragma once
// Records that cross the boundary. Their offsets and sizes are fixed by the
// console; the 32-bit build checks every one of them at compile time.
#include <cstddef>
#include <cstdint>

#include "camera_plugin/abi/AbiConvention.hpp"
#include "camera_plugin/abi/AbiString.hpp"

namespace contract {

struct TRecordingFile {
  TAbiStr FileName;
  // Written out because some 32-bit x86 ABIs align an int64_t member to 4: Duration would then sit
  // at offset 4 and the record take 12 bytes, not 16.
  uint32_t Padding;
  int64_t Duration;
};

struct TDeviceInfo {
  TAbiStr SerialNumber;
  TAbiStr Description;
  TAbiStr SoftwareVersion;
  TAbiStr HardwareVersion;
  TAbiStr Model;
};

struct TCameraStatus {
  int32_t Channel;
  TAbiStr Name;
  uint8_t HasStream;
  uint8_t Flags[3];
  uint8_t State;
  uint8_t Padding[3];
};

// Only the two strings are the plug-in's business; the rest is carried as is.
struct THistoryRecordSimple {
  uint8_t Data0[28];
  TAbiStr Text28;
  TAbiStr Text32;
  uint8_t Data36[4];
};

struct TCameraName {
  int32_t Channel;
  TAbiStr Name;
};

// The host's record; the plug-in only fills it.
struct TPluginInfo {
  TAbiStr ModuleGuid;
  TAbiStr Description;
  uint8_t Kind;
  uint8_t Padding[3];
};

#if KESTROW_ABI_32BIT
// Checked only with 4-byte pointers; with 8-byte ones TCameraName, for example, grows from 8 to 16
// bytes.
static_assert(sizeof(TAbiStr) == 4 && sizeof(TAbiMethod) == 8);
static_assert(offsetof(TAbiMethod, Code) == 0 && offsetof(TAbiMethod, Data) == 4);
static_assert(sizeof(TRecordingFile) == 16);
static_assert(offsetof(TRecordingFile, FileName) == 0 && offsetof(TRecordingFile, Duration) == 8);
static_assert(sizeof(TDeviceInfo) == 20);
static_assert(offsetof(TDeviceInfo, SerialNumber) == 0 && offsetof(TDeviceInfo, Description) == 4 &&
              offsetof(TDeviceInfo, SoftwareVersion) == 8 && offsetof(TDeviceInfo, HardwareVersion) == 12 &&
              offsetof(TDeviceInfo, Model) == 16);
static_assert(sizeof(TCameraStatus) == 16);
static_assert(offsetof(TCameraStatus, Channel) == 0 && offsetof(TCameraStatus, Name) == 4 &&
              offsetof(TCameraStatus, HasStream) == 8 && offsetof(TCameraStatus, Flags) == 9 &&
              offsetof(TCameraStatus, State) == 12);
static_assert(sizeof(THistoryRecordSimple) == 40);
static_assert(offsetof(THistoryRecordSimple, Text28) == 28 && offsetof(THistoryRecordSimple, Text32) == 32);
static_assert(sizeof(TCameraName) == 8);
static_assert(offsetof(TCameraName, Channel) == 0 && offsetof(TCameraName, Name) == 4);
static_assert(sizeof(TPluginInfo) == 12);
static_assert(offsetof(TPluginInfo, ModuleGuid) == 0 && offsetof(TPluginInfo, Description) == 4 &&
              offsetof(TPluginInfo, Kind) == 8);
#endif

template <>
struct TRecordFinalizer<TRecordingFile> {
  // Elements never filled are harmless: ArrNew zeroes the block and StrRelease ignores nil.
  static void Finalize(void* p) { StrRelease(static_cast<TRecordingFile*>(p)->FileName); }
};
template <>
struct TRecordFinalizer<TCameraStatus> {
  static void Finalize(void* p) { StrRelease(static_cast<TCameraStatus*>(p)->Name); }
};
template <>
struct TRecordFinalizer<TCameraName> {
  static void Finalize(void* p) { StrRelease(static_cast<TCameraName*>(p)->Name); }
};
template <>
struct TRecordFinalizer<THistoryRecordSimple> {
  static void Finalize(void* p) {
    StrRelease(static_cast<THistoryRecordSimple*>(p)->Text28);
    StrRelease(static_cast<THistoryRecordSimple*>(p)->Text32);
  }
};

}  // namespace contract
