#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "common/Base64_Code.hpp"
#include "common/Logging.hpp"
#include "platform/codepage.hpp"
#include "platform/fs.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "support/QueueTestSupport.hpp"
#include "support/Wait.hpp"

using namespace queue_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class MultimediaBufferTest : public QueueTest {
 protected:
  void SetUp() override {
    // The base class has to go first, because both paths below are built from its fDir.
    QueueTest::SetUp();
    fQuestions = std::make_unique<TQuestionBufferEx>((fDir / "q").string(), TestSource());
    fMediaDir = fDir / "MultiMedia";
  }
  void TearDown() override {
    // Closed before the base class cleans up. The buffers of the tests are locals, so they are
    // gone by now and none still holds this pointer.
    fQuestions.reset();
    QueueTest::TearDown();
  }

  // A data file of lSize bytes with a position-dependent pattern.
  std::string MakeDataFile(const std::string& lName, size_t lSize) {
    // Created here each time because some tests remove the directory or start without it.
    fs::create_directories(fMediaDir);
    std::string data(lSize, '\0');
    // i * 7 alone repeats every 256 bytes, so a slice taken at a wrong offset could look right.
    // The i / 1000 term shifts the pattern: byte 0 is 0, while byte 524288, the first of the
    // second part, is 524 & 0xFF = 12.
    for (size_t i = 0; i < lSize; ++i) data[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
    WriteText(fMediaDir / lName, data);
    return data;
  }
  TMultimediaRecord Record(const std::string& lName, const std::string& lObjectId = "") {
    TMultimediaRecord r;
    r.fMediaType = 1;
    r.fExtension = ".jpeg";
    r.SetFilePath((fMediaDir / lName).string());
    r.fObjectId = lObjectId;
    // Either the object id or the hardware number is set, never both, which is what the choice of
    // frame type depends on in the tests below.
    r.fHardwareNumber = lObjectId.empty() ? "HN-7" : "";
    // This is 2026-06-01 10:00:00 in UTC, the date that the purge message is expected to contain.
    r.fEndTime = 1780308000;
    // The last letter takes two bytes in UTF-8 and one, 0xB3, in code page 1250, so a missing
    // conversion shows up in the part body.
    r.fCameraName = "Kamera ł";
    r.fDriverName = "Kestrow Driver";
    return r;
  }
  std::vector<std::string> MediaFiles(const std::string& lSuffix) { return Files(lSuffix, fMediaDir); }
  // A buffer holding one file, a.jpg of lSize bytes, whose first part is out.
  std::unique_ptr<TMultimediaBuffer> WithFirstPartOut(size_t lSize, TMultimediaFramePart& pPart) {
    auto buffer =
        std::make_unique<TMultimediaBuffer>(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    MakeDataFile("a.jpg", lSize);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function with a
    // result does not allow.
    EXPECT_TRUE(buffer->AddMultiMediaRecord(Record("a.jpg")));
    std::string bytes;
    EXPECT_TRUE(buffer->Get(pPart, bytes));
    return buffer;
  }
  // Reading takes the events out of the buffer, so a second call returns just what has arrived
  // since.
  std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (const auto& e : DrainEvents(*fQuestions)) texts.push_back(e.Text);
    return texts;
  }

  fs::path fMediaDir;
  // Handed to the buffers as a plain pointer, so it has to outlive them.
  std::unique_ptr<TQuestionBufferEx> fQuestions;
};

}  // namespace

