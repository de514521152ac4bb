#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

#include "EventPost.hpp"
#include "intake/SignalIn_Server.hpp"
#include "intake/SignalIn_Thr.hpp"
#include "intake/SignalMultimediaLimiter_Code.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/SignalBuffer_Code.hpp"
#include "support/ChildProcess.hpp"
#include "support/FakeClock.hpp"
#include "support/GatedProcessor.hpp"
#include "support/LogCapture.hpp"
#include "support/QueueEvents.hpp"
#include "support/SocketRead.hpp"
#include "support/TempDir.hpp"
#include "support/Wait.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kType = "multipart/form-data; boundary=XyZ";

std::string EventXml(const std::string& lChannel = "cam1", const std::string& lType = "LPR") {
  device_sim::TEventPost e;
  e.Host = "HW-17";
  e.Type = lType;
  e.Channel = lChannel;
  e.Objects = {"A1", "B2"};
  e.Time = "2024-05-01T10:00:00.123Z";
  return device_sim::EventDocument(e);
}

std::string TextPart(const std::string& lXml) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"event\"\r\nContent-Type: text/xml\r\n\r\n" + lXml +
         "\r\n";
}
std::string ImagePart(const std::string& lName, const std::string& lData) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + lName +
         "\"\r\nContent-Type: image/jpeg\r\n\r\n" + lData + "\r\n";
}
const std::string kClosing = "--XyZ--\r\n";

class SignalInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fConfig.Path = fDir.Dir();
    fConfig.Name = "Kestrow Test";
    fConfig.MaxRequestSizeMB = 1;
    TReceivePort lPort;
    lPort.DriverPort = 3;
    lPort.Port = 0;
    lPort.Name = "Gate";
    lPort.DefaultSaveMultimediaAs = msatSaveAsImages;
    lPort.SaveMultimediaAsList = {{"FIRE", msatDontSave}, {"FIRE", msatSaveAsImages}};
    fConfig.ReceivePorts.push_back(lPort);
    const std::string lCache = fDir.Dir() + "Temp/Kestrow_Cache/";
    fMultimediaDir = lCache + "MultiMedia/";
    std::filesystem::create_directories(fMultimediaDir);
    fQuestions = std::make_unique<TQuestionsBuffer>(lCache);
    fSignals =
        std::make_unique<TSignalBuffer>(lCache, fQuestions.get(), SignalPortLimits(fConfig.ReceivePorts));
    fMultimedia =
        std::make_unique<TMultimediaBuffer>(fMultimediaDir, fConfig.Name, nullptr, fQuestions.get());
    fLimiter = std::make_unique<TSignalMultimediaLimiter>(true, 5);

    fContext.Config = &fConfig;
    fContext.SignalBuffer = fSignals.get();
    fContext.QuestionsBuffer = fQuestions.get();
    fContext.Limiter = fLimiter.get();
    fContext.GroupContext.MultimediaDirectory = fMultimediaDir;
    fContext.GroupContext.MultimediaBuffer = fMultimedia.get();
    fContext.GroupContext.DriverName = fConfig.Name;
    fContext.GroupContext.Log = [this](const std::string& l) { fLog.Add(l); };
    fContext.Log = [this](const std::string& l) { fLog.Add(l); };
    fContext.ReadTimeoutMs = 300;
    fContext.ListenAddress = "127.0.0.1";
    fReceiver = std::make_unique<TSignalIn_Thr>(1, lPort, fContext);
    fImageA = device_sim::MakeJpeg(64, 48, 1);
    fImageB = device_sim::MakeJpeg(80, 60, 2);
  }
  void TearDown() override { fReceiver.reset(); }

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
    if (lThen) lThen(lSocket);
    return ReadUntilClosed(lSocket, 10s);
  }
  // Every queued signal, oldest first (times in UTC).
  std::vector<TSignal> QueuedSignals() { return DrainSignals(*fSignals); }
  std::vector<std::string> Jpegs() { return FileNames(fMultimediaDir, ".jpg"); }
  // The first part of the oldest queued multimedia item.
  bool FirstMultimedia(TMultimediaFramePart& pPart, std::string& pData) {
    return fMultimedia->Get(pPart, pData);
  }

  std::string ImageLines(const std::string& lName, const std::string& lData) {
    return "<p>" + lName + " " + std::to_string(lData.size()) + " bytes</p>\r\n<p>" + fMultimediaDir + lName +
           " written</p><p>written</p>";
  }

  TFakeClock fClock;  // the wall clock stands: repeats stay repeats
  TTempDir fDir{"kestrow_signalin"};
  TDriverConfig fConfig;
  std::string fMultimediaDir;
  std::unique_ptr<TQuestionsBuffer> fQuestions;
  std::unique_ptr<TSignalBuffer> fSignals;
  std::unique_ptr<TMultimediaBuffer> fMultimedia;
  std::unique_ptr<TSignalMultimediaLimiter> fLimiter;
  TSignalInContext fContext;
  TLogLines fLog;
  std::unique_ptr<TSignalIn_Thr> fReceiver;
  std::string fImageA, fImageB;
};

