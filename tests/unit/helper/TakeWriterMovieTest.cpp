// Small movies written by the take writer through FFmpeg, read back frame by
// frame: every picture shows its own index, every piece of audio carries tone
// bursts on a 100 ms grid of the time it was captured at.
#include <gtest/gtest.h>
#include <sys/resource.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MovieTestSupport.hpp"
#include "MediaModule.hpp"
#include "video/EncoderTuning.hpp"
#include "MovieWriter.hpp"
#include "media/TakeWriter.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::decodeAudio;
using test::decodeVideo;
using test::probeMovie;

constexpr int kW = 160, kH = 120, kFps = 30, kRate = 48'000;
constexpr int kMarkerEveryMs = 100, kMarkerLengthMs = 20;

/// An NV12 picture showing `index`, with rows wider than the picture.
struct IndexedPicture {
  int w, h, stride;
  std::vector<uint8_t> luma, chroma;
  IndexedPicture(int index, int width = kW, int height = kH)
      : w(width), h(height), stride(width + 32), luma(static_cast<size_t>(stride) * height),
        chroma(static_cast<size_t>(stride) * ((height + 1) / 2), 128) {
    test::drawFrameIndex(luma.data(), stride, w, h, index);
  }
  PictureView view() const {
    return PictureView(w, h, {PicturePlane{luma.data(), stride, h}, PicturePlane{chroma.data(), stride, (h + 1) / 2}});
  }
};