TEST_F(MultimediaBufferTest, FilesAreSentInParts) {
  struct TCase {
    size_t Size;
    std::vector<size_t> Parts;
  };
  // A part shorter than 524288 bytes marks the end. 1200000 leaves 1200000 - 2 * 524288 = 151424
  // for the third part. An exact multiple such as 1048576 therefore needs an empty third part, and
  // an empty file still sends one empty part. 524287 is the largest size that fits into one.
  const TCase cases[] = {
      {1200000, {524288, 524288, 151424}},
      {1048576, {524288, 524288, 0}},
      {0, {0}},
      {524287, {524287}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    const std::string data = MakeDataFile("image.jpg", c.Size);
    ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("image.jpg")));
    ASSERT_EQ(MediaFiles(".mfh").size(), 1u);
    std::string received;
    TGUID frameGuid;
    for (size_t i = 0; i < c.Parts.size(); ++i) {
      TMultimediaFramePart part;
      std::string bytes;
      ASSERT_TRUE(buffer.Get(part, bytes)) << "part " << i;
      EXPECT_EQ(part.fPartIndex, i);
      EXPECT_EQ(bytes.size(), c.Parts[i]);
      // 1 marks the last part and 0 the others; for 1200000 bytes the values are 0, 0, 1.
      EXPECT_EQ(part.fDirection, i + 1 == c.Parts.size() ? 1 : 0);
      if (i == 0) frameGuid = part.fFrameGUID;
      EXPECT_TRUE(part.fFrameGUID == frameGuid);  // one frame GUID for all parts
      TMultimediaFramePart none;
      EXPECT_FALSE(buffer.Get(none, bytes));  // the part waits for its acknowledgement
      EXPECT_EQ(bytes, data.substr(received.size(), c.Parts[i]));
      received += bytes;
      // Makes the next part available. For the last one it also removes the description and the
      // data file, so the next case starts with an empty queue.
      buffer.MediaAck(part.fFrameGUID, part.fPartIndex);
    }
    EXPECT_EQ(received, data);
    EXPECT_EQ(buffer.Count(), 0);
    EXPECT_TRUE(MediaFiles(".mfh").empty());
    EXPECT_FALSE(fs::exists(fMediaDir / "image.jpg"));
    EXPECT_TRUE(EventTexts().empty());
  }
}

// The link keeps one buffer for the bytes of every part: a part shorter than
// the one before, and an empty one, leave nothing of the earlier bytes.
TEST_F(MultimediaBufferTest, OneBufferReusedForEveryPartHoldsExactlyThePart) {
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  const std::string big = MakeDataFile("big.jpg", 1200000);
  const std::string small = MakeDataFile("small.jpg", 100);
  MakeDataFile("empty.jpg", 0);
  for (const char* name : {"big.jpg", "small.jpg", "empty.jpg"})
    ASSERT_TRUE(buffer.AddMultiMediaRecord(Record(name)));
  const std::vector<std::string> expected = {big.substr(0, 524288), big.substr(524288, 524288),
                                             big.substr(1048576), small, ""};
  // Longer than the largest part, so even the first Get has to shorten the string and not only
  // overwrite its beginning.
  std::string bytes = std::string(600000, 'x');  // left over from elsewhere
  TMultimediaFramePart part;
  for (const std::string& want : expected) {
    ASSERT_TRUE(buffer.Get(part, bytes));
    EXPECT_EQ(bytes.size(), want.size());
    EXPECT_TRUE(bytes == want) << "part " << part.fPartIndex << " of " << want.size() << " bytes";
    buffer.MediaAck(part.fFrameGUID, part.fPartIndex);
  }
  EXPECT_EQ(buffer.Count(), 0);
}

// The part body is the document a general XML writer makes of the same
// fields, byte for byte, whatever the texts hold.
TEST(MultimediaPartBody, IsTheXmlDocumentByteForByte) {
  // Builds the expected text with pugixml, element by element in the order of the frame. An empty
  // object id leaves its element out, while the other fields appear even when they are empty.
  auto reference = [](const TMultimediaFramePart& lPart, const std::string& lData) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("Data");
    auto add = [&root](const char* lName, const std::string& lText) {
      // Passed as a C string, so the text ends at its first zero byte: "ab\0cd" becomes "ab", and
      // MultimediaPartBody has to cut it in the same place.
      root.append_child(lName).text().set(lText.c_str());
    };
    add("Id", GuidToString(lPart.fId));
    if (!lPart.fObjectId.empty()) add("IdObject", lPart.fObjectId);
    add("HN", lPart.fHardwareNumber);
    add("DriverName", lPart.fDriverName);
    add("EndTime", std::to_string(lPart.fEndTime));
    add("CameraName", Base64Encode(platform::Utf8ToAnsi(lPart.fCameraName)));
    add("MediaType", std::to_string(lPart.fMediaType));
    add("MediaData", Base64Encode(lData));
    add("AddObjectEvent", "true");
    std::ostringstream out;
    // Raw format writes no indentation and no line breaks, which the byte-for-byte comparison
    // depends on.
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
  };
  std::string controls;
  // Starts at 1 because a zero would end the text and hide the characters after it.
  for (int c = 1; c < 32; ++c) controls += static_cast<char>(c);
  struct TCase {
    std::string ObjectId, HardwareNumber, DriverName, CameraName;
    int64_t EndTime;
    size_t DataSize;
  };
  // The rows cover characters that need escaping, line ends and tabs, control characters, a
  // negative time and bytes that are not valid UTF-8. The data sizes exercise the Base64 padding:
  // 0 bytes give nothing, 1 gives two padding signs, and 2 or 524288 (remainder 2 when divided by
  // 3) give one.
  const TCase cases[] = {
      {"", "HN-7", "Kestrow Driver", "Kamera 1", 1780308000, 100},
      {"OBJ-12", "", "", "", 0, 0},
      {"a&b<c>d\"e'f", "<HN>&amp;", "Sterownik łódź ŻÓŁĆ", "Kamera ł ę", -5, 1},
      {controls, "tab\tline\nreturn\r", "x" + controls + "y", controls, 2, 2},
      {std::string("ab\0cd", 5), "\x7F\x80\xFF", "]]>", "\xC5\x82", 3, 524288},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ObjectId + "|" + c.HardwareNumber + "|" + c.DriverName);
    TMultimediaFramePart part;
    part.fId = NewGuid();
    part.fObjectId = c.ObjectId;
    part.fHardwareNumber = c.HardwareNumber;
    part.fDriverName = c.DriverName;
    part.fCameraName = c.CameraName;
    part.fEndTime = c.EndTime;
    part.fMediaType = 2;
    std::string data(c.DataSize, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13 + 7) & 0xFF);
    EXPECT_EQ(MultimediaPartBody(part, data), reference(part, data));
  }
}

TEST_F(MultimediaBufferTest, PartBytesAreTheFileSlices) {
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  const std::string data = MakeDataFile("v.avi", 1200000);
  ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("v.avi")));
  std::string all;
  TMultimediaFramePart part;
  std::string bytes;
  // Ends when the queue is empty. The acknowledgement inside is essential: without it Get would
  // refuse the second part and the loop would stop after 524288 bytes.
  while (buffer.Get(part, bytes)) {
    all += bytes;
    buffer.MediaAck(part.fFrameGUID, part.fPartIndex);
  }
  EXPECT_EQ(all, data);
}

TEST_F(MultimediaBufferTest, FrameTypeAndBodyDependOnTheObjectId) {
  struct TCase {
    const char* ObjectId;
    uint16_t FrameType;
    std::vector<std::string> Elements;
  };
  // The object id alone decides: with one the frame type is 1154 and the body has IdObject,
  // without one it is 2543 and the element is absent. HN is written in both cases, empty in the
  // first.
  const TCase cases[] = {
      {"OBJ-12",
       1154,
       {"Id", "IdObject", "HN", "DriverName", "EndTime", "CameraName", "MediaType", "MediaData",
        "AddObjectEvent"}},
      {"",
       2543,
       {"Id", "HN", "DriverName", "EndTime", "CameraName", "MediaType", "MediaData", "AddObjectEvent"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FrameType);
    TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    const std::string data = MakeDataFile("snap.jpg", 100);
    ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("snap.jpg", c.ObjectId)));
    TMultimediaFramePart part;
    std::string bytes;
    ASSERT_TRUE(buffer.Get(part, bytes));
    EXPECT_EQ(MultimediaPartFrameType(part), c.FrameType);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(MultimediaPartBody(part, bytes).c_str()));
    const pugi::xml_node root = doc.child("Data");
    const std::vector<std::string> names = ChildNames(root);
    EXPECT_EQ(names, c.Elements);
    EXPECT_EQ(std::string(root.child("Id").text().get()), GuidToString(part.fId));
    // pugixml returns an empty text for a missing element, so the same line serves both cases.
    EXPECT_STREQ(root.child("IdObject").text().get(), c.ObjectId);
    EXPECT_STREQ(root.child("DriverName").text().get(), "Kestrow Driver");
    EXPECT_STREQ(root.child("EndTime").text().get(), "1780308000");
    EXPECT_EQ(Base64Decode(root.child("CameraName").text().get()),
              std::string("Kamera \xB3"));  // code page 1250
    EXPECT_STREQ(root.child("MediaType").text().get(), "1");
    EXPECT_EQ(Base64Decode(root.child("MediaData").text().get()), data);
    EXPECT_STREQ(root.child("AddObjectEvent").text().get(), "true");
    // 100 bytes are a single part, so this completes the file. Otherwise its description would be
    // loaded by the buffer of the next case.
    buffer.MediaAck(part.fFrameGUID, 0);
  }
}

TEST_F(MultimediaBufferTest, SecondFileIsServedWhileTheFirstWaits) {
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  MakeDataFile("a.jpg", 600000);
  MakeDataFile("b.jpg", 10);
  ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("a.jpg")));
  ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("b.jpg")));
  TMultimediaFramePart a0, b0, a1;
  std::string bytes;
  ASSERT_TRUE(buffer.Get(a0, bytes));
  // a.jpg still has data to send, but its part 0 is unacknowledged, so the turn passes to b.jpg,
  // whose 10 bytes are first and last part in one.
  ASSERT_TRUE(buffer.Get(b0, bytes));
  EXPECT_FALSE(b0.fId == a0.fId);
  EXPECT_EQ(b0.fPartIndex, 0);
  EXPECT_EQ(b0.fDirection, 1);
  buffer.MediaAck(a0.fFrameGUID, 0);
  // b.jpg is now the one that waits, so the only thing that can go out is the rest of a.jpg,
  // 600000 - 524288 = 75712 bytes.
  ASSERT_TRUE(buffer.Get(a1, bytes));
  EXPECT_TRUE(a1.fId == a0.fId);
  EXPECT_EQ(a1.fPartIndex, 1);
  EXPECT_EQ(bytes.size(), 600000u - 524288u);
}

// A group's images are queued together: every description reaches the disk
// under a temporary name first, then all take their names and the directory
// is flushed once. A failure on the way leaves none of them.
TEST_F(MultimediaBufferTest, RecordsAddedTogetherAreOnDiskTogetherOrNotAtAll) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) MakeDataFile(name, 10);
  {
    TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    // Records the file steps made while it is in scope, so it is created after the buffer and
    // counts those of the addition alone.
    platform::FileFaults faults;
    ASSERT_TRUE(buffer.AddMultiMediaRecords({Record("a.jpg"), Record("b.jpg"), Record("c.jpg")}));
    const std::vector<std::string> synced = faults.Paths(platform::FileStep::Sync);
    ASSERT_EQ(synced.size(), 3u);
    // The content is flushed under the temporary name, before the rename, so a description never
    // appears under its final name with half its text.
    for (const std::string& path : synced) EXPECT_THAT(path, ::testing::EndsWith(platform::kTempSuffix));
    EXPECT_EQ(faults.Count(platform::FileStep::Rename), 3);
    EXPECT_EQ(faults.Count(platform::FileStep::SyncDirectory), 1);
    EXPECT_EQ(MediaFiles(".mfh").size(), 3u);
    EXPECT_TRUE(MediaFiles(platform::kTempSuffix).empty());
    EXPECT_EQ(buffer.DataFilePaths(),
              (std::vector<std::string>{(fMediaDir / "a.jpg").string(), (fMediaDir / "b.jpg").string(),
                                        (fMediaDir / "c.jpg").string()}));
  }
  // The first buffer was destroyed at the end of the block, so these three records can come only
  // from the description files.
  TMultimediaBuffer reopened(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  EXPECT_EQ(reopened.DataFilePaths().size(), 3u);
  {
    platform::FileFaults faults;
    // The first of the two renames succeeds and the second fails. The description that already had
    // its name must be withdrawn too, so the count stays at 3 and does not become 4.
    faults.FailNth(platform::FileStep::Rename, 2);
    EXPECT_FALSE(reopened.AddMultiMediaRecords({Record("d.jpg"), Record("e.jpg")}));
  }
  EXPECT_EQ(MediaFiles(".mfh").size(), 3u);
  EXPECT_TRUE(MediaFiles(platform::kTempSuffix).empty());
  EXPECT_EQ(reopened.DataFilePaths().size(), 3u);
}

// The link takes the buffer's lock for every part; a batch of descriptions
// being written and flushed must not hold it meanwhile.
TEST_F(MultimediaBufferTest, PartsAreServedWhileABatchIsBeingWritten) {
  MakeDataFile("a.jpg", 10);
  MakeDataFile("b.jpg", 10);
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  ASSERT_TRUE(buffer.AddMultiMediaRecords({Record("a.jpg")}));
  platform::FileFaults faults;
  std::atomic<bool> held{false}, released{false};
  faults.BeforeEachStep([&](platform::FileStep lStep, const std::string&) {
    if (lStep != platform::FileStep::Sync || held.exchange(true)) return;
    WaitUntil([&] { return released.load(); });
  });
  std::thread adding([&] { EXPECT_TRUE(buffer.AddMultiMediaRecords({Record("b.jpg")})); });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  std::atomic<bool> served{false};
  std::thread link([&] {
    TMultimediaFramePart part;
    std::string bytes;
    EXPECT_TRUE(buffer.Get(part, bytes));
    served = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return served.load(); }, std::chrono::seconds(5)))
      << "Get waited for the batch being written";
  released = true;
  adding.join();
  link.join();
  EXPECT_EQ(buffer.DataFilePaths().size(), 2u);
}

