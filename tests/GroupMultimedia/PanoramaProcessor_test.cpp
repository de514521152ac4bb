/*
 * Feeds groups of stored JPEGs to the panorama processor and checks what is left in the media
 * directory, the buffer and the log. PictureGroup builds and commits a group, and Process then
 * either queues one composed picture and empties the group, or returns false and leaves the
 * group's items in place. One test goes through the threaded TGroupMultimediaProcessor instead and
 * waits for its log line. Directory, buffer and context come from the shared fixture, so the file
 * counts cover the group's images as well as the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <regex>

#include "GroupMultimediaTestSupport.hpp"
#include "media/ImagePanorama_Code.hpp"
#include "support/MediaPictures.hpp"

using namespace gm_test;
using ::testing::SizeIs;

namespace {

class PanoramaProcessorTest : public GroupMultimediaTest {
 protected:
  // The index k goes both to GradientJpeg and to AddStreamToMultimedia, so each image of the group
  // is made with its own number.
  std::unique_ptr<TGroupMultimedia> PictureGroup(int lCount) {
    auto group = std::make_unique<TGroupMultimedia>(NewGuid(), msatSaveAsPanorama, fContext);
    for (int k = 0; k < lCount; ++k) group->AddStreamToMultimedia(GradientJpeg(160, 96, k), k);
    group->Commit(EventSignal());
    return group;
  }
};

TEST_F(PanoramaProcessorTest, ThePanoramaIsQueuedAndTheImagesGo) {
  auto group = PictureGroup(3);
  TGroupMultimediaPanoramaProcessor processor(fContext);
  ASSERT_TRUE(processor.Process(*group));
  EXPECT_EQ(group->Count(), 0);
  ASSERT_EQ(fBuffer->Count(), 1);
  const auto jpgs = MediaFiles(".jpg");
  ASSERT_THAT(jpgs, SizeIs(1));
  EXPECT_TRUE(std::regex_match(jpgs[0], std::regex(R"([0-9A-F]{8}\.jpg)"))) << jpgs[0];
  const auto mfh = MediaFiles(".mfh");
  ASSERT_THAT(mfh, SizeIs(1));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((fMediaDir / mfh[0]).c_str()));
  const pugi::xml_node data = doc.child("Data");
  EXPECT_EQ(std::string(data.child("DataFileName").text().get()), (fMediaDir / jpgs[0]).string());
  EXPECT_STREQ(data.child("MediaType").text().get(), "1");
  EXPECT_STREQ(data.child("MediaExtension").text().get(), ".jpeg");
  EXPECT_STREQ(data.child("EndTime").text().get(), "1782900000");
  const TPictureSize size = JpegSize(ReadText(fMediaDir / jpgs[0]));
  // Three images of 160 side by side give 480; the height is the images' 96 plus 32.
  EXPECT_EQ(size.Width, 480);
  EXPECT_EQ(size.Height, 128);
}

// Three pictures of a few hundred bytes each, whose headers claim 1024x16000
// and twice 16000x1024: the processor thread refuses the group with the
// reason in its log, as it does a single oversized picture, and makes no
// picture.
TEST_F(PanoramaProcessorTest, PicturesThatMakeAnOversizedCanvasAreRefused) {
  auto group = std::make_unique<TGroupMultimedia>(NewGuid(), msatSaveAsPanorama, fContext);
  // The widths add up to 1024 + 16000 + 16000 = 33024, and the tallest image gives 16000 + 32 =
  // 16032, the size named in the log line below.
  for (const auto& [width, height] : {std::pair{1024, 16000}, {16000, 1024}, {16000, 1024}}) {
    const std::string jpeg = JpegClaiming(width, height);
    ASSERT_LT(jpeg.size(), 1000u);
    group->AddStreamToMultimedia(jpeg, 0);
  }
  group->Commit(EventSignal());
  // Copied before the group is handed to StartProcess, so that the wait below does not need the
  // group.
  const std::string logId = group->LogId();
  {
    TGroupMultimediaProcessor processor(15, fContext);
    ASSERT_TRUE(processor.StartProcess(group));
    ASSERT_TRUE(WaitUntil([&] {
      return Logged(logId + " Critical error during processing group multimedia\r\n Error: " +
                    "A panorama of 33024x16032 pixels is larger than allowed");
    })) << ::testing::PrintToString(Logs());
  }
  EXPECT_EQ(fBuffer->Count(), 0);
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(3));  // the three images, no panorama
}

TEST_F(PanoramaProcessorTest, AMissingImageMakesNothingAndKeepsTheFiles) {
  auto group = PictureGroup(3);
  // Only the file goes; the item stays in the group, which is why Count is still 3 while two files
  // are found.
  fs::remove(group->GetItem(1).fFilePath);
  TGroupMultimediaPanoramaProcessor processor(fContext);
  EXPECT_FALSE(processor.Process(*group));
  EXPECT_EQ(group->Count(), 3);
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(2));
  EXPECT_EQ(fBuffer->Count(), 0);
  EXPECT_TRUE(
      Logged(group->LogId() + " Cannot compose panorama, missing image - " + group->GetItem(1).fFilePath));
}

TEST_F(PanoramaProcessorTest, AResultTheBufferRefusesStaysOnDisk) {
  TGroupMultimediaContext noBuffer = fContext;
  noBuffer.MultimediaBuffer = nullptr;
  auto group = PictureGroup(2);
  TGroupMultimediaPanoramaProcessor processor(noBuffer);
  EXPECT_FALSE(processor.Process(*group));
  EXPECT_EQ(group->Count(), 2);
  // The two images and the composed panorama: the file is written before the buffer is asked, and
  // a refusal does not remove it.
  EXPECT_THAT(MediaFiles(".jpg"), SizeIs(3));
  EXPECT_TRUE(Logged(group->LogId() + " Cannot add multimedia tu buffer"));
}

}  // namespace