/// 10 ms of audio whose first sample is sample `first` of the host clock's
/// 48 kHz grid counted from `originNs`. Its tone bursts lie on the 100 ms grid
/// of that host time, or 50 ms off it when `offGrid` (audio that must never
/// reach the file).
AudioBuffer markedAudio(int64_t originNs, int64_t first, int channels, bool offGrid) {
  constexpr int64_t n = kRate / 100;
  auto* samples = new float[static_cast<size_t>(n * channels)];
  for (int64_t s = 0; s < n; ++s) {
    const auto v = static_cast<float>(
        test::markerSample(first + s + (offGrid ? kRate / 20 : 0) + 10 * kRate, kRate, kMarkerEveryMs, kMarkerLengthMs));
    for (int c = 0; c < channels; ++c) samples[s * channels + c] = v;
  }
  AudioBuffer b;
  b.presentationTime = MediaTime::fromNs(originNs + first * 1'000'000'000 / kRate);
  b.sampleRate = kRate;
  b.channels = channels;
  b.sampleCount = n;
  b.data = std::shared_ptr<const uint8_t[]>(reinterpret_cast<const uint8_t*>(samples),
                                            [](const uint8_t* p) { delete[] reinterpret_cast<const float*>(p); });
  return b;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// The take's encoder at a lower effort: moving pictures read back packet by
// packet.
constexpr int kEffortW = 320, kEffortH = 240, kEffortFrames = 90;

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
  test::drawFrameIndex(y, luma.bytesPerRow, kEffortW, kEffortH, n);
  for (int row = 0; row < kEffortH; ++row)
    for (int x = 0; x < kEffortW; ++x)
      y[row * luma.bytesPerRow + x] = static_cast<uint8_t>(y[row * luma.bytesPerRow + x] + ((x - 2 * n) * 7 + (row - n) * 5) % 23);
  const PicturePlane chroma = picture.plane(1);
  uint8_t* uv = picture.mutableBase(1);
  for (int row = 0; row < chroma.height; ++row)
    for (int x = 0; x < kEffortW; ++x) uv[row * chroma.bytesPerRow + x] = static_cast<uint8_t>(118 + ((x + row + n) % 21));
}

/// An x264 tuning every writer uses while this lives.
struct TuningOverride {
  explicit TuningOverride(const X264Tuning& tuning) { overrideMovieEncoderTuning(tuning); }
  ~TuningOverride() { overrideMovieEncoderTuning(std::nullopt); }
  TuningOverride(const TuningOverride&) = delete;
  TuningOverride& operator=(const TuningOverride&) = delete;
};

struct Take {
  int effortSteps = 0;
  Packets packets;
};

/// A take of kEffortFrames moving frames through the real-time input, at the
/// lowest effort on frames [lowFrom, lowTo).
Take writeTake(const std::string& path, int lowFrom, int lowTo) {
  Take take;
  auto writer = makeMovieWriter(path);
  VideoWriterInput* input = writer->addVideoInput(h264Settings(kEffortW, kEffortH, kFps, 1'000'000), true);
  if (!input || !writer->startWriting()) return take;
  take.effortSteps = input->effortSteps();
  for (int n = 0; n < kEffortFrames; ++n) {
    if (n == lowFrom) input->setEffort(take.effortSteps - 1);
    if (n == lowTo) input->setEffort(0);
    PictureRef picture = input->makePicture();
    if (!picture) return take;
    drawMoving(*picture, n);
    if (!input->append(*picture, MediaTime{n, kFps})) return take;
  }
  input->markAsFinished();
  writer->endSession(MediaTime{kEffortFrames, kFps});
  writer->finishWriting();
  take.packets = readPackets(path);
  return take;
}

class TakeWriterMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorn-writer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(TakeWriterMovie, EachFrameShowsTheLatestPictureAtExactlyItsFrameTime) {
  const std::string path = file("screen.mp4");
  TakeWriter writer(path, TakeVideo{kW, kH, Bitrate::screen(kW, kH, kFps)}, kFps, {});
  writer.start();
  auto settle = [&] { (void)writer.hasSamples(); };  // waits until the queue has done what was asked

  writer.pump(5);  // no picture yet: nothing is written, the frames stay due
  settle();
  writer.video()->offer(IndexedPicture(1).view());
  writer.pump(8);  // catches up: frames 0 to 7 show 1
  settle();
  writer.video()->offer(IndexedPicture(9, kW + 1, kH).view());  // wrong sizes are ignored
  writer.video()->offer(IndexedPicture(9, kW, kH - 2).view());
  writer.pump(10);
  settle();
  writer.video()->offer(IndexedPicture(2).view());  // replaced before any frame fell due
  writer.video()->offer(IndexedPicture(3).view());
  writer.pump(12);
  settle();
  writer.video()->offer(IndexedPicture(4).view());
  writer.finish(150, kFps);  // the rest is filled with the latest picture

  std::vector<int> want(150, 4);
  std::fill(want.begin(), want.begin() + 10, 1);
  std::fill(want.begin() + 10, want.begin() + 12, 3);
  const auto video = decodeVideo(path);
  EXPECT_EQ(video.indices, want);
  ASSERT_EQ(video.timesS.size(), 150u);
  for (size_t n = 0; n < video.timesS.size(); ++n) EXPECT_NEAR(video.timesS[n], static_cast<double>(n) / kFps, 1e-9) << n;
  EXPECT_NEAR(probeMovie(path).durationS, 5.0, 1e-6);
}

TEST_F(TakeWriterMovie, ScreenVideoIsHighProfileH264TaggedBt709WithoutBFramesAndIndexFirst) {
  const std::string path = file("screen.mp4");
  TakeWriter writer(path, TakeVideo{kW, kH, Bitrate::screen(kW, kH, kFps)}, kFps, {});
  writer.start();
  for (int i = 0; i < 200; ++i) {
    writer.video()->offer(IndexedPicture(i).view());
    writer.pump(i + 1);
  }
  writer.finish(200, kFps);

  const auto info = probeMovie(path);
  EXPECT_TRUE(info.moovBeforeMdat);
  EXPECT_FALSE(info.fragmented);
  ASSERT_EQ(info.streams.size(), 1u);
  const auto& v = info.streams[0];
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.profile, "High");
  EXPECT_EQ(v.width, kW);
  EXPECT_EQ(v.height, kH);
  EXPECT_EQ(v.colorPrimaries, "bt709");
  EXPECT_EQ(v.colorTransfer, "bt709");
  EXPECT_EQ(v.colorSpace, "bt709");
  EXPECT_EQ(v.colorRange, "tv");
  // The converter's chroma sample is the mean of its 2 × 2 pixels: centred.
  EXPECT_EQ(v.chromaLocation, "center");
  const auto video = decodeVideo(path);
  ASSERT_EQ(video.timesS.size(), 200u);
  EXPECT_EQ(video.bFrames, 0);
  // A key frame at least every 2 × fps frames, from the first frame on.
  ASSERT_FALSE(video.keyFrameIndices.empty());
  EXPECT_EQ(video.keyFrameIndices.front(), 0);
  std::vector<int> keys = video.keyFrameIndices;
  keys.push_back(200);
  for (size_t k = 1; k < keys.size(); ++k) EXPECT_LE(keys[k] - keys[k - 1], 2 * kFps) << keys[k];
  // CABAC: x264 notes its settings in the stream.
  EXPECT_NE(test::readFile(path).find("cabac=1"), std::string::npos);
  EXPECT_NE(test::readFile(path).find("keyint=60 "), std::string::npos);
}

