/*
 * Keeps the running device threads in line with the parameter list of the kernel. A loop asks for
 * addresses, user names and passwords at intervals; the answer handler gathers the parts in
 * fDeviceDiffList and, after the final part, hands them over as fCompleteAnswer and wakes the
 * loop. The loop then stops devices that vanished or changed and starts the new ones. fLock guards
 * the answer data, fDeviceListLock the running devices and fWakeLock the loop's sleep. Waiting for
 * a device to finish happens under none of them, so answers can arrive meanwhile.
 */
#include "device_control/DeviceParam_Thr.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include "DeviceXml.hpp"
#include "common/CommonUtils.hpp"
#include "host/DriverLog.hpp"
#include "kernel_link/KernelMessages_Code.hpp"
#include "kernel_link/ZentraFrame_Code.hpp"
#include "platform/codepage.hpp"

using namespace devices_detail;

namespace {

// First character T, Y, 1 or - is true; F, N or 0 is false.
bool ReadDaylightFlag(const std::string& lText) {
  if (!lText.empty()) {
    // The cast matters for characters above 127, which may be negative as plain char and are not
    // valid arguments for toupper.
    switch (std::toupper(static_cast<unsigned char>(lText[0]))) {
      case 'T':
      case 'Y':
      case '1':
      case '-': return true;
      case 'F':
      case 'N':
      case '0': return false;
      default: break;
    }
  }
  // An empty text and any other first character end here, so the flag is not guessed.
  throw EConvertError("'" + lText + "' is not a valid boolean value");
}

int64_t ReadListTime(const pugi::xml_node& lRoot) {
  const pugi::xml_attribute lAttribute = lRoot.attribute("ListTime");
  if (!lAttribute) throw EXmlError("Atrybut XML o nazwie \"ListTime\" nie istnieje!");
  const std::string lText = Trim(lAttribute.value());
  const char* b = lText.data();
  const char* e = b + lText.size();
  if (b != e && *b == '+') ++b;
  int64_t lValue = 0;
  auto [p, ec] = std::from_chars(b, e, lValue);
  // The whole trimmed text must be a number: "+5" gives 5 and "-5" gives -5. In "+-5" b has moved
  // past the plus, so the minus found there is rejected instead of being read by from_chars.
  if (b == e || (b != lText.data() && *b == '-') || ec != std::errc() || p != e)
    throw EConvertError("'" + lText + "' is not a valid integer value");
  return lValue;
}

// Leaves Address, UserName and Password empty, since each element brings only one of them;
// SetParamsLocked fills that one in.
TDIVIdodorDevice ReadIdentity(const pugi::xml_node& n) {
  TDIVIdodorDevice d;
  TBasicObjectData& o = d.ObjectDevice.ObjectData;
  o.Id = RequiredChildText(n, "IdObject");
  o.Synonym = RequiredChildText(n, "ObjectSynonym");
  o.Name = RequiredChildText(n, "ObjectName");
  o.TimeZone = RequiredChildText(n, "TimeZone");
  o.CheckDaylightTime = ReadDaylightFlag(RequiredChildText(n, "CheckDaylightTime"));
  d.ObjectDevice.Id = RequiredChildText(n, "ObjectDeviceId");
  d.ObjectDevice.HardwareNumber = RequiredChildText(n, "HardwareNumber");
  d.ObjectDevice.DriverPort = RequiredChildText(n, "DriverPort");
  d.ObjectDevice.CanalSlot = RequiredChildText(n, "CanalSlot");
  return d;
}

// The copy constructor leaves the thread out, so the copies are plain data and the list keeps its
// threads.
std::vector<TDIVIdodorDevice> Copies(const TDvrList& lList) {
  std::vector<TDIVIdodorDevice> lOut;
  for (const auto& r : lList.Items()) lOut.push_back(*r);
  return lOut;
}

}  // namespace

TDeviceParamThread::TDeviceParamThread(TQuestionsBuffer& lQuestions, std::string lDriverName,
                                       TDeviceThreadFactory lFactory, TDeviceParamThreadOptions lOptions)
    : fQuestions(lQuestions),
      fDriverName(std::move(lDriverName)),
      fFactory(std::move(lFactory)),
      fOptions(lOptions),
      fRefreshTimer(NewCountdownTimer(kRefreshSeconds, cuSecs)),
      fErrorReportTimer(NewCountdownTimer(kErrorReportSeconds, cuSecs)) {
  // Without StartThread there is no loop, and nothing happens until Pass is called from outside.
  // The thread starts last, when all members it uses exist.
  if (fOptions.StartThread) fThread = std::thread([this] { Execute(); });
}

