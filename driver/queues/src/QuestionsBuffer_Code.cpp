#include "queues/QuestionsBuffer_Code.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include "QueueFiles.hpp"
#include "common/Base64_Code.hpp"
#include "common/CommonUtils.hpp"
#include "host/DriverLog.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/sysinfo.hpp"

using namespace queues_detail;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kFrameTypeEvent = 9;
constexpr uint16_t kFrameTypeObjectEvent = 22;

// Time in which RemoveTimedOut leaves a message alone after GetQuestion has handed it out.
constexpr int64_t kInFlightSeconds = 5;
// Counted anew from each acknowledgement or answer part, so a long answer in many parts does not
// expire while parts keep coming.
constexpr int64_t kAnswerWaitSeconds = 60;
constexpr int64_t kRefusalDelaySeconds = 30;
constexpr int64_t kInvalidDelaySeconds = 60;
constexpr int64_t kTimeoutDelaySeconds = 5;
// Counted from QuestionAddedTime. It applies together with QuestionValidTill, so a message must be
// past both before it is dropped.
constexpr int64_t kQuestionLifeSeconds = 60;
constexpr uint8_t kInvalidRepetitionsLimit = 3;

void Log(const std::string& lText) { DriverThreadLog(lText); }

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool FileExists(const std::string& lPath) {
  std::error_code ec;
  return fs::exists(lPath, ec);
}

// One generator for the process: every connection of a receive port is a
// thread of its own, and seeding a generator per thread cost each request a
// read of the system's random source.
uint32_t RandomBelow(uint32_t lBound) {
  static platform::Mutex sLock;
  static std::mt19937 sGenerator{std::random_device{}()};
  platform::MutexLock guard(sLock);
  return std::uniform_int_distribution<uint32_t>(0, lBound - 1)(sGenerator);
}

// lDigits is a minimum width: longer values are not cut to it, shorter ones get leading zeros.
std::string Hex(uint32_t lValue, int lDigits) {
  char text[16];
  std::snprintf(text, sizeof(text), "%0*X", lDigits, lValue);
  return text;
}

// Only a missing node throws. A node that is there but empty gives an empty string, which the
// parsers of numbers and booleans then reject.
std::string RequiredText(const pugi::xml_node& lRoot, const char* lName) {
  const pugi::xml_node node = lRoot.child(lName);
  if (!node) {
    throw EXmlError(FormatText("Węzeł XML o nazwie \"{0}\" nie istnieje!", {lName}));
  }
  return node.text().get();
}

// The whole text must be a number within the range. For "12x" stoll stops after 2 of 3 characters,
// so the text is refused, not read as 12. Empty text and values too big for long long make stoll
// throw, and end in the same EConvertError through used = 0.
int64_t ParseInteger(const std::string& lText, int64_t lMin, int64_t lMax) {
  size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(lText, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != lText.size() || value < lMin || value > lMax) {
    throw EConvertError("'" + lText + "' is not a valid integer value");
  }
  return value;
}

// AddMessage writes "True" and "False"; the numeric forms are accepted on reading as well.
bool ParseBool(const std::string& lText) {
  const std::string lower = LowerAscii(lText);
  if (lower == "true" || lower == "1" || lower == "-1") return true;
  if (lower == "false" || lower == "0") return false;
  throw EConvertError("'" + lText + "' is not a valid boolean value");
}

// An event waits only for the Kernel's acknowledgement, in a file of its own.
std::shared_ptr<TQuestion> NewEventMessage(uint16_t lFrameType, std::string lBody,
                                           const std::string& lDirectory) {
  auto q = std::make_shared<TQuestion>();
  q->FrameType = lFrameType;
  q->QuestionBody = std::move(lBody);
  q->WaitOnlyForACK = true;
  // Having a file name is what makes a message persistent: AddMessage saves it, DelayOrRemove
  // keeps it for another try and RemoveTimedOut passes over it.
  q->QuestionFile = MakeBufferFileName(lDirectory, ".que");
  return q;
}

// A message whose file could not be written is not queued: said in the log,
// since an event about it could not be queued either.
bool NotQueued(const std::string& lWhat, const std::exception& lError) {
  Log("Question buffer: " + lWhat + " not queued: " + ExceptionText(lError));
  return false;
}

}  // namespace

