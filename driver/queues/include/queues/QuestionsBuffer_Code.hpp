#pragma once
// Queue of system events (persistent, ".que" files) and in-memory questions
// waiting for the Kernel's acknowledgement or answer.
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.hpp"
#include "queues/QueueTypes.hpp"

enum TQuestionBufferInfo : uint8_t {
  aifdQuestionACK = 0,
  aifdQuestionNACK = 1,
  aifdAnswerPart = 2,
  aifdAnswerEnd = 3,
  aifdInvalidFrame = 4,
  aifdAnswerTimeout = 5,
};

// Answer handler. Owner identifies the handler for RemoveQuestions (a method
// pointer's object in the original design); Fn does the work.
struct TAnalyseFunction {
  const void* Owner = nullptr;
  std::function<void(uint16_t lFrameType, uint16_t lFrameIndex, int lAnswerPart,
                     TQuestionBufferInfo lDirection, const std::string& lAnswerBody)>
      Fn;
  explicit operator bool() const { return static_cast<bool>(Fn); }
};

struct TAnalyseFunctionEx {
  const void* Owner = nullptr;
  std::function<void(uint16_t lFrameType, uint16_t lFrameIndex, int lAnswerPart,
                     TQuestionBufferInfo lDirection, const std::string& lAnswerBody,
                     const TGUID& lForeignFrameGUID, const TGUID& lForeignModuleGUID)>
      Fn;
  explicit operator bool() const { return static_cast<bool>(Fn); }
};

// The parts of a received frame that the question buffer reads. The Kernel
// link fills it from its frame (the frame type itself lives above the queues).
struct TQuestionAnswer {
  uint16_t FrameType = 0;
  TGUID FrameGUID;
  uint8_t Direction = 0;
  uint16_t PartIndex = 0;
  std::string Data;  // the decoded body, as received
};

struct TObjectEvent {
  int64_t EventTime = 0;
  std::string ObjectID;
  std::string ObjectSynonym;
  std::string ObjectName;
  std::string ObjectGroup;
  std::string ObjectGroupId;
  std::string Author;
  int32_t EventType = 0;
  bool Alarm = false;
  int32_t EventTypeAlarm = 0;
  std::string Description;
};

struct TQuestion {
  TAnalyseFunction OnAnswerDestControl;
  int32_t DestinationInstallationNumber = 0;
  TGUID DestinationModuleGUID;
  std::string QuestionBody;
  std::string QuestionFile;
  uint16_t FrameType = 0;
  uint8_t FrameDirection = 1;
  TGUID FrameGUID;
  uint16_t FrameIndex = 0;
  uint8_t RepetitionsCount = 0;
  int64_t QuestionValidTill = -1;
  int64_t QuestionAddedTime = 0;
  bool WaitOnlyForACK = true;
  bool IsQuestionEx = false;
  TAnalyseFunctionEx OnAnswerDestControlEx;
  TGUID ForeignFrameGUID;
  TGUID ForeignModuleGUID;
};

// File-name helpers shared by every queue. Texts are UTF-8 paths.
std::string MakeBufferFileName(const std::string& lDirectory, const std::string& lExtension);
// The name MakeBufferFileName draws, without looking for a file of that name:
// for writers whose write refuses a name that is taken (DurableTarget::New).
std::string BufferFileName(const std::string& lDirectory, const std::string& lExtension);
std::string MakeGuidFileName(const std::string& lDirectory, const std::string& lExtension);
// The name MakeGuidFileName draws, without looking for a file of that name:
// for writers that create the file exclusively and draw again when one is
// there (TakeGuidFileName).
std::string GuidFileName(const std::string& lDirectory, const std::string& lExtension);
// Runs lTake with a name of MakeGuidFileName's form (lFirst when given) and
// draws another while lTake finds the name taken (platform::FileError with
// EEXIST): for a write that creates exclusively or a rename that does not
// replace. The name that took; any other error is raised.
std::string TakeGuidFileName(const std::string& lDirectory, const std::string& lExtension,
                             const std::function<void(const std::string& lName)>& lTake,
                             std::string lFirst = {});
// A new file of MakeGuidFileName's form holding lData, created exclusively
// (another name is drawn while one exists) and not yet flushed; its path.
// Raises platform::FileError like platform::WriteFileUnsynced.
std::string CreateGuidFileUnsynced(const std::string& lDirectory, const std::string& lExtension,
                                   std::string_view lData);
bool MarkFileAsError(const std::string& lFileName);

// Identity written into system events: the driver's name and local address.
// Read on every event so that it follows the configuration.
struct TEventSource {
  std::function<std::string()> ModuleName;
  std::function<std::string()> ModuleIp;
};

class TQuestionsBuffer {
 public:
  // lFilePath: the cache directory (created when missing); loads its ".que" files.
  // lSource: where events take ModuleName/ModuleIp. The service passes the
  // address it determined at creation (GetLocalIPAddress); empty members give
  // an empty module name and the machine's first IPv4 address.
  explicit TQuestionsBuffer(const std::string& lFilePath, TEventSource lSource = {});
  virtual ~TQuestionsBuffer();
  TQuestionsBuffer(const TQuestionsBuffer&) = delete;
  TQuestionsBuffer& operator=(const TQuestionsBuffer&) = delete;