TEST_F(SignalInTest, GetIsRefusedWithItsText) {
  httplib::Client lClient("127.0.0.1", fReceiver->BoundPort());
  auto r = lClient.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "GET/PUT/DELETE request methods not available");
  auto lEmpty = Post("", "text/plain");
  ASSERT_TRUE(lEmpty);
  EXPECT_EQ(lEmpty->status, 400);
  EXPECT_EQ(lEmpty->body, "GET/PUT/DELETE request methods not available");
  EXPECT_FALSE(fLog.Find("Response request from 127.0.0.1").empty());
  EXPECT_FALSE(fLog.Find("[HTTP server] Connected 127.0.0.1:").empty());
}

TEST_F(SignalInTest, OneEventWithTwoImages) {
  const std::string lNameA = "20240501T100000.123Z.jpg";
  const std::string lNameB = "1714557600623.jpg";
  auto r = Post(TextPart(EventXml()) + ImagePart(lNameA, fImageA) + ImagePart(lNameB, fImageB) + kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<p>written</p>" + ImageLines(lNameA, fImageA) + ImageLines(lNameB, fImageB));

  const std::vector<TSignal> lSignals = QueuedSignals();
  ASSERT_EQ(lSignals.size(), 1u);
  const TSignal& s = lSignals[0];
  EXPECT_EQ(s.HardwareNumber, "HW-17");
  EXPECT_EQ(s.Code, "LPR");
  EXPECT_EQ(s.Extension1, "cam1");
  EXPECT_EQ(s.Extension2, "A1,B2");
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
  EXPECT_EQ(fLog.Find("Process mime part started").size(), 3u);
  EXPECT_EQ(fLog.Find("Received image from bridge with name - " + lNameA).size(), 1u);
  EXPECT_EQ(fLog.Find("Added mutlimedia to processing queue.").size(), 1u);
}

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
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
  EXPECT_EQ(fLog.Find("Cannot start processing group multimedia.").size(), 2u);
}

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
  auto r = Post(TextPart(EventXml("cam1")) + ImagePart("1714557600623.jpg", fImageA) +
                TextPart(EventXml("cam2")) + kClosing);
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
  EXPECT_EQ(lPart.fCameraName, "cam2");
}

TEST_F(SignalInTest, RepeatedEventStopsTheWalk) {
  auto lFirst = Post(TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing);
  ASSERT_TRUE(lFirst);
  ASSERT_EQ(lFirst->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 1; }));

  auto r = Post(ImagePart("1714557600111.jpg", fImageB) + TextPart(EventXml()) +
                ImagePart("1714557600623.jpg", fImageA) + kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, ImageLines("1714557600111.jpg", fImageB) + "<p>written</p>");
  EXPECT_EQ(QueuedSignals().size(), 1u);
  const auto lRepeated =
      fLog.Find(" Repeated signal  HN: HW-17 Code: LPR Ext1: cam1 Signal type: stExternal Source time: ");
  ASSERT_EQ(lRepeated.size(), 1u);
  EXPECT_NE(lRepeated[0].find(" Reception time: "), std::string::npos);
  EXPECT_EQ(fLog.Find("Received image from bridge with name - 1714557600623.jpg").size(),
            1u);  // the first request's
  EXPECT_EQ(fLog.Find("Cannot start processing group multimedia.").size(), 1u);
  // The image before the repeated event went with its group.
  EXPECT_EQ(Jpegs().size(), 1u);
  EXPECT_EQ(fMultimedia->Count(), 1);
}