std::string BufferFileName(const std::string& lDirectory, const std::string& lExtension) {
  const std::string ext = (!lExtension.empty() && lExtension.front() == '.') ? lExtension : "." + lExtension;
  return lDirectory + Hex(platform::TickCount32() % 1000000u, 6) + Hex(RandomBelow(255), 2) + ext;
}

std::string MakeBufferFileName(const std::string& lDirectory, const std::string& lExtension) {
  for (;;) {
    const std::string name = BufferFileName(lDirectory, lExtension);
    if (!FileExists(name)) return name;
  }
}

std::string GuidFileName(const std::string& lDirectory, const std::string& lExtension) {
  std::string digits;
  for (char c : GuidToString(NewGuid())) {
    if (c != '{' && c != '}' && c != '-') digits.push_back(c);
  }
  return lDirectory + digits + "." + lExtension;
}

std::string MakeGuidFileName(const std::string& lDirectory, const std::string& lExtension) {
  for (;;) {
    const std::string name = GuidFileName(lDirectory, lExtension);
    if (!FileExists(name)) return name;
  }
}

std::string TakeGuidFileName(const std::string& lDirectory, const std::string& lExtension,
                             const std::function<void(const std::string& lName)>& lTake, std::string lFirst) {
  std::string name = lFirst.empty() ? GuidFileName(lDirectory, lExtension) : std::move(lFirst);
  for (;;) {
    try {
      lTake(name);
      return name;
    } catch (const platform::FileError& e) {
      if (e.Code() != EEXIST) throw;
    }
    name = GuidFileName(lDirectory, lExtension);
  }
}

std::string CreateGuidFileUnsynced(const std::string& lDirectory, const std::string& lExtension,
                                   std::string_view lData) {
  return TakeGuidFileName(lDirectory, lExtension,
                          [&](const std::string& lName) { platform::WriteFileUnsynced(lName, lData); });
}

// Renames x.que to x.que.error, which keeps the content for inspection. False means that the file
// was not there or that the rename failed with a FileError.
bool MarkFileAsError(const std::string& lFileName) {
  if (!FileExists(lFileName)) return false;
  try {
    platform::RenameFileDurable(lFileName, lFileName + ".error");
    return true;
  } catch (const platform::FileError&) {
    return false;
  }
}

// ---------------------------------------------------------------------------

TQuestionsBuffer::TQuestionsBuffer(const std::string& lFilePath, TEventSource lSource)
    : gFilePath(WithTrailingSeparator(lFilePath)), gSource(std::move(lSource)) {
  // Loading may already add events, and these call the functions in gSource. They must therefore
  // be usable before the constructor returns.
  platform::RecursiveMutexLock guard(gLock);
  try {
    EnsureDirectory(gFilePath, Log);
    LoadDirectory();
  } catch (const std::exception& e) {
    // Not an empty queue: whatever lies there waits for a start that can read it.
    const std::string details = ExceptionText(e);
    Log("Question buffer directory error: " + details);
    AddEvent("Błąd odczytu danych.", details, true);
  }
}

TQuestionsBuffer::~TQuestionsBuffer() = default;

// Each file is handled on its own: one that cannot be read is renamed and reported, and the loop
// goes on with the next. Handlers are not stored in the file, so a loaded message has none and its
// answers only move or remove it.
void TQuestionsBuffer::LoadDirectory() {
  for (const std::string& path : ListQueueFiles(gFilePath, ".que")) {
    try {
      pugi::xml_document doc;
      LoadDocument(doc, path);
      const pugi::xml_node root = doc.document_element();
      auto q = std::make_shared<TQuestion>();
      q->FrameType = static_cast<uint16_t>(ParseInteger(RequiredText(root, "FrameType"), 0, 65535));
      q->DestinationInstallationNumber = static_cast<int32_t>(
          ParseInteger(RequiredText(root, "DestinationInstallationNumber"), INT32_MIN, INT32_MAX));
      const std::string guidText = RequiredText(root, "DestinationModuleGUID");
      if (!StringToGuid(guidText, q->DestinationModuleGUID)) {
        throw EConvertError("'" + guidText + "' is not a valid GUID value");
      }
      q->WaitOnlyForACK = ParseBool(RequiredText(root, "WaitOnlyForACK"));
      const auto direction = static_cast<uint8_t>(ParseInteger(RequiredText(root, "Direction"), 0, 255));
      q->QuestionBody = Base64Decode(RequiredText(root, "QuestionBody"));
      q->QuestionFile = path;
      // Passing true matters here. AddMessage writes the file again, and if a failed write threw,
      // the catch below would mark a good file as an error and the message would be lost from the
      // queue.
      AddMessage(q, direction, true);
    } catch (const std::exception& e) {
      MarkFileAsError(path);
      AddEvent("Błąd odczytu danych.", ExceptionText(e), true);
    }
  }
}

