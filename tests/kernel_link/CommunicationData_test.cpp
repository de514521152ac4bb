// Session logic of one connection on an injected tick clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/Base64_Code.hpp"
#include "common/Timers_Code.hpp"
#include "host/Signal_Code.hpp"
#include "kernel_link/CommunicationData_Code.hpp"
#include "kernel_link/LinkTestSupport.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "support/FakeClock.hpp"

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { fComm = std::make_unique<TCommunicationData>(15, 5, fBuffers.Context); }

  void Advance(int lSeconds) { fClock.AdvanceSeconds(lSeconds); }

  TZentraFrame Kernel(uint16_t lType, uint8_t lDirection, const TGUID& lGuid = NewGuid(),
                      const std::string& lData = "") {
    TZentraFrame f;
    f.Header.FrameType = lType;
    f.Header.Direction = lDirection;
    f.Header.FrameGUID = lGuid;
    f.Header.SourceModuleGUID = fKernelGuid;
    f.Header.DestinationInstallationNumber = 7;
    f.Data = lData;
    return f;
  }

  void Analyse(TZentraFrame f) {
    fComm->AnalyseFrame(
        f, [this](const TZentraFrame& r) { fAcks.push_back(r); },
        [this](const TZentraFrame& r) { fNacks.push_back(r); },
        [this](const TZentraFrame& r) { fInvalids.push_back(r); });
  }

  std::optional<TZentraFrame> Get() {
    TZentraFrame f;
    if (!fComm->GetFrame(f)) return std::nullopt;
    return f;
  }

  // Registers and settles the first status frame.
  void Register() {
    auto r = Get();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Header.FrameType, ftRegistration);
    Analyse(Kernel(ftRegistration, fdKernelData));
    ASSERT_TRUE(fComm->Registered());
    auto s = Get();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Header.FrameType, ftStatus);
    Analyse(Kernel(ftStatus, fdACK, s->Header.FrameGUID));
    fAcks.clear();
  }

  void AddSignal(const std::string& lCode) {
    TSignal s;
    s.TimeIn = s.TimeSource = 1700000000;
    s.Code = lCode;
    ASSERT_TRUE(fBuffers.Signals->Add(s));
  }

  // Polls until a frame of the type comes out (at most lLimit calls, one
  // second apart).
  std::optional<TZentraFrame> NextOfType(uint16_t lType, int lLimit = 10) {
    for (int i = 0; i < lLimit; ++i) {
      if (auto f = Get()) {
        if (f->Header.FrameType == lType) return f;
        Analyse(Kernel(f->Header.FrameType, fdACK, f->Header.FrameGUID));
      }
      Advance(1);
    }
    return std::nullopt;
  }

  TFakeClock fClock{50'000'000};
  TLinkBuffers fBuffers;
  TGUID fKernelGuid = NewGuid();
  std::unique_ptr<TCommunicationData> fComm;
  std::vector<TZentraFrame> fAcks, fNacks, fInvalids;
};

TEST_F(SessionTest, RegistrationHandshake) {
  fBuffers.Questions->AddEvent("zdarzenie", "", false);
  auto r1 = Get();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->Header.FrameType, ftRegistration);
  EXPECT_EQ(r1->Header.Direction, fdData);
  EXPECT_FALSE(Get());  // nothing else before registration
  Analyse(Kernel(ftRegistration, fdACK, r1->Header.FrameGUID));
  EXPECT_FALSE(fComm->Registered());  // an acknowledgement does not register
  Advance(4);
  EXPECT_FALSE(Get());
  Advance(1);
  auto r2 = Get();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->Header.FrameType, ftRegistration);
  EXPECT_TRUE(r2->Header.FrameGUID == r1->Header.FrameGUID);  // same GUID while waiting

  // A refusal: a full interval, then a new GUID.
  Analyse(Kernel(ftRegistration, fdNACK, r2->Header.FrameGUID));
  Advance(4);
  EXPECT_FALSE(Get());
  Advance(1);
  auto r3 = Get();
  ASSERT_TRUE(r3);
  EXPECT_FALSE(r3->Header.FrameGUID == r1->Header.FrameGUID);

  Analyse(Kernel(ftRegistration, fdKernelData));
  EXPECT_TRUE(fComm->Registered());
  EXPECT_EQ(fBuffers.Settings.GetInstallationNumber(), 7);
  EXPECT_TRUE(fBuffers.Settings.GetIsConnectionToKernel());
  ASSERT_EQ(fAcks.size(), 1u);
  EXPECT_EQ(fAcks[0].Header.Direction, fdKernelData);  // the reply maps it

  auto s = Get();  // the first status frame at once
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Header.FrameType, ftStatus);
  EXPECT_EQ(s->Header.SourceInstallationNumber, 7);
}