// An event without a time of its own, on the second pass of the autumn's
// repeated hour: its signal and its images reach the Kernel with the clock's
// instant, not an hour early, and the log shows the local time.
TEST_F(SignalInTest, AnEventWithoutTimeInTheRepeatedHourKeepsTheClocksInstant) {
  constexpr int64_t kSecondPass = 1'729'992'600;  // 2024-10-27 01:30:00 UTC, 02:30 winter time
  fClock.SetUtcMs(kSecondPass * 1000 + 400);
  device_sim::TEventPost lEvent;
  lEvent.Host = "HW-17";
  const std::string lBody =
      TextPart(device_sim::EventDocument(lEvent)) + ImagePart("snapshot.jpg", fImageA) + kClosing;
  auto r = Post(lBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::vector<TSignal> lSignals = QueuedSignals();
  ASSERT_EQ(lSignals.size(), 1u);
  EXPECT_EQ(lSignals[0].TimeIn, kSecondPass);
  EXPECT_EQ(lSignals[0].TimeSource, kSecondPass);
  EXPECT_TRUE(lSignals[0].SourceTimeValid);
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 1; }));
  TMultimediaFramePart lPart;
  std::string lData;
  ASSERT_TRUE(FirstMultimedia(lPart, lData));
  EXPECT_EQ(lPart.fEndTime, kSecondPass);

  // The clock stands: the same event again is a repeat, logged in local time.
  auto lRepeat = Post(lBody);
  ASSERT_TRUE(lRepeat);
  EXPECT_EQ(lRepeat->status, 200);
  EXPECT_EQ(fLog.Find(" Source time: 2024-10-27 02:30:00 Reception time: 2024-10-27 02:30:00").size(), 1u);
}

TEST_F(SignalInTest, SaveModeFollowsTheFirstRuleForTheEventCode) {
  auto r = Post(TextPart(EventXml("cam1", "FIRE")) + ImagePart("1714557600623.jpg", fImageA) + kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(QueuedSignals().size(), 1u);
  // Not saved: the processor deletes the images and queues nothing.
  ASSERT_TRUE(WaitUntil([&] { return !fLog.Find("finish processed group multimedium.").empty(); }));
  EXPECT_TRUE(Jpegs().empty());
  EXPECT_EQ(fMultimedia->Count(), 0);
}

TEST_F(SignalInTest, EventThatCannotBeMappedFailsTheRequestAndKeepsNothing) {
  const std::string lBig = device_sim::MakeJpeg(200, 200, 3, 95, 60);
  ASSERT_GT(lBig.size(), 8192u);
  const std::string lBody = ImagePart("1714557600623.jpg", lBig) +
                            TextPart(
                                "<event><host>H</host><type>C</type><channel>c</channel><counter><id>1</id>"
                                "<name>n</name><value>many</value></counter></event>") +
                            kClosing;
  auto r = Post(lBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, ImageLines("1714557600623.jpg", lBig) + "<p>written</p>");
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
  EXPECT_EQ(fLog.Find("ERROR: EConvertError - 'many' is not a valid floating point value").size(), 1u);
  const auto lFrame = fLog.Find(" Frame: --XyZ\r\nContent-Disposition");
  ASSERT_EQ(lFrame.size(), 1u);
  EXPECT_LT(lFrame[0].size(), 4096u + 100u);
  EXPECT_NE(lFrame[0].find(" ... (" + std::to_string(lBody.size()) + " bytes in all)"), std::string::npos);
}

TEST_F(SignalInTest, OversizedBodyIsRefusedBeforeItIsRead) {
  // Only the head is sent: the answer comes without the body.
  const std::string lAnswer =
      Raw("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + kType + "\r\nContent-Length: 1048577\r\n\r\n");
  EXPECT_EQ(lAnswer.rfind("HTTP/1.1 413 ", 0), 0u) << lAnswer;
  EXPECT_NE(lAnswer.find("Request body too large (limit 1 MiB)"), std::string::npos);
  EXPECT_EQ(fLog.Find("[HTTP server] Request of 1048577 bytes refused from 127.0.0.1:").size(), 1u);
  EXPECT_TRUE(fLog.Find("Response request from").empty());

  // A chunked body has no length to check: reading stops at the limit.
  std::string lChunked =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + kType + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string lChunk(64 * 1024, 'x');
  for (int i = 0; i < 17; ++i) lChunked += "10000\r\n" + lChunk + "\r\n";
  lChunked += "0\r\n\r\n";
  const std::string lChunkedAnswer = Raw(lChunked);
  EXPECT_EQ(lChunkedAnswer.rfind("HTTP/1.1 413 ", 0), 0u) << lChunkedAnswer.substr(0, 200);
  EXPECT_EQ(fLog.Find("[HTTP server] Request above 1048576 bytes refused from 127.0.0.1:").size(), 1u);
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
}

TEST_F(SignalInTest, StalledClientIsDroppedWhileOthersAreServed) {
  const std::string lBody = TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing;
  const std::string lHead = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + kType +
                            "\r\nContent-Length: " + std::to_string(lBody.size()) + "\r\n\r\n";
  const std::string lAnswer = Raw(lHead + lBody.substr(0, lBody.size() / 2), [&](platform::Socket&) {
    // While this connection stalls, another one is served.
    auto r = Post(TextPart(EventXml("cam9")) + kClosing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  });
  EXPECT_EQ(lAnswer.rfind("HTTP/1.1 408 ", 0), 0u) << lAnswer;
  EXPECT_EQ(fLog.Find("not received in full (" + std::to_string(lBody.size() / 2) + " bytes)").size(), 1u);
  const std::vector<TSignal> lSignals = QueuedSignals();
  ASSERT_EQ(lSignals.size(), 1u);
  EXPECT_EQ(lSignals[0].Extension1, "cam9");
  EXPECT_TRUE(Jpegs().empty());
}

TEST_F(SignalInTest, ThreadLogsItsStartAndStopAndStopsQuickly) {
  const std::string lPref = fReceiver->LogPref();
  EXPECT_EQ(lPref.rfind("(1, TID ", 0), 0u);
  EXPECT_NE(lPref.find(") Port: 0"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return !fLog.Find(lPref + "Connection thread start: 3").empty(); }));
  const int lPort = fReceiver->BoundPort();
  const auto lStart = std::chrono::steady_clock::now();
  fReceiver.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, 2s);
  EXPECT_EQ(fLog.Find(lPref + "Connection thread stop: 3").size(), 1u);
  EXPECT_THROW(platform::Socket::ConnectTcp("127.0.0.1", lPort, 1000), platform::NetError);
}

// A connection's thread waits a while for the next connection once its own
// has ended; the next connections take it, and a stop does not wait for it.
TEST_F(SignalInTest, ThreadsOfEndedConnectionsServeTheNextAndDoNotHoldUpTheStop) {
  for (const char* lChannel : {"cam1", "cam2", "cam3"}) {
    auto r = Post(TextPart(EventXml(lChannel)) + kClosing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(QueuedSignals().size(), 3u);
  const auto lStart = std::chrono::steady_clock::now();
  fReceiver.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, 2s);
}

TEST_F(SignalInTest, PortInUseRaises) {
  TReceivePort lPort = fConfig.ReceivePorts[0];
  lPort.Port = fReceiver->BoundPort();
  EXPECT_THROW(TSignalIn_Thr(2, lPort, fContext), Exception);
}

}  // namespace

namespace {

std::vector<nlohmann::json> JsonLines(const std::string& lText) {
  std::vector<nlohmann::json> lLines;
  std::istringstream lIn(lText);
  std::string lLine;
  while (std::getline(lIn, lLine))
    if (!lLine.empty()) lLines.push_back(nlohmann::json::parse(lLine));
  return lLines;
}

TEST_F(SignalInTest, DeviceSimPostsEventsThePortTakes) {
  const auto lResult =
      TChildProcess::Run({DEVICE_SIM, "post", "--port", std::to_string(fReceiver->BoundPort()), "--count",
                          "3", "--concurrency", "2", "--unique", "--device", "HW-55", "--objects", "A1,B2",
                          "--images", "2", "--name-form", "unix", "--time", "ms"});
  ASSERT_EQ(lResult.ExitCode, 0) << lResult.Stderr;
  const auto lLines = JsonLines(lResult.Stdout);
  ASSERT_EQ(lLines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lLines[i]["event"], "answer");
    EXPECT_EQ(lLines[i]["status"], 200);
    EXPECT_EQ(lLines[i]["images"], 2);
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
  std::sort(lChannels.begin(), lChannels.end());
  EXPECT_EQ(lChannels, (std::vector<std::string>{"cam1-0", "cam1-1", "cam1-2"}));
  EXPECT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 6; }));
}

