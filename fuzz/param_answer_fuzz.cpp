// Device-parameter answer parts from the Kernel (any bytes): handling never
// escapes as an exception, the pending and running lists hold each device id
// once, and a device runs only with a thread.
#include <filesystem>
#include <set>

#include "FuzzSupport.hpp"
#include "common/CommonUtils.hpp"
#include "device_control/DeviceParam_Thr.hpp"

namespace fs = std::filesystem;

namespace {

class TIdleDeviceThread : public IDIVIdodorDeviceThread {
 public:
  void Terminate() override {}
  void WaitForAllCommandsToBeExecuted() override {}
};

void CheckUnique(const std::vector<TDIVIdodorDevice>& lDevices, const char* lWhat) {
  std::set<std::string> lIds;
  for (const TDIVIdodorDevice& d : lDevices)
    if (!lIds.insert(d.ObjectDevice.Id).second) fuzz::Fail(lWhat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  static const fs::path sDir = fuzz::ScratchDirectory("params");
  std::error_code ec;
  fs::remove_all(sDir, ec);
  fs::create_directories(sDir, ec);
  TQuestionsBuffer lQuestions(sDir.string(), TEventSource{[] { return std::string("Kestrow"); },
                                                          [] { return std::string("127.0.0.1"); }});
  TDeviceParamThread lThread(
      lQuestions, "Kestrow",
      [](const TDIVIdodorDevice& d) -> std::unique_ptr<IDIVIdodorDeviceThread> {
        if (d.Address.empty()) throw Exception("no address");
        return std::make_unique<TIdleDeviceThread>();
      },
      TDeviceParamThreadOptions{0, false});

  // Parts separated by a NUL byte, at most kMaxParts (each failing part costs
  // an event file); the last one ends the answer.
  constexpr size_t kMaxParts = 8;
  const std::string lAll(reinterpret_cast<const char*>(lData), lSize);
  std::vector<std::string> lParts;
  size_t lFrom = 0;
  for (size_t lAt; lParts.size() + 1 < kMaxParts && (lAt = lAll.find('\0', lFrom)) != std::string::npos;
       lFrom = lAt + 1)
    lParts.push_back(lAll.substr(lFrom, lAt - lFrom));
  lParts.push_back(lAll.substr(lFrom));

  try {
    for (size_t i = 0; i < lParts.size(); ++i) {
      lThread.OnParamListAnswer(2502, 0, static_cast<int>(i),
                                i + 1 == lParts.size() ? aifdAnswerEnd : aifdAnswerPart, lParts[i]);
      CheckUnique(lThread.PendingDevices(), "one device twice in the pending list");
    }
    lThread.Pass();
  } catch (const std::exception&) {
    fuzz::Fail("answer handling raised");
  }
  const std::vector<TDIVIdodorDevice> lRunning = lThread.RunningDevices();
  CheckUnique(lRunning, "one device runs twice");
  for (const TDIVIdodorDevice& d : lRunning)
    if (d.Address.empty()) fuzz::Fail("a device runs whose thread could not start");
  if (lThread.ReconciliationWaiting()) fuzz::Fail("a complete answer left waiting after a pass");

  // The same bytes read directly: a Boolean or an exception, nothing else.
  try {
    lThread.SetParams(lParts.back());
  } catch (const std::exception&) {
  }
  return 0;
}