// The order matters: the loop and the devices are told to stop, the loop is joined, the pending
// questions are withdrawn, and only then are the lists emptied, when neither the loop nor an
// answer handler can touch them.
TDeviceParamThread::~TDeviceParamThread() {
  {
    platform::MutexLock lGuard(fWakeLock);
    fTerminated = true;
  }
  fWake.notify_all();
  // The loop may be waiting for a device's command: the device ends it first.
  TerminateDevices();
  if (fThread.joinable()) fThread.join();
  // Once this returns no answer handler runs on this object any more.
  fQuestions.RemoveQuestions(TAnalyseFunction{this, {}});
  DestroyDevices();
}

// The first pass runs without waiting. The stop is noticed between passes here and between devices
// in ApplyDeviceList.
void TDeviceParamThread::Execute() {
  for (;;) {
    {
      platform::UniqueLock lGuard(fWakeLock);
      if (fTerminated) break;
    }
    Pass();
    platform::UniqueLock lGuard(fWakeLock);
    // The flags are part of the condition, so a Wake that comes while Pass is still running is not
    // lost: the wait then returns at once.
    fWake.wait_for(lGuard, std::chrono::milliseconds(fOptions.SleepMs),
                   [this]() REQUIRES(fWakeLock) { return fTerminated || fWakeRequested; });
    fWakeRequested = false;
  }
}

void TDeviceParamThread::Wake() {
  {
    platform::MutexLock lGuard(fWakeLock);
    fWakeRequested = true;
  }
  fWake.notify_all();
}

void TDeviceParamThread::Pass() {
  std::unique_ptr<TDvrList> lComplete;
  {
    platform::MutexLock lGuard(fLock);
    // Taken out under the lock but applied without it, because applying may wait for a device's
    // running command while the answer handler needs fLock.
    lComplete = std::move(fCompleteAnswer);
  }
  if (lComplete) {
    // Caught separately from the refresh below, so that a list that cannot be applied does not
    // keep the next question from being sent.
    try {
      ApplyDeviceList(*lComplete);
    } catch (const std::exception& e) {
      const std::string lText = ExceptionText(e);
      DriverLog("param analysis exception: " + lText);
      fQuestions.AddEvent("Błąd podczas przetwarzania parametrów urządzenia.", lText, true);
    }
  }
  try {
    if (!fRefreshTimer->IsRunning()) {
      RefreshParamList();
      // Restarted only after the question was queued; if that raises, the timer stays expired and
      // the next pass tries again.
      fRefreshTimer->Restart();
    }
  } catch (const std::exception& e) {
    ReportLoopError(ExceptionText(e));
  }
}

// Every failure is logged, but an event is raised only when the report timer has run out, since a
// failing refresh repeats with each pass.
void TDeviceParamThread::ReportLoopError(const std::string& lText) {
  DriverLog("signal in thread exception: " + lText);
  if (!fErrorReportTimer->IsRunning()) {
    fQuestions.AddEvent("Błąd wątku kontroli DVR.", lText, true);
    fErrorReportTimer->Restart();
  }
}

void TDeviceParamThread::RefreshParamList() {
  std::string lBody;
  {
    platform::MutexLock lGuard(fLock);
    TXmlBody lDocument;
    pugi::xml_node d = lDocument.Root();
    d.append_child("DriverName").text().set(fDriverName.c_str());
    // The time of the last list received goes back to the kernel with each question.
    d.append_child("LastChangeTime").text().set(std::to_string(fParamListTime).c_str());
    pugi::xml_node lIdentifiers = d.append_child("Identifiers");
    for (int lId : {dpiAddress, dpiUserName, dpiPassword})
      lIdentifiers.append_child("Identifier").text().set(std::to_string(lId).c_str());
    lBody = lDocument.ToString();
    // Parts left over from an unfinished answer are dropped, so they cannot mix with the answer to
    // the new question.
    fDeviceDiffList.Items().clear();
  }
  // Never under fLock: the question buffer calls the answer handler, which
  // takes fLock, with its own lock held.
  fQuestions.AddQuestion(ftDeviceParamQuestion, platform::Utf8ToAnsi(lBody),
                         TAnalyseFunction{this,
                                          [this](uint16_t lType, uint16_t lIndex, int lPart,
                                                 TQuestionBufferInfo lDirection, const std::string& lAnswer) {
                                            // The handler is registered under this object's
                                            // pointer, the same key by which the destructor
                                            // withdraws it.
                                            OnParamListAnswer(lType, lIndex, lPart, lDirection, lAnswer);
                                          }},
                         false);
}

