/*
 * Runs a TSignalIn_Thr receiver on a loopback port and checks what it does with HTTP posts that
 * carry an event and JPEG images as multipart parts. The fixture wires the receiver to real
 * signal, question and multimedia buffers in a temporary directory; a test then posts a body and
 * compares the answer, the queued signals, the image files and the log lines. The answer and the
 * queued signals can be checked at once, but images pass through a background processor, so tests
 * poll with WaitUntil before they look at them. The receiver uses the fixture's objects through
 * pointers and must go before them. The last tests run the device_sim program as a child process,
 * against the receiver or with bad arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "EventPost.hpp"
#include "devices/SignalIn_Thr.hpp"
#include "devices/SignalMultimediaLimiter_Code.hpp"
#include "platform/net.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/FakeClock.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;

// Collects log lines from the receiver's side while the test reads them, so every access to fLines
// goes through fLock.
class TLogSink {
 public:
  void Add(const std::string& lText) {
    std::lock_guard<std::mutex> g(fLock);
    fLines.push_back(lText);
  }
  // Returns a copy made under the lock, so callers can iterate while other threads keep adding
  // lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(fLock);
    return fLines;
  }
  // Lines holding lText.
  std::vector<std::string> Find(const std::string& lText) {
    std::vector<std::string> lFound;
    // Searches the copy from Lines() and takes no lock itself: fLock is not recursive, and holding
    // it here would deadlock inside Lines().
    for (const auto& l : Lines())
      if (l.find(lText) != std::string::npos) lFound.push_back(l);
    return lFound;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// Polls a condition that another thread brings about.
bool WaitUntil(const std::function<bool()>& lCondition, std::chrono::milliseconds lLimit = 10s) {
  // The steady clock keeps the limit independent of wall clock changes.
  const auto lEnd = std::chrono::steady_clock::now() + lLimit;
  while (!lCondition()) {
    // Tested after the condition, so a condition that already holds succeeds even with a limit of
    // zero.
    if (std::chrono::steady_clock::now() > lEnd) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The boundary must agree with the delimiter lines written by TextPart, ImagePart and kClosing,
// which are two hyphens followed by this value.
const std::string kType = "multipart/form-data; boundary=XyZ";

// Everything but channel and type is fixed, so two calls with the same arguments describe the same
// event and the second one counts as a repeat. Tests that need distinct events vary the channel.
std::string EventXml(const std::string& lChannel = "cam1", const std::string& lType = "LPR") {
  device_sim::TEventSpec e;
  e.Host = "HW-17";
  e.Type = lType;
  e.Channel = lChannel;
  e.Objects = {"A1", "B2"};
  e.Time = "2024-05-01T10:00:00.123Z";
  return device_sim::EventDocument(e);
}

// The empty line ends the part's headers. The final line break belongs to the delimiter that
// follows, not to the content, so parts can be joined in any order and closed with kClosing or
// left open.
std::string TextPart(const std::string& lXml) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"event\"\r\nContent-Type: text/xml\r\n\r\n" + lXml + "\r\n";
}
// The file name matters: the receiver stores the image under it, repeats it in the answer and
// reads a time from it.
std::string ImagePart(const std::string& lName, const std::string& lData) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + lName +
         "\"\r\nContent-Type: image/jpeg\r\n\r\n" + lData + "\r\n";
}
// The two hyphens after the boundary mark the end of the whole body; without them the line would
// open another part.
const std::string kClosing = "--XyZ--\r\n";

class SignalInTest : public ::testing::Test {
 protected:
  // Builds the buffers first, then the context that points to them, and the receiver last, because
  // it may serve requests as soon as it exists.
  void SetUp() override {
    fConfig.Path = fDir.Dir();
    fConfig.Name = "Kestrow Test";
    // One MiB, or 1048576 bytes; the oversize test sends lengths just above this value and must
    // change with it.
    fConfig.MaxRequestSizeMB = 1;
    TReceivePort lPort;
    lPort.DriverPort = 3;
    // Port 0 lets the system choose a free port, so tests ask BoundPort() for the real one.
    lPort.Port = 0;
    lPort.Name = "Gate";
    lPort.DefaultSaveMultimediaAs = msatSaveAsImages;
    // Two rules for the same code that contradict each other, so that a test can tell which one
    // wins.
    lPort.SaveMultimediaAsList = {{"FIRE", msatDontSave}, {"FIRE", msatSaveAsImages}};
    fConfig.ReceivePorts.push_back(lPort);
    const std::string lCache = fDir.Dir() + "Temp/Kestrow_Cache/";
    fMultimediaDir = lCache + "MultiMedia/";
    std::filesystem::create_directories(fMultimediaDir);
    fQuestions = std::make_unique<TQuestionsBuffer>(lCache);
    fSignals = std::make_unique<TSignalBuffer>(lCache, fQuestions.get(), SignalPortLimits(fConfig.ReceivePorts));
    fMultimedia = std::make_unique<TMultimediaBuffer>(fMultimediaDir, fConfig.Name, nullptr, fQuestions.get());
    fLimiter = std::make_unique<TSignalMultimediaLimiter>(true, 5);

    // The context holds plain pointers; the fixture stays the owner and must outlive the receiver.
    fContext.Config = &fConfig;
    fContext.SignalBuffer = fSignals.get();
    fContext.QuestionsBuffer = fQuestions.get();
    fContext.Limiter = fLimiter.get();
    fContext.GroupContext.MultimediaDirectory = fMultimediaDir;
    fContext.GroupContext.MultimediaBuffer = fMultimedia.get();
    fContext.GroupContext.DriverName = fConfig.Name;
    fContext.GroupContext.Log = [this](const std::string& l) { fLog.Add(l); };
    fContext.Log = [this](const std::string& l) { fLog.Add(l); };
    // Short, so that the stalled client test reaches its 408 answer quickly. A test that pauses
    // longer than this in the middle of a request will be dropped.
    fContext.ReadTimeoutMs = 300;
    fContext.ListenAddress = "127.0.0.1";
    fReceiver = std::make_unique<TSignalIn_Thr>(1, lPort, fContext);
    fImageA = device_sim::MakeJpeg(64, 48, 1);
    fImageB = device_sim::MakeJpeg(80, 60, 2);
  }
  // Stops the receiver while the buffers, the configuration and the log are still alive. Tests
  // that already dropped it are fine, since resetting an empty pointer does nothing.
  void TearDown() override { fReceiver.reset(); }

  // Opens a new connection for each call, so it can also be used while another connection is held
  // open. The result is empty when no answer came, which is why callers assert it before reading
  // the status.
  httplib::Result Post(const std::string& lBody, const std::string& lContentType = kType) {
    httplib::Client lClient("127.0.0.1", fReceiver->BoundPort());
    lClient.set_read_timeout(10, 0);
    return lClient.Post("/events", lBody, lContentType.c_str());
  }

  // Sends lRequest as it is and returns all the server answers until it
  // closes the connection. A server that answers before it has read the
  // whole request resets the connection; sending then stops early.
  std::string Raw(const std::string& lRequest, const std::function<void(platform::Socket&)>& lThen = {}) {
    platform::Socket lSocket = platform::Socket::ConnectTcp("127.0.0.1", fReceiver->BoundPort(), 5000);
    try {
      lSocket.Send(lRequest.data(), lRequest.size(), 5000);
    } catch (const platform::NetError&) {
    }
    // Runs after sending and before reading, with the connection still open, so a test can act
    // while the server waits for the rest.
    if (lThen) lThen(lSocket);
    return ReadToEnd(lSocket);
  }
  // Returns whatever arrived before the peer closed, the connection failed or 10 s passed; it
  // reports no error, so callers must judge the text itself.
  static std::string ReadToEnd(platform::Socket& pSocket) {
    std::string lAnswer;
    char lBuffer[4096];
    const auto lEnd = std::chrono::steady_clock::now() + 10s;
    try {
      while (std::chrono::steady_clock::now() < lEnd) {
        // Waits in steps of 100 ms, so that the overall limit is checked even when the server
        // stays silent.
        if (!pSocket.WaitReadable(100)) continue;
        // A closed connection also becomes readable, so closure is checked before trying to
        // receive.
        if (pSocket.PeerClosed()) break;
        lAnswer.append(lBuffer, pSocket.Recv(lBuffer, sizeof lBuffer, 100));
      }
    } catch (const platform::NetError&) {
      // The reset after the answer.
    }
    return lAnswer;
  }

  // Every queued signal, oldest first (times in UTC).
  std::vector<TSignal> QueuedSignals() {
    // Empties the queue while reading it: each signal is removed by the identifier Get returned,
    // which brings up the next one. A second call in the same test sees only signals added since.
    std::vector<TSignal> lSignals;
    TSignal s;
    TGUID g;
    while (fSignals->Get(s, g)) {
      lSignals.push_back(s);
      fSignals->Remove(g);
    }
    return lSignals;
  }
  // Image files currently on disk, whether or not they have been queued.
  std::vector<std::string> Jpegs() { return FileNames(fMultimediaDir, ".jpg"); }
  // The first part of the oldest queued multimedia item.
  bool FirstMultimedia(TMultimediaFramePart& pPart, std::string& pData) { return fMultimedia->Get(pPart, pData); }

  // Mirrors the answer text for one stored image, with its size and its full path. Tests compare
  // whole bodies, so any change to the receiver's wording must be repeated here.
  std::string ImageLines(const std::string& lName, const std::string& lData) {
    return "<p>" + lName + " " + std::to_string(lData.size()) + " bytes</p>\r\n<p>" + fMultimediaDir + lName +
           " written</p><p>written</p>";
  }

  TFakeClock fClock;  // the wall clock stands: repeats stay repeats
  // Fields are destroyed in reverse order, so the directory outlives the buffers that use it and
  // the receiver, declared after them, goes first.
  TTempDir fDir{"kestrow_signalin"};
  TDriverConfig fConfig;
  std::string fMultimediaDir;
  std::unique_ptr<TQuestionsBuffer> fQuestions;
  std::unique_ptr<TSignalBuffer> fSignals;
  std::unique_ptr<TMultimediaBuffer> fMultimedia;
  std::unique_ptr<TSignalMultimediaLimiter> fLimiter;
  TSignalInContext fContext;
  TLogSink fLog;
  std::unique_ptr<TSignalIn_Thr> fReceiver;
  std::string fImageA, fImageB;
};

TEST_F(SignalInTest, GetIsRefusedWithItsText) {
  httplib::Client lClient("127.0.0.1", fReceiver->BoundPort());
  auto r = lClient.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "GET/PUT/DELETE request methods not available");
  // A POST with an empty body is refused with the same text as a GET, although its method is
  // allowed.
  auto lEmpty = Post("", "text/plain");
  ASSERT_TRUE(lEmpty);
  EXPECT_EQ(lEmpty->status, 400);
  EXPECT_EQ(lEmpty->body, "GET/PUT/DELETE request methods not available");
  EXPECT_FALSE(fLog.Find("Response request from 127.0.0.1").empty());
  EXPECT_FALSE(fLog.Find("[HTTP server] Connected 127.0.0.1:").empty());
}

TEST_F(SignalInTest, OneEventWithTwoImages) {
  // The two names write the time differently, as a compact date and as Unix milliseconds, but both
  // fall in the same second: 1714557600623 ms is 2024-05-01 10:00:00.623 UTC. That is why the time
  // line is expected twice in the log.
  const std::string lNameA = "20240501T100000.123Z.jpg";
  const std::string lNameB = "1714557600623.jpg";
  auto r = Post(TextPart(EventXml()) + ImagePart(lNameA, fImageA) + ImagePart(lNameB, fImageB) + kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The answer holds one entry per part in the order sent, the event's first.
  EXPECT_EQ(r->body, "<p>written</p>" + ImageLines(lNameA, fImageA) + ImageLines(lNameB, fImageB));

  const std::vector<TSignal> lSignals = QueuedSignals();
  ASSERT_EQ(lSignals.size(), 1u);
  const TSignal& s = lSignals[0];
  EXPECT_EQ(s.HardwareNumber, "HW-17");
  EXPECT_EQ(s.Code, "LPR");
  EXPECT_EQ(s.Extension1, "cam1");
  EXPECT_EQ(s.Extension2, "A1,B2");
  // The number of objects in the event, here A1 and B2.
  EXPECT_EQ(s.Value, 2);
  EXPECT_EQ(s.DriverPort, 3);
  EXPECT_EQ(s.DriverPortName, "Gate");
  EXPECT_EQ(s.DriverName, "Kestrow Test");
  EXPECT_TRUE(s.SourceTimeValid);
  EXPECT_EQ(s.TimeSource, 1'714'557'600);  // the event's instant, in UTC once queued

  // The images reach the multimedia buffer as the group's items, in order.
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 2; }));
  TMultimediaFramePart lPart;
  std::string lData;
  ASSERT_TRUE(FirstMultimedia(lPart, lData));
  EXPECT_EQ(lData, fImageA);
  EXPECT_EQ(lPart.fCameraName, "cam1");
  EXPECT_EQ(lPart.fHardwareNumber, "HW-17");
  EXPECT_EQ(fLog.Find("Time from mime part - 2024-05-01 10:00:00").size(), 2u);
  EXPECT_EQ(fLog.Find("Header Media type - multipart/form-data").size(), 1u);
  // Three parts: one event and two images.
  EXPECT_EQ(fLog.Find("Process mime part started").size(), 3u);
  EXPECT_EQ(fLog.Find("Received image from bridge with name - " + lNameA).size(), 1u);
  // Both images travel as one group, so it is added once.
  EXPECT_EQ(fLog.Find("Added mutlimedia to processing queue.").size(), 1u);
}

// A body of another content type is accepted with 200 and an empty answer, but nothing is taken
// from it, even if it looks like an event.
TEST_F(SignalInTest, PostThatIsNotMultipartAddsNothing) {
  auto r = Post("<event/>", "text/xml");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_EQ(fLog.Find("Cannot start processing group multimedia.").size(), 1u);
  EXPECT_TRUE(fLog.Find("Header Media type").empty());
}

TEST_F(SignalInTest, BrokenMultipartBodiesAreRefused) {
  // An empty LogLine means the case is recognised by the closed connection instead of by a log
  // message.
  struct TCase {
    const char* Name;
    std::string ContentType;
    std::string Body;
    std::string LogLine;
  };
  const std::string lImage = ImagePart("1714557600623.jpg", fImageA);
  const std::vector<TCase> kCases = {
      {"no boundary parameter", "multipart/form-data", TextPart(EventXml()) + lImage + kClosing, ""},
      {"closing line first", kType, "--XyZ--\r\n" + TextPart(EventXml()) + lImage + kClosing, ""},
      {"no boundary line at all", kType, "just some text\r\n",
       "ERROR: EMimeError - Multipart body ends before its first boundary line"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    auto r = Post(c.Body, c.ContentType);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "");
    if (c.LogLine.empty()) {
      EXPECT_EQ(r->get_header_value("Connection"), "close");
    } else {
      EXPECT_EQ(fLog.Find(c.LogLine).size(), 1u);
    }
  }
  // Two of the bodies contain a well-formed event and image, yet a refused request must leave
  // neither a signal nor a file.
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
  // Counted over all three requests, as they share one log.
  EXPECT_EQ(fLog.Find("Cannot start processing group multimedia.").size(), 2u);
}

// The end of the body ends the last part just as a closing line would, so a sender that omits it
// loses nothing.
TEST_F(SignalInTest, BodyWithoutClosingLineIsProcessedToItsEnd) {
  auto r = Post(TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<p>written</p>" + ImageLines("1714557600623.jpg", fImageA));
  EXPECT_EQ(QueuedSignals().size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 1; }));
  TMultimediaFramePart lPart;
  std::string lData;
  ASSERT_TRUE(FirstMultimedia(lPart, lData));
  EXPECT_EQ(lData, fImageA);  // without the line break the body ends with
}

TEST_F(SignalInTest, TwoEventPartsAddTwoSignalsAndTheLaterCommits) {
  // The channels differ, so the second event is not taken for a repeat. The image lies between the
  // two events to show which of them labels it.
  auto r = Post(TextPart(EventXml("cam1")) + ImagePart("1714557600623.jpg", fImageA) + TextPart(EventXml("cam2")) +
                kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::vector<TSignal> lSignals = QueuedSignals();
  ASSERT_EQ(lSignals.size(), 2u);
  EXPECT_EQ(lSignals[0].Extension1, "cam1");
  EXPECT_EQ(lSignals[1].Extension1, "cam2");
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 1; }));
  TMultimediaFramePart lPart;
  std::string lData;
  ASSERT_TRUE(FirstMultimedia(lPart, lData));
  // The group takes its data from the last event, even for an image that arrived before it.
  EXPECT_EQ(lPart.fCameraName, "cam2");
}

TEST_F(SignalInTest, RepeatedEventStopsTheWalk) {
  auto lFirst = Post(TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing);
  ASSERT_TRUE(lFirst);
  ASSERT_EQ(lFirst->status, 200);
  // Lets the first request's image be queued before the second request starts, so the final counts
  // are not a race.
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 1; }));

  auto r = Post(ImagePart("1714557600111.jpg", fImageB) + TextPart(EventXml()) +
                ImagePart("1714557600623.jpg", fImageA) + kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The answer ends at the repeated event: the image before it was handled, the one after it was
  // not reached.
  EXPECT_EQ(r->body, ImageLines("1714557600111.jpg", fImageB) + "<p>written</p>");
  EXPECT_EQ(QueuedSignals().size(), 1u);
  const auto lRepeated = fLog.Find(" Repeated signal  HN: HW-17 Code: LPR Ext1: cam1 Signal type: stExternal Source time: ");
  ASSERT_EQ(lRepeated.size(), 1u);
  EXPECT_NE(lRepeated[0].find(" Reception time: "), std::string::npos);
  EXPECT_EQ(fLog.Find("Received image from bridge with name - 1714557600623.jpg").size(), 1u);  // the first request's
  EXPECT_EQ(fLog.Find("Cannot start processing group multimedia.").size(), 1u);
  // The image before the repeated event went with its group.
  EXPECT_EQ(Jpegs().size(), 1u);
  EXPECT_EQ(fMultimedia->Count(), 1);
}

// FIRE is listed first as not saved and then as saved; the first match must win over both the
// later rule and the port's default. The signal itself is still queued.
TEST_F(SignalInTest, SaveModeFollowsTheFirstRuleForTheEventCode) {
  auto r = Post(TextPart(EventXml("cam1", "FIRE")) + ImagePart("1714557600623.jpg", fImageA) + kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(QueuedSignals().size(), 1u);
  // Not saved: the processor deletes the images and queues nothing.
  ASSERT_TRUE(WaitUntil([&] { return !fLog.Find("finish processed group multimedium.").empty(); }));
  // Meaningful only after the processor's finishing message: an empty buffer alone would also be
  // seen before the processing had begun.
  EXPECT_TRUE(Jpegs().empty());
  EXPECT_EQ(fMultimedia->Count(), 0);
}

TEST_F(SignalInTest, EventThatCannotBeMappedFailsTheRequestAndKeepsNothing) {
  // Larger than 8 KiB, so the logged frame has to be cut short.
  const std::string lBig = device_sim::MakeJpeg(200, 200, 3, 95, 60);
  ASSERT_GT(lBig.size(), 8192u);
  // The image comes first, so it is already written when the event fails on the counter value that
  // is not a number; the failure must then remove it.
  const std::string lBody = ImagePart("1714557600623.jpg", lBig) +
                            TextPart("<event><host>H</host><type>C</type><channel>c</channel><counter><id>1</id>"
                                     "<name>n</name><value>many</value></counter></event>") +
                            kClosing;
  auto r = Post(lBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // The answer keeps the lines collected before the failure; only the status tells the sender that
  // nothing was kept.
  EXPECT_EQ(r->body, ImageLines("1714557600623.jpg", lBig) + "<p>written</p>");
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
  EXPECT_EQ(fLog.Find("ERROR: EConvertError - 'many' is not a valid floating point value").size(), 1u);
  const auto lFrame = fLog.Find(" Frame: --XyZ\r\nContent-Disposition");
  ASSERT_EQ(lFrame.size(), 1u);
  // Allows 4096 characters of frame and some room for the text around it, far below the size of
  // the body.
  EXPECT_LT(lFrame[0].size(), 4096u + 100u);
  EXPECT_NE(lFrame[0].find(" ... (" + std::to_string(lBody.size()) + " bytes in all)"), std::string::npos);
}

TEST_F(SignalInTest, OversizedBodyIsRefusedBeforeItIsRead) {
  // Only the head is sent: the answer comes without the body.
  const std::string lAnswer = Raw("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + kType +
                                  "\r\nContent-Length: 1048577\r\n\r\n");
  // Searching backwards from position 0 matches only at the start, so this checks the status line.
  EXPECT_EQ(lAnswer.rfind("HTTP/1.1 413 ", 0), 0u) << lAnswer;
  EXPECT_NE(lAnswer.find("Request body too large (limit 1 MiB)"), std::string::npos);
  EXPECT_EQ(fLog.Find("[HTTP server] Request of 1048577 bytes refused from 127.0.0.1:").size(), 1u);
  // The refusal happens before normal request handling, so its usual log line must be missing.
  EXPECT_TRUE(fLog.Find("Response request from").empty());

  // A chunked body has no length to check: reading stops at the limit.
  std::string lChunked = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + kType + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string lChunk(64 * 1024, 'x');
  // Chunk sizes are hexadecimal: 10000 is 65536 bytes. Sixteen chunks would be exactly the 1048576
  // allowed, so the seventeenth, 1114112 in total, crosses the limit.
  for (int i = 0; i < 17; ++i) lChunked += "10000\r\n" + lChunk + "\r\n";
  lChunked += "0\r\n\r\n";
  const std::string lChunkedAnswer = Raw(lChunked);
  EXPECT_EQ(lChunkedAnswer.rfind("HTTP/1.1 413 ", 0), 0u) << lChunkedAnswer.substr(0, 200);
  // Names the limit rather than a size, because the full length of a chunked body is not known
  // when reading stops.
  EXPECT_EQ(fLog.Find("[HTTP server] Request above 1048576 bytes refused from 127.0.0.1:").size(), 1u);
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
}

TEST_F(SignalInTest, StalledClientIsDroppedWhileOthersAreServed) {
  const std::string lBody = TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing;
  const std::string lHead = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + kType +
                            "\r\nContent-Length: " + std::to_string(lBody.size()) + "\r\n\r\n";
  // The head promises the whole body but only half is sent, so the server keeps waiting until its
  // read timeout.
  const std::string lAnswer = Raw(lHead + lBody.substr(0, lBody.size() / 2), [&](platform::Socket&) {
    // While this connection stalls, another one is served.
    auto r = Post(TextPart(EventXml("cam9")) + kClosing);
    // A failed assertion leaves only this callback; the checks after Raw still run.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  });
  EXPECT_EQ(lAnswer.rfind("HTTP/1.1 408 ", 0), 0u) << lAnswer;
  // Uses the same integer division as the sending side, so odd sizes agree too.
  EXPECT_EQ(fLog.Find("not received in full (" + std::to_string(lBody.size() / 2) + " bytes)").size(), 1u);
  const std::vector<TSignal> lSignals = QueuedSignals();
  ASSERT_EQ(lSignals.size(), 1u);
  // Only the other connection's event is queued; the half-sent cam1 event must leave nothing.
  EXPECT_EQ(lSignals[0].Extension1, "cam9");
  EXPECT_TRUE(Jpegs().empty());
}

TEST_F(SignalInTest, ThreadLogsItsStartAndStopAndStopsQuickly) {
  // The prefix shows the configured port, 0, and not the one the system chose.
  const std::string lPref = fReceiver->LogPref();
  EXPECT_EQ(lPref.rfind("(1, TID ", 0), 0u);
  EXPECT_NE(lPref.find(") Port: 0"), std::string::npos);
  // The new thread writes this line itself, so it may come after the constructor has returned. The
  // 3 is the driver port.
  ASSERT_TRUE(WaitUntil([&] { return !fLog.Find(lPref + "Connection thread start: 3").empty(); }));
  // Read now, because the receiver is gone when the port is tried again below.
  const int lPort = fReceiver->BoundPort();
  const auto lStart = std::chrono::steady_clock::now();
  fReceiver.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, 2s);
  // Checked without polling: the thread must have ended by the time reset() returns.
  EXPECT_EQ(fLog.Find(lPref + "Connection thread stop: 3").size(), 1u);
  EXPECT_THROW(platform::Socket::ConnectTcp("127.0.0.1", lPort, 1000), platform::NetError);
}

// The port is taken in the constructor, so a conflict reaches the caller as an exception instead
// of failing later in the thread.
TEST_F(SignalInTest, PortInUseRaises) {
  TReceivePort lPort = fConfig.ReceivePorts[0];
  lPort.Port = fReceiver->BoundPort();
  EXPECT_THROW(TSignalIn_Thr(2, lPort, fContext), Exception);
}

}  // namespace

namespace {

// Reads one JSON document per line and skips empty lines. A malformed line makes the parser throw,
// which fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& lText) {
  std::vector<nlohmann::json> lLines;
  std::istringstream lIn(lText);
  std::string lLine;
  while (std::getline(lIn, lLine))
    if (!lLine.empty()) lLines.push_back(nlohmann::json::parse(lLine));
  return lLines;
}

TEST_F(SignalInTest, DeviceSimPostsEventsThePortTakes) {
  const auto lResult = TChildProcess::Run({DEVICE_SIM, "post", "--port", std::to_string(fReceiver->BoundPort()),
                                           "--count", "3", "--concurrency", "2", "--unique", "--device", "HW-55",
                                           "--objects", "A1,B2", "--images", "2", "--name-form", "unix", "--time", "ms"});
  ASSERT_EQ(lResult.ExitCode, 0) << lResult.Stderr;
  const auto lLines = JsonLines(lResult.Stdout);
  // Three answers and a closing summary line.
  ASSERT_EQ(lLines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lLines[i]["event"], "answer");
    EXPECT_EQ(lLines[i]["status"], 200);
    EXPECT_EQ(lLines[i]["images"], 2);
    // The event's entry comes first, then an image whose Unix millisecond name starts with 1.
    EXPECT_EQ(lLines[i]["body"].get<std::string>().rfind("<p>written</p><p>1", 0), 0u) << lLines[i]["body"];
    EXPECT_GE(lLines[i]["latency_ms"].get<double>(), 0.0);
  }
  EXPECT_EQ(lLines[3]["event"], "summary");
  EXPECT_EQ(lLines[3]["ok"], 3);
  EXPECT_EQ(lLines[3]["failed"], 0);
  std::vector<std::string> lChannels;
  for (const TSignal& s : QueuedSignals()) {
    EXPECT_EQ(s.HardwareNumber, "HW-55");
    EXPECT_EQ(s.Extension2, "A1,B2");
    EXPECT_TRUE(s.SourceTimeValid);
    lChannels.push_back(s.Extension1.str());
  }
  // Two requests may run at once, so the order of arrival is not fixed.
  std::sort(lChannels.begin(), lChannels.end());
  EXPECT_EQ(lChannels, (std::vector<std::string>{"cam1-0", "cam1-1", "cam1-2"}));
  // Three events with two images each.
  EXPECT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 6; }));
}

TEST_F(SignalInTest, DeviceSimReportsRequestsThatGetNoAnswer) {
  const int lPort = fReceiver->BoundPort();
  // With the receiver gone nothing listens on the port, so the request cannot get an answer.
  fReceiver.reset();
  const auto lResult = TChildProcess::Run({DEVICE_SIM, "post", "--port", std::to_string(lPort), "--timeout-ms", "2000"});
  // Exit code 1 stands for failed requests, 2 for a wrong command line.
  EXPECT_EQ(lResult.ExitCode, 1);
  const auto lLines = JsonLines(lResult.Stdout);
  ASSERT_EQ(lLines.size(), 2u);
  EXPECT_EQ(lLines[0]["event"], "error");
  EXPECT_EQ(lLines[1]["failed"], 1);
}

// Each case breaks the command line in one way, such as a missing value, an unknown option or port
// 70000, which is above 65535. The program must report it on the error stream and keep standard
// output, which carries its JSON lines, empty.
TEST(DeviceSimTest, BadCommandLinesExitWithTwo) {
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"frobnicate"},
      {"post"},
      {"post", "--port", "x80"},
      {"post", "--port", "70000"},
      {"post", "--port", "80", "--bogus"},
      {"post", "--port", "80", "--rate", "-1"},
      {"post", "--port", "80", "--counter", "a:b"},
      {"post", "--port", "80", "--image-size", "10"},
      {"post", "--port", "80", "--image-file", "/nonexistent.jpg"},
      {"post", "--port", "80", "--name-form", "iso"},
      {"post", "--port"},
  };
  for (const auto& lArgs : kCases) {
    std::vector<std::string> lArgv = {DEVICE_SIM};
    lArgv.insert(lArgv.end(), lArgs.begin(), lArgs.end());
    const auto lResult = TChildProcess::Run(lArgv);
    // Names the failing case by its last argument.
    SCOPED_TRACE(lArgs.empty() ? std::string("(none)") : lArgs.back());
    EXPECT_EQ(lResult.ExitCode, 2);
    EXPECT_FALSE(lResult.Stderr.empty());
    EXPECT_TRUE(lResult.Stdout.empty());
  }
  // Asking for help is not an error: the text goes to standard output and the exit code is 0.
  const auto lHelp = TChildProcess::Run({DEVICE_SIM, "post", "--help"});
  EXPECT_EQ(lHelp.ExitCode, 0);
  EXPECT_NE(lHelp.Stdout.find("Usage: device_sim post --port N"), std::string::npos);
}

}  // namespace
