// console_host: plays the operator console's part with a camera plug-in. Loads
// the memory manager and the plug-in by file name, calls the six exports and
// every slot of the camera API table in the console's register convention,
// with strings and arrays of its own in the console's layout, and prints one
// JSON line per step.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "HostAbi.hpp"
#include "HostWindow.hpp"
#include "common/CommandLine.hpp"

using namespace host;

namespace {

const char* kHelp =
    R"(console_host - a 32-bit test host for the camera plug-in Vistarel_Lib

Usage: console_host [options] PLUGIN

  PLUGIN               the plug-in's file (Vistarel_Lib.so or Vistarel_Lib.dll)
  --borlndmm FILE      the shared memory manager (default: libborlndmm.so or
                       borlndmm.dll beside PLUGIN)
  --parameters FILE    the parameter text given to GetCamerasAPI (default: blank)
  --address TEXT       the address given to GetCamerasAPI (default: empty)
  --channel N          channel of the snapshot (default 1)
  --no-slots           skip the pass over every slot of the table
  --record DIR         StartRecording into DIR, StopRecording after
                       --record-seconds (default 5), StopAfter --stop-after
                       (default 0); the host's OnRecordingFinished prints it
  --forms              GetCamerasGUI, ShowCameras, ShowChannel (--channel),
                       SetViewHidden(False), live view for --live-seconds
                       (default 3), SetViewHidden(True)
  --screenshot FILE    with --forms: the form inside a window of the host
                       (X11, $DISPLAY), saved as a PNG after the live view
  --help               this text

The session: GetVersion, GetCameraApiVersion, GetInfo twice, GetCamerasAPI
with the host's own event handlers, the slots (SetActive, GetAddress,
SetChannel, GetCameras, GetParameterTemplate, GetCurrentSnapshot into the
host's graphic object, then every slot 0-107 in the register convention),
CloneCamerasAPI and its video sources, GetCamerasGUI, the destructor entries,
and the memory manager's block count at the end.

Output on stdout, one JSON object a line ({"step":...}). Exit status 0 when the
session ran and no block is left over, 1 otherwise, 2 for a bad command line.
The plug-in reads its registry key from ORVANE_REGISTRY (see the README).
)";

// Parse relies on this not returning: its callbacks go on after a call as if the argument were
// good. Status 2 sets a bad command line apart from a failed session.
[[noreturn]] void Usage(const std::string& lError) {
  std::cerr << "console_host: " << lError << "\nTry 'console_host --help'.\n";
  std::exit(2);
}