TEST_F(SignalInTest, DeviceSimReportsRequestsThatGetNoAnswer) {
  const int lPort = fReceiver->BoundPort();
  fReceiver.reset();
  const auto lResult =
      TChildProcess::Run({DEVICE_SIM, "post", "--port", std::to_string(lPort), "--timeout-ms", "2000"});
  EXPECT_EQ(lResult.ExitCode, 1);
  const auto lLines = JsonLines(lResult.Stdout);
  ASSERT_EQ(lLines.size(), 2u);
  EXPECT_EQ(lLines[0]["event"], "error");
  EXPECT_EQ(lLines[1]["failed"], 1);
}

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
    SCOPED_TRACE(lArgs.empty() ? std::string("(none)") : lArgs.back());
    EXPECT_EQ(lResult.ExitCode, 2);
    EXPECT_FALSE(lResult.Stderr.empty());
    EXPECT_TRUE(lResult.Stdout.empty());
  }
  const auto lHelp = TChildProcess::Run({DEVICE_SIM, "post", "--help"});
  EXPECT_EQ(lHelp.ExitCode, 0);
  EXPECT_NE(lHelp.Stdout.find("Usage: device_sim post --port N"), std::string::npos);
}

}  // namespace

namespace {

// A client that sends its request a few bytes at a time, as a slow or hostile
// device does, until the request is sent, the server answers or closes, or
// its own limit runs out.
class TTrickler {
 public:
  // lAtOnce bytes go at the start, the rest lStepBytes at a time.
  TTrickler(int lPort, std::string lRequest, size_t lStepBytes = 1, std::chrono::milliseconds lPause = 20ms,
            size_t lAtOnce = 0, std::chrono::milliseconds lLimit = 12s)
      : fSocket(platform::Socket::ConnectTcp("127.0.0.1", lPort, 5000)), fRequest(std::move(lRequest)) {
    fSent = fSocket.Send(fRequest.data(), std::min(lAtOnce, fRequest.size()), 5000);
    fThread = std::thread([this, lStepBytes, lPause, lLimit] { Run(lStepBytes, lPause, lLimit); });
  }
  ~TTrickler() { Join(); }