// Gives the XML text that becomes the body of a system event. A missing ModuleName function leaves
// the name empty, while a missing ModuleIp function falls back to the first local IPv4 address.
std::string TQuestionsBuffer::BuildSystemEventBody(const std::string& lDescription,
                                                   const std::string& lDetails, bool lIsErrorEvent) {
  std::string moduleName = gSource.ModuleName ? gSource.ModuleName() : std::string();
  std::string moduleIp;
  if (gSource.ModuleIp) {
    moduleIp = gSource.ModuleIp();
  } else {
    // Looked up once, on first use, and then kept for the life of the process.
    static const std::string sLocalIp = platform::FirstIPv4Address();
    moduleIp = sLocalIp;
  }
  pugi::xml_document doc;
  AddDeclaration(doc);
  pugi::xml_node event = doc.append_child("Data").append_child("SystemEvent");
  event.append_child("SourceTime").text().set(std::to_string(QueueUtcNowSeconds()).c_str());
  event.append_child("ModuleName").text().set(moduleName.c_str());
  event.append_child("ModuleIp").text().set(moduleIp.c_str());
  event.append_child("Owner").text().set("System");
  event.append_child("EventType").text().set(lIsErrorEvent ? "Error" : "Info");
  event.append_child("Text").text().set(lDescription.c_str());
  pugi::xml_node details = event.append_child("Details");
  details.append_attribute("Encoding") = "0";
  details.text().set(lDetails.c_str());
  return DocumentText(doc);
}

// Puts the message into the buffer with fresh sending state and returns its FrameIndex. The file
// is written before the lists are touched, so when saving throws, nothing is queued and no index
// is used up. The caller must hold gLock.
int TQuestionsBuffer::AddMessage(std::shared_ptr<TQuestion> lQuestion, uint8_t lDirection,
                                 bool lFileHoldsIt) {
  lQuestion->FrameDirection = lDirection;
  // The GUID is what ties answers to the message. It is not saved, so a message loaded after a
  // restart gets a new one and an answer to its earlier GUID finds nothing.
  lQuestion->FrameGUID = NewGuid();
  lQuestion->RepetitionsCount = 0;
  // Counts as already past, so until the first sending only the age since QuestionAddedTime keeps
  // a question from expiring.
  lQuestion->QuestionValidTill = -1;
  lQuestion->QuestionAddedTime = QueueTickSeconds();
  if (!lQuestion->QuestionFile.empty()) {
    // Durable before the message counts as queued.
    pugi::xml_document doc;
    AddDeclaration(doc);
    pugi::xml_node root = doc.append_child("Data");
    root.append_child("FrameType").text().set(std::to_string(lQuestion->FrameType).c_str());
    root.append_child("DestinationInstallationNumber")
        .text()
        .set(std::to_string(lQuestion->DestinationInstallationNumber).c_str());
    root.append_child("DestinationModuleGUID")
        .text()
        .set(GuidToString(lQuestion->DestinationModuleGUID).c_str());
    root.append_child("WaitOnlyForACK").text().set(lQuestion->WaitOnlyForACK ? "True" : "False");
    root.append_child("Direction").text().set(std::to_string(lQuestion->FrameDirection).c_str());
    // Base64 lets the body hold bytes that XML text cannot carry; LoadDirectory decodes it again.
    root.append_child("QuestionBody").text().set(Base64Encode(lQuestion->QuestionBody).c_str());
    try {
      SaveDocument(doc, lQuestion->QuestionFile, Log);
    } catch (const std::exception&) {
      // A loaded message stays queued: its file, just read, still holds it.
      if (!lFileHoldsIt) throw;
    }
  }
  lQuestion->FrameIndex = gFrameIndex;
  // Wraps from 65535 to 0, so the index is unique only among fewer than 65536 consecutive
  // messages. Answers are matched by GUID for that reason as well, not by index.
  gFrameIndex = static_cast<uint16_t>(gFrameIndex + 1);
  gQuestions.push_back(lQuestion);
  gQuestionsQueued.push_back(lQuestion);
  return lQuestion->FrameIndex;
}