TEST_F(SessionTest, HeartbeatDueFifteenSecondsAfterEachAnswer) {
  Register();
  EXPECT_EQ(fComm->HeartbeatDueTime(), fClock.MonotonicMs() / 1000 + 15);
  // Sources rotate; no status frame before 15 s.
  for (int i = 0; i < 14; ++i) {
    Advance(1);
    auto f = Get();
    EXPECT_FALSE(f && f->Header.FrameType == ftStatus) << i;
  }
  Advance(1);
  auto s = Get();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Header.FrameType, ftStatus);
  // A status frame from the Kernel also pushes the next one 15 s away.
  Analyse(Kernel(ftStatus, fdNACK, s->Header.FrameGUID));
  Advance(10);
  Analyse(Kernel(ftStatus, fdKernelData, NewGuid(), "<Data><Mode>ACTIVE</Mode></Data>"));
  EXPECT_EQ(fComm->HeartbeatDueTime(), fClock.MonotonicMs() / 1000 + 15);
  EXPECT_FALSE(fBuffers.Settings.GetSleepMode());
}

TEST_F(SessionTest, DuplicateDataFrameActedOnOnceAcknowledgedTwice) {
  Register();
  TGUID g = NewGuid();
  auto f = Kernel(ftStatus, fdKernelData, g, "<Data><Mode>ACTIVE</Mode></Data>");
  Analyse(f);
  EXPECT_FALSE(fBuffers.Settings.GetSleepMode());
  fBuffers.Settings.SetSleepMode(true);
  Analyse(f);
  EXPECT_TRUE(fBuffers.Settings.GetSleepMode());  // not applied again
  EXPECT_EQ(fAcks.size(), 2u);
  // Another part of the same GUID is a new frame.
  f.Header.PartIndex = 1;
  Analyse(f);
  EXPECT_FALSE(fBuffers.Settings.GetSleepMode());
}

TEST_F(SessionTest, RefusedSignalIsDelayed) {
  struct Case {
    uint8_t direction;
    int delay;
  } lCases[] = {{fdNACK, 15}, {fdInvalid, 60}};
  for (auto c : lCases) {
    SCOPED_TRACE(c.delay);
    fComm->Reset();
    Register();
    AddSignal("SIG");
    auto s = NextOfType(ftSignal);
    ASSERT_TRUE(s);
    Analyse(Kernel(ftSignal, c.direction, s->Header.FrameGUID));
    int64_t lRefusedAt = fClock.MonotonicMs();
    auto again = NextOfType(ftSignal, c.delay + 5);
    ASSERT_TRUE(again);
    EXPECT_GE(fClock.MonotonicMs() - lRefusedAt, int64_t(c.delay) * 1000);
    EXPECT_LE(fClock.MonotonicMs() - lRefusedAt, int64_t(c.delay + 1) * 1000);
    Analyse(Kernel(ftSignal, fdACK, again->Header.FrameGUID));
    EXPECT_EQ(fBuffers.Signals->Count(), 0);  // acknowledged signals are removed
  }
}