  // Sends the rest at once from now on.
  void Hurry() { fHurry = true; }
  size_t Sent() const { return fSent; }
  // Waits for the client's end; the server's answer (empty: none).
  std::string Join() {
    if (fThread.joinable()) fThread.join();
    return fAnswer;
  }
  // The server answered or closed while the request was still being sent.
  bool EndedBeforeSent() const { return fEndedEarly; }

 private:
  void Run(size_t lStepBytes, std::chrono::milliseconds lPause, std::chrono::milliseconds lLimit) {
    const auto lEnd = std::chrono::steady_clock::now() + lLimit;
    try {
      while (fSent < fRequest.size() && std::chrono::steady_clock::now() < lEnd) {
        if (fSocket.WaitReadable(0)) {
          fEndedEarly = true;
          break;
        }
        const size_t n = fHurry ? fRequest.size() - fSent : std::min(lStepBytes, fRequest.size() - fSent);
        fSent += fSocket.Send(fRequest.data() + fSent, n, 1000);
        if (!fHurry) std::this_thread::sleep_for(lPause);
      }
    } catch (const platform::NetError&) {
      fEndedEarly = true;  // reset by the server
    }
    char lBuffer[4096];
    try {
      while (std::chrono::steady_clock::now() < lEnd + 5s) {
        if (!fSocket.WaitReadable(100)) continue;
        if (fSocket.PeerClosed()) break;
        fAnswer.append(lBuffer, fSocket.Recv(lBuffer, sizeof lBuffer, 100));
      }
    } catch (const platform::NetError&) {
    }
  }

  platform::Socket fSocket;
  const std::string fRequest;
  std::atomic<bool> fHurry{false};
  std::atomic<size_t> fSent{0};
  std::atomic<bool> fEndedEarly{false};
  std::string fAnswer;  // the client's thread until Join
  std::thread fThread;
};

std::string PostHead(size_t lBodySize) {
  return "POST /events HTTP/1.1\r\nHost: x\r\nContent-Type: " + kType +
         "\r\nContent-Length: " + std::to_string(lBodySize) + "\r\n\r\n";
}

bool Listening(int lPort) {
  try {
    platform::Socket::ConnectTcp("127.0.0.1", lPort, 1000);
    return true;
  } catch (const platform::NetError&) {
    return false;
  }
}

class SignalInLimitsTest : public SignalInTest {
 protected:
  // A new receiver on the same port number, after lChange to the configuration.
  void Restart(const std::function<void()>& lChange = {}) {
    fReceiver.reset();
    if (lChange) lChange();
    fReceiver = std::make_unique<TSignalIn_Thr>(1, fConfig.ReceivePorts[0], fContext);
  }
  // A client's bytes can be sent before the server has taken up its
  // connection: true once the server has read lCount request heads, so that
  // their connections are being served.
  bool ServingHeads(size_t lCount) {
    return WaitUntil([&] { return fLog.Find("[HTTP server] Connected 127.0.0.1:").size() >= lCount; });
  }
  // Stops the receiver on a thread of its own, moving the monotonic clock on
  // (and calling lEachStep) until the stop is done; how long it took.
  std::chrono::milliseconds StopMovingTheClock(const std::function<void()>& lEachStep = {}) {
    const int lPort = fReceiver->BoundPort();
    const auto lStart = std::chrono::steady_clock::now();
    std::atomic<bool> lStopped{false};
    std::thread lStopper([&] {
      fReceiver->Stop();
      lStopped = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return !Listening(lPort); }));
    for (int i = 0; i < 400 && !lStopped; ++i) {
      fClock.AdvanceMonotonic(100);
      if (lEachStep) lEachStep();
      std::this_thread::sleep_for(10ms);
    }
    lStopper.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lStart);
  }
};

