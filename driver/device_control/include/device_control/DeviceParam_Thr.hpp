#pragma once
// The device parameter thread: asks the Kernel for the parameters of this
// driver's devices every 30 seconds (frame type 2502), collects the answer
// parts, and reconciles the running device threads with the complete answer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Timers_Code.hpp"
#include "device_control/DIVIdodorDevice_Code.hpp"
#include "platform/mutex.hpp"
#include "queues/QuestionsBuffer_Code.hpp"

struct TDeviceParamThreadOptions {
  int SleepMs = 1000;  // pause between two passes of the loop
  // False: no thread is started and the owner runs the loop's passes with
  // Pass() (tests).
  bool StartThread = true;
};

class TDeviceParamThread {
 public:
  static constexpr int64_t kRefreshSeconds = 30;
  static constexpr int64_t kErrorReportSeconds = 60;
  static constexpr size_t kManyDevices = 1000;

  // lQuestions carries the questions and the events and outlives the thread;
  // lDriverName (UTF-8) goes into each question; lFactory starts the device
  // threads.
  TDeviceParamThread(TQuestionsBuffer& lQuestions, std::string lDriverName, TDeviceThreadFactory lFactory,
                     TDeviceParamThreadOptions lOptions = {});
  // Tells the loop and every device thread to end (first, so that a loop
  // waiting for a device's command is not left waiting), waits for the loop,
  // withdraws the questions still waiting for an answer and destroys the
  // device threads one by one.
  ~TDeviceParamThread();
  TDeviceParamThread(const TDeviceParamThread&) = delete;
  TDeviceParamThread& operator=(const TDeviceParamThread&) = delete;

  // One pass of the loop: reconcile a complete answer waiting for it, then
  // send the question when the refresh timer has run out. Errors are logged
  // and reported (at most one event a minute). Called by the loop, or by the
  // owner when no thread was started.
  void Pass();

  // Builds the question, empties the pending list and queues the question.
  void RefreshParamList();

  // Reads one answer part (UTF-8) into the pending list; true when at least
  // one parameter was taken. Raises when the part cannot be read; the
  // parameters read before the failure stay.
  bool SetParams(const std::string& lBody);

  // Answer handler of the question (runs with the question buffer's lock
  // held, so it never waits for a device thread).
  void OnParamListAnswer(uint16_t lFrameType, uint16_t lFrameIndex, int lAnswerPart,
                         TQuestionBufferInfo lDirection, const std::string& lAnswerBody);

  // Diagnostics and tests.
  int64_t ParamListTime();
  std::vector<TDIVIdodorDevice> RunningDevices();  // copies, without threads
  std::vector<TDIVIdodorDevice> PendingDevices();
  bool ReconciliationWaiting();

 private:
  void Execute();
  void ReportLoopError(const std::string& lText);
  bool SetParamsLocked(const std::string& lBody);
  // The event to report, if any (added by the caller once fLock is free).
  struct TEvent {
    std::string Text;
    std::string Details;
  };
  std::optional<TEvent> HandleAnswer(TQuestionBufferInfo lDirection, const std::string& lBody);
  void Wake();
  bool Terminating();
  // Runs on the loop's thread without fLock: it waits for running commands.
  void ApplyDeviceList(TDvrList& pPending);
  void StopDevice(size_t lIndex);
  void StartDevice(std::unique_ptr<TDIVIdodorDevice> lRecord);
  void TerminateDevices();
  void DestroyDevices();

  TQuestionsBuffer& fQuestions;
  const std::string fDriverName;
  const TDeviceThreadFactory fFactory;
  const TDeviceParamThreadOptions fOptions;

  // Guards the pending list, the complete answer and the list time. Taken by
  // the answer handler under the question buffer's lock, so it is never held
  // while this object calls the question buffer or waits for a device.
  platform::Mutex fLock;
  TDvrList fDeviceDiffList;                   // pending records of the current answer
  std::unique_ptr<TDvrList> fCompleteAnswer;  // final answer waiting for reconciliation
  int64_t fParamListTime = 0;

  // The running devices change only on the loop's thread (reconciliation and
  // destruction); fDeviceListLock guards the list and the records' threads
  // for the other threads (readers, and the destructor telling the threads
  // to end) and is never held while waiting for a device.
  platform::Mutex fDeviceListLock;
  TDvrList fDeviceList;
  bool fWasTooManyConnectionsWarning = false;  // loop's thread only

  // Loop's thread only.
  std::shared_ptr<ICountdownTimer> fRefreshTimer;
  std::shared_ptr<ICountdownTimer> fErrorReportTimer;

  platform::Mutex fWakeLock;
  platform::CondVar fWake;
  // Set under fWakeLock, so that the loop's wait cannot miss it; read anywhere.
  std::atomic<bool> fTerminated{false};
  bool fWakeRequested GUARDED_BY(fWakeLock) = false;
  std::thread fThread;
};