// A signal's file stays while the signal is at the Kernel and after a
// refusal; its acknowledgement takes it out of the queue, and the file goes
// when the link deletes the removed files (after its following frame).
TEST_F(SessionTest, SignalFileGoesOnlyAfterTheAcknowledgement) {
  namespace fs = std::filesystem;
  auto lSigFiles = [this] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fBuffers.Dir)) n += e.path().extension() == ".sig" ? 1 : 0;
    return n;
  };
  Register();
  AddSignal("SIG");
  auto s = NextOfType(ftSignal);
  ASSERT_TRUE(s);
  fBuffers.Signals->DeleteRemovedFiles();
  EXPECT_EQ(lSigFiles(), 1);  // sent, not yet answered
  Analyse(Kernel(ftSignal, fdNACK, s->Header.FrameGUID));
  fBuffers.Signals->DeleteRemovedFiles();
  EXPECT_EQ(lSigFiles(), 1);  // refused: delayed, still queued
  auto again = NextOfType(ftSignal, 20);
  ASSERT_TRUE(again);
  Analyse(Kernel(ftSignal, fdACK, again->Header.FrameGUID));
  EXPECT_EQ(fBuffers.Signals->Count(), 0);
  EXPECT_EQ(lSigFiles(), 1);  // out of the queue, file not yet deleted
  fBuffers.Signals->DeleteRemovedFiles();
  EXPECT_EQ(lSigFiles(), 0);
}

TEST_F(SessionTest, UnsettledFrameGoesThreeTimesThenNextSource) {
  Register();
  AddSignal("A");
  auto first = NextOfType(ftSignal);
  ASSERT_TRUE(first);
  std::vector<int64_t> lTimes = {fClock.MonotonicMs()};
  for (int i = 0; i < 20 && lTimes.size() < 4; ++i) {
    Advance(1);
    if (auto f = Get()) {
      lTimes.push_back(fClock.MonotonicMs());
      if (lTimes.size() <= 3) {
        EXPECT_EQ(f->Header.FrameType, ftSignal);
        EXPECT_TRUE(f->Header.FrameGUID == first->Header.FrameGUID);
      } else {
        EXPECT_NE(f->Header.FrameType, ftSignal);  // another source's turn
      }
    }
  }
  ASSERT_EQ(lTimes.size(), 4u);
  EXPECT_EQ(lTimes[1] - lTimes[0], 5000);
  EXPECT_EQ(lTimes[2] - lTimes[1], 5000);
}

// A message the Kernel never settles goes out three times; then the question
// buffer hears of it: a question is reported to its handler and dropped, a
// system event waits 5 seconds and goes again.
TEST_F(SessionTest, MessageUnsettledAfterThreeSendsTimesOutInTheQuestionBuffer) {
  Register();
  std::vector<TQuestionBufferInfo> lKinds;
  TAnalyseFunction lHandler{
      &lKinds, [&](uint16_t, uint16_t, int lPart, TQuestionBufferInfo lKind, const std::string&) {
        EXPECT_EQ(lPart, -1);
        lKinds.push_back(lKind);
      }};
  ASSERT_GE(fBuffers.Questions->AddQuestion(ftDeviceParamQuestion, "<Data/>", lHandler, false), 0);
  ASSERT_TRUE(fBuffers.Questions->AddEvent("zdarzenie", "", false));
  auto lQuestion = NextOfType(ftDeviceParamQuestion);
  ASSERT_TRUE(lQuestion);
  int lSends = 1;
  for (int i = 0; i < 30 && lKinds.empty(); ++i) {
    Advance(1);
    if (auto f = Get()) {
      if (f->Header.FrameGUID == lQuestion->Header.FrameGUID)
        ++lSends;
      else
        Analyse(Kernel(f->Header.FrameType, fdACK, f->Header.FrameGUID));
    }
  }
  EXPECT_EQ(lSends, 3);
  EXPECT_EQ(lKinds, std::vector<TQuestionBufferInfo>{aifdAnswerTimeout});
  EXPECT_EQ(fBuffers.Questions->Count(), 1);  // the question is gone, the event stays

  auto lEvent = NextOfType(ftEvent);
  ASSERT_TRUE(lEvent);
  lSends = 1;
  bool lSentAgain = false;
  for (int i = 0; i < 40 && !lSentAgain; ++i) {
    Advance(1);
    if (auto f = Get()) {
      if (f->Header.FrameGUID != lEvent->Header.FrameGUID) continue;
      if (++lSends > 3) lSentAgain = true;
    }
  }
  EXPECT_TRUE(lSentAgain);  // persistent: delayed, then queued again
  EXPECT_EQ(fBuffers.Questions->Count(), 1);
}