TEST_F(TakeWriterMovie, EveryPresetTheWriterChoosesGivesHighProfileWithCabac) {
  for (const char* preset : {"ultrafast", "superfast", "veryfast"}) {
    overrideMovieEncoderTuning(X264Tuning{preset, 0, 0, {}});
    const std::string path = file("screen.mp4");
    {
      TakeWriter writer(path, TakeVideo{kW, kH, 1'500'000}, kFps, {});
      writer.start();
      for (int i = 0; i < 10; ++i) {
        writer.video()->offer(IndexedPicture(i * 7).view());
        writer.pump(i + 1);
      }
      writer.finish(10, kFps);
    }
    overrideMovieEncoderTuning(std::nullopt);
    EXPECT_EQ(probeMovie(path).streams.at(0).profile, "High") << preset;
    const std::string movie = test::readFile(path);
    EXPECT_NE(movie.find("cabac=1"), std::string::npos) << preset;
    EXPECT_NE(movie.find("bframes=0"), std::string::npos) << preset;
  }
}

/// Luma of a page of made-up text lines: `kW` wide, `rows` high, glyphs of
/// 6 × 12 pixels, bright on dark, random in shape and line length.
std::vector<uint8_t> textPage(int rows) {
  constexpr int kLine = 12, kGlyph = 6;
  std::vector<uint8_t> page(static_cast<size_t>(kW) * rows, 16);
  std::mt19937 random(7);
  for (int line = 0; line < rows / kLine; ++line) {
    const int glyphs = static_cast<int>(random() % (kW / kGlyph));
    for (int g = 0; g < glyphs; ++g) {
      if (random() % 5 == 0) continue;  // a space
      const auto bits = static_cast<uint32_t>(random());
      for (int y = 0; y < kLine - 3; ++y)
        for (int x = 0; x < kGlyph - 1; ++x)
          if (bits >> ((y * 3 + x) % 32) & 1) page[static_cast<size_t>(line * kLine + 1 + y) * kW + g * kGlyph + x] = 235;
    }
  }
  return page;
}

/// PSNR of a decoded `kW` × `kH` luma against `source` (rows `kW` apart).
double lumaPsnr(const std::vector<uint8_t>& decoded, const uint8_t* source) {
  double error = 0;
  for (int i = 0; i < kW * kH; ++i) {
    const double d = decoded[static_cast<size_t>(i)] - source[i];
    error += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 / std::max(error / (kW * kH), 1e-3));
}

