// The take's H.264 encoder gives up analysis effort while a take runs and
// takes it back, without touching what the stream declares: small movies of
// moving pictures written through FFmpeg's writer and read back packet by
// packet.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>
#include <vector>

#include "MediaModule.hpp"
#include "MovieTestSupport.hpp"
#include "MovieWriter.hpp"
#include "video/EncoderTuning.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 320, kH = 240, kFps = 30, kFrames = 90;

struct Packets {
  std::string extradata;
  std::vector<std::string> frames;
};

Packets readPackets(const std::string& path) {
  Packets out;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return out;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
      raw, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format.get(), nullptr) < 0 || format->nb_streams < 1) return out;
  const AVCodecParameters* codec = format->streams[0]->codecpar;
  out.extradata.assign(reinterpret_cast<const char*>(codec->extradata), static_cast<size_t>(codec->extradata_size));
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == 0) out.frames.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
    av_packet_unref(packet.get());
  }
  return out;
}

/// Frame `n`: its index in cells over a fine texture that moves two pixels
/// right and one down a frame.
void drawMoving(PictureBuffer& picture, int n) {
  const PicturePlane luma = picture.plane(0);
  uint8_t* y = picture.mutableBase(0);
  test::drawFrameIndex(y, luma.bytesPerRow, kW, kH, n);
  for (int row = 0; row < kH; ++row)
    for (int x = 0; x < kW; ++x)
      y[row * luma.bytesPerRow + x] = static_cast<uint8_t>(y[row * luma.bytesPerRow + x] + ((x - 2 * n) * 7 + (row - n) * 5) % 23);
  const PicturePlane chroma = picture.plane(1);
  uint8_t* uv = picture.mutableBase(1);
  for (int row = 0; row < chroma.height; ++row)
    for (int x = 0; x < kW; ++x) uv[row * chroma.bytesPerRow + x] = static_cast<uint8_t>(118 + ((x + row + n) % 21));
}

struct Take {
  int effortSteps = 0;
  Packets packets;
};

/// A take of kFrames moving frames through the real-time input, at the
/// lowest effort on frames [lowFrom, lowTo).
Take writeTake(const std::string& path, int lowFrom, int lowTo) {
  Take take;
  auto writer = makeMovieWriter(path);
  VideoWriterInput* input = writer->addVideoInput(h264Settings(kW, kH, kFps, 1'000'000), true);
  if (!input || !writer->startWriting()) return take;
  take.effortSteps = input->effortSteps();
  for (int n = 0; n < kFrames; ++n) {
    if (n == lowFrom) input->setEffort(take.effortSteps - 1);
    if (n == lowTo) input->setEffort(0);
    PictureRef picture = input->makePicture();
    if (!picture) return take;
    drawMoving(*picture, n);
    if (!input->append(*picture, MediaTime{n, kFps})) return take;
  }
  input->markAsFinished();
  writer->endSession(MediaTime{kFrames, kFps});
  writer->finishWriting();
  take.packets = readPackets(path);
  return take;
}

class MovieWriterEffort : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorn-effort-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    overrideMovieEncoderTuning(std::nullopt);
    fs::remove_all(dir_);
  }
  std::string file(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(MovieWriterEffort, TheTakesInputHasStepsBelowItsFullEffortOnEveryPresetThatSearches) {
  for (const char* preset : {"veryfast", "superfast"}) {
    overrideMovieEncoderTuning(X264Tuning{preset, 0, 2});
    auto writer = makeMovieWriter(file("screen.mp4"));
    VideoWriterInput* input = writer->addVideoInput(h264Settings(kW, kH, kFps, 1'000'000), true);
    ASSERT_NE(input, nullptr) << preset;
    EXPECT_GT(input->effortSteps(), 1) << preset;
    writer->cancelWriting();
  }
}

TEST_F(MovieWriterEffort, LoweredEffortChangesLaterFramesButNotTheParameterSetsNorWhatTheFramesShow) {
  overrideMovieEncoderTuning(X264Tuning{"veryfast", 0, 2});
  const std::string full = file("full.mp4"), lowered = file("lowered.mp4");
  const Take a = writeTake(full, -1, -1);
  const Take b = writeTake(lowered, 30, 60);
  ASSERT_GT(b.effortSteps, 1);
  ASSERT_EQ(a.packets.frames.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(b.packets.frames.size(), static_cast<size_t>(kFrames));

  // The same sequence and picture parameter sets, and the same stream up to
  // the step down; x264 searches differently from then on.
  EXPECT_FALSE(b.packets.extradata.empty());
  EXPECT_EQ(a.packets.extradata, b.packets.extradata);
  for (int n = 0; n < 30; ++n) EXPECT_EQ(a.packets.frames[n], b.packets.frames[n]) << n;
  int changed = 0;
  for (int n = 30; n < 60; ++n) changed += a.packets.frames[n] != b.packets.frames[n];
  EXPECT_GT(changed, 15);

  // Every frame decodes without a word from the decoder, at its time.
  const auto video = test::decodeVideo(lowered);
  EXPECT_EQ(video.decoderComplaints, std::vector<std::string>{});
  std::vector<int> want(kFrames);
  for (int n = 0; n < kFrames; ++n) want[n] = n;
  EXPECT_EQ(video.indices, want);
  ASSERT_EQ(video.timesS.size(), static_cast<size_t>(kFrames));

  // The parameter sets are still the ones libavcodec's x264 writes for a
  // take: an encoder that must write exactly them accepts them.
  auto follower = makeMovieWriter(file("follower.mp4"));
  const std::vector<uint8_t> avcC(b.packets.extradata.begin(), b.packets.extradata.end());
  EXPECT_NE(follower->addVideoInputFollowing(h264Settings(kW, kH, kFps, 1'000'000), avcC), nullptr);
  follower->cancelWriting();
}

}  // namespace
}  // namespace vorn
