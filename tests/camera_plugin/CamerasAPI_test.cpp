// The object model and the tables, in-process and in ordinary C++ (in 32-bit
// trees the same calls use the console's convention): what each row of the
// table does, the instances' fields, clones, the GUI table.
#include <gtest/gtest.h>

#include "TestMemoryManager.hpp"
#include "camera_plugin/abi/CamerasAPI_Code.hpp"
#include "camera_plugin/api/VistarelAPI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Code.hpp"
#include "camera_plugin/gui/CamerasGUI_Wnd.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

// The plug-in's composition, as Vistarel_Lib makes it.
namespace camera {
// Defined here because the test links the plug-in's code without the module that normally supplies
// these two factories.
std::unique_ptr<ICameraApi> CreateCameraApi(const TCameraApiArgs& lArgs) {
  return std::make_unique<TVistarelAPI>(lArgs);
}
// The form logic takes ownership of its Qt view, which needs only the font size from the
// arguments.
std::unique_ptr<ICamerasGui> CreateCamerasGui(const TCamerasGuiArgs& lArgs) {
  return std::make_unique<TCamerasGuiLogic>(lArgs, std::make_unique<TCamerasGuiView>(lArgs.FontSize));
}
}  // namespace camera

namespace {

using namespace contract;

typedef void(KESTROW_REGISTER(2) * TSetChannel)(void*, int32_t);
typedef int32_t(KESTROW_REGISTER(1) * TGetChannel)(void*);
// Takes no arguments, so it serves only for slots that are expected to raise before they look at
// any.
typedef void(KESTROW_REGISTER(0) * TAnySlot)();
typedef uint8_t(KESTROW_REGISTER(1) * TBoolSlot)(void*);
typedef void(KESTROW_REGISTER(2) * TDestroy)(void*, TAbiBool);
typedef void(KESTROW_REGISTER(2) * TZeroSlot)(void*, int32_t*);

// An event handler in the console's convention: its object in EAX.
KESTROW_REGISTER(2) void CountCall(void* lData, int32_t) { ++*static_cast<int*>(lData); }

// Gives each test a memory manager that counts blocks and a registry file whose Path value is a
// temporary directory. TearDown demands that every instance and string has been freed.
class CamerasApiTables : public ::testing::Test {
 protected:
  void SetUp() override {
    test_memory::Install();
    WriteText(fDir.File("r.reg"),
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane!\\"
              "Zentra Suite\\General]\n\"Path\"=\"" +
                  fDir.Dir() + "\"\n");
  }
  void TearDown() override { EXPECT_TRUE(test_memory::Blocks().empty()); }
  static void Destroy(void* lObject) {
    // The flag has 1 in its low byte and set bits above it, so the slot must judge it by the low
    // byte; a comparison of the whole word with 1 would fail and leave the instance's blocks
    // behind.
    reinterpret_cast<TDestroy>(static_cast<TAbiObject*>(lObject)->Vmt[vmtDestroy])(lObject, 0xFFFFFF01u);
  }
  // Declared before fRegistry, whose initializer asks it for the path of the registry file.
  TTempDir fDir{"cameras_api"};
  TScopedEnv fRegistry{"ORVANE_REGISTRY", fDir.File("r.reg")};
};

TEST_F(CamerasApiTables, EachSlotDoesWhatItsRowSays) {
  TCamerasApiInstance* a = NewCameraApi(nullptr, nullptr, {}, {});
  // The list below adds up to this count: ten single slots, then 7, 10 and 17 from the three
  // ranges, 44 in all.
  int lAbstract = 0;
  for (int i = 0; i < kCamerasApiSlotCount; ++i) {
    if (CameraApiSlotKind(i) != TSlotKind::Abstract) continue;
    ++lAbstract;
    EXPECT_THROW(reinterpret_cast<TAnySlot>(a->Vmt[i])(), camera::EAbstractError) << i;
    EXPECT_STREQ(CameraApiSlotName(i), "") << i;
  }
  // 6, 10, 19, 20, 41, 50, 51, 54, 60, 65, 70-76, 79-88, 91-107
  EXPECT_EQ(lAbstract, 44);
  EXPECT_STREQ(CameraApiSlotName(26), "Reserved26");
  EXPECT_STREQ(CameraApiSlotName(42), "GetSnapshot");
  EXPECT_EQ(CameraApiSlotKind(47), TSlotKind::Implemented);
  EXPECT_EQ(CameraApiSlotKind(49), TSlotKind::Implemented);
  // These slots only set the caller's variable to 0. The 9 shows that it was written, and the call
  // with nullptr shows that a missing variable is accepted.
  for (int lSlot : {35, 36, 38, 39}) {
    int32_t v = 9;
    reinterpret_cast<TZeroSlot>(a->Vmt[lSlot])(a, &v);
    EXPECT_EQ(v, 0) << lSlot;
    reinterpret_cast<TZeroSlot>(a->Vmt[lSlot])(a, nullptr);
  }
  // Slot 5 sets the channel and slot 4 reads it back from the same instance.
  reinterpret_cast<TSetChannel>(a->Vmt[5])(a, 4);
  EXPECT_EQ(reinterpret_cast<TGetChannel>(a->Vmt[4])(a), 4);
  Destroy(a);
}

TEST_F(CamerasApiTables, SystemEntriesAndTheBaseClass) {
  void** v = CameraApiClass();
  EXPECT_EQ(v[vmtSelfPtr], static_cast<void*>(v));
  // The class name is a counted string: its first byte is the length and the characters follow
  // without relying on a NUL.
  const auto* lName = static_cast<const unsigned char*>(v[vmtClassName]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lName + 1), lName[0]), "TVistarelAPI");
  // The size is a number kept in a pointer-sized entry, hence the cast to an integer and not a
  // dereference.
  EXPECT_EQ(reinterpret_cast<intptr_t>(v[vmtInstanceSize]),
            static_cast<intptr_t>(sizeof(TCamerasApiInstance)));
  // The parent entry points to a variable that holds the parent's table, so it is dereferenced
  // once more. The base class has no parent, and its own entry is nullptr.
  void** lBase = *static_cast<void***>(v[vmtParent]);
  EXPECT_EQ(lBase, CamerasApiBaseClass());
  EXPECT_EQ(lBase[vmtParent], nullptr);
  // The base class defines only slots 7, 8, 9 and 14.
  for (int i = 0; i < kCamerasApiSlotCount; ++i) {
    if (i != 7 && i != 8 && i != 9 && i != 14) {
      EXPECT_THROW(reinterpret_cast<TAnySlot>(lBase[i])(), camera::EAbstractError) << i;
    }
  }
}