// For callers that do not hold fLock; HandleAnswer already holds it and calls SetParamsLocked
// directly.
bool TDeviceParamThread::SetParams(const std::string& lBody) {
  platform::MutexLock lGuard(fLock);
  return SetParamsLocked(lBody);
}

// Each element carries one parameter of one device, so three elements with the same
// ObjectDeviceId, for address, user name and password, end up in one record. The result is true if
// at least one of them was stored. The caller must hold fLock.
bool TDeviceParamThread::SetParamsLocked(const std::string& lBody) {
  DriverLog("TDeviceParamThread.SetParams");
  pugi::xml_document lDocument;
  ParseXml(lDocument, lBody);
  const pugi::xml_node lRoot = lDocument.document_element();
  fParamListTime = ReadListTime(lRoot);
  bool lTaken = false;
  for (const pugi::xml_node& n : lRoot.children()) {
    if (!IsElementNamed(n, "ObjectDeviceParam")) continue;
    const int32_t lId = IntDef(RequiredChildText(n, "Identifier"), -1);
    // Other identifiers are skipped before their identity is read, so fields missing there do no
    // harm.
    if (lId != dpiAddress && lId != dpiUserName && lId != dpiPassword) continue;
    // Everything is read before anything is stored, so an element that
    // fails leaves no trace of itself.
    TDIVIdodorDevice lFresh = ReadIdentity(n);
    std::string lValue = RequiredChildText(n, "Value");
    DriverLog("TDeviceParamThread.SetParams: " + lFresh.ObjectDevice.HardwareNumber);

    TDIVIdodorDevice* lRecord = nullptr;
    // The list survives between the parts of an answer, so a device whose parameters are split
    // over two parts still gets one record.
    for (const auto& r : fDeviceDiffList.Items()) {
      if (r->ObjectDevice.Id == lFresh.ObjectDevice.Id) {
        lRecord = r.get();
        break;
      }
    }
    if (!lRecord) {
      fDeviceDiffList.Items().push_back(std::make_unique<TDIVIdodorDevice>(std::move(lFresh)));
      lRecord = fDeviceDiffList.Items().back().get();
      DriverLog("not bFound");
    }
    // A parameter that occurs twice for a device overwrites the earlier value.
    switch (lId) {
      case dpiAddress: lRecord->Address = std::move(lValue); break;
      case dpiUserName: lRecord->UserName = std::move(lValue); break;
      default: lRecord->Password = std::move(lValue); break;
    }
    lTaken = true;
  }
  return lTaken;
}

void TDeviceParamThread::OnParamListAnswer(uint16_t /*lFrameType*/, uint16_t /*lFrameIndex*/,
                                           int /*lAnswerPart*/, TQuestionBufferInfo lDirection,
                                           const std::string& lAnswerBody) {
  std::optional<TEvent> lEvent;
  try {
    lEvent = HandleAnswer(lDirection, lAnswerBody);
  } catch (const std::exception& e) {
    const std::string lText = ExceptionText(e);
    DriverLog("param analysis exception: " + lText);
    lEvent = TEvent{"Błąd podczas przetwarzania parametrów urządzenia.", lText};
  }
  // Raised only after HandleAnswer has released fLock, because the question buffer must not be
  // called while it is held.
  if (lEvent) fQuestions.AddEvent(lEvent->Text, lEvent->Details, true);
}