bool TQuestionsBuffer::AddEvent(const std::string& lEventDescription, const std::string& lDetails,
                                bool lIsErrorEvent) {
  // Done before the lock and before queueing, so the event is echoed even when its file cannot be
  // written.
  DriverEventEcho(lEventDescription, lDetails, lIsErrorEvent);
  platform::RecursiveMutexLock guard(gLock);
  try {
    AddMessage(NewEventMessage(kFrameTypeEvent,
                               BuildSystemEventBody(lEventDescription, lDetails, lIsErrorEvent), gFilePath));
    return true;
  } catch (const platform::FileError& e) {
    return NotQueued("system event \"" + lEventDescription + "\"", e);
  } catch (const std::bad_alloc& e) {
    return NotQueued("system event \"" + lEventDescription + "\"", e);
  }
}

// Queues the event as a persistent message, like AddEvent, but with a destination installation. A
// file error or lack of memory gives false and a log line; other exceptions reach the caller.
bool TQuestionsBuffer::AddObjectEvent(const TObjectEvent& lObjectEvent,
                                      uint16_t lDestinationInstallationNumber) {
  platform::RecursiveMutexLock guard(gLock);
  try {
    pugi::xml_document doc;
    AddDeclaration(doc);
    pugi::xml_node root = doc.append_child("Data");
    auto add = [&root](const char* lName, const std::string& lText) {
      root.append_child(lName).text().set(lText.c_str());
    };
    add("EventTime", std::to_string(lObjectEvent.EventTime));
    add("IdObject", lObjectEvent.ObjectID);
    add("ObjectSynonym", lObjectEvent.ObjectSynonym);
    add("ObjectName", lObjectEvent.ObjectName);
    add("ObjectGroup", lObjectEvent.ObjectGroup);
    add("IdObjectGroup", lObjectEvent.ObjectGroupId);
    add("Author", lObjectEvent.Author);
    add("EventType", std::to_string(lObjectEvent.EventType));
    add("Alarm", lObjectEvent.Alarm ? "1" : "0");
    add("EventTypeAlarm", std::to_string(lObjectEvent.EventTypeAlarm));
    add("GetDataFromDB", "true");
    pugi::xml_node description = root.append_child("Description");
    description.append_attribute("Encoding") = "0";
    description.text().set(lObjectEvent.Description.c_str());

    auto q = NewEventMessage(kFrameTypeObjectEvent, DocumentText(doc), gFilePath);
    q->DestinationInstallationNumber = lDestinationInstallationNumber;
    AddMessage(q);
    return true;
  } catch (const platform::FileError& e) {
    return NotQueued("object event " + lObjectEvent.ObjectID, e);
  } catch (const std::bad_alloc& e) {
    return NotQueued("object event " + lObjectEvent.ObjectID, e);
  }
}

// Common part of the AddQuestion methods. It sets no file name, so a question is lost when the
// process ends. The result is the FrameIndex, 0 to 65535, or -1 on failure, which cannot be
// mistaken for an index.
int TQuestionsBuffer::AddQuestionWith(uint16_t lFrameType, const std::string& lQuestionBody,
                                      uint16_t lDestinationInstallationNumber,
                                      const TGUID& lDestinationModuleGUID, bool lWaitOnlyForACK,
                                      const std::function<void(TQuestion&)>& lSetHandler) {
  platform::RecursiveMutexLock guard(gLock);
  try {
    auto q = std::make_shared<TQuestion>();
    q->FrameType = lFrameType;
    q->QuestionBody = lQuestionBody;
    q->DestinationInstallationNumber = lDestinationInstallationNumber;
    q->DestinationModuleGUID = lDestinationModuleGUID;
    q->WaitOnlyForACK = lWaitOnlyForACK;
    // The handler is in place before the message enters the lists.
    lSetHandler(*q);
    return AddMessage(q);
  } catch (const std::exception& e) {
    AddEvent("Błąd w czasie dodawania pytania do bufora.", ExceptionText(e), true);
    return -1;
  }
}

int TQuestionsBuffer::AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody,
                                  uint16_t lDestinationInstallationNumber,
                                  const TGUID& lDestinationModuleGUID, TAnalyseFunction lOnAnswerDestControl,
                                  bool lWaitOnlyForACK) {
  // The lambda may capture by reference because AddQuestionWith calls it before returning and does
  // not keep it.
  return AddQuestionWith(lFrameType, lQuestionBody, lDestinationInstallationNumber, lDestinationModuleGUID,
                         lWaitOnlyForACK,
                         [&](TQuestion& q) { q.OnAnswerDestControl = std::move(lOnAnswerDestControl); });
}