  // Texts are UTF-8. Returns true only once the event's file is on disk.
  bool AddEvent(const std::string& lEventDescription, const std::string& lDetails, bool lIsErrorEvent);
  bool AddObjectEvent(const TObjectEvent& lObjectEvent, uint16_t lDestinationInstallationNumber);

  // Returns the question's FrameIndex, -1 after an error.
  int AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody,
                  uint16_t lDestinationInstallationNumber, const TGUID& lDestinationModuleGUID,
                  TAnalyseFunction lOnAnswerDestControl, bool lWaitOnlyForACK);
  int AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody,
                  TAnalyseFunction lOnAnswerDestControl, bool lWaitOnlyForACK);

  bool GetQuestion(uint16_t& pFrameType, std::string& pQuestionBody, TGUID& pFrameGUID,
                   uint16_t& pDestinationInstallationNumber, TGUID& pDestinationModuleGUID,
                   uint8_t& pFrameDirection);

  virtual bool AddAnswer(const TQuestionAnswer& lAnswerFrame);
  void AnswerTimeout(const TGUID& lFrameGUID);
  bool RemoveTimedOut();

  bool CancelQuestion(uint16_t lFrameIndex, TAnalyseFunction lOnAnswerDestControl);
  void Dequeue(const TGUID& lFrameID);
  void RemoveQuestions(const TAnalyseFunction& lOnAnswerDestControl);
  bool GetQuestionIndex(const TGUID& lFrameGUID, uint16_t& pIndex);

  // Diagnostics: messages held (all lists) and messages due for sending.
  int Count();
  int QueuedCount();

 protected:
  using TQuestionPtr = std::shared_ptr<TQuestion>;

  // Under gLock; writes the file first (when the message has one). Throws,
  // unless lFileHoldsIt (loading: the file already holds the message).
  int AddMessage(std::shared_ptr<TQuestion> lQuestion, uint8_t lDirection = 1, bool lFileHoldsIt = false)
      REQUIRES(gLock);
  int AddQuestionWith(uint16_t lFrameType, const std::string& lQuestionBody,
                      uint16_t lDestinationInstallationNumber, const TGUID& lDestinationModuleGUID,
                      bool lWaitOnlyForACK, const std::function<void(TQuestion&)>& lSetHandler);
  TQuestionPtr FindByGuid(const TGUID& lFrameGUID) REQUIRES(gLock);
  void CallBack(const TQuestion& lQuestion, uint16_t lFrameType, int lAnswerPart, TQuestionBufferInfo lKind,
                const std::string& lBody, bool lPlainOnly);
  void DelayMessage(const TQuestionPtr& lQuestion, int64_t lDelayBy) REQUIRES(gLock);
  void RemoveMessage(const TQuestionPtr& lQuestion) REQUIRES(gLock);
  void Unqueue(const TQuestionPtr& lQuestion) REQUIRES(gLock);
  bool IsQueued(const TQuestionPtr& lQuestion) const REQUIRES(gLock);
  // Delay a persistent message, remove a question.
  void DelayOrRemove(const TQuestionPtr& lQuestion, int64_t lDelayBy) REQUIRES(gLock);
  bool AddAnswerCommon(const TQuestionAnswer& lAnswerFrame, bool lInvalidAtOnce);

  platform::RecursiveMutex gLock;
  std::list<TQuestionPtr> gQuestions GUARDED_BY(gLock);
  std::list<TQuestionPtr> gQuestionsQueued GUARDED_BY(gLock);
  std::list<TQuestionPtr> gQuestionsDelayed GUARDED_BY(gLock);
  std::string gFilePath;
  uint16_t gFrameIndex GUARDED_BY(gLock) = 0;
  TEventSource gSource;
  int64_t gLastDeleteErrorEvent = std::numeric_limits<int64_t>::min();

 private:
  void LoadDirectory() REQUIRES(gLock);
  std::string BuildSystemEventBody(const std::string& lDescription, const std::string& lDetails,
                                   bool lIsErrorEvent);
};

class TQuestionBufferEx : public TQuestionsBuffer {
 public:
  using TQuestionsBuffer::AddQuestion;
  using TQuestionsBuffer::TQuestionsBuffer;

  int AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody, const TGUID& lForeignFrameGUID,
                  const TGUID& lForeignModuleGUID, uint16_t lDestinationInstallationNumber,
                  const TGUID& lDestinationModuleGUID, TAnalyseFunctionEx lOnAnswerDestControlEx,
                  bool lWaitOnlyForACK);
  int AddQuestion(uint16_t lFrameType, const std::string& lQuestionBody, const TGUID& lForeignFrameGUID,
                  const TGUID& lForeignModuleGUID, TAnalyseFunctionEx lOnAnswerDestControlEx,
                  bool lWaitOnlyForACK);

  bool AddAnswer(const TQuestionAnswer& lAnswerFrame) override;
};
