/*
 * Drives the question buffer through its public calls and checks what comes out on the other side.
 * Questions and events go in, Send pulls the next due frame, Answer builds a reply to that frame
 * for AddAnswer, and a recorder keeps what the handler was told. The reply's direction number
 * picks the outcome: 2 acknowledges, 3 refuses, 5 and 6 bring a part and the end of an answer, 9
 * reports an invalid frame. Events also live as .que files, so a second buffer over the same
 * directory plays the part of a restart. Timeouts are reached by advancing the test clock, not by
 * waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/Base64_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "support/DriverLogCapture.hpp"
#include "support/QueueTestSupport.hpp"

using namespace queue_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// One handler call with its arguments copied, so a test can check them after the call has
// returned. The recorder fills it by position, so the fields must stay in the handler's argument
// order.
struct TCall {
  uint16_t FrameType;
  uint16_t FrameIndex;
  int Part;
  TQuestionBufferInfo Kind;
  std::string Body;
};

// The handler it hands out captures this recorder's address, so the recorder must not be copied,
// moved or destroyed while a call may still arrive. Each Handler() call builds a new object around
// the same pointer, and the RemoveQuestions test depends on such handlers counting as one and the
// same.
struct TRecorder {
  std::vector<TCall> Calls;
  TAnalyseFunction Handler() {
    return TAnalyseFunction{
        this, [this](uint16_t t, uint16_t i, int p, TQuestionBufferInfo k, const std::string& b) {
          Calls.push_back({t, i, p, k, b});
        }};
  }
};

struct TSent {
  uint16_t FrameType = 0;
  std::string Body;
  TGUID Guid;
  uint16_t Installation = 0;
  TGUID Module;
  uint8_t Direction = 0;
};

// False means that nothing is due now, which covers an empty buffer as well as messages set aside
// for a while. Each successful call counts as one send of the message, and the three-send test
// relies on that.
bool Send(TQuestionsBuffer& lBuffer, TSent& pSent) {
  return lBuffer.GetQuestion(pSent.FrameType, pSent.Body, pSent.Guid, pSent.Installation, pSent.Module,
                             pSent.Direction);
}

// Copies the frame type and GUID of the sent frame, since the reply has to name the message it
// belongs to. Pass a TSent that a successful Send has filled; a fresh one carries frame type 0 and
// names no message.
TQuestionAnswer Answer(const TSent& lSent, uint8_t lDirection, uint16_t lPart = 0, std::string lData = "") {
  TQuestionAnswer a;
  a.FrameType = lSent.FrameType;
  a.FrameGUID = lSent.Guid;
  a.Direction = lDirection;
  a.PartIndex = lPart;
  a.Data = std::move(lData);
  return a;
}

class QuestionsBufferTest : public QueueTest {};

}  // namespace

TEST_F(QuestionsBufferTest, EventIsWrittenDurablyAndSurvivesRestart) {
  // Declared outside the block so that the GUID of the first run can still be compared after that
  // buffer is gone.
  TGUID firstGuid;
  {
    // This buffer is destroyed without an acknowledgement. Sending alone must leave the file in
    // place, or the second buffer below would find nothing to load.
    TQuestionBufferEx buffer(Dir(), TestSource());
    ASSERT_TRUE(buffer.AddEvent("Zażółć gęślą jaźń", "szczegóły <&>", true));
    ASSERT_EQ(Files(".que").size(), 1u);
    TSent sent;
    ASSERT_TRUE(Send(buffer, sent));
    firstGuid = sent.Guid;
  }
  // A new start finds the unacknowledged event and sends it again.
  TQuestionBufferEx buffer(Dir(), TestSource());
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  EXPECT_EQ(sent.FrameType, 9);
  EXPECT_EQ(sent.Direction, 1);
  EXPECT_EQ(sent.Installation, 0);
  EXPECT_TRUE(sent.Module.IsNull());
  // The frame GUID is not among the elements stored in the file, so the reloaded event goes out
  // under a new one.
  EXPECT_FALSE(sent.Guid == firstGuid);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(sent.Body.c_str()));
  const pugi::xml_node ev = doc.child("Data").child("SystemEvent");
  const std::vector<std::string> names = ChildNames(ev);
  // ElementsAre checks the exact set and the order, so an added, missing or moved element fails
  // here.
  EXPECT_THAT(names,
              ElementsAre("SourceTime", "ModuleName", "ModuleIp", "Owner", "EventType", "Text", "Details"));
  // The element holds whole seconds: 1780308000123 ms would give 1780308000. Comparing with the
  // present time works because no step of this test advances the clock after the event is added.
  EXPECT_EQ(std::string(ev.child("SourceTime").text().get()), std::to_string(fClock.UtcNowMs() / 1000));
  EXPECT_STREQ(ev.child("ModuleName").text().get(), "Kestrow Test");
  EXPECT_STREQ(ev.child("ModuleIp").text().get(), "10.1.2.3");
  EXPECT_STREQ(ev.child("Owner").text().get(), "System");
  EXPECT_STREQ(ev.child("EventType").text().get(), "Error");
  // The parser has already resolved the entities, so getting the same text back, with <&> in
  // Details below, shows that it was escaped exactly once when written.
  EXPECT_STREQ(ev.child("Text").text().get(), "Zażółć gęślą jaźń");
  EXPECT_STREQ(ev.child("Details").text().get(), "szczegóły <&>");
  EXPECT_STREQ(ev.child("Details").attribute("Encoding").value(), "0");

  // The acknowledgement removes the event and its file.
  EXPECT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
  EXPECT_EQ(buffer.Count(), 0);
  EXPECT_TRUE(Files(".que").empty());
}

TEST_F(QuestionsBufferTest, MessageFileHoldsTheSixElementsInOrder) {
  TQuestionsBuffer buffer(Dir(), TestSource());
  ASSERT_TRUE(buffer.AddEvent("Info", "", false));
  const auto files = Files(".que");
  ASSERT_EQ(files.size(), 1u);
  // regex_match has to cover the whole name, so a longer name or lower-case hex digits would fail.
  EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9A-F]{8}\\.que")));
  const std::string text = ReadText(fDir / files[0]);
  // Searching backwards from position 0 can match only at the very start, so 0 means the text
  // begins with the declaration; otherwise the result is npos.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  const pugi::xml_node root = doc.child("Data");
  const std::vector<std::string> names = ChildNames(root);
  EXPECT_THAT(names, ElementsAre("FrameType", "DestinationInstallationNumber", "DestinationModuleGUID",
                                 "WaitOnlyForACK", "Direction", "QuestionBody"));
  EXPECT_STREQ(root.child("FrameType").text().get(), "9");
  EXPECT_STREQ(root.child("DestinationModuleGUID").text().get(), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_STREQ(root.child("WaitOnlyForACK").text().get(), "True");
  EXPECT_STREQ(root.child("Direction").text().get(), "1");
  // The body is an XML document of its own, stored as Base64 inside the outer one, so it has to be
  // decoded before its text can be checked.
  EXPECT_THAT(Base64Decode(root.child("QuestionBody").text().get()),
              HasSubstr("<EventType>Info</EventType>"));
}

TEST_F(QuestionsBufferTest, ObjectEventIsPersistentWithItsElementsInOrder) {
  TObjectEvent event;
  event.EventTime = 1780308000;
  event.ObjectID = "OBJ-1";
  event.ObjectName = "Brama";
  event.EventType = 17;
  event.Alarm = true;
  event.EventTypeAlarm = 3;
  event.Description = "Opis <ż>";
  TQuestionBufferEx buffer(Dir(), TestSource());
  ASSERT_TRUE(buffer.AddObjectEvent(event, 42));
  EXPECT_EQ(Files(".que").size(), 1u);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  EXPECT_EQ(sent.FrameType, 22);
  EXPECT_EQ(sent.Installation, 42);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(sent.Body.c_str()));
  const pugi::xml_node root = doc.child("Data");
  const std::vector<std::string> names = ChildNames(root);
  // Elements for which the test sets no value, such as Author and ObjectGroup, must be written all
  // the same.
  EXPECT_THAT(names, ElementsAre("EventTime", "IdObject", "ObjectSynonym", "ObjectName", "ObjectGroup",
                                 "IdObjectGroup", "Author", "EventType", "Alarm", "EventTypeAlarm",
                                 "GetDataFromDB", "Description"));
  // The two flags are spelled differently: Alarm is written as 1, while GetDataFromDB is the word
  // true.
  const std::pair<const char*, const char*> texts[] = {{"EventTime", "1780308000"},
                                                       {"IdObject", "OBJ-1"},
                                                       {"ObjectName", "Brama"},
                                                       {"EventType", "17"},
                                                       {"Alarm", "1"},
                                                       {"EventTypeAlarm", "3"},
                                                       {"GetDataFromDB", "true"},
                                                       {"Description", "Opis <ż>"}};
  // All the checks share one source line, so the element name is added to tell which of them
  // failed.
  for (const auto& [name, text] : texts) EXPECT_STREQ(root.child(name).text().get(), text) << name;
  EXPECT_STREQ(root.child("Description").attribute("Encoding").value(), "0");
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
  EXPECT_TRUE(Files(".que").empty());
}

TEST_F(QuestionsBufferTest, QuestionTimesOut) {
  struct TCase {
    const char* Name;
    bool Send;
    bool Acknowledge;
    int64_t AcknowledgeAfter;  // seconds after adding
    int64_t SilentUntil;       // last RemoveTimedOut without a report
  };
  // The limit is 60 s and runs anew from the acknowledgement. A question acknowledged 30 s after
  // adding therefore lasts until second 90 and is dropped at 91, while the other two last until 60
  // and go at 61.
  const TCase cases[] = {
      {"never sent", false, false, 0, 60},
      {"sent, never acknowledged", true, false, 0, 60},
      {"acknowledged, never answered", true, true, 30, 90},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQuestionsBuffer buffer(Dir(), TestSource());
    TRecorder recorder;
    const int64_t start = fClock.MonotonicMs() / 1000;
    // With false as the last argument an acknowledgement is not enough: the question stays in the
    // buffer until an answer or a timeout ends it.
    const int index = buffer.AddQuestion(2502, "<q/>", recorder.Handler(), false);
    ASSERT_GE(index, 0);
    if (c.Send) {
      TSent sent;
      ASSERT_TRUE(Send(buffer, sent));
      if (c.Acknowledge) {
        Advance(c.AcknowledgeAfter);
        ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
        ASSERT_EQ(recorder.Calls.size(), 1u);
        EXPECT_EQ(recorder.Calls[0].Kind, aifdQuestionACK);
        EXPECT_EQ(buffer.QueuedCount(), 0);  // waits for its answer
      }
    }
    // Advances by what is left until SilentUntil. In the third case 30 s have already passed, so
    // this adds 90 - 30 = 60 s; in the other two it adds the full 60.
    Advance(start + c.SilentUntil - fClock.MonotonicMs() / 1000);
    EXPECT_TRUE(buffer.RemoveTimedOut());
    // Exactly at the limit the question is still held. Count includes a question waiting for its
    // answer, although QueuedCount was already 0 for it in the third case.
    EXPECT_EQ(buffer.Count(), 1);
    Advance(1);
    EXPECT_TRUE(buffer.RemoveTimedOut());
    EXPECT_EQ(buffer.Count(), 0);
    ASSERT_FALSE(recorder.Calls.empty());
    // The last call is the one to look at, because in the third case the acknowledgement was
    // recorded before the timeout.
    const TCall& last = recorder.Calls.back();
    EXPECT_EQ(last.Kind, aifdAnswerTimeout);
    EXPECT_EQ(last.FrameType, 2502);
    EXPECT_EQ(last.FrameIndex, index);
    // A timeout belongs to no part of an answer, so the part is -1 and the body is empty.
    EXPECT_EQ(last.Part, -1);
    EXPECT_EQ(last.Body, "");
  }
}

TEST_F(QuestionsBufferTest, PersistentEventNeverTimesOut) {
  TQuestionsBuffer buffer(Dir(), TestSource());
  ASSERT_TRUE(buffer.AddEvent("x", "", false));
  // An hour is sixty times the limit that drops a question, yet the event has to stay until it is
  // acknowledged.
  Advance(3600);
  EXPECT_TRUE(buffer.RemoveTimedOut());
  EXPECT_EQ(buffer.Count(), 1);
}

// TQuestionBufferEx puts up with an invalid-frame reply at first and sends the message again. Once
// it has gone out three times, a question is dropped and its handler told, while an event is only
// set aside for 60 s.
TEST_F(QuestionsBufferTest, InvalidFrameAnswerBeforeAndAfterThreeSends) {
  struct TCase {
    const char* Name;
    bool Persistent;
  };
  for (const TCase c : {TCase{"question", false}, TCase{"event", true}}) {
    SCOPED_TRACE(c.Name);
    TQuestionBufferEx buffer(Dir(), TestSource());
    TRecorder recorder;
    if (c.Persistent) {
      ASSERT_TRUE(buffer.AddEvent("e", "", true));
    } else {
      ASSERT_GE(buffer.AddQuestion(2502, "q", recorder.Handler(), true), 0);
    }
    TSent sent;
    ASSERT_TRUE(Send(buffer, sent));
    // Sent once: the message stays queued and goes out again.
    ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 9)));
    EXPECT_TRUE(recorder.Calls.empty());
    TSent again;
    ASSERT_TRUE(Send(buffer, again));
    // A repeated send keeps its GUID, so a reply to the first send still finds the message. The
    // second invalid-frame reply below is built from that first send.
    EXPECT_TRUE(again.Guid == sent.Guid);
    ASSERT_TRUE(Send(buffer, again));  // third send
    // This is only the second invalid-frame reply, but the message has been sent three times. The
    // number of sends decides, not the number of replies.
    ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 9)));
    TSent none;
    EXPECT_FALSE(Send(buffer, none));
    if (c.Persistent) {
      EXPECT_EQ(buffer.Count(), 1);
      // The event is held back for the full 60 s: nothing is due at 59, and at 60 it goes out
      // again under the same GUID with its file still in place.
      Advance(59);
      EXPECT_FALSE(Send(buffer, none));
      Advance(1);
      ASSERT_TRUE(Send(buffer, again));
      EXPECT_TRUE(again.Guid == sent.Guid);
      EXPECT_EQ(Files(".que").size(), 1u);
    } else {
      EXPECT_EQ(buffer.Count(), 0);
      ASSERT_EQ(recorder.Calls.size(), 1u);
      EXPECT_EQ(recorder.Calls[0].Kind, aifdInvalidFrame);
    }
    // Both cases use the same directory, and an event file left there would be loaded by the next
    // case's buffer.
    DrainEvents(buffer);
  }
}

// The base class allows no repeats: the first invalid-frame reply already drops the question and
// calls its handler, unlike the derived class in the test above.
TEST_F(QuestionsBufferTest, BaseClassReportsInvalidFrameAtOnce) {
  TQuestionsBuffer buffer(Dir(), TestSource());
  TRecorder recorder;
  ASSERT_GE(buffer.AddQuestion(2502, "q", recorder.Handler(), true), 0);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 9)));
  ASSERT_EQ(recorder.Calls.size(), 1u);
  EXPECT_EQ(recorder.Calls[0].Kind, aifdInvalidFrame);
  EXPECT_EQ(buffer.Count(), 0);
}

TEST_F(QuestionsBufferTest, RefusalCountsOnlyAfterSending) {
  TQuestionBufferEx buffer(Dir(), TestSource());
  ASSERT_TRUE(buffer.AddEvent("A", "", true));
  TSent a;
  ASSERT_TRUE(Send(buffer, a));
  buffer.AnswerTimeout(a.Guid);  // persistent: 5 s aside
  ASSERT_TRUE(buffer.AddEvent("B", "", true));
  // The five seconds make A due again, but it now stands behind B, although it was added first.
  Advance(5);
  TSent b;
  ASSERT_TRUE(Send(buffer, b));  // A is queued again behind B, not yet returned
  ASSERT_FALSE(b.Guid == a.Guid);
  // The refusal reaches A after it was queued again and before it was sent again. AddAnswer
  // accepts it, but it must not set A aside for 30 s, or the Send after B's acknowledgement would
  // find nothing.
  ASSERT_TRUE(buffer.AddAnswer(Answer(a, 3)));  // changes nothing
  ASSERT_TRUE(buffer.AddAnswer(Answer(b, 2)));
  TSent next;
  ASSERT_TRUE(Send(buffer, next));
  EXPECT_TRUE(next.Guid == a.Guid);
  // Refused after sending: 30 s aside.
  ASSERT_TRUE(buffer.AddAnswer(Answer(next, 3)));
  Advance(29);
  EXPECT_FALSE(Send(buffer, next));
  Advance(1);
  EXPECT_TRUE(Send(buffer, next));
}

TEST_F(QuestionsBufferTest, AnswerPartsThenFinalAnswerReachTheHandler) {
  TQuestionBufferEx buffer(Dir(), TestSource());
  TRecorder recorder;
  const int index = buffer.AddQuestion(2502, "q", recorder.Handler(), false);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 5, 0, "<a>1</a>")));
  // The part number comes from the reply and reaches the handler unchanged, here as 1 for the
  // closing part.
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 6, 1, "<a>2</a>")));
  ASSERT_EQ(recorder.Calls.size(), 3u);
  // Checking starts at entry 1 because entry 0 is the acknowledgement.
  EXPECT_EQ(recorder.Calls[1].Kind, aifdAnswerPart);
  EXPECT_EQ(recorder.Calls[1].Body, "<a>1</a>");
  EXPECT_EQ(recorder.Calls[2].Kind, aifdAnswerEnd);
  EXPECT_EQ(recorder.Calls[2].Part, 1);
  EXPECT_EQ(recorder.Calls[2].FrameIndex, index);
  EXPECT_EQ(buffer.Count(), 0);
  EXPECT_FALSE(buffer.AddAnswer(Answer(sent, 6)));  // gone
}

TEST_F(QuestionsBufferTest, ExtendedQuestionGetsItsForeignGuids) {
  TQuestionBufferEx buffer(Dir(), TestSource());
  const TGUID foreignFrame = NewGuid();
  const TGUID foreignModule = NewGuid();
  std::vector<std::pair<TQuestionBufferInfo, bool>> seen;
  // The GUIDs given to AddQuestion come back as the last two arguments of the handler. The lambda
  // stores only whether they match, and it refers to local variables, so it must not be called
  // after this test ends.
  TAnalyseFunctionEx handler{this, [&](uint16_t, uint16_t, int, TQuestionBufferInfo k, const std::string&,
                                       const TGUID& f, const TGUID& m) {
                               seen.push_back({k, f == foreignFrame && m == foreignModule});
                             }};
  ASSERT_GE(buffer.AddQuestion(2504, "s", foreignFrame, foreignModule, handler, true), 0);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, aifdQuestionACK);
  EXPECT_TRUE(seen[0].second);
}

TEST_F(QuestionsBufferTest, HandlerMayUseTheBufferAndItsErrorsBecomeEvents) {
  TQuestionBufferEx buffer(Dir(), TestSource());
  // AddAnswer runs the handler while it holds the buffer's lock, so the AddEvent inside works only
  // if the same thread may take that lock again.
  TAnalyseFunction handler{this, [&](uint16_t, uint16_t, int, TQuestionBufferInfo, const std::string&) {
                             buffer.AddEvent("from handler", "", false);  // same thread, lock held
                             throw std::runtime_error("boom");
                           }};
  ASSERT_GE(buffer.AddQuestion(2502, "q", handler, true), 0);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  // The exception must not escape to the caller. AddAnswer still returns true, and the error
  // becomes an event whose Details carry the exception text.
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
  const auto events = DrainEvents(buffer);
  // The handler added its event before it threw, so that one comes first and the error report
  // second.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Text, "from handler");
  EXPECT_EQ(events[1].Text, "Wystąpił błąd w czasie analizy odebranej odpowiedzi!");
  EXPECT_THAT(events[1].Details, HasSubstr("boom"));
}

TEST_F(QuestionsBufferTest, FrameIndexWrapsAndCancelRemovesUnsentQuestions) {
  TQuestionsBuffer buffer(Dir(), TestSource());
  TRecorder recorder;
  int last = -1;
  // Frame indexes are 16 bits wide: 65536 additions use up 0 to 65535, and the next question gets
  // 0 again. Cancelling each question at once leaves index 0 free by then.
  for (int i = 0; i < 65536; ++i) {
    last = buffer.AddQuestion(2502, "q", TAnalyseFunction{}, true);
    ASSERT_EQ(last, i);
    ASSERT_TRUE(buffer.CancelQuestion(static_cast<uint16_t>(last), recorder.Handler()));
  }
  EXPECT_EQ(last, 65535);
  EXPECT_EQ(buffer.AddQuestion(2502, "q", TAnalyseFunction{}, true), 0);
  // The questions were added with an empty handler, so these calls all went to the one given to
  // CancelQuestion. An unsent question is reported as ended at once, with no frame sent.
  EXPECT_EQ(recorder.Calls.size(), 65536u);
  EXPECT_EQ(recorder.Calls.back().Kind, aifdAnswerEnd);
  EXPECT_EQ(buffer.Count(), 1);
}

TEST_F(QuestionsBufferTest, CancelOfASentQuestionQueuesACancellation) {
  TQuestionBufferEx buffer(Dir(), TestSource());
  TRecorder recorder;
  const int index = buffer.AddQuestion(2502, "q", TAnalyseFunction{}, false);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
  // The other side already knows this question, so cancelling reports nothing yet. It queues a
  // frame with direction 4 under the question's own GUID, and only a closing answer to that frame
  // calls the handler.
  ASSERT_TRUE(buffer.CancelQuestion(static_cast<uint16_t>(index), recorder.Handler()));
  TSent cancel;
  ASSERT_TRUE(Send(buffer, cancel));
  EXPECT_EQ(cancel.Direction, 4);
  EXPECT_TRUE(cancel.Guid == sent.Guid);
  ASSERT_TRUE(buffer.AddAnswer(Answer(cancel, 2)));  // ignored for a cancellation
  EXPECT_TRUE(recorder.Calls.empty());
  ASSERT_TRUE(buffer.AddAnswer(Answer(cancel, 6)));
  ASSERT_EQ(recorder.Calls.size(), 1u);
  EXPECT_EQ(recorder.Calls[0].Kind, aifdAnswerEnd);
  // The closing answer ends both the cancellation and the question it was meant for.
  EXPECT_EQ(buffer.Count(), 0);
}

TEST_F(QuestionsBufferTest, RemoveQuestionsDropsEveryQuestionOfOneHandler) {
  TQuestionsBuffer buffer(Dir(), TestSource());
  TRecorder a, b;
  buffer.AddQuestion(2502, "1", a.Handler(), true);
  buffer.AddQuestion(2502, "2", b.Handler(), true);
  buffer.AddQuestion(2502, "3", a.Handler(), true);
  buffer.RemoveQuestions(a.Handler());
  EXPECT_EQ(buffer.Count(), 1);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  EXPECT_EQ(sent.Body, "2");
  // A start value that no question here can have shows that the call really wrote the index. The
  // three questions got 0, 1 and 2 in order, so the one left has 1.
  uint16_t index = 99;
  EXPECT_TRUE(buffer.GetQuestionIndex(sent.Guid, index));
  EXPECT_EQ(index, 1);
}

TEST_F(QuestionsBufferTest, DamagedFilesAreSetAsideAndReported) {
  const std::string validBody = Base64Encode("<Data><SystemEvent><Text>good</Text></SystemEvent></Data>");
  auto file = [&](const std::string& lInner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data>" + lInner + "</Data>";
  };
  // Holds all the elements except the body, so the first case fails for the missing QuestionBody
  // and for nothing else.
  const std::string head =
      "<FrameType>9</FrameType><DestinationInstallationNumber>0</DestinationInstallationNumber>"
      "<DestinationModuleGUID>{00000000-0000-0000-0000-000000000000}</DestinationModuleGUID>"
      "<WaitOnlyForACK>True</WaitOnlyForACK><Direction>1</Direction>";
  struct TCase {
    const char* Name;
    std::string Content;
    const char* DetailsPart;
  };
  const TCase cases[] = {
      {"no body", file(head), "Węzeł XML o nazwie \"QuestionBody\" nie istnieje!"},
      {"not XML", "garbage <<", ""},
      {"bad GUID",
       file("<FrameType>9</FrameType><DestinationInstallationNumber>0</DestinationInstallationNumber>"
            "<DestinationModuleGUID>xyz</DestinationModuleGUID><WaitOnlyForACK>True</WaitOnlyForACK>"
            "<Direction>1</Direction><QuestionBody>" +
            validBody + "</QuestionBody>"),
       "xyz"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Names the buffer cannot draw for its report: on the test's clock its
    // names are "000000" and two random digits.
    WriteText(fDir / "0000A001.que", c.Content);
    // A good file beside the damaged one shows that loading carries on after a failure.
    WriteText(fDir / "0000A002.que", file(head + "<QuestionBody>" + validBody + "</QuestionBody>"));
    {
      TQuestionsBuffer buffer(Dir(), TestSource());
      EXPECT_TRUE(fs::exists(fDir / "0000A001.que.error"));
      EXPECT_FALSE(fs::exists(fDir / "0000A001.que"));
      EXPECT_EQ(buffer.Count(), 2);  // the good file and the report
      // The report on the damaged file is expected ahead of the good event. Draining also clears
      // both messages, so the buffer opened after this block has nothing to load but must ignore
      // the .error file.
      const auto events = DrainEvents(buffer);
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].Text, "Błąd odczytu danych.");
      EXPECT_EQ(events[0].EventType, "Error");
      EXPECT_THAT(events[0].Details, HasSubstr(c.DetailsPart));
      EXPECT_EQ(events[1].Text, "good");
    }
    // Not loaded again.
    TQuestionsBuffer again(Dir(), TestSource());
    EXPECT_EQ(again.Count(), 0);
    // The next case uses the same names, so a file left here would let its check for the .error
    // file pass without a rename.
    fs::remove(fDir / "0000A001.que.error");
  }
}

TEST_F(QuestionsBufferTest, ReadableFileThatCannotBeRewrittenStaysQueued) {
  // A name so long that no temporary name can be made beside it (while the
  // ".error" name would still fit): the rewrite at loading fails.
  const std::string name = std::string(244, 'A') + ".que";
  const std::string body = Base64Encode("<Data><SystemEvent><Text>kept</Text></SystemEvent></Data>");
  WriteText(fDir / name,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Data><FrameType>9</FrameType>"
            "<DestinationInstallationNumber>0</DestinationInstallationNumber>"
            "<DestinationModuleGUID>{00000000-0000-0000-0000-000000000000}</DestinationModuleGUID>"
            "<WaitOnlyForACK>True</WaitOnlyForACK><Direction>1</Direction><QuestionBody>" +
                body + "</QuestionBody></Data>");
  TQuestionsBuffer buffer(Dir(), TestSource());
  // Failing to rewrite a file does not make it damaged: its content was read, so it must be
  // neither renamed nor dropped.
  EXPECT_TRUE(Files(".error").empty());
  ASSERT_EQ(buffer.Count(), 1);
  TSent sent;
  ASSERT_TRUE(Send(buffer, sent));
  EXPECT_THAT(sent.Body, HasSubstr("<Text>kept</Text>"));
  ASSERT_TRUE(buffer.AddAnswer(Answer(sent, 2)));
  // The acknowledgement has to delete the file under its original long name, or the event would be
  // sent again after a restart.
  EXPECT_FALSE(fs::exists(fDir / name));
}

TEST_F(QuestionsBufferTest, InterruptedWriteLeavesThePreviousFileLoadable) {
  {
    TQuestionsBuffer buffer(Dir(), TestSource());
    ASSERT_TRUE(buffer.AddEvent("old state", "", false));
  }
  const auto files = Files(".que");
  ASSERT_EQ(files.size(), 1u);
  // A crash after writing the temporary file and before its rename.
  const fs::path stray = fDir / (files[0] + ".4242-7.tmp~");
  // The text breaks off inside a tag. Loading must delete this leftover without reading it as a
  // message or reporting it, so that the old event is the only one found.
  WriteText(stray, "<?xml version=\"1.0\"?><Data><FrameType>9</Fr");
  TQuestionsBuffer buffer(Dir(), TestSource());
  EXPECT_FALSE(fs::exists(stray));
  const auto events = DrainEvents(buffer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Text, "old state");
}

TEST_F(QuestionsBufferTest, FileNameHelpers) {
  EXPECT_TRUE(std::regex_match(MakeBufferFileName(Dir(), "sig"), std::regex(".*/[0-9A-F]{8}\\.sig")));
  // The extension may be given with or without its dot, and the name gets exactly one either way.
  EXPECT_TRUE(std::regex_match(MakeBufferFileName(Dir(), ".sig"), std::regex(".*/[0-9A-F]{8}\\.sig")));
  EXPECT_TRUE(std::regex_match(MakeGuidFileName(Dir(), "mfh"), std::regex(".*/[0-9A-F]{32}\\.mfh")));
  const std::string name = Dir() + "a.sig";
  // There is no such file yet, so there is nothing to rename and the call has to return false.
  EXPECT_FALSE(MarkFileAsError(name));
  WriteText(name, "x");
  EXPECT_TRUE(MarkFileAsError(name));
  EXPECT_TRUE(fs::exists(name + ".error"));
  // Never hands out a name that is taken. A name is the tick count and one
  // random byte: a hundred names in one millisecond collide often, and the
  // tick must move on for the next ones.
  std::set<std::string> names;
  // One tick allows 256 names and the loop takes 100 from each of three ticks, so there is always
  // a free one, though a random draw often hits a taken one and has to be repeated.
  for (int i = 0; i < 300; ++i) {
    if (i % 100 == 0) fClock.Advance(1);
    const std::string n = MakeBufferFileName(Dir(), ".que");
    ASSERT_FALSE(fs::exists(n));
    // Creating the file is what marks the name as taken for the following calls.
    WriteText(n, "");
    names.insert(n);
  }
  // The set drops duplicates, so a full 300 proves that no name was given twice.
  EXPECT_EQ(names.size(), 300u);
}

TEST_F(QuestionsBufferTest, EventIsNotQueuedWhenItsFileCannotBeWritten) {
  TDriverLogCapture log(fDir / "log");
  const fs::path dir = fDir / "q";
  TQuestionsBuffer buffer(dir.string(), TestSource());
  // The buffer is built first, and then a plain file takes the place of its directory. No file can
  // be created below it, not even by a user whom access rights would not stop.
  fs::remove_all(dir);
  WriteText(dir, "not a directory");
  // An event that cannot be stored is refused, not kept in memory alone, where a restart would
  // lose it. The caller gets false and the log names the event.
  EXPECT_FALSE(buffer.AddEvent("lost", "", true));
  TObjectEvent object;
  object.ObjectID = "OB-7";
  EXPECT_FALSE(buffer.AddObjectEvent(object, 3));
  EXPECT_EQ(buffer.Count(), 0);
  EXPECT_THAT(log.Text(), HasSubstr("system event \"lost\" not queued: "));
  EXPECT_THAT(log.Text(), HasSubstr("object event OB-7 not queued: "));
  // Questions live in memory and are still accepted.
  EXPECT_EQ(buffer.AddQuestion(2502, "q", TAnalyseFunction{}, true), 0);
}