int TQuestionsBuffer::AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody,
                                  TAnalyseFunction lOnAnswerDestControl, bool lWaitOnlyForACK) {
  return AddQuestion(lFrameType, lQuestionBody, 0, TGUID{}, std::move(lOnAnswerDestControl), lWaitOnlyForACK);
}

// Hands out the message at the front and leaves it there, so the next call gives the same one
// again until an answer, Dequeue or a removal takes it off. Messages behind it wait until then.
// When nothing is queued the result is false and the output parameters are left unchanged.
bool TQuestionsBuffer::GetQuestion(uint16_t& pFrameType, std::string& pQuestionBody, TGUID& pFrameGUID,
                                   uint16_t& pDestinationInstallationNumber, TGUID& pDestinationModuleGUID,
                                   uint8_t& pFrameDirection) {
  platform::RecursiveMutexLock guard(gLock);
  const int64_t now = QueueTickSeconds();
  // Moves delayed messages whose time has come to the back of the queue. The walk goes backwards:
  // erase returns the element after the erased one, and the decrement at the top then steps to the
  // one before it, so none is skipped.
  for (auto it = gQuestionsDelayed.end(); it != gQuestionsDelayed.begin();) {
    --it;
    const TQuestionPtr& q = *it;
    if (q->QuestionValidTill <= now) {
      // A new round starts: the limit on invalid frames counts from the beginning, and a late
      // refusal is ignored until the message has gone out again.
      q->RepetitionsCount = 0;
      q->QuestionValidTill = -1;
      gQuestionsQueued.push_back(q);
      it = gQuestionsDelayed.erase(it);
    }
  }
  if (gQuestionsQueued.empty()) return false;
  TQuestion& q = *gQuestionsQueued.front();
  pFrameType = q.FrameType;
  pQuestionBody = q.QuestionBody;
  pFrameGUID = q.FrameGUID;
  pDestinationInstallationNumber = static_cast<uint16_t>(q.DestinationInstallationNumber);
  pDestinationModuleGUID = q.DestinationModuleGUID;
  pFrameDirection = q.FrameDirection;
  q.QuestionValidTill = now + kInFlightSeconds;
  // Counts how often the message was handed out in this round. AddAnswerCommon and CancelQuestion
  // use it to tell whether it has been sent at all.
  q.RepetitionsCount = static_cast<uint8_t>(q.RepetitionsCount + 1);
  return true;
}

// Returns a shared pointer, so the caller can go on using the message after a handler has removed
// it from the lists.
TQuestionsBuffer::TQuestionPtr TQuestionsBuffer::FindByGuid(const TGUID& lFrameGUID) {
  for (const TQuestionPtr& q : gQuestions) {
    if (q->FrameGUID == lFrameGUID) return q;
  }
  return nullptr;
}

bool TQuestionsBuffer::IsQueued(const TQuestionPtr& lQuestion) const {
  return std::find(gQuestionsQueued.begin(), gQuestionsQueued.end(), lQuestion) != gQuestionsQueued.end();
}

// The message stays in gQuestions and can still be found by its GUID. Nothing happens for a list
// that does not hold it.
void TQuestionsBuffer::Unqueue(const TQuestionPtr& lQuestion) {
  gQuestionsQueued.remove(lQuestion);
  gQuestionsDelayed.remove(lQuestion);
}

void TQuestionsBuffer::DelayMessage(const TQuestionPtr& lQuestion, int64_t lDelayBy) {
  // A callback may have removed the message already.
  if (std::find(gQuestions.begin(), gQuestions.end(), lQuestion) == gQuestions.end()) return;
  // With a refusal at tick 100 and a delay of 30, the message is held until 130, and the first
  // GetQuestion from then on queues it again.
  lQuestion->QuestionValidTill = QueueTickSeconds() + lDelayBy;
  // Taken out of both lists first, so a message delayed twice still has a single entry.
  Unqueue(lQuestion);
  gQuestionsDelayed.push_back(lQuestion);
}