TEST_F(CamerasApiTables, InstanceFieldsAndClones) {
  // Two blanks and not an empty text, because an empty string is nil and would have no reference
  // count to check.
  TAbiString lParameters = TAbiString::FromBytes("  ");
  int lCalls = 0;
  TAbiMethod lEvent{reinterpret_cast<void*>(CountCall), &lCalls};
  TCamerasApiInstance* a = NewCameraApi(lParameters.Get(), nullptr, lEvent, {});
  EXPECT_EQ(a->Parameters, lParameters.Get());  // its own reference to the same string
  // One reference belongs to lParameters and one to the instance.
  EXPECT_EQ(StrRefCount(lParameters.Get()), 2);
  EXPECT_EQ(a->HighResolution, 1);
  reinterpret_cast<TSetChannel>(a->Vmt[5])(a, 2);
  EXPECT_EQ(lCalls, 1);
  // The clone shares the parameter string but starts without an event handler, so the channel
  // change on b below leaves lCalls at 1.
  TCamerasApiInstance* b = CloneCameraApi(reinterpret_cast<TAbiObject*>(a));
  EXPECT_FALSE(IsAssigned(b->OnChannelChange));
  EXPECT_EQ(b->Parameters, lParameters.Get());
  reinterpret_cast<TSetChannel>(b->Vmt[5])(b, 3);
  EXPECT_EQ(lCalls, 1);
  Destroy(b);
  Destroy(a);
  // Both instances have returned their references, and only the test's own is left.
  EXPECT_EQ(StrRefCount(lParameters.Get()), 1);
}

typedef uint32_t(KESTROW_REGISTER(3) * TFormSlot)(void*, uint32_t, uint32_t);

TEST_F(CamerasApiTables, GuiTable) {
  void** g = CamerasGuiClass();
  // The object is nullptr here and in the loop below: these slots answer without looking at it.
  EXPECT_EQ(reinterpret_cast<TBoolSlot>(g[70])(nullptr), 1);
  // The console's own form slots accept their calls and answer 0.
  for (int lSlot = 0; lSlot < 65; ++lSlot)
    EXPECT_EQ(reinterpret_cast<TFormSlot>(g[lSlot])(nullptr, 7, 9), 0u);
  // Slots of the form's own that stay abstract must raise, while the inherited ones above quietly
  // return 0.
  for (int lSlot : {68, 69, 72}) EXPECT_THROW(reinterpret_cast<TAnySlot>(g[lSlot])(), camera::EAbstractError);
  void** v = VideoGrabberClass();
  const auto* lName = static_cast<const unsigned char*>(v[vmtClassName]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lName + 1), lName[0]), "TVideoGrabber");
}

TEST_F(CamerasApiTables, PluginInfoReleasesTheOldStrings) {
  // Zeroed first, because FillPluginInfo releases whatever strings the fields hold before it
  // stores new ones; random contents would be taken for strings.
  TPluginInfo lInfo{};
  FillPluginInfo(lInfo);
  FillPluginInfo(lInfo);
  // Two fills leave only the two strings of the second, ModuleGuid and Description; without the
  // release there would be four blocks.
  EXPECT_EQ(test_memory::Blocks().size(), 2u);
  EXPECT_EQ(lInfo.Kind, 2);
  // The record has no destructor that frees its strings, so the test returns both before TearDown
  // counts the blocks.
  StrRelease(lInfo.ModuleGuid);
  StrRelease(lInfo.Description);
}

}  // namespace