// A device that hears "written" while the port stops must not lose what it
// sent: the request finishes within the stop's grace, and its images reach
// the multimedia buffer, now or at the port's next start.
TEST_F(SignalInLimitsTest, RequestInFlightAtStopKeepsItsImages) {
  const std::string lBody = TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing;
  const int lPort = fReceiver->BoundPort();
  TTrickler lClient(lPort, PostHead(lBody.size()) + lBody, 64, 10ms);
  ASSERT_TRUE(ServingHeads(1));
  std::atomic<bool> lStopped{false};
  std::thread lStopper([&] {
    fReceiver->Stop();
    lStopped = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return !Listening(lPort); }));
  lClient.Hurry();
  const std::string lAnswer = lClient.Join();
  lStopper.join();
  EXPECT_EQ(lAnswer.rfind("HTTP/1.1 200 ", 0), 0u) << lAnswer;
  EXPECT_NE(lAnswer.find("<p>written</p>"), std::string::npos);
  EXPECT_EQ(QueuedSignals().size(), 1u);
  EXPECT_TRUE(fLog.Find("Finish deleting group multimedia").empty());

  Restart();
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 1; })) << "the event's image was lost";
  TMultimediaFramePart lPart;
  std::string lData;
  ASSERT_TRUE(FirstMultimedia(lPart, lData));
  EXPECT_EQ(lData, fImageA);
}

// A request that waits for room in the processor's queue when the stop's
// grace ends is answered nothing, but its signal stays queued and its group
// (journal and images) stays for the port's next start.
TEST_F(SignalInLimitsTest, RequestWaitingForQueueRoomAtStopKeepsItsGroup) {
  TGate lGate;
  TOpenOnExit lOpenOnExit{lGate};
  Restart([&] { fContext.ProcessorBuilderFactory = GatedFactory(lGate); });
  auto lPost = [&](int i) {
    return Post(TextPart(EventXml("cam" + std::to_string(i))) + ImagePart("1714557600623.jpg", fImageA) +
                kClosing);
  };
  auto lBusy = lPost(0);
  ASSERT_TRUE(lBusy && lBusy->status == 200);
  ASSERT_TRUE(WaitUntil([&] { return lGate.Entered() == 1; }));
  for (int i = 1; i <= 10; ++i) {
    auto r = lPost(i);
    ASSERT_TRUE(r && r->status == 200);
  }
  std::thread lWaiting([&] { lPost(11); });
  ASSERT_TRUE(WaitUntil([&] { return fLog.Find("Group journal written").size() == 12u; }));
  // The group in the processor's hands finishes once the waiting request has
  // been let go; the ten queued are left for the next start.
  const auto lTook = StopMovingTheClock([&] {
    if (!fLog.Find("Cannot start processing group multimedia.").empty()) lGate.Open();
  });
  lWaiting.join();
  EXPECT_LT(lTook, 10s);
  EXPECT_EQ(fLog.Find("Group multimedia kept for the next start").size(), 1u);
  EXPECT_TRUE(fLog.Find("Finish deleting group multimedia").empty());
  EXPECT_EQ(QueuedSignals().size(), 12u);

  // The next start takes up the eleven groups left unprocessed.
  lGate.Open();
  fContext.ProcessorBuilderFactory = {};
  Restart();
  ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 11; })) << fMultimedia->Count();
}

// A client that trickles its body holds neither the stop nor its own
// connection for ever: at the end of the stop's grace the connection is
// closed without an answer.
TEST_F(SignalInLimitsTest, StopClosesATricklingConnectionAfterItsGrace) {
  const std::string lBody = TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing;
  const std::string lHead = PostHead(lBody.size());
  TTrickler lClient(fReceiver->BoundPort(), lHead + lBody, 1, 20ms, lHead.size());
  ASSERT_TRUE(ServingHeads(1));
  const auto lTook = StopMovingTheClock();
  EXPECT_LT(lTook, 8s);
  EXPECT_EQ(lClient.Join(), "");
  EXPECT_TRUE(lClient.EndedBeforeSent());
  EXPECT_EQ(fLog.Find("Closing 1 connections still open after 3 s of the stop").size(), 1u);
  EXPECT_TRUE(QueuedSignals().empty());
}