// Ends the life of a message, and its file goes with it. A second call for the same message does
// nothing, so callers need not check whether a handler has removed it already.
void TQuestionsBuffer::RemoveMessage(const TQuestionPtr& lQuestion) {
  auto it = std::find(gQuestions.begin(), gQuestions.end(), lQuestion);
  if (it == gQuestions.end()) return;
  Unqueue(lQuestion);
  gQuestions.erase(it);
  if (!lQuestion->QuestionFile.empty()) {
    // Called after the lists are settled, because a failed deletion can come back through AddEvent
    // and add a new message to them.
    RemoveQueueFile(
        lQuestion->QuestionFile, gLastDeleteErrorEvent, Log,
        [this](const std::string& lText, const std::string& lDetails) { AddEvent(lText, lDetails, true); });
  }
}

// A message with a file is tried again later; one held only in memory is given up. Callers inform
// the handler beforehand, since the message may be gone afterwards.
void TQuestionsBuffer::DelayOrRemove(const TQuestionPtr& lQuestion, int64_t lDelayBy) {
  if (!lQuestion->QuestionFile.empty()) {
    DelayMessage(lQuestion, lDelayBy);
  } else {
    RemoveMessage(lQuestion);
  }
}

// Calls the handler that belongs to the message, if it has one, and keeps its exceptions from the
// caller. Those of a plain handler become an event; those of an Ex handler are dropped. Runs under
// gLock, so a slow handler holds up the whole buffer. The caller must keep the message alive
// during the call.
void TQuestionsBuffer::CallBack(const TQuestion& lQuestion, uint16_t lFrameType, int lAnswerPart,
                                TQuestionBufferInfo lKind, const std::string& lBody, bool lPlainOnly) {
  // With lPlainOnly the Ex handler is passed over. An Ex question is then heard only through a
  // plain handler, which CancelQuestion may have given it.
  if (lQuestion.IsQuestionEx && !lPlainOnly) {
    // Copies: the handler may remove the message it is called for.
    const TAnalyseFunctionEx handler = lQuestion.OnAnswerDestControlEx;
    const TGUID foreignFrame = lQuestion.ForeignFrameGUID;
    const TGUID foreignModule = lQuestion.ForeignModuleGUID;
    if (!handler) return;
    try {
      handler.Fn(lFrameType, lQuestion.FrameIndex, lAnswerPart, lKind, lBody, foreignFrame, foreignModule);
    } catch (...) {
    }
    return;
  }
  const TAnalyseFunction handler = lQuestion.OnAnswerDestControl;
  if (!handler) return;
  try {
    handler.Fn(lFrameType, lQuestion.FrameIndex, lAnswerPart, lKind, lBody);
  } catch (const std::exception& e) {
    AddEvent("Wystąpił błąd w czasie analizy odebranej odpowiedzi!", ExceptionText(e), true);
  } catch (...) {
    AddEvent("Wystąpił błąd w czasie analizy odebranej odpowiedzi!", ExceptionText(std::current_exception()),
             true);
  }
}

// Moves the message on according to the direction of the answer. False means that no message has
// this GUID or that an exception was caught; an answer that is ignored in the switch still gives
// true. lInvalidAtOnce decides whether the first invalid frame already ends the attempts.
bool TQuestionsBuffer::AddAnswerCommon(const TQuestionAnswer& lAnswer, bool lInvalidAtOnce) {
  platform::RecursiveMutexLock guard(gLock);
  try {
    // Held for the whole method: a handler may remove the message, and the steps after the call
    // still use it.
    const TQuestionPtr q = FindByGuid(lAnswer.FrameGUID);
    if (!q) return false;
    const int64_t now = QueueTickSeconds();
    auto callBack = [&](TQuestionBufferInfo lKind, bool lPlainOnly = false) {
      CallBack(*q, lAnswer.FrameType, lAnswer.PartIndex, lKind, lAnswer.Data, lPlainOnly);
    };
    auto settle = [&]() REQUIRES(gLock) {
      if (q->WaitOnlyForACK) {
        RemoveMessage(q);
      } else {
        Unqueue(q);  // waits for its answer
      }
    };
    switch (lAnswer.Direction) {
      case 2:                               // acknowledgement
      case 5:                               // answer part
        // The cancellation stays in the queue, so GetQuestion goes on handing it out.
        if (q->FrameDirection == 4) break;  // a cancellation waits for its final answer
        // Set before the handler runs. A part received at tick 200 keeps the question until 260,
        // and the next part moves that limit on.
        q->QuestionValidTill = now + kAnswerWaitSeconds;
        callBack(lAnswer.Direction == 2 ? aifdQuestionACK : aifdAnswerPart);
        settle();
        break;
      case 3:
        // Not handed out since it was queued or cancelled, so the refusal cannot concern the
        // present round.
        if (q->RepetitionsCount == 0) break;
        callBack(aifdQuestionNACK);
        DelayOrRemove(q, kRefusalDelaySeconds);
        break;
      case 6:
        callBack(aifdAnswerEnd);
        RemoveMessage(q);
        break;
      case 9:
        // RepetitionsCount is 1 after the first sending. Invalid frames at 1 and 2 leave the
        // message queued, and at 3 the handler is told and the message is delayed or removed.
        if (!lInvalidAtOnce && q->RepetitionsCount < kInvalidRepetitionsLimit) {
          q->QuestionValidTill = -1;  // stays queued and goes out again
          break;
        }
        callBack(aifdInvalidFrame, true);
        DelayOrRemove(q, kInvalidDelaySeconds);
        break;
      default: break;
    }
    return true;
  } catch (const std::exception& e) {
    AddEvent("Błąd podczas dodawania pytania do bufora.", ExceptionText(e), true);
    return false;
  }
}