TEST_F(SessionTest, DeregistrationMakesNextFrameARegistration) {
  Register();
  Analyse(Kernel(ftDeregistration, fdKernelData));
  EXPECT_FALSE(fComm->Registered());
  auto f = Get();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Header.FrameType, ftRegistration);
}

TEST_F(SessionTest, ConfirmationWhileRegisteredChangesNothing) {
  Register();
  auto c = Kernel(ftRegistration, fdKernelData);
  c.Header.DestinationInstallationNumber = 99;
  Analyse(c);
  EXPECT_EQ(fBuffers.Settings.GetInstallationNumber(), 7);
  EXPECT_EQ(fAcks.size(), 1u);
}

TEST_F(SessionTest, UnknownDirectionGivesOneEventAndAnInvalidReply) {
  Register();
  DrainEvents(*fBuffers.Questions);
  Analyse(Kernel(ftStatus, 4, NewGuid(), "<Data><Mode>ACTIVE</Mode></Data>"));
  EXPECT_TRUE(fAcks.empty());
  ASSERT_EQ(fInvalids.size(), 1u);
  EXPECT_TRUE(fBuffers.Settings.GetSleepMode());  // not processed
  auto lEvents = DrainEvents(*fBuffers.Questions);
  ASSERT_EQ(lEvents.size(), 1u);
  EXPECT_EQ(lEvents[0].Text, "Odebrano nieprawidłową ramkę komunikacyjną.");
  EXPECT_EQ(lEvents[0].Details, "Nieobsługiwany znacznik kierunku ramki (4).");
  EXPECT_EQ(lEvents[0].EventType, "Error");
}

TEST_F(SessionTest, ControlAndConfirmationFramesReachTheirHooks) {
  std::vector<std::string> lControl, lConfirm;
  fBuffers.Context.Hooks.ControlCommand = [&](const std::string& b) { lControl.push_back(b); };
  fBuffers.Context.Hooks.CommandConfirmAnswer = [&](const std::string& b) { lConfirm.push_back(b); };
  Register();
  Analyse(Kernel(ftDriverObjectDeviceControl, fdKernelData, NewGuid(), "<cmd/>"));
  Analyse(Kernel(ftCommandConfirmAnswer, fdAnswerEnd, NewGuid(), "<ok/>"));
  EXPECT_EQ(lControl, std::vector<std::string>{"<cmd/>"});
  EXPECT_EQ(lConfirm, std::vector<std::string>{"<ok/>"});
  ASSERT_EQ(fAcks.size(), 2u);
}

}  // namespace

namespace {

// A multimedia buffer in the test's directory, in the link's context while it
// lives, holding one queued picture.
struct TOnePicture {
  std::filesystem::path Dir;
  std::string File;
  TLinkBuffers& Buffers;
  TMultimediaBuffer Media;
  explicit TOnePicture(TLinkBuffers& lBuffers)
      : Dir(lBuffers.Dir / "MultiMedia"),
        File((Dir / "picture.jpeg").string()),
        Buffers(lBuffers),
        Media(Dir.string() + "/", "Test Driver", nullptr, lBuffers.Questions.get()) {
    Buffers.Context.Multimedia = &Media;
    platform::WriteFileDurable(File, "JPEGDATA");
    TMultimediaRecord r;
    r.SetFilePath(File);
    r.fHardwareNumber = "HN1";
    r.fEndTime = 1700000000;
    EXPECT_TRUE(Media.AddMultiMediaRecord(r));
  }
  ~TOnePicture() { Buffers.Context.Multimedia = nullptr; }
};

TEST_F(SessionTest, MultimediaPartsGoOnlyWhileConnectedAndAreAcknowledged) {
  TOnePicture lPicture(fBuffers);
  TMultimediaBuffer& lMedia = lPicture.Media;
  const std::string& lFile = lPicture.File;

  Register();
  fBuffers.Settings.SetIsConnectionToKernel(false);
  EXPECT_FALSE(NextOfType(ftMultimediaPart, 6));  // not while the link is down
  fBuffers.Settings.SetIsConnectionToKernel(true);
  auto f = NextOfType(ftMultimediaPart, 6);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Header.PartIndex, 0);
  EXPECT_EQ(f->Header.Direction, 1);  // the only part is the last one
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(f->Data.c_str()));
  EXPECT_STREQ(d.child("Data").child_value("HN"), "HN1");
  EXPECT_STREQ(d.child("Data").child_value("MediaData"), "SlBFR0RBVEE=");
  TZentraFrame lAck = Kernel(ftMultimediaPart, fdACK, f->Header.FrameGUID);
  lAck.Header.PartIndex = 0;
  Analyse(lAck);
  EXPECT_EQ(lMedia.Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(lFile));
}