TEST_F(TakeWriterMovie, ScrolledTextKeepsItsDetail) {
  // A page of text scrolled by a few lines a frame, unevenly, as a terminal
  // or a log view scrolls on a busy screen.
  constexpr int kLine = 12, kFrames = 60;
  const int shifts[] = {1, 3, 2, 1, 4, 2, 3, 1};
  int pageRows = kH;
  for (int f = 0; f < kFrames; ++f) pageRows += shifts[f % std::size(shifts)] * kLine;
  const std::vector<uint8_t> page = textPage(pageRows);
  const std::string path = file("screen.mp4");
  std::vector<int> tops;
  {
    TakeWriter writer(path, TakeVideo{kW, kH, 600'000}, kFps, {});
    writer.start();
    std::vector<uint8_t> chroma(static_cast<size_t>(kW) * kH / 2, 128);
    for (int f = 0, top = 0; f < kFrames; top += shifts[f % std::size(shifts)] * kLine, ++f) {
      const PictureView view(kW, kH, {PicturePlane{page.data() + static_cast<size_t>(top) * kW, kW, kH},
                                      PicturePlane{chroma.data(), kW, kH / 2}});
      writer.video()->offer(view);
      tops.push_back(top);
      writer.pump(f + 1);
      (void)writer.hasSamples();
    }
    writer.finish(kFrames, kFps);
  }
  const auto video = decodeVideo(path, true);
  ASSERT_EQ(video.lumas.size(), static_cast<size_t>(kFrames));
  double sum = 0;
  for (int f = 0; f < kFrames; ++f) sum += lumaPsnr(video.lumas[f], page.data() + static_cast<size_t>(tops[f]) * kW);
  // The take's own tuning on this page at 600 kbit/s: 34.0 dB with
  // veryfast's hexagon search, which loses the text's motion; 38.3 dB with
  // the uneven multi-hexagon search.
  EXPECT_GT(sum / kFrames, 36.0);
}

TEST_F(TakeWriterMovie, StillTextStaysSharpAcrossKeyFrames) {
  // A take that starts on a still page and stays on it for three key frame
  // intervals, at a low rate: the encoder sees the page a few times (its
  // refinements and key frames), every other frame repeats, and the rate
  // control, which counts only what it sees, finds itself far over budget.
  constexpr int kFrames = 6 * kFps, kSharpFrom = 3;  // refined on its third frame
  const std::vector<uint8_t> page = textPage(kH);
  const std::vector<uint8_t> chroma(static_cast<size_t>(kW) * kH / 2, 128);
  const std::string path = file("screen.mp4");
  {
    TakeWriter writer(path, TakeVideo{kW, kH, 100'000}, kFps, {});
    writer.start();
    writer.video()->offer(PictureView(kW, kH, {PicturePlane{page.data(), kW, kH}, PicturePlane{chroma.data(), kW, kH / 2}}));
    for (int f = 0; f < kFrames; ++f) {
      writer.pump(f + 1);
      (void)writer.hasSamples();
    }
    writer.finish(kFrames, kFps);
  }
  const auto video = decodeVideo(path, true);
  ASSERT_EQ(video.lumas.size(), static_cast<size_t>(kFrames));
  EXPECT_GE(video.keyFrames, 3);
  std::vector<double> psnr;
  for (const auto& luma : video.lumas) psnr.push_back(lumaPsnr(luma, page.data()));
  // 47 dB once refined; after the third key frame 40 dB before, 53 now.
  for (int f = kSharpFrom; f < kFrames; ++f) EXPECT_GT(psnr[f], 45.0) << "frame " << f;
}

TEST_F(TakeWriterMovie, RepeatedPicturesDecodeAsThePictureBeforeThemAroundNewOnesAndKeyFrames) {
  // Runs of new pictures and of frames without one: single repeats, a still
  // stretch over more than two key frame intervals, a new picture on the
  // frame after a key frame, and a take that ends still.
  struct Run {
    int frames;
    bool fresh;
  };
  const Run runs[] = {{5, true}, {1, false}, {3, true},  {2, false},   {1, true}, {150, false},
                      {1, true}, {59, false}, {4, true}, {1, false},  {1, true}, {70, false}};
  const std::string path = file("screen.mp4");
  std::vector<int> want;
  {
    TakeWriter writer(path, TakeVideo{kW, kH, Bitrate::screen(kW, kH, kFps)}, kFps, {});
    writer.start();
    int picture = 0;
    for (const Run& run : runs) {
      for (int f = 0; f < run.frames; ++f) {
        if (run.fresh) writer.video()->offer(IndexedPicture(++picture).view());
        want.push_back(picture);
        writer.pump(static_cast<int64_t>(want.size()));
        (void)writer.hasSamples();  // the frame is written before the next picture comes
      }
    }
    writer.finish(static_cast<int64_t>(want.size()), kFps);
  }
  const auto video = decodeVideo(path);
  EXPECT_EQ(video.decoderComplaints, std::vector<std::string>{});
  EXPECT_EQ(video.indices, want);
  ASSERT_EQ(video.timesS.size(), want.size());
  for (size_t n = 0; n < video.timesS.size(); ++n) EXPECT_NEAR(video.timesS[n], static_cast<double>(n) / kFps, 1e-9) << n;
  std::vector<int> keys = video.keyFrameIndices;
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), 0);
  keys.push_back(static_cast<int>(want.size()));
  for (size_t k = 1; k < keys.size(); ++k) EXPECT_LE(keys[k] - keys[k - 1], 2 * kFps) << keys[k];
}

TEST_F(TakeWriterMovie, WhileTheTakeRunsTheFileIsWholeFragmentsThatPlayUpToAboutASecondAgo) {
  // The file as a process killed at that moment leaves it, looked at every
  // two thirds of a second of a take of new pictures and repeats (the first
  // fragment is complete half a second after the first second).
  const std::string path = file("screen.mp4");
  const std::string cut = file("cut.mp4");
  std::vector<int> want;
  {
    TakeWriter writer(path, TakeVideo{kW, kH, Bitrate::screen(kW, kH, kFps)}, kFps, {});
    writer.start();
    for (int i = 0; i < 150; ++i) {
      if (i % 3 != 2) writer.video()->offer(IndexedPicture(i).view());
      want.push_back(i % 3 != 2 ? i : i - 1);
      writer.pump(i + 1);
      (void)writer.hasSamples();  // the frame is written, as far as the writer writes it now
      if (i < kFps || i % 20 != 19) continue;
      fs::copy_file(path, cut, fs::copy_options::overwrite_existing);
      EXPECT_TRUE(probeMovie(cut).fragmented) << i;
      const auto video = decodeVideo(cut);
      EXPECT_EQ(video.decoderComplaints, std::vector<std::string>{}) << i;
      // Every frame from the start, but for at most the last second.
      EXPECT_GE(static_cast<int>(video.indices.size()), i + 1 - kFps) << i;
      EXPECT_LE(video.indices.size(), want.size()) << i;
      const size_t n = std::min(video.indices.size(), want.size());
      EXPECT_EQ(video.indices, std::vector<int>(want.begin(), want.begin() + static_cast<ptrdiff_t>(n))) << i;
      for (size_t k = 0; k < n; ++k) EXPECT_NEAR(video.timesS[k], static_cast<double>(k) / kFps, 1e-9) << i << " " << k;
    }
    writer.finish(150, kFps);
  }
  // Finished, it is an ordinary file with its index first, in its place.
  const auto info = probeMovie(path);
  EXPECT_FALSE(info.fragmented);
  EXPECT_TRUE(info.moovBeforeMdat);
  const auto video = decodeVideo(path);
  EXPECT_EQ(video.decoderComplaints, std::vector<std::string>{});
  EXPECT_EQ(video.indices, want);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"screen.mp4", "cut.mp4"}));
}