bool TQuestionsBuffer::AddAnswer(const TQuestionAnswer& lAnswerFrame) {
  return AddAnswerCommon(lAnswerFrame, true);
}

// Tells the handler with part -1 and an empty body, then delays a persistent message by 5 seconds
// and removes any other.
void TQuestionsBuffer::AnswerTimeout(const TGUID& lFrameGUID) {
  platform::RecursiveMutexLock guard(gLock);
  const TQuestionPtr q = FindByGuid(lFrameGUID);
  if (!q) return;
  CallBack(*q, q->FrameType, -1, aifdAnswerTimeout, std::string(), false);
  DelayOrRemove(q, kTimeoutDelaySeconds);
}

// Drops questions held only in memory that nobody answered, telling their handlers first. The
// method does nothing by itself over time; expiry happens only when it is called.
bool TQuestionsBuffer::RemoveTimedOut() {
  platform::RecursiveMutexLock guard(gLock);
  try {
    const int64_t now = QueueTickSeconds();
    // Snapshot: handlers may change the lists.
    const std::vector<TQuestionPtr> all(gQuestions.rbegin(), gQuestions.rend());
    for (const TQuestionPtr& q : all) {
      // A handler called earlier in this loop may have removed this message, and it must not be
      // told of a timeout as well.
      if (std::find(gQuestions.begin(), gQuestions.end(), q) == gQuestions.end()) continue;
      if (!q->QuestionFile.empty()) continue;  // persistent messages never time out
      // Both limits are strict. A question added at tick 100 and never sent goes at 161; if it was
      // handed out at 158 it is kept through 163 and goes at 164.
      if (q->QuestionValidTill < now && q->QuestionAddedTime + kQuestionLifeSeconds < now) {
        CallBack(*q, q->FrameType, -1, aifdAnswerTimeout, std::string(), false);
        RemoveMessage(q);
      }
    }
    return true;
  } catch (const std::exception& e) {
    AddEvent("Błąd podczas sprawdzania przedawnionych ramek.", ExceptionText(e), true);
    return false;
  }
}

// A question not yet handed out is dropped here, and the new handler gets aifdAnswerEnd at once.
// Otherwise the same message is turned into a cancellation and sent under its old GUID, with the
// new handler in place of the plain one. If two messages share an index after a wrap, the one
// added first is taken.
bool TQuestionsBuffer::CancelQuestion(uint16_t lFrameIndex, TAnalyseFunction lOnAnswerDestControl) {
  platform::RecursiveMutexLock guard(gLock);
  try {
    TQuestionPtr q;
    for (const TQuestionPtr& candidate : gQuestions) {
      if (candidate->FrameIndex == lFrameIndex) {
        q = candidate;
        break;
      }
    }
    if (!q) return false;
    if (q->RepetitionsCount == 0 && IsQueued(q)) {
      if (lOnAnswerDestControl) {
        try {
          lOnAnswerDestControl.Fn(q->FrameType, q->FrameIndex, 0, aifdAnswerEnd, std::string());
        } catch (const std::exception& e) {
          AddEvent("Wystąpił błąd w czasie analizy odebranej odpowiedzi!", ExceptionText(e), true);
        }
      }
      RemoveMessage(q);
      return true;
    }
    q->FrameDirection = 4;
    // Sending state starts afresh, so a late refusal of the original question does not delay or
    // remove the cancellation.
    q->RepetitionsCount = 0;
    q->QuestionValidTill = -1;
    q->QuestionAddedTime = QueueTickSeconds();
    // The message must outlast an acknowledgement, since only the final answer completes a
    // cancellation.
    q->WaitOnlyForACK = false;
    q->OnAnswerDestControl = std::move(lOnAnswerDestControl);
    // A message still in the queue keeps its place; adding it again would give it two entries.
    if (!IsQueued(q)) {
      gQuestionsDelayed.remove(q);
      gQuestionsQueued.push_back(q);
    }
    return true;
  } catch (const std::exception& e) {
    AddEvent("Błąd podczas anulowania zapytania!", ExceptionText(e), true);
    return false;
  }
}