// A refused part is the Kernel's word against it: it goes again, and the
// second refusal ends the file with the error event. A copy lost with its
// connection in between does not count.
TEST_F(SessionTest, RefusedMultimediaPartIsSentAgainUntilTheSecondRefusal) {
  TOnePicture lPicture(fBuffers);
  Register();
  fBuffers.Settings.SetIsConnectionToKernel(true);

  constexpr uint8_t kNoAnswer = 0;
  const uint8_t lAnswers[] = {fdNACK, kNoAnswer, fdInvalid};
  TGUID lFrameGuid;
  for (uint8_t lAnswer : lAnswers) {
    SCOPED_TRACE(int(lAnswer));
    auto f = NextOfType(ftMultimediaPart, 6);
    ASSERT_TRUE(f);
    if (lAnswer != fdNACK) {
      EXPECT_TRUE(f->Header.FrameGUID == lFrameGuid);  // the same part again
    }
    lFrameGuid = f->Header.FrameGUID;
    if (lAnswer == kNoAnswer) {
      // No answer: the connection goes, and the next one registers anew.
      fComm = std::make_unique<TCommunicationData>(15, 5, fBuffers.Context);
      Register();
    } else {
      Analyse(Kernel(ftMultimediaPart, lAnswer, f->Header.FrameGUID));
    }
  }
  std::vector<std::string> lEvents;
  for (int i = 0; i < 10; ++i) {
    if (auto f = Get()) {
      EXPECT_NE(f->Header.FrameType, ftMultimediaPart);
      if (f->Header.FrameType == ftEvent) {
        pugi::xml_document d;
        d.load_string(f->Data.c_str());
        lEvents.push_back(d.child("Data").child("SystemEvent").child_value("Text"));
      }
      Analyse(Kernel(f->Header.FrameType, fdACK, f->Header.FrameGUID));
    }
    Advance(1);
  }
  EXPECT_EQ(lEvents, std::vector<std::string>{"Błąd wysyłania multimedia do kernela."});
  EXPECT_EQ(lPicture.Media.Count(), 0);
  EXPECT_TRUE(std::filesystem::exists(lPicture.File));  // kept for a later start
}

}  // namespace

namespace {

// What the Kernel reads of a frame the link hands to its transport: sealed,
// sent as bytes, checked and decoded.
TZentraFrame AsReceived(TZentraFrame f, const TFrameSecurity& lSecurity) {
  PrepareFrameForSending(f, lSecurity);
  const std::string lBytes = FrameToBytes(f);
  TZentraFrame r;
  r.Header = TZentraFrameHeader::FromBytes(reinterpret_cast<const uint8_t*>(lBytes.data()));
  r.Data = lBytes.substr(TZentraFrameHeader::kSize);
  EXPECT_EQ(r.Header.HeaderCRC, r.Header.CalculateHeaderCRC());
  EXPECT_EQ(r.Header.DataCRC, CalculateCRC32(r.Data));
  DecodeFrameData(r, lSecurity);
  return r;
}

}  // namespace