/// While it lives, no file of this process may grow beyond `bytes`: writes
/// past it fail (EFBIG) as they would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);  // the error, not the signal's end of the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousSignal_)(int) = SIG_DFL;
};

TEST_F(TakeWriterMovie, AWriteThatFailsIsToldAtOnceAndTheFileKeepsItsWholeFragments) {
  const std::string path = file("screen.mp4");
  std::atomic<int> pumped{0};
  std::atomic<int> toldAt{-1};
  TakeWriter writer(path, TakeVideo{kW, kH, 1'500'000}, kFps, {});
  writer.setOnFailed([&] { toldAt = pumped.load(); });
  writer.start();
  {
    const FileSizeLimit full(48 * 1024);
    for (int i = 0; i < 900 && toldAt < 0; ++i) {
      writer.video()->offer(IndexedPicture(i).view());
      pumped = i + 1;
      writer.pump(i + 1);
      (void)writer.hasSamples();
    }
  }
  ASSERT_GE(toldAt.load(), 0) << "the file never reached the limit";
  // Told on the pump whose fragment did not fit; the file ends with the last
  // whole fragment and plays up to it: all but the half second held back
  // from the file, the fragment that did not fit and the frame that closed it.
  EXPECT_LE(fs::file_size(path), 48u * 1024);
  const auto video = decodeVideo(path);
  EXPECT_EQ(video.decoderComplaints, std::vector<std::string>{});
  EXPECT_GE(static_cast<int>(video.indices.size()), toldAt - kFps - 1);
  for (size_t k = 0; k < video.indices.size(); ++k) EXPECT_EQ(video.indices[k], static_cast<int>(k));
  try {
    writer.finish(toldAt + 30, kFps);
    FAIL();
  } catch (const HelperError& e) {
    EXPECT_EQ(e.description(), "screen.mp4 failed: File too large");
  }
  EXPECT_EQ(decodeVideo(path).indices.size(), video.indices.size());  // the failed finish kept it
}