// A whole request has a deadline from its connection on: a client that keeps
// sending a byte now and then is dropped once it has passed.
TEST_F(SignalInLimitsTest, RequestNotReceivedWithinItsDeadlineIsDropped) {
  Restart([&] { fConfig.RequestTimeoutSec = 30; });
  const std::string lBody = TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing;
  const std::string lHead = PostHead(lBody.size());
  TTrickler lClient(fReceiver->BoundPort(), lHead + lBody, 1, 20ms, lHead.size());
  // The deadline runs from the connection's acceptance.
  ASSERT_TRUE(ServingHeads(1));
  fClock.AdvanceMonotonic(29'000);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(lClient.EndedBeforeSent());
  fClock.AdvanceMonotonic(1'000);
  const std::string lAnswer = lClient.Join();
  EXPECT_TRUE(lClient.EndedBeforeSent());
  EXPECT_EQ(lAnswer.rfind("HTTP/1.1 408 ", 0), 0u) << lAnswer;
  EXPECT_EQ(fLog.Find(" not received within 30 s: connection dropped").size(), 1u);
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
}

// Beyond the port's connection limit a client is answered 503 at once, while
// the others are still being served; once they have gone, the port serves
// again.
TEST_F(SignalInLimitsTest, ConnectionsBeyondTheLimitAreRefusedAtOnce) {
  Restart([&] {
    fConfig.MaxConnectionsPerPort = 2;
    fContext.ReadTimeoutMs = 10'000;
  });
  const std::string lBody = TextPart(EventXml()) + kClosing;
  const std::string lHead = PostHead(lBody.size());
  const std::string lRequest = lHead + lBody;
  // Their heads at once, their bodies a byte at a time.
  auto lFirst = std::make_unique<TTrickler>(fReceiver->BoundPort(), lRequest, 1, 200ms, lHead.size());
  auto lSecond = std::make_unique<TTrickler>(fReceiver->BoundPort(), lRequest, 1, 200ms, lHead.size());
  ASSERT_TRUE(ServingHeads(2));
  const std::string lRefused = Raw(lRequest);
  EXPECT_EQ(lRefused.rfind("HTTP/1.1 503 ", 0), 0u) << lRefused;
  EXPECT_NE(lRefused.find("Too many connections (limit 2)"), std::string::npos);
  EXPECT_EQ(fLog.Find(" refused: 2 connections open, the port's limit").size(), 1u);
  EXPECT_TRUE(QueuedSignals().empty());
  // Refused without waiting for either of them to end.
  EXPECT_FALSE(lFirst->EndedBeforeSent());
  EXPECT_FALSE(lSecond->EndedBeforeSent());
  EXPECT_LT(lFirst->Sent(), lRequest.size());
  EXPECT_LT(lSecond->Sent(), lRequest.size());

  lFirst->Hurry();
  lSecond->Hurry();
  EXPECT_EQ(lFirst->Join().rfind("HTTP/1.1 200 ", 0), 0u);
  EXPECT_EQ(lSecond->Join().rfind("HTTP/1.1 200 ", 0), 0u);
  lFirst.reset();
  lSecond.reset();
  ASSERT_TRUE(WaitUntil([&] {
    auto r = Post(TextPart(EventXml("cam2")) + kClosing);
    return r && r->status == 200;
  }));
}

// A device retries an event that was refused; the limiter must not take the
// retry for a repeat of what never went through, and the retry's images are
// stored with it.
TEST_F(SignalInLimitsTest, RetryOfARefusedEventIsTakenWithItsImages) {
  struct TCase {
    const char* Name;
    std::string FirstBody;
    int FirstStatus;
    bool FailSignalFiles;
  };
  const std::string lGood = TextPart(EventXml()) + ImagePart("1714557600623.jpg", fImageA) + kClosing;
  const std::string lBadImage =
      TextPart(EventXml()) +
      "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; filename=\"1714557600623.jpg\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n*not base64*\r\n" +
      kClosing;
  const std::vector<TCase> kCases = {
      {"signal buffer refuses the event", lGood, 500, true},
      {"an image part after the event fails", lBadImage, 400, false},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    Restart([&] {
      fLimiter = std::make_unique<TSignalMultimediaLimiter>(true, 5);
      fContext.Limiter = fLimiter.get();
    });
    {
      std::optional<platform::FileFaults> lFaults;
      if (c.FailSignalFiles) {
        lFaults.emplace();
        lFaults->FailAll(platform::FileStep::Rename);
      }
      auto r = Post(c.FirstBody);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.FirstStatus);
    }
    EXPECT_TRUE(QueuedSignals().empty());
    EXPECT_TRUE(Jpegs().empty());
    fClock.AdvanceSeconds(1);
    auto lRetry = Post(lGood);
    ASSERT_TRUE(lRetry);
    EXPECT_EQ(lRetry->status, 200);
    EXPECT_TRUE(fLog.Find(" Repeated signal ").empty());
    EXPECT_EQ(QueuedSignals().size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 1; }));
    TMultimediaFramePart lPart;
    std::string lData;
    ASSERT_TRUE(FirstMultimedia(lPart, lData));
    EXPECT_EQ(lData, fImageA);
    fMultimedia->MediaAck(lPart.fFrameGUID, lPart.fPartIndex);
    ASSERT_TRUE(WaitUntil([&] { return fMultimedia->Count() == 0; }));
  }
}