// While a part waits for its answer the following one is prepared; it goes
// only when it is the very part the buffer hands out next. A refusal or a
// new connection sends the part in flight again, built as before.
TEST_F(SessionTest, FollowingMultimediaPartIsPreparedWhileTheCurrentWaits) {
  fBuffers.Context.Security = TFrameSecurity{true, "key", 0xC3A5};
  const std::filesystem::path lDir = fBuffers.Dir / "MultiMedia";
  TMultimediaBuffer lMedia(lDir.string() + "/", "Test Driver", nullptr, fBuffers.Questions.get());
  fBuffers.Context.Multimedia = &lMedia;
  std::string lBig(1200000, '\0');
  for (size_t i = 0; i < lBig.size(); ++i) lBig[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
  const std::string lSmall = "SMALL PICTURE";
  for (const auto& [lName, lData] : {std::pair{"big.jpeg", lBig}, std::pair{"small.jpeg", lSmall}}) {
    platform::WriteFileDurable((lDir / lName).string(), lData);
    TMultimediaRecord r;
    r.SetFilePath((lDir / lName).string());
    r.fHardwareNumber = "HN1";
    r.fEndTime = 1700000000;
    r.fCameraName = "Kamera 1";
    ASSERT_TRUE(lMedia.AddMultiMediaRecord(r));
  }
  Register();
  fBuffers.Settings.SetIsConnectionToKernel(true);

  struct TSent {
    uint16_t PartIndex;
    uint8_t Direction;
    bool Prepared;
    std::string Bytes;
  };
  // One part out: the following is prepared, then the Kernel answers.
  auto lSendAndAnswer = [&](uint8_t lAnswer) -> std::optional<TSent> {
    auto f = NextOfType(ftMultimediaPart, 6);
    if (!f) return std::nullopt;
    const bool lPrepared = f->DataPrepared;
    fComm->PrepareAhead();
    const TZentraFrame r = AsReceived(*f, fBuffers.Context.Security);
    pugi::xml_document d;
    EXPECT_TRUE(d.load_string(r.Data.c_str()));
    EXPECT_STREQ(d.child("Data").child_value("HN"), "HN1");
    TZentraFrame lReply = Kernel(ftMultimediaPart, lAnswer, f->Header.FrameGUID);
    lReply.Header.PartIndex = f->Header.PartIndex;
    if (lAnswer != 0) Analyse(lReply);
    return TSent{r.Header.PartIndex, r.Header.Direction, lPrepared,
                 Base64Decode(d.child("Data").child_value("MediaData"))};
  };
  const std::string lPart0 = lBig.substr(0, 524288), lPart1 = lBig.substr(524288, 524288),
                    lPart2 = lBig.substr(1048576);
  struct TStep {
    uint8_t Answer;  // 0: none, the connection goes
    uint16_t PartIndex;
    uint8_t Direction;
    bool Prepared;
    const std::string& Bytes;
  };
  const TStep lSteps[] = {
      {fdACK, 0, 0, false, lPart0},  // nothing was prepared before the first
      {fdNACK, 1, 0, true, lPart1},  // prepared while part 0 waited; refused
      {0, 1, 0, false, lPart1},      // sent again, built anew; the connection goes
      {fdACK, 1, 0, false, lPart1},  // sent again on the new connection
      {fdACK, 2, 1, true, lPart2},   // the last part of the big file
      {fdACK, 0, 1, true, lSmall},   // the following file, prepared ahead too
  };
  for (const TStep& s : lSteps) {
    SCOPED_TRACE(std::to_string(s.PartIndex) + " answered " + std::to_string(s.Answer));
    const auto lSent = lSendAndAnswer(s.Answer);
    ASSERT_TRUE(lSent);
    EXPECT_EQ(lSent->PartIndex, s.PartIndex);
    EXPECT_EQ(lSent->Direction, s.Direction);
    EXPECT_EQ(lSent->Prepared, s.Prepared);
    EXPECT_TRUE(lSent->Bytes == s.Bytes);
    if (s.Answer == 0) {
      fComm->Reset();
      Register();
    }
  }
  EXPECT_EQ(lMedia.Count(), 0);
  fBuffers.Context.Multimedia = nullptr;
}