// Stops the sending and starts the 60-second wait for an answer, without calling the handler. The
// message can still be answered, since it stays in gQuestions.
void TQuestionsBuffer::Dequeue(const TGUID& lFrameID) {
  platform::RecursiveMutexLock guard(gLock);
  const TQuestionPtr q = FindByGuid(lFrameID);
  if (!q) return;
  Unqueue(q);
  q->QuestionValidTill = QueueTickSeconds() + kAnswerWaitSeconds;
}

// Removes messages by the owner of their plain handler, whatever function it holds, and does not
// call the handlers. Owners of Ex handlers are not compared.
void TQuestionsBuffer::RemoveQuestions(const TAnalyseFunction& lOnAnswerDestControl) {
  platform::RecursiveMutexLock guard(gLock);
  // A null owner would match each message whose plain handler has no owner, persistent events
  // among them.
  if (lOnAnswerDestControl.Owner == nullptr) return;
  // A copy, because RemoveMessage erases from gQuestions during the loop.
  const std::vector<TQuestionPtr> all(gQuestions.begin(), gQuestions.end());
  for (const TQuestionPtr& q : all) {
    if (q->OnAnswerDestControl.Owner == lOnAnswerDestControl.Owner) RemoveMessage(q);
  }
}

bool TQuestionsBuffer::GetQuestionIndex(const TGUID& lFrameGUID, uint16_t& pIndex) {
  platform::RecursiveMutexLock guard(gLock);
  const TQuestionPtr q = FindByGuid(lFrameGUID);
  if (!q) return false;
  pIndex = q->FrameIndex;
  return true;
}

// Includes delayed messages and those waiting for an answer; QueuedCount covers only the ones
// ready to be handed out.
int TQuestionsBuffer::Count() {
  platform::RecursiveMutexLock guard(gLock);
  return static_cast<int>(gQuestions.size());
}

int TQuestionsBuffer::QueuedCount() {
  platform::RecursiveMutexLock guard(gLock);
  return static_cast<int>(gQuestionsQueued.size());
}

// ---------------------------------------------------------------------------

int TQuestionBufferEx::AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody,
                                   const TGUID& lForeignFrameGUID, const TGUID& lForeignModuleGUID,
                                   uint16_t lDestinationInstallationNumber,
                                   const TGUID& lDestinationModuleGUID,
                                   TAnalyseFunctionEx lOnAnswerDestControlEx, bool lWaitOnlyForACK) {
  return AddQuestionWith(lFrameType, lQuestionBody, lDestinationInstallationNumber, lDestinationModuleGUID,
                         lWaitOnlyForACK, [&](TQuestion& q) {
                           // This flag makes CallBack choose the Ex handler, which also receives
                           // the two foreign GUIDs stored here.
                           q.IsQuestionEx = true;
                           q.OnAnswerDestControlEx = std::move(lOnAnswerDestControlEx);
                           q.ForeignFrameGUID = lForeignFrameGUID;
                           q.ForeignModuleGUID = lForeignModuleGUID;
                         });
}

int TQuestionBufferEx::AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody,
                                   const TGUID& lForeignFrameGUID, const TGUID& lForeignModuleGUID,
                                   TAnalyseFunctionEx lOnAnswerDestControlEx, bool lWaitOnlyForACK) {
  return AddQuestion(lFrameType, lQuestionBody, lForeignFrameGUID, lForeignModuleGUID, 0, TGUID{},
                     std::move(lOnAnswerDestControlEx), lWaitOnlyForACK);
}

// Lets an invalid frame be repeated up to the limit, where TQuestionsBuffer::AddAnswer reports it
// at once.
bool TQuestionBufferEx::AddAnswer(const TQuestionAnswer& lAnswerFrame) {
  return AddAnswerCommon(lAnswerFrame, false);
}