// A part whose file name (or whole header) is longer than its bound refuses
// the request before the name is echoed, logged or stored.
TEST_F(SignalInLimitsTest, OverlongFileNameIsRefusedWithoutEcho) {
  const std::vector<std::pair<size_t, std::string>> kCases = {
      {4096, "File name of a part longer than 255 bytes"},
      {512 * 1024, "Part header longer than 8192 bytes"},
  };
  for (const auto& [lLength, lError] : kCases) {
    SCOPED_TRACE(lLength);
    const std::string lName(lLength, 'n');
    auto r = Post(TextPart(EventXml()) + ImagePart(lName + ".jpg", fImageA) + kClosing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "<p>written</p>");  // the event part's only
    EXPECT_EQ(fLog.Find("ERROR: EMimeError - " + lError).size(), 1u);
    for (const std::string& l : fLog.Lines()) EXPECT_LT(l.size(), 8192u);
  }
  EXPECT_TRUE(QueuedSignals().empty());
  EXPECT_TRUE(Jpegs().empty());
}

// The message of an error that escapes the request handler is logged with its
// control characters shown, not sent to the log as they are.
TEST_F(SignalInLimitsTest, EscapedErrorIsLoggedWithoutControlCharacters) {
  Restart([&] {
    fContext.Log = [this](const std::string& l) {
      if (l.find("Response POST Request") != std::string::npos)
        throw std::runtime_error("bad\x1b[2J\tline\r\n");
      fLog.Add(l);
    };
  });
  auto r = Post(TextPart(EventXml()) + kClosing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  const auto lLines = fLog.Find("[HTTP server] Exception bad");
  ASSERT_EQ(lLines.size(), 1u);
  EXPECT_EQ(lLines[0].rfind("[HTTP server] Exception bad[1B][2J[09]line\r\n from 127.0.0.1:", 0), 0u)
      << lLines[0];
}

// The descriptor in this process of the TCP connection from 127.0.0.1:lPeerPort
// to 127.0.0.1:lLocalPort, or -1.
int ConnectionDescriptor(int lLocalPort, int lPeerPort) {
  for (const auto& lEntry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int lFd = std::atoi(lEntry.path().filename().c_str());
    sockaddr_in lLocal{}, lPeer{};
    socklen_t lLocalLen = sizeof lLocal, lPeerLen = sizeof lPeer;
    if (getsockname(lFd, reinterpret_cast<sockaddr*>(&lLocal), &lLocalLen) != 0 ||
        lLocal.sin_family != AF_INET)
      continue;
    if (getpeername(lFd, reinterpret_cast<sockaddr*>(&lPeer), &lPeerLen) != 0) continue;
    if (ntohs(lLocal.sin_port) == lLocalPort && ntohs(lPeer.sin_port) == lPeerPort) return lFd;
  }
  return -1;
}

// A device's request is answered without waiting for its acknowledgements:
// the connection the port accepted sends each write at once.
TEST_F(SignalInTest, AcceptedConnectionSendsWithoutDelay) {
  platform::Socket lClient = platform::Socket::ConnectTcp("127.0.0.1", fReceiver->BoundPort(), 5000);
  const std::string lHead = "POST /events HTTP/1.1\r\n";
  lClient.Send(lHead.data(), lHead.size(), 5000);
  std::string lAddress;
  int lClientPort = 0;
  lClient.LocalEndpoint(lAddress, lClientPort);
  // Accepted, and its thread has begun to read the request.
  int lServed = -1;
  ASSERT_TRUE(WaitUntil([&] {
    lServed = ConnectionDescriptor(fReceiver->BoundPort(), lClientPort);
    int lUnread = 1;
    return lServed >= 0 && ioctl(lServed, FIONREAD, &lUnread) == 0 && lUnread == 0;
  }));
  int lNoDelay = 0;
  socklen_t lLen = sizeof lNoDelay;
  ASSERT_EQ(getsockopt(lServed, IPPROTO_TCP, TCP_NODELAY, &lNoDelay, &lLen), 0);
  EXPECT_NE(lNoDelay, 0);
}

// Devices that connect together while the port's accepting thread is busy
// wait in its accept queue: none has its connection request dropped (and
// retried only a second later).
TEST(ReceiverServerTest, ConnectionsWaitInALongAcceptQueue) {
  TReceiverServer lServer(TReceiverServerLimits{}, [](const std::string&) {});
  const int lPort = lServer.bind_to_any_port("127.0.0.1");
  ASSERT_GT(lPort, 0);
  // Nothing accepts: every connection stays in the queue.
  std::vector<platform::Socket> lWaiting;
  for (int i = 0; i < 40; ++i)
    ASSERT_NO_THROW(lWaiting.push_back(platform::Socket::ConnectTcp("127.0.0.1", lPort, 300)))
        << "connection " << i;
}

}  // namespace
