/*
 * Turns groups of JPEGs into AVI files and reads them back to check codec, frame count, frame rate
 * and packets. Most tests call Process on a committed group; two call WriteAviVideo directly, to
 * reach the encoder settings and the callback made around each frame. A success leaves one .avi
 * queued in the buffer and no images. A failure, whether from the disk, the clock, a stop request
 * or a bad picture, must leave the group's items in place and no video behind. The context has to
 * be set up before the processor is built from it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <pugixml.hpp>

#include <cerrno>

#include "GroupMultimediaTestSupport.hpp"
#include "media/VideoWriter_Code.hpp"
#include "platform/fs.hpp"

using namespace gm_test;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

class VideoTest : public GroupMultimediaTest {
 protected:
  // All pictures are added with index 0, so nothing but the order of the calls tells them apart.
  std::unique_ptr<TGroupMultimedia> PictureGroup(const std::vector<std::string>& lJpegs) {
    auto group = std::make_unique<TGroupMultimedia>(NewGuid(), msatSaveAsVideo, fContext);
    for (const auto& jpeg : lJpegs) group->AddStreamToMultimedia(jpeg, 0);
    group->Commit(EventSignal());
    return group;
  }
  std::vector<std::string> Pictures(int lCount, int lWidth = 96, int lHeight = 64) {
    std::vector<std::string> jpegs;
    for (int k = 0; k < lCount; ++k) jpegs.push_back(GradientJpeg(lWidth, lHeight, k));
    return jpegs;
  }
  // The single video the processor left, read back.
  TReadBack OnlyVideo() {
    const auto avis = MediaFiles(".avi");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The empty result below keeps avis[0] from being read when there
    // is no file.
    EXPECT_THAT(avis, SizeIs(1));
    return avis.empty() ? TReadBack{} : ReadAvi((fMediaDir / avis[0]).string());
  }
};

TEST_F(VideoTest, FramePathsShowEachPictureHalfASecond) {
  const auto one = TGroupMultimediaVideoProcessor::FramePaths({"a"});
  // A single picture is stretched to 20 frames, a full second at 20 frames a second; three
  // pictures get 10 frames each, 30 in all.
  EXPECT_EQ(one, std::vector<std::string>(20, "a"));
  const auto three = TGroupMultimediaVideoProcessor::FramePaths({"a", "b", "c"});
  ASSERT_THAT(three, SizeIs(30));
  // k / 10 picks the letter: frames 0 to 9 show a, 10 to 19 show b, 20 to 29 show c.
  for (int k = 0; k < 30; ++k) EXPECT_EQ(three[k], std::string(1, "abc"[k / 10])) << k;
}

TEST_F(VideoTest, VideosOfOneAndThreePictures) {
  struct TCase {
    const char* FourCC;
    int Pictures;
    AVCodecID Codec;
    int Frames;
  };
  std::vector<TCase> cases = {
      {"MJPG", 1, AV_CODEC_ID_MJPEG, 20},
      {"MJPG", 3, AV_CODEC_ID_MJPEG, 30},
      {"XVID", 1, AV_CODEC_ID_MPEG4, 20},
      {"XVID", 3, AV_CODEC_ID_MPEG4, 30},
  };
  // An H.264 encoder is not part of every FFmpeg build, so this case runs only where one is found.
  if (VideoEncoderAvailable(TVideoCodec::H264)) cases.push_back({"H264", 3, AV_CODEC_ID_H264, 30});
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.FourCC) + " " + std::to_string(c.Pictures));
    fContext.Video.CodecFourCCCode = c.FourCC;
    const std::vector<std::string> jpegs = Pictures(c.Pictures);
    auto group = PictureGroup(jpegs);
    TGroupMultimediaVideoProcessor processor(fContext);
    ASSERT_TRUE(processor.Process(*group));
    EXPECT_EQ(processor.FrameIndex(), c.Frames);
    // On success the group gives up its images, in the list and on disk.
    EXPECT_EQ(group->Count(), 0);
    EXPECT_THAT(MediaFiles(".jpg"), IsEmpty());

    const TReadBack video = OnlyVideo();
    ASSERT_TRUE(video.Opened);
    EXPECT_EQ(video.Codec, c.Codec);
    EXPECT_EQ(video.FourCC, c.FourCC);
    EXPECT_EQ(video.Width, 96);
    EXPECT_EQ(video.Height, 64);
    // av_cmp_q compares the values of the fractions, so a rate stored as 40/2 would also equal
    // 20/1.
    EXPECT_EQ(av_cmp_q(video.FrameRate, AVRational{20, 1}), 0);
    EXPECT_EQ(video.HeaderFrames, c.Frames);
    // ASSERT, because the loop below indexes Packets up to c.Frames.
    ASSERT_THAT(video.Packets, SizeIs(c.Frames));
    // The picture behind frame k is k * Pictures / Frames: with 3 pictures and 30 frames, frame 10
    // gives 10 * 3 / 30 = 1, the second picture. Only MJPEG can be compared this way, as the other
    // codecs encode the pictures anew.
    if (c.Codec == AV_CODEC_ID_MJPEG) {
      // The JPEG bytes go in as they are.
      for (int k = 0; k < c.Frames; ++k) EXPECT_EQ(video.Packets[k], jpegs[k * c.Pictures / c.Frames]) << k;
    }

    // Queued as one video record.
    ASSERT_EQ(fBuffer->Count(), 1);
    const auto mfh = MediaFiles(".mfh");
    ASSERT_THAT(mfh, SizeIs(1));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((fMediaDir / mfh[0]).c_str()));
    EXPECT_STREQ(doc.child("Data").child("MediaType").text().get(), "2");
    EXPECT_STREQ(doc.child("Data").child("MediaExtension").text().get(), "");
    EXPECT_EQ(fs::path(doc.child("Data").child("DataFileName").text().get()).extension(), ".avi");

    // Next case starts from an empty directory and buffer.
    fBuffer.reset();
    // The .avi and .mfh files have to go, or the next case would find two of each and OnlyVideo
    // would fail.
    for (const auto& entry : fs::directory_iterator(fMediaDir)) fs::remove(entry.path());
    fBuffer = std::make_unique<TMultimediaBuffer>(fMediaDir.string(), "Kestrow Driver", nullptr, nullptr);
    // The context holds a plain pointer to the buffer, which would still point at the destroyed
    // one without this line.
    fContext.MultimediaBuffer = fBuffer.get();
  }
}

TEST_F(VideoTest, QualityAndKeyFrameIntervalReachTheEncoder) {
  const std::vector<std::string> jpegs = Pictures(3, 160, 128);
  // Writes the same three pictures with the given settings and returns the path. Both settings are
  // part of the file name, for example q4k10.avi, so the files can be compared side by side
  // without overwriting each other.
  auto write = [&](uint32_t lQuality, uint32_t lKeyFrameEvery) {
    TVideoSettings settings;
    settings.CodecFourCCCode = "XVID";
    settings.CompressionQuality = lQuality;
    settings.KeyFrameEvery = lKeyFrameEvery;
    const std::string path =
        (fMediaDir / ("q" + std::to_string(lQuality) + "k" + std::to_string(lKeyFrameEvery) + ".avi"))
            .string();
    const int64_t size = WriteAviVideo(path, jpegs, TGroupMultimediaVideoProcessor::FrameList(3), settings);
    EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(path)));
    return path;
  };
  const std::string smallest = write(0, 1);
  const std::string best = write(4, 1);
  // Quality 0 has to give less than half the bytes of quality 4; a setting that never reached the
  // encoder would give files of the same size.
  EXPECT_LT(fs::file_size(smallest) * 2, fs::file_size(best));
  EXPECT_EQ(ReadAvi(best).KeyPackets, 30);
  // A key frame every 10 frames makes 3 among 30, where an interval of 1 made all 30 key frames.
  EXPECT_EQ(ReadAvi(write(4, 10)).KeyPackets, 3);
  // Outside 0..4 the encoder keeps its own default.
  EXPECT_EQ(ReadAvi(write(10000, 1)).Packets.size(), 30u);
}

// Each frame reaches the file as it is written, under a temporary name, and
// the file takes its own name at the end: the video is never held in memory
// whole (ten frames of every picture would take ten times the pictures'
// bytes).
TEST_F(VideoTest, FramesGoToTheFileAsTheyAreWritten) {
  const std::vector<std::string> jpegs = Pictures(3, 320, 240);
  const std::vector<int> frames = TGroupMultimediaVideoProcessor::FrameList(3);
  const fs::path path = fMediaDir / "grow.avi";
  TVideoSettings settings;
  settings.CodecFourCCCode = "MJPG";
  int64_t handed = 0;  // JPEG bytes of the frames written so far
  int checks = 0;
  // The callback runs before each frame with that frame's index, and its return value of true lets
  // the writing go on.
  const int64_t size = WriteAviVideo(path.string(), jpegs, frames, settings, [&](int lFrameIndex) {
    ++checks;
    EXPECT_FALSE(fs::exists(path));
    const auto temporary = MediaFiles(platform::kTempSuffix);
    EXPECT_THAT(temporary, SizeIs(1));
    const int64_t onDisk =
        temporary.empty() ? 0 : static_cast<int64_t>(fs::file_size(fMediaDir / temporary[0]));
    // handed counts the frames before this one only, because it is raised after the check. Frames
    // held back in memory would make the file smaller than that.
    EXPECT_GE(onDisk, handed) << "before frame " << lFrameIndex;
    if (lFrameIndex < static_cast<int>(frames.size()))
      handed += static_cast<int64_t>(jpegs[frames[lFrameIndex]].size());
    return true;
  });
  // One call before each of the 30 frames and one more with index 30 after the last, which is why
  // the index is tested before it is used on frames.
  EXPECT_EQ(checks, 31);
  EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(path)));
  // The container adds headers and an index to the JPEG bytes.
  EXPECT_GT(size, handed);
  EXPECT_THAT(MediaFiles(platform::kTempSuffix), IsEmpty());
  EXPECT_THAT(ReadAvi(path.string()).Packets, SizeIs(30));
}

// A disk that refuses the video's data: nothing is queued and nothing is left
// but the images.
TEST_F(VideoTest, AVideoTheDiskRefusesLeavesOnlyTheImages) {
  auto group = PictureGroup(Pictures(2));
  TGroupMultimediaVideoProcessor processor(fContext);
  {
    platform::FileFaults faults;
    // The third write fails with a full disk, when part of the temporary file may already be
    // there. The faults end with this block, so the checks after it work on an ordinary disk.
    faults.FailNth(platform::FileStep::Write, 3, ENOSPC);
    // A disk error leaves Process as an exception, unlike a time limit, a stop or an unreadable
    // picture, where it returns false.
    EXPECT_THROW(processor.Process(*group), platform::FileError);
  }
  EXPECT_THAT(MediaFiles(".avi"), IsEmpty());
  EXPECT_THAT(MediaFiles(platform::kTempSuffix), IsEmpty());
  EXPECT_EQ(group->Count(), 2);
  EXPECT_EQ(fBuffer->Count(), 0);
}

TEST_F(VideoTest, PicturesOfAnotherSizeAreScaledToTheFirst) {
  // The first picture sets the video's size, so the second is brought from 128x96 down to 96x64
  // and cannot go in with its own bytes.
  std::vector<std::string> jpegs = {GradientJpeg(96, 64, 0), GradientJpeg(128, 96, 1)};
  auto group = PictureGroup(jpegs);
  fContext.Video.CodecFourCCCode = "MJPG";
  TGroupMultimediaVideoProcessor processor(fContext);
  ASSERT_TRUE(processor.Process(*group));
  const TReadBack video = OnlyVideo();
  EXPECT_EQ(video.Codec, AV_CODEC_ID_MJPEG);
  EXPECT_EQ(video.Width, 96);
  EXPECT_EQ(video.Height, 64);
  EXPECT_THAT(video.Packets, SizeIs(20));
}

TEST_F(VideoTest, AVideoPastItsTimeLimitLeavesNoFile) {
  struct TCase {
    const char* Name;
    int64_t LimitMs;
    int64_t StepMs;  // the injected clock moves this much at every reading
    int FramesHanded;
  };
  // Reaching the limit counts as passing it. With a limit of 0 and a clock that stands still, 0 ms
  // elapsed already stops the first frame. With 5000, frame 3 reads 5000 and has used 4000 ms,
  // while frame 4 reads 6000, has used 5000 and is not written, so 4 frames are handed over.
  const TCase cases[] = {
      {"no time at all", 0, 0, 0},
      {"slow frames", 5000, 1000, 4},  // readings at 1000 (start), 2000 .. 6000 for frames 0..4
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fClock.SetMonotonicMs(1000);
    fClock.SetReadingStep(c.StepMs);
    fContext.Video.TimeLimitMs = c.LimitMs;
    auto group = PictureGroup(Pictures(3));
    TGroupMultimediaVideoProcessor processor(fContext);
    EXPECT_FALSE(processor.Process(*group));
    EXPECT_EQ(processor.FrameIndex(), c.FramesHanded);
    EXPECT_THAT(MediaFiles(".avi"), IsEmpty());
    EXPECT_THAT(MediaFiles(platform::kTempSuffix), IsEmpty());
    EXPECT_EQ(group->Count(), 3);
    EXPECT_THAT(MediaFiles(".jpg"), SizeIs(3));
    EXPECT_EQ(fBuffer->Count(), 0);
    EXPECT_TRUE(Logged(group->LogId() + " Video recording abandoned after " + std::to_string(c.FramesHanded) +
                       " of 30 frames: the time limit of " + std::to_string(c.LimitMs) + " ms has passed"));
    // The refused group keeps its images, and they would add to the three .jpg files the next case
    // expects.
    group->DeleteFiles();
  }
}

TEST_F(VideoTest, AStopCutsTheVideoShort) {
  std::stop_source stop;
  // The stop is requested before Process starts, so the token is already set at its first look.
  stop.request_stop();
  auto group = PictureGroup(Pictures(2));
  TGroupMultimediaVideoProcessor processor(fContext, stop.get_token());
  EXPECT_FALSE(processor.Process(*group));
  EXPECT_THAT(MediaFiles(".avi"), IsEmpty());
  EXPECT_THAT(MediaFiles(platform::kTempSuffix), IsEmpty());
  EXPECT_EQ(group->Count(), 2);
}

TEST_F(VideoTest, AnUnreadablePictureFailsCleanly) {
  // The first picture is good, so the failure comes from the second one and must still leave no
  // video.
  auto group = PictureGroup({GradientJpeg(96, 64, 0), "not a jpeg"});
  TGroupMultimediaVideoProcessor processor(fContext);
  EXPECT_FALSE(processor.Process(*group));
  EXPECT_THAT(MediaFiles(".avi"), IsEmpty());
  EXPECT_EQ(group->Count(), 2);
  EXPECT_EQ(fBuffer->Count(), 0);
}

}  // namespace