std::string Json(const std::string& lText) {
  std::string r = "\"";
  for (unsigned char c : lText) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      char lEscape[8];
      std::snprintf(lEscape, sizeof lEscape, "\\u%04x", c);
      r += lEscape;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

// lFields must already be JSON, joined by commas; empty fields leave out the comma after the step.
// std::endl flushes each line, so the steps already done stay visible if the plug-in brings the
// process down.
void Line(const std::string& lStep, const std::string& lFields) {
  std::cout << "{\"step\":" << Json(lStep) << (lFields.empty() ? "" : ",") << lFields << "}" << std::endl;
}

// Only the name is quoted here: a text value must come through Json, while numbers, true, false,
// null and arrays go in as they are.
std::string Field(const char* lName, const std::string& lJsonValue) { return Json(lName) + ":" + lJsonValue; }

std::string Hash(const std::string& lBytes) {  // FNV-1a, 64 bits
  // The product wraps modulo 2^64, as the hash intends. Empty input gives the start value,
  // cbf29ce484222325, which is what a snapshot that delivered no bytes prints.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : lBytes) h = (h ^ c) * 1099511628211ull;
  char r[24];
  std::snprintf(r, sizeof r, "%016llx", static_cast<unsigned long long>(h));
  return r;
}

// A bare null means nothing was raised; an exception with an empty message still shows as a quoted
// empty string.
std::string Raised(const std::optional<std::string>& lError) { return lError ? Json(*lError) : "null"; }

// An empty string means the option was not given, and Parse and the session test for that. The
// numeric defaults are repeated in kHelp and have to be changed in both places.
struct TOptions {
  std::string Plugin, Borlndmm, Parameters, Address;
  int Channel = 1;
  bool Slots = true;
  // Recording and the forms.
  std::string RecordDir, Screenshot;
  int RecordSeconds = 5, StopAfter = 0, LiveSeconds = 3;
  bool Forms = false;
};

TOptions Parse(int argc, char** argv) {
  TOptions o;
  command_line::TCommandLine lLine(kHelp, command_line::ToolUsageTexts(true));
  lLine.Option("--borlndmm", [&](const std::string& v) { o.Borlndmm = v; });
  lLine.Option("--parameters", [&](const std::string& v) {
    // Binary mode keeps the file's bytes, line ends included, just as the plug-in is to get them.
    std::ifstream lIn(v, std::ios::binary);
    if (!lIn) Usage("cannot read the parameter file");
    o.Parameters.assign(std::istreambuf_iterator<char>(lIn), std::istreambuf_iterator<char>());
  });
  lLine.Option("--address", [&](const std::string& v) { o.Address = v; });
  lLine.Option("--channel", [&](const std::string& v) { o.Channel = std::atoi(v.c_str()); });
  lLine.Flag("--no-slots", [&] { o.Slots = false; });
  lLine.Option("--record", [&](const std::string& v) { o.RecordDir = v; });
  lLine.Option("--record-seconds", [&](const std::string& v) { o.RecordSeconds = std::atoi(v.c_str()); });
  lLine.Option("--stop-after", [&](const std::string& v) { o.StopAfter = std::atoi(v.c_str()); });
  lLine.Flag("--forms", [&] { o.Forms = true; });
  lLine.Option("--screenshot", [&](const std::string& v) { o.Screenshot = v; });
  lLine.Option("--live-seconds", [&](const std::string& v) { o.LiveSeconds = std::atoi(v.c_str()); });
  lLine.Positionals([&](const std::string& a) {
    // An argument with a leading dash that reaches this point is refused as an unknown option
    // instead of being taken for the plug-in's file name.
    if (!a.empty() && a[0] == '-') Usage("unknown option '" + a + "'");
    if (!o.Plugin.empty()) Usage("more than one plug-in given");
    o.Plugin = a;
  });
  lLine.ParseOrExit(argc, argv, Usage);
  if (o.Plugin.empty()) Usage("no plug-in given");
  // Tested after the whole line is parsed, so --screenshot may stand before --forms.
  if (!o.Screenshot.empty() && !o.Forms) Usage("--screenshot needs --forms");
  if (o.Borlndmm.empty()) {
    // Either kind of slash ends the directory, and the slash is kept: "lib/Vistarel_Lib.so" gives
    // "lib/libborlndmm.so". A plug-in named without a directory gives the bare library name.
    const size_t lSlash = o.Plugin.find_last_of("/\\");
    const std::string lDir = lSlash == std::string::npos ? "" : o.Plugin.substr(0, lSlash + 1);
#if defined(_WIN32)
    o.Borlndmm = lDir + "borlndmm.dll";
#else
    o.Borlndmm = lDir + "libborlndmm.so";
#endif
  }
  return o;
}

// An address as a register or stack word. This loses nothing only while pointers are 32 bits wide,
// as in the 32-bit process this host is meant to be.
uint32_t Word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Neutral arguments for a slot of the given shape; var arguments point at
// variables of the host.
struct TNeutralArgs {
  // After FillNeutral, Call holds the addresses of Value and Texts in this same object, so it must
  // stay where it is, uncopied, until the slot has returned.
  int32_t Value = 7;
  char* Texts[1] = {nullptr};
  TSlotCall Call;
};

// Starts from nil registers and one zero for each stack word of the shape, so a slot without a
// case below gets zeros only. The cases then put in addresses where a slot writes or reads through
// a pointer.
void FillNeutral(const TSlotShape& lShape, TNeutralArgs& pArgs) {
  pArgs.Call = {};
  pArgs.Call.Stack.assign(static_cast<size_t>(lShape.StackWords), 0u);
  if (lShape.Row == TRow::ZeroIfGiven) {
    // Slot 68 takes two addresses, the text variable in EDX and the number on the stack; the other
    // slots of this row take just the number's address, in EDX.
    if (lShape.Slot == 68) {
      pArgs.Call.Edx = Word(pArgs.Texts);
      pArgs.Call.Stack[0] = Word(&pArgs.Value);
    } else {
      pArgs.Call.Edx = Word(&pArgs.Value);
    }
  } else if (lShape.Slot == 67 || lShape.Slot == 69) {
    pArgs.Call.Edx = Word(pArgs.Texts);  // an open array of one string, highest index 0
  } else if (lShape.Slot == 47) {
    pArgs.Call.Stack[1] = Word(pArgs.Texts);  // var RecordingId; Directory nil is refused
  }
}

// StartRecording, a wait, StopRecording, and what OnRecordingFinished got.
void Record(const TOptions& o, TObject* lApi, TEvents& pEvents) {
  // Both strings belong to the host: the directory is made here, the id is filled in by the
  // plug-in through its address. They are released at the end, as StopRecording still needs the
  // id.
  char* lDirectory = NewString(o.RecordDir);
  char* lId = nullptr;
  auto lRaised = Catch([&] {
    // The directory travels in EDX; the stack words are the StopAfter value and then the address
    // of the id.
    CallSlot(lApi, 47, {Word(lDirectory), 0, {static_cast<uint32_t>(o.StopAfter), Word(&lId)}});
  });
  Line("StartRecording", Field("RecordingId", Json(Text(lId))) + "," + Field("raised", Raised(lRaised)));
  std::this_thread::sleep_for(std::chrono::seconds(o.RecordSeconds));
  // Counted right before the stop, so that only a report arriving during StopRecording is shown.
  // One that came during the wait, for instance through --stop-after, counts as earlier and prints
  // false.
  const size_t lBefore = pEvents.Recordings.size();
  lRaised = Catch([&] { CallSlot(lApi, 49, {Word(lId), 0, {}}); });
  std::string lFiles;
  // Stays -1 when no report came, along with an empty file list.
  int32_t lStatus = -1;
  if (pEvents.Recordings.size() > lBefore) {
    const TRecordingReport& r = pEvents.Recordings.back();
    lStatus = r.Status;
    for (const auto& [lName, lDuration] : r.Files)
      lFiles += std::string(lFiles.empty() ? "" : ",") + "{" + Field("FileName", Json(lName)) + "," +
                Field("Duration", std::to_string(lDuration)) + "}";
  }
  Line("StopRecording", Field("OnRecordingFinished", pEvents.Recordings.size() > lBefore ? "true" : "false") +
                            "," + Field("Status", std::to_string(lStatus)) + "," +
                            Field("Files", "[" + lFiles + "]") + "," + Field("raised", Raised(lRaised)));
  ReleaseString(lDirectory);
  ReleaseString(lId);
}

// The camera form: ShowCameras, ShowChannel, SetViewHidden, live view.
void Forms(const TOptions& o, TObject* lGui, TEvents& pEvents) {
  // The form's size, as the console gives it.
  std::unique_ptr<THostWindow> lWindow;
  // Lives until this function returns, so the form is hidden again before the window around it is
  // destroyed. Without --screenshot there is no window and the plug-in gets 0 as its id.
  if (!o.Screenshot.empty()) lWindow = std::make_unique<THostWindow>(694, 447);
  const uint32_t lWindowId = lWindow ? lWindow->Id() : 0;
  char* lAddress = nullptr;
  // The last stack word is the address of a string variable that the plug-in fills; the host
  // prints the text and then releases it.
  auto lRaised = Catch([&] { CallSlot(lGui, 66, {lWindowId, 0, {0, 0, 0, Word(&lAddress)}}); });
  Line("ShowCameras", Field("Address", Json(Text(lAddress))) + "," +
                          Field("window", std::to_string(lWindowId)) + "," +
                          Field("raised", Raised(lRaised)));
  ReleaseString(lAddress);
  // SetChannel and the slots may have left entries here; clearing them makes the list below hold
  // just what was reported from ShowChannel on.
  pEvents.Channels.clear();
  TSlotAnswer r;
  lRaised = Catch([&] { r = CallSlot(lGui, 67, {static_cast<uint32_t>(o.Channel), 0, {0, 0, 0, 0, 0, 0}}); });
  std::string lChannels;
  for (int32_t c : pEvents.Channels) lChannels += (lChannels.empty() ? "" : ",") + std::to_string(c);
  // A Boolean result fills only AL, so the upper 24 bits are masked off: 0xFFFFFF00 is false,
  // although the whole word is not zero.
  Line("ShowChannel", Field("result", (r.Eax & 0xFF) ? "true" : "false") + "," +
                          Field("OnChannelChange", "[" + lChannels + "]") + "," +
                          Field("raised", Raised(lRaised)));
  lRaised = Catch([&] { r = CallSlot(lGui, 71, {0, 0, {}}); });
  Line("SetViewHidden(False)",
       Field("result", (r.Eax & 0xFF) ? "true" : "false") + "," + Field("raised", Raised(lRaised)));
  // The host is busy; the plug-in's GUI thread keeps the video playing.
  std::this_thread::sleep_for(std::chrono::seconds(o.LiveSeconds));
  // Taken after the live wait and before the view is hidden, so that the form is still on show. A
  // failure is printed as a step and does not end the session.
  if (lWindow) {
    lRaised = Catch([&] { lWindow->SavePng(o.Screenshot); });
    Line("screenshot", Field("file", Json(o.Screenshot)) + "," + Field("raised", Raised(lRaised)));
  }
  // EDX 1 is True here, where the earlier call to this slot passed 0 for False.
  lRaised = Catch([&] { r = CallSlot(lGui, 71, {1, 0, {}}); });
  Line("SetViewHidden(True)",
       Field("result", (r.Eax & 0xFF) ? "true" : "false") + "," + Field("raised", Raised(lRaised)));
}

int Session(const TOptions& o) {
  // The memory manager is loaded before the plug-in and before any string of the host is made,
  // since strings and block counts go through Memory(). Being declared first, it is also destroyed
  // last, after lPlugin and lLibrary.
  TLibrary lMemoryLibrary(o.Borlndmm, true);
  Memory().Load(lMemoryLibrary);
  Line("load", Field("memory_manager", Json(o.Borlndmm)));
  TLibrary lLibrary(o.Plugin, false);
  TPlugin lPlugin(lLibrary);
  Line("load", Field("plugin", Json(o.Plugin)));

  Line("GetVersion", Field("result", std::to_string(lPlugin.GetVersion())));
  Line("GetCameraApiVersion", Field("result", std::to_string(lPlugin.GetCameraApiVersion())));

  // Taken after both libraries are loaded, so blocks allocated while loading do not count as left
  // over at the end.
  const int32_t lBlocksAtStart = Memory().AllocCount();
  TPluginInfo lInfo{};
  // GetInfo gets the address of a pointer to the record, not the record's own address.
  TPluginInfo* lInfoAddress = &lInfo;
  // The second call gets the record with the first call's strings still in it. The block counts of
  // the two lines tell whether those strings were replaced or left behind: 2 and then 2 is steady,
  // 2 and then 4 is growth.
  for (int i = 0; i < 2; ++i) {
    auto lError = Catch([&] { lPlugin.GetInfo(&lInfoAddress); });
    Line("GetInfo", Field("ModuleGuid", Json(Text(lInfo.ModuleGuid))) + "," +
                        Field("Description", Json(Text(lInfo.Description))) + "," +
                        Field("Kind", std::to_string(lInfo.Kind)) + "," +
                        Field("blocks", std::to_string(Memory().AllocCount() - lBlocksAtStart)) + "," +
                        Field("raised", Raised(lError)));
  }
  ReleaseString(lInfo.ModuleGuid);
  ReleaseString(lInfo.Description);

  // The plug-in is handed handlers of this object, so it is declared before the API object is made
  // and outlives the Destroy calls at the end.
  TEvents lEvents;
  char* lParameters = NewString(o.Parameters);
  char* lAddress = NewString(o.Address);
  TObject* lApi = nullptr;
  auto lError = Catch([&] {
    lApi = lPlugin.GetCamerasAPI(lParameters, lAddress, lEvents.OnRecordingFinished(),
                                 lEvents.OnChannelChange());
  });
  // Released on success and failure alike, since Catch has already turned an exception into a
  // value by now.
  ReleaseString(lParameters);
  ReleaseString(lAddress);
  // Nothing below can run without an API object, so the session ends here with status 1 and prints
  // no block count.
  if (!lApi) {
    Line("GetCamerasAPI", Field("raised", Raised(lError)));
    return 1;
  }
  Line("GetCamerasAPI", Field("class", Json(ClassName(lApi->Vmt))) + "," +
                            Field("instance_size", std::to_string(InstanceSize(lApi->Vmt))));

  // Makes a raised exception part of the result, so that one failing slot does not end the
  // session. The answer then keeps its default values, and callers that print the error show which
  // case it was.
  auto lCall = [&](TObject* lObject, int lSlot, const TSlotCall& lArgs) {
    TSlotAnswer lAnswer;
    auto lRaised = Catch([&] { lAnswer = CallSlot(lObject, lSlot, lArgs); });
    return std::make_pair(lAnswer, lRaised);
  };

  lCall(lApi, 0, {0xFFFFFF01u, 0, {}});  // SetActive(True), junk above DL
  // Reads the state back through its own slot, to show that the True above was understood from DL
  // alone.
  auto [lActive, e1] = lCall(lApi, 1, {});
  char* lGot = nullptr;
  // A string result comes back through the address of a variable, passed in EDX. The variable
  // starts as nil, and the host owns and releases what it receives; slot 45 below works the same
  // way.
  lCall(lApi, 17, {Word(&lGot), 0, {}});
  Line("SetActive", Field("GetActive", (lActive.Eax & 0xFF) ? "true" : "false") + "," +
                        Field("GetAddress", Json(Text(lGot))));
  ReleaseString(lGot);

  lCall(lApi, 5, {static_cast<uint32_t>(o.Channel), 0, {}});
  auto [lChannel, e2] = lCall(lApi, 4, {});
  std::string lChannels;
  for (int32_t c : lEvents.Channels) lChannels += (lChannels.empty() ? "" : ",") + std::to_string(c);
  // The cast back to a signed number lets a channel of -1 print as -1 and not as 4294967295. The
  // channel list holds every report since the API object was made, as nothing has cleared it yet.
  Line("SetChannel", Field("GetChannel", std::to_string(static_cast<int32_t>(lChannel.Eax))) + "," +
                         Field("OnChannelChange", "[" + lChannels + "]"));

  // Used for the API object and for its clone. It prints the array of cameras and then frees it,
  // so each call leaves nothing of the list behind.
  auto lListCameras = [&](TObject* lObject, const char* lStep) {
    void* lArray = nullptr;
    uint8_t lConfigured = 0;
    auto [lAnswer, lRaisedList] = lCall(lObject, 16, {Word(&lArray), Word(&lConfigured), {}});
    // A dynamic array keeps its length in the four bytes before its first element, and an empty
    // array is nil, which has no such bytes to read.
    const int32_t lCount = lArray ? static_cast<const int32_t*>(lArray)[-1] : 0;
    std::string lItems;
    for (int32_t i = 0; i < lCount; ++i) {
      // In each record the channel is at byte 0, the name's pointer at 4, the stream flag at 8 and
      // the state at 12. The third record (i = 2) starts at byte 32, so its name pointer is at 36.
      const auto* r = static_cast<const unsigned char*>(lArray) + 16 * i;  // TCameraStatus: 16 bytes
      int32_t lNo;
      char* lName;
      std::memcpy(&lNo, r, 4);
      // Four bytes fill the whole pointer, which again takes a 32-bit process.
      std::memcpy(&lName, r + 4, 4);
      lItems += std::string(lItems.empty() ? "" : ",") + "{" + Field("Channel", std::to_string(lNo)) + "," +
                Field("Name", Json(Text(lName))) + "," + Field("HasStream", r[8] ? "true" : "false") + "," +
                Field("State", std::to_string(r[12])) + "}";
    }
    Line(lStep, Field("Configured", lConfigured ? "true" : "false") + "," +
                    Field("cameras", "[" + lItems + "]") + "," + Field("raised", Raised(lRaisedList)));
    // The array is the host's now: its strings, then the block.
    for (int32_t i = 0; i < lCount; ++i) {
      char* lName;
      std::memcpy(&lName, static_cast<unsigned char*>(lArray) + 16 * i + 4, 4);
      // The names go before the block, because their pointers are stored inside it.
      ReleaseString(lName);
    }
    // The pointer is to the first element, while the allocated block starts 8 bytes earlier, with
    // the reference count and the length. FreeMem has to get the start of the block.
    if (lArray) Memory().FreeMem(static_cast<char*>(lArray) - 8);
  };
  lListCameras(lApi, "GetCameras");

  char* lTemplate = nullptr;
  lCall(lApi, 45, {Word(&lTemplate), 0, {}});
  Line("GetParameterTemplate", Field("xml", Json(Text(lTemplate))));
  ReleaseString(lTemplate);

  TGraphic* lGraphic = NewGraphic();
  // The plug-in loads the picture into the host's object, which keeps the bytes and counts the
  // loads. Both are read for the output before FreeGraphic; the hash allows two runs to be
  // compared without storing the picture.
  auto [lSnapshot, lRaisedSnapshot] = lCall(lApi, 43, {Word(lGraphic), 0, {0}});
  Line("GetCurrentSnapshot", Field("loads", std::to_string(lGraphic->Loads)) + "," +
                                 Field("bytes", std::to_string(lGraphic->LoadedBytes.size())) + "," +
                                 Field("fnv1a", Json(Hash(lGraphic->LoadedBytes))) + "," +
                                 Field("raised", Raised(lRaisedSnapshot)));
  FreeGraphic(lGraphic);

  if (o.Slots) {
    // Every slot in turn; those that change the object's state or reach the
    // device were shown above with real arguments.
    for (const TSlotShape& s : CameraApiSlots()) {
      if (s.Slot == 8 || s.Slot == 9 || s.Slot == 11 || s.Slot == 15 || s.Slot == 16 || s.Slot == 17 ||
          s.Slot == 18 || s.Slot == 42 || s.Slot == 43 || s.Slot == 45 || s.Slot == 0 || s.Slot == 5 ||
          s.Slot == 12 || s.Slot == 14 || s.Slot == 78)
        continue;
      // Made anew for each slot, so that a value written by one slot does not reach the next, and
      // kept alive until the call has returned.
      TNeutralArgs lArgs;
      FillNeutral(s, lArgs);
      auto [lAnswer, lRaisedSlot] = lCall(lApi, s.Slot, lArgs.Call);
      // EAX is printed raw, without masking, so for a Boolean slot only its low byte has a
      // meaning. A slot that raises gets its line too, and the pass goes on to the end of the
      // table.
      Line("slot", Field("slot", std::to_string(s.Slot)) + "," + Field("name", Json(s.Name)) + "," +
                       Field("eax", std::to_string(lAnswer.Eax)) + "," +
                       Field("stack_delta", std::to_string(lAnswer.StackDelta)) + "," +
                       Field("clobbered", std::to_string(lAnswer.Clobbered)) + "," +
                       Field("raised", Raised(lRaisedSlot)));
    }
  }

  TObject* lClone = nullptr;
  // lClone stays nil when this raises; the class is then printed as null and the clone's camera
  // list is left out.
  auto lCloneError = Catch([&] { lClone = lPlugin.CloneCamerasAPI(lApi); });
  Line("CloneCamerasAPI", Field("class", lClone ? Json(ClassName(lClone->Vmt)) : "null") + "," +
                              Field("raised", Raised(lCloneError)));
  if (lClone) lListCameras(lClone, "GetCameras (clone)");

  // Runs while the API object is active and before the GUI object is made from it.
  if (!o.RecordDir.empty()) Record(o, lApi, lEvents);

  TObject* lGui = nullptr;
  auto lGuiError = Catch([&] { lGui = lPlugin.GetCamerasGUI(0, lApi, 9, nullptr, 1); });
  Line("GetCamerasGUI",
       Field("class", lGui ? Json(ClassName(lGui->Vmt)) : "null") + "," + Field("raised", Raised(lGuiError)));
  if (lGui && o.Forms) Forms(o, lGui, lEvents);

  // The GUI was made from the API object and goes first, then the clone, then the API object
  // itself. Each has its own Catch, so an exception in one does not keep the others from being
  // destroyed.
  Catch([&] { Destroy(lGui); });
  Catch([&] { Destroy(lClone); });
  auto lDestroyError = Catch([&] { Destroy(lApi); });
  // Counted after the three objects and all the host's strings are gone. With 40 blocks at the
  // start and 42 now, blocks_left is 2 and the exit status 1; a negative difference fails as well.
  const int32_t lLeft = Memory().AllocCount() - lBlocksAtStart;
  Line("destroyed",
       Field("blocks_left", std::to_string(lLeft)) + "," + Field("raised", Raised(lDestroyError)));
  return lLeft == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Outside the try block, as a bad command line is reported on stderr and ends the program from
  // within Usage.
  const TOptions o = Parse(argc, argv);
  try {
    return Session(o);
  } catch (const std::exception& e) {
    // A library that cannot be loaded, for example, still ends in a JSON line, so a reader of
    // stdout need not parse any other format.
    Line("error", Field("message", Json(e.what())));
    return 1;
  }
}