// Returns the event to raise instead of raising it, since fLock is held while an answer is
// processed. nullopt means there is nothing to tell.
std::optional<TDeviceParamThread::TEvent> TDeviceParamThread::HandleAnswer(TQuestionBufferInfo lDirection,
                                                                           const std::string& lBody) {
  switch (lDirection) {
    // Every part is parsed as an XML document of its own; only the records are carried from one
    // part to the next.
    case aifdAnswerPart:
    case aifdAnswerEnd: {
      const std::string lText = platform::AnsiToUtf8(lBody);
      platform::MutexLock lGuard(fLock);
      bool lTaken = false;
      try {
        lTaken = SetParamsLocked(lText);
      } catch (const std::exception& e) {
        // If the final part fails, nothing is handed over. The records gathered so far stay in
        // fDeviceDiffList until the next refresh clears them.
        return TEvent{"Błąd podczas przetwarzania parametrów urządzenia.", ExceptionText(e)};
      }
      // Only a final part that itself carried parameters changes the devices.
      // The reconciliation waits for running commands, so it runs on this
      // object's own thread, never under the question buffer's lock.
      if (lDirection == aifdAnswerEnd && lTaken) {
        // Replaces an earlier list the loop has not fetched yet, so only the newest is applied.
        fCompleteAnswer = std::make_unique<TDvrList>(std::move(fDeviceDiffList));
        fDeviceDiffList = TDvrList{};
        // Takes fWakeLock while fLock is held; the loop must therefore not ask for fLock while it
        // holds fWakeLock.
        Wake();
      }
      return std::nullopt;
    }
    case aifdQuestionNACK: return TEvent{"Kernel odrzucił pytanie o parametry urządzenia.", ""};
    case aifdInvalidFrame:
      return TEvent{"Zapytanie o parametry urządzenia nie jest obsługiwane w tej wersji Kernela.", ""};
    case aifdAnswerTimeout:
      return TEvent{"Nie można otrzymać parametrów urządzenia. Kernel nie odpowiada.", ""};
    case aifdQuestionACK:
    default: return std::nullopt;
  }
}

bool TDeviceParamThread::Terminating() { return fTerminated; }

// First the running devices are compared with the list, then what is left of the list is started.
// With A, B and C running and a list of A unchanged, B with a new address and D, A goes on, C and
// B are stopped, and D and B are started.
void TDeviceParamThread::ApplyDeviceList(TDvrList& pPending) {
  // Read without fDeviceListLock, since the list changes only in this pass and, after the loop has
  // ended, in the destructor. The changes themselves take the lock for the sake of readers on
  // other threads.
  auto& lRunning = fDeviceList.Items();
  auto& lPending = pPending.Items();
  // Goes backwards because StopDevice erases the entry, which would shift the indexes still to be
  // visited.
  for (size_t i = lRunning.size(); i-- > 0;) {
    // Once the stop has begun the destructor ends every device: none starts.
    if (Terminating()) return;
    const TDIVIdodorDevice& r = *lRunning[i];
    auto it = std::find_if(lPending.begin(), lPending.end(),
                           [&r](const auto& p) { return SameText(p->ObjectDevice.Id, r.ObjectDevice.Id); });
    if (it != lPending.end() && SameDevice(**it, r)) {
      lPending.erase(it);  // keeps running
    } else {
      // The record is destroyed by this call, so r must not be used after it.
      StopDevice(i);  // a changed pending record stays and starts below
    }
  }
  for (size_t i = lPending.size(); i-- > 0;) {
    if (Terminating()) return;
    if (fDeviceList.fnDvrOnList(lPending[i]->ObjectDevice.Id)) continue;
    StartDevice(std::move(lPending[i]));
  }
  // The started entries are null pointers by now, and the skipped ones are not needed again.
  lPending.clear();

  const size_t lCount = fDeviceList.Count();
  if (lCount > kManyDevices) {
    // Warns once when the count exceeds kManyDevices and stays quiet until it has been back at or
    // below that number.
    if (!fWasTooManyConnectionsWarning) {
      fQuestions.AddEvent(
          FormatText("Uwaga! Liczba aktywnych połączeń z DVR jest wysoka ({0}). Sterownik może "
                     "działać niestabilnie.",
                     {lCount}),
          "", true);
      fWasTooManyConnectionsWarning = true;
    }
  } else {
    fWasTooManyConnectionsWarning = false;
  }
}

// Works in three steps: let the running command finish, take the record off the list, then end the
// thread.
void TDeviceParamThread::StopDevice(size_t lIndex) {
  auto& lRunning = fDeviceList.Items();
  if (IDIVIdodorDeviceThread* lThread = lRunning[lIndex]->Thread.get()) {
    DriverLog("Device HN: " + lRunning[lIndex]->ObjectDevice.HardwareNumber +
              " stops once its command in progress is reported");
    // The command in progress completes and is reported first; the thread
    // takes no other one meanwhile.
    lThread->WaitForAllCommandsToBeExecuted();
  }
  std::unique_ptr<IDIVIdodorDeviceThread> lThread;
  {
    platform::MutexLock lGuard(fDeviceListLock);
    // Moved out first, so that erasing the record does not join the thread while fDeviceListLock
    // is held; TerminateDevices and RunningDevices would have to wait for it.
    lThread = std::move(lRunning[lIndex]->Thread);
    lRunning.erase(lRunning.begin() + static_cast<std::ptrdiff_t>(lIndex));
  }
  lThread.reset();  // waits for its loop to end
}