TEST_F(TakeWriterMovie, ATakeWithoutAnyPictureIsBlackToTheEnd) {
  const std::string path = file("camera.mp4");
  TakeWriter writer(path, TakeVideo{kW, kH, 1'500'000}, kFps, {});
  writer.start();
  writer.pump(40);
  writer.finish(90, kFps);
  const auto video = decodeVideo(path);
  EXPECT_EQ(video.indices, std::vector<int>(90, 0));  // every cell dark: luma 16
  EXPECT_NEAR(probeMovie(path).durationS, 3.0, 1e-6);
}

TEST_F(TakeWriterMovie, AudioTracksAreNamedAacAndFollowTheTakeClockAcrossAPause) {
  const std::string path = file("camera.mp4");
  TakeWriter writer(path, TakeVideo{kW, kH, 1'500'000}, kFps, {{"mic", 1}, {"system", 2}});
  writer.start();
  writer.video()->offer(IndexedPicture(5).view());
  const int64_t origin = 10'000'000'000;  // host instant of the take's start
  const int64_t tenMs = kRate / 100;
  TakeClock clock;
  auto feed = [&](int64_t fromBuffer, int64_t toBuffer, bool offGrid) {
    for (int64_t k = fromBuffer; k < toBuffer; ++k) {
      writer.appendAudio("mic", markedAudio(origin, k * tenMs, 1, offGrid), clock);
      writer.appendAudio("system", markedAudio(origin, k * tenMs, 2, offGrid), clock);
    }
  };
  clock.start(origin);
  feed(-20, 0, true);  // captured before the take
  AudioBuffer timeless = markedAudio(origin, 0, 1, true);
  timeless.presentationTime = MediaTime::invalid();
  writer.appendAudio("mic", timeless, clock);
  feed(0, 100, false);  // take time 0 to 1 s
  clock.pause(origin + 1'000'000'000);
  feed(100, 150, true);  // inside the pause
  clock.resume(origin + 1'500'000'000);
  feed(150, 250, false);  // host 1.5 to 2.5 s: take time 1 to 2 s, no gap
  writer.pump(30);
  writer.finish(60, kFps);

  const auto info = probeMovie(path);
  ASSERT_EQ(info.streams.size(), 3u);
  EXPECT_TRUE(info.moovBeforeMdat);
  EXPECT_FALSE(info.fragmented);
  EXPECT_NEAR(info.durationS, 2.0, 1e-6);  // no track runs past the session's end
  struct Track {
    const char* name;
    int channels;
  };
  const Track tracks[] = {{"mic", 1}, {"system", 2}};
  for (int t = 0; t < 2; ++t) {
    const auto& s = info.streams[static_cast<size_t>(t) + 1];
    EXPECT_EQ(s.type, "audio");
    EXPECT_EQ(s.codec, "aac");
    EXPECT_EQ(s.profile, "LC");
    EXPECT_EQ(s.handlerName, tracks[t].name);
    EXPECT_EQ(s.channels, tracks[t].channels);
    EXPECT_EQ(s.sampleRate, kRate);

    const auto audio = decodeAudio(path, t);
    EXPECT_NEAR(audio.firstS, 0.0, 1e-6);
    // The decoder hands out whole AAC frames of 1024 samples.
    EXPECT_GE(audio.samples, 2 * kRate);
    EXPECT_LT(audio.samples, 2 * kRate + 1024);
    std::vector<double> want;
    for (int i = 0; i < 20; ++i) want.push_back(i * 0.1);
    ASSERT_EQ(audio.markerOnsetsS.size(), want.size()) << tracks[t].name;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(audio.markerOnsetsS[i], want[i], 0.002) << i;
  }
  EXPECT_TRUE(writer.hasSamples());
  // The names as a player sees them.
  const std::string names = run("ffprobe -v error -show_entries stream_tags=handler_name -of csv=p=0 '" + path + "'");
  EXPECT_NE(names.find("mic\n"), std::string::npos) << names;
  EXPECT_NE(names.find("system\n"), std::string::npos) << names;
}

TEST_F(TakeWriterMovie, AnAudioOnlyFileEndsWithItsSession) {
  const std::string path = file("camera.mp4");
  TakeWriter writer(path, std::nullopt, kFps, {{"mic", 1}});
  writer.start();
  TakeClock clock;
  clock.start(1'000'000'000);
  // 0.3 s of audio starting 0.2 s into the take, into a take of 45 frames.
  for (int64_t k = 20; k < 50; ++k) writer.appendAudio("mic", markedAudio(1'000'000'000, k * 480, 1, false), clock);
  writer.finish(15, kFps);
  const auto info = probeMovie(path);
  ASSERT_EQ(info.streams.size(), 1u);
  // The track starts at zero (silence up to the first buffer) and is cut at 0.5 s.
  EXPECT_NEAR(info.durationS, 0.5, 1e-6);
  const auto audio = decodeAudio(path);
  EXPECT_NEAR(audio.firstS, 0.0, 1e-6);
  ASSERT_EQ(audio.markerOnsetsS.size(), 3u);
  EXPECT_NEAR(audio.markerOnsetsS[0], 0.2, 0.002);
  EXPECT_NEAR(audio.markerOnsetsS[2], 0.4, 0.002);
}

TEST_F(TakeWriterMovie, MonoTracksAreEncodedAt128AndStereoAt160Kbits) {
  // Noise keeps the encoder at its full rate, which the file then reports.
  const std::string path = file("camera.mp4");
  TakeWriter writer(path, std::nullopt, kFps, {{"mic", 1}, {"system", 2}});
  writer.start();
  TakeClock clock;
  clock.start(1);
  uint32_t seed = 1;
  for (int64_t k = 0; k < 300; ++k) {
    for (int channels : {1, 2}) {
      auto* samples = new int16_t[480 * static_cast<size_t>(channels)];
      for (int i = 0; i < 480 * channels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
      }
      AudioBuffer b;
      b.presentationTime = MediaTime{1 + k * 10'000'000, MediaTime::nanoseconds};
      b.sampleRate = kRate;
      b.channels = channels;
      b.format = SampleFormat::int16;
      b.sampleCount = 480;
      b.data = std::shared_ptr<const uint8_t[]>(reinterpret_cast<const uint8_t*>(samples),
                                                [](const uint8_t* p) { delete[] reinterpret_cast<const int16_t*>(p); });
      writer.appendAudio(channels == 1 ? "mic" : "system", b, clock);
    }
  }
  writer.finish(90, kFps);
  const auto info = probeMovie(path);
  ASSERT_EQ(info.streams.size(), 2u);
  EXPECT_NEAR(static_cast<double>(info.streams[0].bitRate), 128'000, 6'400);
  EXPECT_NEAR(static_cast<double>(info.streams[1].bitRate), 160'000, 8'000);
}

TEST_F(TakeWriterMovie, CancelLeavesNothingBehind) {
  TakeWriter writer(file("screen.mp4"), TakeVideo{kW, kH, 1'500'000}, kFps, {{"system", 2}});
  writer.start();
  writer.video()->offer(IndexedPicture(3).view());
  writer.pump(20);
  (void)writer.hasSamples();
  EXPECT_TRUE(fs::exists(file("screen.mp4")));
  writer.cancel();
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TakeWriterMovie, AnUnwritablePlaceFailsConstructionWithThePlatformsError) {
  EXPECT_THROW(TakeWriter(file("missing/screen.mp4"), TakeVideo{kW, kH, 1'500'000}, kFps, {}), PlatformError);
}

TEST_F(TakeWriterMovie, AnOddSizeIsRefusedAsATrack) {
  try {
    TakeWriter writer(file("screen.mp4"), TakeVideo{161, 121, 1'500'000}, kFps, {});
    FAIL();
  } catch (const HelperError& e) {
    EXPECT_EQ(e.description(), "Could not add a 161x121 H.264 track.");
  }
}

TEST_F(TakeWriterMovie, TheTakesInputHasStepsBelowItsFullEffortOnEveryPresetThatSearches) {
  for (const char* preset : {"veryfast", "superfast"}) {
    const TuningOverride tuning(X264Tuning{preset, 0, 2, ""});
    auto writer = makeMovieWriter(file("screen.mp4"));
    VideoWriterInput* input = writer->addVideoInput(h264Settings(kEffortW, kEffortH, kFps, 1'000'000), true);
    ASSERT_NE(input, nullptr) << preset;
    EXPECT_GT(input->effortSteps(), 1) << preset;
    writer->cancelWriting();
  }
}

TEST_F(TakeWriterMovie, LoweredEffortChangesLaterFramesButNotTheParameterSetsNorWhatTheFramesShow) {
  const TuningOverride tuning(X264Tuning{"veryfast", 0, 2, ""});
  const std::string full = file("full.mp4"), lowered = file("lowered.mp4");
  const Take a = writeTake(full, -1, -1);
  const Take b = writeTake(lowered, 30, 60);
  ASSERT_GT(b.effortSteps, 1);
  ASSERT_EQ(a.packets.frames.size(), static_cast<size_t>(kEffortFrames));
  ASSERT_EQ(b.packets.frames.size(), static_cast<size_t>(kEffortFrames));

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
  std::vector<int> want(kEffortFrames);
  for (int n = 0; n < kEffortFrames; ++n) want[n] = n;
  EXPECT_EQ(video.indices, want);
  ASSERT_EQ(video.timesS.size(), static_cast<size_t>(kEffortFrames));

  // The parameter sets are still the ones libavcodec's x264 writes for a
  // take: an encoder that must write exactly them accepts them.
  auto follower = makeMovieWriter(file("follower.mp4"));
  const std::vector<uint8_t> avcC(b.packets.extradata.begin(), b.packets.extradata.end());
  EXPECT_NE(follower->addVideoInputFollowing(h264Settings(kEffortW, kEffortH, kFps, 1'000'000), avcC), nullptr);
  follower->cancelWriting();
}

TEST_F(TakeWriterMovie, OnlyAStillFirstPictureAtFullEffortIsRefinedSoonerThanHalfASecond) {
  // Pictures held for four frames: the take's first, at full effort or at
  // the lowest, or one in the middle of moving content. A frame the encoder
  // sees again costs a frame's bits, a repeat written by hand a few bytes;
  // only the first, at full effort, is seen again, on its third frame.
  struct Case {
    const char* what;
    int heldFrom;  // the held picture's first frame
    bool lowered;
    bool refined;
  };
  const Case cases[] = {
      {"the first picture", 0, false, true},
      {"the first picture at the lowest effort", 0, true, false},
      {"a picture of moving content", 10, false, false},
  };
  constexpr int kHeld = 4, kFrames = 20;
  constexpr size_t kRepeatBytes = 64;
  const TuningOverride tuning(X264Tuning{"veryfast", 0, 2, ""});
  for (const Case& c : cases) {
    const std::string path = file("screen.mp4");
    {
      auto writer = makeMovieWriter(path);
      VideoWriterInput* input = writer->addVideoInput(h264Settings(kEffortW, kEffortH, kFps, 1'000'000), true);
      ASSERT_TRUE(input && writer->startWriting()) << c.what;
      if (c.lowered) input->setEffort(input->effortSteps() - 1);
      PictureRef picture;
      for (int n = 0; n < kFrames; ++n) {
        if (n <= c.heldFrom || n >= c.heldFrom + kHeld) {
          picture = input->makePicture();
          ASSERT_TRUE(picture) << c.what;
          drawMoving(*picture, n);
        }
        ASSERT_TRUE(input->append(*picture, MediaTime{n, kFps})) << c.what << " " << n;
      }
      input->markAsFinished();
      writer->endSession(MediaTime{kFrames, kFps});
      writer->finishWriting();
    }
    const Packets packets = readPackets(path);
    ASSERT_EQ(packets.frames.size(), static_cast<size_t>(kFrames)) << c.what;
    for (int n = c.heldFrom + 1; n < c.heldFrom + kHeld; ++n) {
      const bool encoded = packets.frames[static_cast<size_t>(n)].size() > kRepeatBytes;
      EXPECT_EQ(encoded, c.refined && n == c.heldFrom + 2) << c.what << ", frame " << n;
    }
    fs::remove(path);
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A take directory is the host's text: a name that looks like a URL must
// still be a local file, never a network address.
TEST(MovieWriterPath, ANameWithAProtocolPrefixIsALocalFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorn-writer-url-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    auto writer = makeMovieWriter("http:clip.mp4");
    EXPECT_TRUE(std::filesystem::exists(dir / "http:clip.mp4"));
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn
