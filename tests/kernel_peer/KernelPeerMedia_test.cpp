// The Kernel peer puts multimedia files together from their parts: in any
// order, with parts sent again, and refuses parts it cannot place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_peer/KernelPeerMedia.hpp"
#include "queues/MultimediaBuffer_Code.hpp"
#include "support/TempDir.hpp"

namespace {

// Bytes that differ at every position, so a misplaced part shows.
std::string Pattern(size_t lSize) {
  std::string s(lSize, '\0');
  for (size_t i = 0; i < lSize; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

struct TFile {
  TMultimediaFramePart Header;
  std::string Bytes;
  int Parts() const { return static_cast<int>(Bytes.size() / kMultimediaPartSize) + 1; }

  // Part lIndex as the driver's link sends it.
  TZentraFrame Part(int lIndex) const {
    TMultimediaFramePart p = Header;
    p.fPartIndex = static_cast<uint16_t>(lIndex);
    p.fDirection = lIndex == Parts() - 1 ? 1 : 0;
    const std::string lData =
        Bytes.substr(static_cast<size_t>(lIndex) * kMultimediaPartSize, kMultimediaPartSize);
    TZentraFrame f = MakeFrame(MultimediaPartFrameType(p), p.fFrameGUID, MultimediaPartBody(p, lData),
                               p.fDirection, TGUID{}, 0, {NewGuid(), 1});
    f.Header.PartIndex = p.fPartIndex;
    return f;
  }
};

TFile Snapshot(size_t lSize) {
  TFile f;
  f.Header.fFrameGUID = NewGuid();
  f.Header.fId = NewGuid();
  f.Header.fObjectId = "77";
  f.Header.fHardwareNumber = "";
  f.Header.fDriverName = "Kestrow Driver";
  f.Header.fEndTime = 1700000000;
  f.Header.fCameraName = "Wjazd główny";
  f.Header.fMediaType = 1;
  f.Bytes = Pattern(lSize);
  return f;
}

// 1,200,000 bytes come as three parts, last first and the middle one twice;
// the file is written once, whole, with what the parts said of it.
TEST(KernelPeerMedia, PutsPartsTogetherInAnyOrder) {
  TTempDir lDir("kernel_peer_media");
  TMediaReassembler lMedia(lDir.File("media"));
  const TFile f = Snapshot(1'200'000);
  ASSERT_EQ(f.Parts(), 3);
  for (int i : {2, 1, 1}) {
    auto lOut = lMedia.Take(f.Part(i));
    EXPECT_FALSE(lOut.Completed) << i;
  }
  EXPECT_EQ(lMedia.Incomplete(), 1u);
  auto lOut = lMedia.Take(f.Part(0));
  ASSERT_TRUE(lOut.Completed) << lOut.Problem;
  const TMediaFile& m = *lOut.Completed;
  EXPECT_EQ(m.Bytes, 1'200'000u);
  EXPECT_EQ(m.Parts, 3);
  EXPECT_EQ(m.Id, GuidToString(f.Header.fId));
  EXPECT_EQ(m.FrameType, ftMultimediaObjectPart);
  EXPECT_EQ(m.ObjectId, "77");
  EXPECT_EQ(m.DriverName, "Kestrow Driver");
  EXPECT_EQ(m.EndTime, 1700000000);
  EXPECT_EQ(m.CameraName, "Wjazd główny");
  EXPECT_EQ(m.MediaType, 1);
  EXPECT_EQ(m.FileName.size(), 32u + 5u);
  EXPECT_EQ(m.FileName.substr(32), ".jpeg");
  EXPECT_EQ(ReadText(m.Path), f.Bytes);
  EXPECT_EQ(lMedia.Incomplete(), 0u);
  EXPECT_FALSE(lDir.HasTempFile());

  // The last part sent again after the file was complete writes nothing new.
  auto lAgain = lMedia.Take(f.Part(2));
  EXPECT_FALSE(lAgain.Completed);
  EXPECT_NE(lAgain.Problem, "");
}

// Sizes at the part boundary: an empty file is one empty part, a file of
// exactly two parts gets a third, empty last part.
TEST(KernelPeerMedia, PartBoundaries) {
  TTempDir lDir("kernel_peer_media");
  TMediaReassembler lMedia(lDir.Dir());
  for (size_t lSize : {size_t{0}, size_t{1}, size_t{kMultimediaPartSize}, size_t{2 * kMultimediaPartSize}}) {
    SCOPED_TRACE(lSize);
    TFile f = Snapshot(lSize);
    f.Header.fObjectId = "";
    f.Header.fHardwareNumber = "HN-1";
    f.Header.fMediaType = 2;
    std::optional<TMediaFile> lDone;
    for (int i = 0; i < f.Parts(); ++i) {
      auto lOut = lMedia.Take(f.Part(i));
      EXPECT_EQ(lOut.Problem, "");
      if (lOut.Completed) lDone = lOut.Completed;
      EXPECT_EQ(lOut.Completed.has_value(), i == f.Parts() - 1);
    }
    ASSERT_TRUE(lDone);
    EXPECT_EQ(lDone->FrameType, ftMultimediaPart);
    EXPECT_EQ(lDone->HardwareNumber, "HN-1");
    EXPECT_EQ(lDone->ObjectId, "");
    EXPECT_EQ(lDone->FileName.substr(32), ".avi");
    EXPECT_EQ(ReadText(lDone->Path), f.Bytes);
  }
}

// A file whose middle part never came stays incomplete: nothing is written.
TEST(KernelPeerMedia, MissingPartWritesNothing) {
  TTempDir lDir("kernel_peer_media");
  TMediaReassembler lMedia(lDir.Dir());
  const TFile f = Snapshot(1'100'000);
  EXPECT_FALSE(lMedia.Take(f.Part(0)).Completed);
  EXPECT_FALSE(lMedia.Take(f.Part(2)).Completed);
  EXPECT_EQ(lMedia.Incomplete(), 1u);
  EXPECT_TRUE(lDir.Entries().empty());
}

// Parts that cannot be placed are refused with a reason and write nothing.
TEST(KernelPeerMedia, RefusesPartsItCannotPlace) {
  const TFile f = Snapshot(10);
  TZentraFrame lTraversal = f.Part(0);
  lTraversal.Data =
      "<Data><Id>../../etc/passwd</Id><EndTime>1</EndTime><MediaType>1</MediaType>"
      "<MediaData>QUJD</MediaData></Data>";
  TZentraFrame lNotXml = f.Part(0);
  lNotXml.Data = "not xml <";
  TZentraFrame lNoData = f.Part(0);
  lNoData.Data =
      "<Data><Id>" + GuidToString(f.Header.fId) + "</Id><EndTime>1</EndTime><MediaType>1</MediaType></Data>";
  TZentraFrame lBadTime = f.Part(0);
  lBadTime.Data = "<Data><Id>" + GuidToString(f.Header.fId) +
                  "</Id><EndTime>x</EndTime><MediaType>1</MediaType><MediaData>QUJD</MediaData></Data>";
  for (const TZentraFrame& lFrame : {lTraversal, lNotXml, lNoData, lBadTime}) {
    TTempDir lDir("kernel_peer_media");
    TMediaReassembler lMedia(lDir.Dir());
    auto lOut = lMedia.Take(lFrame);
    EXPECT_FALSE(lOut.Completed);
    EXPECT_NE(lOut.Problem, "") << lFrame.Data;
    EXPECT_TRUE(lDir.Entries().empty());
    EXPECT_EQ(lMedia.Incomplete(), 0u);
  }
}

// Two different last parts, or a part beyond the last one, drop the file.
TEST(KernelPeerMedia, InconsistentLastPartDropsTheFile) {
  TTempDir lDir("kernel_peer_media");
  TMediaReassembler lMedia(lDir.Dir());
  const TFile f = Snapshot(1'100'000);  // parts 0, 1, 2 (last)
  EXPECT_EQ(lMedia.Take(f.Part(2)).Problem, "");
  TZentraFrame lOtherLast = f.Part(1);
  lOtherLast.Header.Direction = 1;
  auto lOut = lMedia.Take(lOtherLast);
  EXPECT_NE(lOut.Problem, "");
  EXPECT_EQ(lMedia.Incomplete(), 0u);

  EXPECT_EQ(lMedia.Take(f.Part(0)).Problem, "");
  TZentraFrame lEarlyLast = f.Part(0);
  lEarlyLast.Header.Direction = 1;
  lEarlyLast.Header.PartIndex = 0;
  EXPECT_EQ(lMedia.Take(f.Part(1)).Problem, "");
  lOut = lMedia.Take(lEarlyLast);  // part 1 already came: 0 cannot be the last
  EXPECT_NE(lOut.Problem, "");
  EXPECT_FALSE(lOut.Completed);
  EXPECT_TRUE(lDir.Entries().empty());
}

}  // namespace