// A failure is logged and raised as an event, the record is dropped, and the remaining devices are
// still started.
void TDeviceParamThread::StartDevice(std::unique_ptr<TDIVIdodorDevice> lRecord) {
  try {
    if (!fFactory) throw Exception("No device threads can be created");
    // Called without the lock, as the factory may take its time. The device is listed only once
    // its thread exists.
    lRecord->Thread = fFactory(*lRecord);
    if (!lRecord->Thread) throw Exception("The device thread was not created");
    platform::MutexLock lGuard(fDeviceListLock);
    // The move is the last step of the try block, so the handler below still finds the record
    // filled when an earlier step raises.
    fDeviceList.Items().push_back(std::move(lRecord));
  } catch (const std::exception& e) {
    // The password never leaves memory, also not inside an error text.
    const std::string& lSecret = lRecord->Password;
    const TObjectDevice& d = lRecord->ObjectDevice;
    const std::string lText = MaskSecret(ExceptionText(e), lSecret);
    const std::string lAddress = MaskSecret(lRecord->Address, lSecret);
    // The finished text is masked as a whole once more, since the hardware number, synonym or name
    // could contain the same characters as the password.
    DriverLog(
        MaskSecret(FormatText("Device {0} contains some invalid parameters. Connection to Bridge can not be "
                              "established. Account {1} - {2}. Device address: {3}. Exception: {4}",
                              {d.HardwareNumber, d.ObjectData.Synonym, d.ObjectData.Name, lAddress, lText}),
                   lSecret));
    fQuestions.AddEvent(
        MaskSecret(FormatText("Urządzenie {0} zawiera jakieś nieprawidłowe parametry. Nie można "
                              "nawiązać połączenia do DVR. Obiekt {1} - {2}. Adres urządzenia: {3}.",
                              {d.HardwareNumber, d.ObjectData.Synonym, d.ObjectData.Name, lAddress}),
                   lSecret),
        lText, true);
  }
}

// Only signals and does not wait, so all devices wind down at the same time. It also releases a
// StopDevice that is waiting for a command, which lets the loop reach its end.
void TDeviceParamThread::TerminateDevices() {
  platform::MutexLock lGuard(fDeviceListLock);
  for (const auto& r : fDeviceList.Items()) {
    if (r->Thread) r->Thread->Terminate();
  }
}

// Called after the loop has been joined. Each thread is moved out under the lock and joined
// outside it, and the list is read afresh in every round.
void TDeviceParamThread::DestroyDevices() {
  auto& lRunning = fDeviceList.Items();
  while (!lRunning.empty()) {
    std::unique_ptr<IDIVIdodorDeviceThread> lThread;
    {
      platform::MutexLock lGuard(fDeviceListLock);
      lThread = std::move(lRunning.back()->Thread);
      lRunning.pop_back();
    }
    lThread.reset();  // terminates it (a device started late as well) and waits for it
  }
  platform::MutexLock lGuard(fLock);
  fDeviceDiffList.Items().clear();
  fCompleteAnswer.reset();
}

int64_t TDeviceParamThread::ParamListTime() {
  platform::MutexLock lGuard(fLock);
  return fParamListTime;
}

// Returns copies without threads, but with the passwords, so the result should not be logged as it
// is.
std::vector<TDIVIdodorDevice> TDeviceParamThread::RunningDevices() {
  platform::MutexLock lGuard(fDeviceListLock);
  return Copies(fDeviceList);
}

// Shows what has been gathered for the current answer; a list already handed over to the loop is
// no longer included.
std::vector<TDIVIdodorDevice> TDeviceParamThread::PendingDevices() {
  platform::MutexLock lGuard(fLock);
  return Copies(fDeviceDiffList);
}

// True from the arrival of a complete list until Pass fetches it, so false does not mean that the
// list has been fully applied.
bool TDeviceParamThread::ReconciliationWaiting() {
  platform::MutexLock lGuard(fLock);
  return fCompleteAnswer != nullptr;
}