// A description whose data file is gone has nothing left to send: it is set
// aside instead of being loaded, failed and kept at every start.
TEST_F(MultimediaBufferTest, DescriptionWithoutItsDataIsSetAside) {
  const std::string purged =
      "Wystąpił błąd podczas wysyłania multimedium z urządzenia o identyfikatorze HN-7 oraz dacie "
      "2026-06-01 10:00:00. Sprawdź dostępność katalogu multimedia.";
  const struct {
    const char* name;
    bool sentFirst;
    const char* event;
    std::string details;
  } cases[] = {
      {"gone before sending: three failed reads, then purged", false, "Błąd wysyłania multimedia do kernela.",
       purged},
      {"gone at the last acknowledgement", true, "Błąd odczytu danych.", (fMediaDir / "a.jpg").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves an .mfh.error file behind, which would upset the count of exactly
    // one below.
    fs::remove_all(fMediaDir);
    TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    MakeDataFile("a.jpg", 10);
    ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("a.jpg")));
    TMultimediaFramePart part;
    std::string bytes;
    if (c.sentFirst) {
      ASSERT_TRUE(buffer.Get(part, bytes));
      // Removed between sending and acknowledgement: the part itself was read in time, and the
      // loss is noticed when the acknowledgement is handled.
      fs::remove(fMediaDir / "a.jpg");
      buffer.MediaAck(part.fFrameGUID, 0);
    } else {
      fs::remove(fMediaDir / "a.jpg");
      // Each failed read gives false and counts against the item without reporting it. The event
      // comes with the fourth call, which finds the limit reached and removes the item.
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(buffer.Get(part, bytes));
      EXPECT_TRUE(EventTexts().empty());
      EXPECT_FALSE(buffer.Get(part, bytes));  // purges the item in error
    }
    EXPECT_EQ(buffer.Count(), 0);
    EXPECT_TRUE(MediaFiles(".mfh").empty());
    EXPECT_EQ(MediaFiles(".mfh.error").size(), 1u);
    const auto events = DrainEvents(*fQuestions);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Text, c.event);
    EXPECT_EQ(events[0].EventType, "Error");
    EXPECT_THAT(events[0].Details, HasSubstr(c.details));
    // The .mfh.error name is not picked up at a start, so the same failure is not reported again.
    TMultimediaBuffer reopened(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    EXPECT_EQ(reopened.Count(), 0);
  }
}

TEST_F(MultimediaBufferTest, WrongPartAcknowledgedIsAnError) {
  TMultimediaFramePart part;
  std::string bytes;
  auto buffer = WithFirstPartOut(600000, part);
  buffer->MediaAck(NewGuid(), 0);  // unknown frame: ignored
  // Part 0 is out, so an acknowledgement of part 1 runs ahead of what was sent and puts the item
  // in error. The next Get removes it and reports the one event expected below; the data file is
  // kept.
  buffer->MediaAck(part.fFrameGUID, 1);
  EXPECT_FALSE(buffer->Get(part, bytes));
  EXPECT_THAT(EventTexts(), ElementsAre("Błąd wysyłania multimedia do kernela."));
  EXPECT_TRUE(fs::exists(fMediaDir / "a.jpg"));
}

// A part whose acknowledgement never came (its connection went) is sent
// again after the wait, as often as that happens: only refusals by the
// Kernel and failed reads of the data file count against it.
TEST_F(MultimediaBufferTest, PartLostWithItsConnectionIsSentAgainWithoutLimit) {
  TMultimediaFramePart first, again;
  std::string bytes;
  auto buffer = WithFirstPartOut(10, first);
  // The limit is exclusive: after exactly 60 the part still waits, and with more than 60 it goes
  // out again.
  Advance(60);
  EXPECT_FALSE(buffer->Get(again, bytes));  // still waiting
  // Four rounds go beyond the two refusals and the three failed reads that end an item elsewhere.
  // Each resend starts a new wait, hence the step of 61 every time.
  for (int i = 0; i < 4; ++i) {
    Advance(61);
    ASSERT_TRUE(buffer->Get(again, bytes)) << i;  // the same part goes out again
    EXPECT_TRUE(again.fFrameGUID == first.fFrameGUID);
    EXPECT_EQ(again.fPartIndex, 0);
  }
  buffer->MediaAck(again.fFrameGUID, 0);
  EXPECT_EQ(buffer->Count(), 0);
  EXPECT_FALSE(fs::exists(fMediaDir / "a.jpg"));
  EXPECT_TRUE(EventTexts().empty());
}

// After a reconnection the part that went out on the old connection goes
// out again at once, as the same part of the same file; a refusal still
// counts, a resend does not.
TEST_F(MultimediaBufferTest, PartInFlightIsSentAgainAfterAReconnection) {
  TMultimediaFramePart first, again;
  std::string bytes;
  auto buffer = WithFirstPartOut(600000, first);
  EXPECT_FALSE(buffer->Get(again, bytes));  // waiting for its acknowledgement
  for (int i = 0; i < 4; ++i) {
    // The clock does not move in this loop, so what releases the part is this call and not the end
    // of the wait.
    buffer->ResendAwaitingAck();
    ASSERT_TRUE(buffer->Get(again, bytes)) << i;
    EXPECT_TRUE(again.fFrameGUID == first.fFrameGUID);
    EXPECT_TRUE(again.fId == first.fId);
    EXPECT_EQ(again.fPartIndex, 0);
    EXPECT_EQ(bytes.size(), 524288u);
  }
  // One acknowledgement is enough although the part went out five times, and the file continues
  // with part 1.
  buffer->MediaAck(again.fFrameGUID, 0);
  ASSERT_TRUE(buffer->Get(again, bytes));
  EXPECT_EQ(again.fPartIndex, 1);
  buffer->ResendAwaitingAck();  // nothing in flight but part 1
  ASSERT_TRUE(buffer->Get(again, bytes));
  EXPECT_EQ(again.fPartIndex, 1);
  buffer->MediaAck(again.fFrameGUID, 1);
  EXPECT_EQ(buffer->Count(), 0);
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(MultimediaBufferTest, TwoRefusalsOfAPartAreAnError) {
  TMultimediaFramePart part;
  std::string bytes;
  auto buffer = WithFirstPartOut(10, part);
  // First refusal. The two sends that follow come after a wait, and the one in between gets no
  // answer at all; the second refusal is the one that reaches the limit.
  buffer->MediaNack(part.fFrameGUID, 0);
  Advance(61);  // a lost part in between does not count
  ASSERT_TRUE(buffer->Get(part, bytes));
  Advance(61);
  ASSERT_TRUE(buffer->Get(part, bytes));
  buffer->MediaNack(part.fFrameGUID, 0);
  // This call removes the item and reports it; the next one finds nothing to send and adds no
  // second event.
  EXPECT_FALSE(buffer->Get(part, bytes));  // a third attempt after two refusals
  EXPECT_FALSE(buffer->Get(part, bytes));
  EXPECT_THAT(EventTexts(), ElementsAre("Błąd wysyłania multimedia do kernela."));
  EXPECT_TRUE(fs::exists(fMediaDir / "a.jpg"));  // kept: it can go at a later start
  // Unlike a description whose data file is missing, this one keeps its .mfh name, so a later
  // start loads it again.
  EXPECT_EQ(MediaFiles(".mfh").size(), 1u);
}

TEST_F(MultimediaBufferTest, LateAcknowledgementAfterTheWaitStillCompletes) {
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  MakeDataFile("a.jpg", 10);
  ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("a.jpg")));
  TMultimediaFramePart part;
  std::string bytes;
  ASSERT_TRUE(buffer.Get(part, bytes));
  Advance(61);
  MakeDataFile("b.jpg", 10);
  ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("b.jpg")));
  TMultimediaFramePart first;
  ASSERT_TRUE(buffer.Get(first, bytes));  // a's part 0 again
  ASSERT_TRUE(first.fFrameGUID == part.fFrameGUID);
  // Both copies carry the same frame GUID, so the answer to the first one completes the file while
  // the second is still out. b.jpg is the one item left.
  buffer.MediaAck(part.fFrameGUID, 0);
  EXPECT_FALSE(fs::exists(fMediaDir / "a.jpg"));
  EXPECT_EQ(buffer.Count(), 1);
}

TEST_F(MultimediaBufferTest, BothCopiesOfAPartSentTwiceMayBeAcknowledged) {
  // The second acknowledgement of part 0 arrives before or after part 1 went out.
  for (const bool lateAfterNextPart : {false, true}) {
    SCOPED_TRACE(lateAfterNextPart);
    TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    const std::string data = MakeDataFile("a.jpg", 600000);
    ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("a.jpg")));
    TMultimediaFramePart p0, p1;
    std::string bytes, received;
    ASSERT_TRUE(buffer.Get(p0, bytes));
    Advance(61);
    ASSERT_TRUE(buffer.Get(p0, bytes));  // part 0 again
    ASSERT_EQ(p0.fPartIndex, 0);
    received = bytes;
    buffer.MediaAck(p0.fFrameGUID, 0);
    // The early copy arrives when no part is out, the late one while part 1 waits. Both have to be
    // ignored: an answer to a part already done is harmless, whereas one ahead of the part in
    // flight is an error.
    if (!lateAfterNextPart) buffer.MediaAck(p0.fFrameGUID, 0);
    ASSERT_TRUE(buffer.Get(p1, bytes));
    ASSERT_EQ(p1.fPartIndex, 1);
    received += bytes;
    if (lateAfterNextPart) buffer.MediaAck(p0.fFrameGUID, 0);
    buffer.MediaAck(p1.fFrameGUID, 1);
    EXPECT_EQ(received, data);
    EXPECT_EQ(buffer.Count(), 0);
    EXPECT_FALSE(fs::exists(fMediaDir / "a.jpg"));
    EXPECT_TRUE(MediaFiles(".mfh").empty());
    EXPECT_TRUE(EventTexts().empty());
  }
}

TEST_F(MultimediaBufferTest, RestartQueuesDescriptionFilesAgain) {
  const std::string data = MakeDataFile("a.jpg", 700000);
  TGUID firstId;
  {
    TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
    ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("a.jpg", "OBJ")));
    TMultimediaFramePart part;
    std::string bytes;
    ASSERT_TRUE(buffer.Get(part, bytes));
    // The description holds no progress, so this acknowledgement is forgotten with the buffer and
    // the file starts again at part 0.
    buffer.MediaAck(part.fFrameGUID, 0);  // part 1 never sent
    firstId = part.fId;
  }
  const auto mfh = MediaFiles(".mfh");
  ASSERT_EQ(mfh.size(), 1u);
  // Leftovers of interrupted writes, and a damaged description file.
  WriteText(fMediaDir / (mfh[0] + ".99-1.tmp~"), "<Data><Id>");
  // The name has the right form and the content cannot be parsed, so the file is renamed and
  // reported, while a.jpg is loaded all the same.
  WriteText(fMediaDir / "0123456789ABCDEF0123456789ABCDEF.mfh", "<Data><Id>broken");

  TMultimediaBuffer buffer(fMediaDir.string(), "Other Name", nullptr, fQuestions.get());
  EXPECT_EQ(buffer.Count(), 1);
  EXPECT_TRUE(MediaFiles(".tmp~").empty());
  EXPECT_TRUE(fs::exists(fMediaDir / "0123456789ABCDEF0123456789ABCDEF.mfh.error"));
  const auto events = DrainEvents(*fQuestions);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Text, "Błąd odczytu danych.");
  EXPECT_EQ(events[0].EventType, "Error");

  TMultimediaFramePart part;
  std::string bytes;
  ASSERT_TRUE(buffer.Get(part, bytes));
  EXPECT_EQ(part.fPartIndex, 0);  // from the start
  EXPECT_FALSE(part.fId == firstId);
  EXPECT_EQ(part.fObjectId, "OBJ");
  // The driver name comes from the constructor and not from the description, which has no element
  // for it. Object id, camera name and end time are read back from the file.
  EXPECT_EQ(part.fDriverName, "Other Name");
  EXPECT_EQ(part.fCameraName, "Kamera ł");
  EXPECT_EQ(part.fEndTime, 1780308000);
  EXPECT_EQ(bytes, data.substr(0, 524288));
}

TEST_F(MultimediaBufferTest, DescriptionFileFormat) {
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  MakeDataFile("a.jpg", 1);
  ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("a.jpg", "OBJ")));
  const auto mfh = MediaFiles(".mfh");
  ASSERT_EQ(mfh.size(), 1u);
  EXPECT_EQ(mfh[0].size(), 36u);  // 32 hexadecimal digits + ".mfh"
  const std::string text = ReadText(fMediaDir / mfh[0]);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  const std::vector<std::string> names = ChildNames(doc.child("Data"));
  // Order and names are checked because descriptions already on disk have to be readable at a
  // later start. The list has neither a part index nor a driver name.
  EXPECT_THAT(names, ElementsAre("Id", "MediaType", "MediaExtension", "DataFileName", "IdObject",
                                 "HardwareNumber", "EndTime", "CameraName"));
  EXPECT_EQ(std::string(doc.child("Data").child("DataFileName").text().get()),
            (fMediaDir / "a.jpg").string());
}

TEST_F(MultimediaBufferTest, LogsIntoMultimediaLog) {
  TLogFiles log(fDir / "logs");
  {
    TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", log.Logger(), fQuestions.get());
    MakeDataFile("a.jpg", 1);
    ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("a.jpg")));
  }
  // Closed after the buffer has gone and before the text is read, so that everything logged is in
  // the file.
  log.Close();
  const std::string all = log.Text("Multimedia");
  EXPECT_THAT(all, HasSubstr("[TMultimediaBuffer] Item added - TMediaBufforItem - ID - {"));
  EXPECT_THAT(all, HasSubstr(" - State - 0 - PartIndex - 0 - LastPart - 0 - PartTriesNumber - 0 - "
                             "TMultimediaRecord - MediaType - 1 - Extension - .jpeg - FilePath - a.jpg"));
}

TEST_F(MultimediaBufferTest, ProducersLinkAndEventsRunConcurrently) {
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  fs::create_directories(fMediaDir);
  // Each record gets its file name as hardware number, which lets the link thread collect the
  // parts per file although the files are interleaved.
  std::map<std::string, std::string> sent;  // hardware number -> data
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 6; ++i) {
      const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i) + ".jpg";
      // The first file of each producer needs two parts. The others differ in length, for example
      // 3000 and 3001 bytes for i = 3, so mixed-up data cannot compare equal.
      sent[name] = MakeDataFile(name, i == 0 ? 600000 : 1000 * i + p);
    }
  }
  std::atomic<bool> producersDone{false}, linkDone{false};
  std::map<std::string, std::string> received;
  std::vector<TQueuedEvent> events;
  std::thread link([&] {
    TMultimediaFramePart part;
    std::string bytes;
    // The flag is read before the count. Once it is set nothing more is added, so an empty queue
    // seen afterwards is final; read the other way round, a record added in between could be
    // missed.
    while (!producersDone || buffer.Count() > 0) {
      // False means nothing is ready at the moment, so the loop tries again. These calls are also
      // what uses up the failed reads of the missing files and removes them, without which the
      // count would not reach 0.
      if (!buffer.Get(part, bytes)) continue;
      received[part.fHardwareNumber] += bytes;
      buffer.MediaAck(part.fFrameGUID, part.fPartIndex);
    }
    linkDone = true;
  });
  std::thread questions([&] {
    while (!linkDone) {
      // Only this thread touches the vector until it is joined, so it needs no lock.
      for (auto& e : DrainEvents(*fQuestions)) events.push_back(e);
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    // p is copied because the loop variable changes while the thread runs; everything else is
    // shared by reference and outlives the joins.
    producers.emplace_back([&, p] {
      for (int i = 0; i < 6; ++i) {
        const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i) + ".jpg";
        TMultimediaRecord r = Record(name);
        r.fHardwareNumber = name;
        ASSERT_TRUE(buffer.AddMultiMediaRecord(r));
        if (i == 2) {
          ASSERT_TRUE(buffer.AddMultiMediaRecord(Record("missing_" + name)));
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  // Set only after both producers have been joined. The link thread then empties the queue and
  // raises its own flag, which ends the questions thread.
  producersDone = true;
  link.join();
  questions.join();
  // Fetches events that came after the last round of the questions thread.
  for (auto& e : DrainEvents(*fQuestions)) events.push_back(e);

  EXPECT_EQ(received, sent);
  for (const auto& [name, data] : sent) EXPECT_FALSE(fs::exists(fMediaDir / name)) << name;
  EXPECT_TRUE(MediaFiles(".mfh").empty());
  // One missing file per producer, added at i == 2. Such a record sends no bytes, so its hardware
  // number does not appear in received.
  EXPECT_EQ(MediaFiles(".mfh.error").size(), 2u);  // set aside: their files were missing
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.Text, "Błąd wysyłania multimedia do kernela.");
}

TEST_F(MultimediaBufferTest, RecordIsNotQueuedWhenItsDescriptionCannotBeWritten) {
  TMultimediaBuffer buffer(fMediaDir.string(), "Kestrow Driver", nullptr, fQuestions.get());
  fs::remove_all(fMediaDir);
  // A plain file in place of the directory makes each write below it fail whatever rights the test
  // runs with, which removing write permission would not do for root.
  WriteText(fMediaDir, "not a directory");
  EXPECT_FALSE(buffer.AddMultiMediaRecord(Record("a.jpg")));
  EXPECT_EQ(buffer.Count(), 0);
}
