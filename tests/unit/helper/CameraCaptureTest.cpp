// Cameras: the format choice, the conversion into lent buffers, the errors
// of opening, and (only inside tests/e2e/camera_pipewire.sh, which starts
// the PipeWire desktop with the test camera and sets VORN_TEST_DESKTOP=1)
// pictures of a live camera and a camera that goes away while running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CameraCapture.hpp"
#include "CameraIds.hpp"
#include "CaptureDevices.hpp"
#include "MonotonicClock.hpp"
#include "v4l2/V4l2Camera.hpp"
#include "video/CameraFormats.hpp"
#include "video/CameraPictures.hpp"
#include "video/Nv12Converter.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Sizing.hpp"

extern char** environ;

namespace vorn {

void PrintTo(const CameraFormatOffer& o, std::ostream* os) {
  *os << (o.encoding == CameraEncoding::mjpeg ? "mjpeg " : "layout ") << static_cast<int>(o.layout) << " " << o.width
      << "x" << o.height;
}

namespace {

using namespace std::chrono_literals;
using L = SourceLayout;

TEST(CameraFormats, TakesThePreferredSizeElseTheNearestInTheCheapestLayout) {
  struct Case {
    const char* what;
    std::vector<CameraFormatOffer> offers;
    std::optional<CameraFormatOffer> want;
  };
  const Case cases[] = {
      {"720p among others", {{L::yuyv, 640, 480}, {L::yuyv, 1280, 720}, {L::yuyv, 1920, 1080}}, {{L::yuyv, 1280, 720}}},
      {"720p in the cheapest layout", {{L::i420, 1280, 720}, {L::nv12, 1280, 720}, {L::yuyv, 1280, 720}},
       {{L::nv12, 1280, 720}}},
      {"720p only in a dearer layout beats a cheap other size", {{L::nv12, 1920, 1080}, {L::rgbx, 1280, 720}},
       {{L::rgbx, 1280, 720}}},
      {"nearest by area: 960x540 over 1920x1080", {{L::yuyv, 1920, 1080}, {L::yuyv, 960, 540}},
       {{L::yuyv, 960, 540}}},
      {"nearest by area: 1024x768 over 640x480", {{L::yuyv, 640, 480}, {L::yuyv, 1024, 768}},
       {{L::yuyv, 1024, 768}}},
      {"half and double are as far: the larger wins", {{L::yuyv, 640, 720}, {L::yuyv, 2560, 720}},
       {{L::yuyv, 2560, 720}}},
      {"odd sizes are taken, empty ones passed over", {{L::yuyv, 1281, 721}, {L::yuyv, 0, 0}, {L::uyvy, 320, 240}},
       {{L::yuyv, 1281, 721}}},
      {"a 1 x 1 camera", {{L::yuyv, 0, 1}, {L::rgbx, 1, 1}}, {{L::rgbx, 1, 1}}},
      {"motion JPEG of the preferred size beats raw of another", {{L::yuyv, 640, 480}, mjpegOffer(1280, 720)},
       mjpegOffer(1280, 720)},
      {"raw beats motion JPEG of the same size", {mjpegOffer(1280, 720), {L::rgbx, 1280, 720}},
       {{L::rgbx, 1280, 720}}},
      {"motion JPEG alone", {mjpegOffer(320, 240), mjpegOffer(1920, 1080)}, mjpegOffer(1920, 1080)},
      {"nothing offered", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseCameraFormat(c.offers), c.want);
  }
}

TEST(CameraFormats, RangesOfferThePreferredSizeWhenTheyHoldIt) {
  using Sizes = std::vector<std::pair<int, int>>;
  EXPECT_EQ(sizesOfRange(160, 120, 1920, 1080, 1, 1), (Sizes{{1280, 720}, {1920, 1080}, {160, 120}}));
  EXPECT_EQ(sizesOfRange(320, 240, 1920, 1080, 16, 8), (Sizes{{1280, 720}, {1920, 1080}, {320, 240}}));
  EXPECT_EQ(sizesOfRange(100, 100, 1920, 1080, 16, 16), (Sizes{{1920, 1080}, {100, 100}}));  // steps miss 1280
  EXPECT_EQ(sizesOfRange(160, 120, 640, 480, 1, 1), (Sizes{{640, 480}, {160, 120}}));
  EXPECT_EQ(sizesOfRange(640, 480, 640, 480, 0, 0), (Sizes{{640, 480}}));
  EXPECT_EQ(sizesOfRange(640, 480, 320, 240, 1, 1), Sizes{});
}

TEST(CameraPictures, PlanesInOneBlockFollowEachOtherWithOddSizesRoundedUp) {
  struct Case {
    const char* what;
    L layout;
    int w, h, stride;
    size_t size;
    std::vector<size_t> offsets;  // empty: refused
    std::vector<int> strides;
  };
  const Case cases[] = {
      {"yuyv 640x480", L::yuyv, 640, 480, 1280, 1280 * 480, {0}, {1280}},
      {"yuyv 641x481: the last pair whole", L::yuyv, 641, 481, 1284, 1284 * 481, {0}, {1284}},
      {"yuyv 641 wide in rows of 1282: short", L::yuyv, 641, 481, 1282, 1284 * 481, {}, {}},
      {"yuyv 1x1", L::yuyv, 1, 1, 4, 4, {0}, {4}},
      {"bgrx 3x3", L::bgrx, 3, 3, 12, 36, {0}, {12}},
      {"bgrx 3x3, one byte short", L::bgrx, 3, 3, 12, 35, {}, {}},
      {"nv12 640x480", L::nv12, 640, 480, 640, 640 * 480 * 3 / 2, {0, 640 * 480}, {640, 640}},
      {"nv12 3x3: chroma rows of two pairs", L::nv12, 3, 3, 3, 9 + 8, {0, 9}, {3, 4}},
      {"i420 640x480", L::i420, 640, 480, 640, 640 * 480 * 3 / 2, {0, 640 * 480, 640 * 480 * 5 / 4}, {640, 320, 320}},
      {"i420 3x3: 2x2 chroma planes", L::i420, 3, 3, 3, 9 + 4 + 4, {0, 9, 13}, {3, 2, 2}},
      {"i420 3x3, short of the last chroma row", L::i420, 3, 3, 3, 16, {}, {}},
      {"i420 1x1", L::i420, 1, 1, 1, 3, {0, 1, 2}, {1, 1, 1}},
  };
  std::vector<uint8_t> block(1284 * 481);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    const bool ok = sourcePlanesInBlock(c.layout, c.w, c.h, block.data(), c.size, c.stride, planes, strides);
    ASSERT_EQ(ok, !c.offsets.empty());
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(planes[i] - block.data(), static_cast<ptrdiff_t>(c.offsets[i])) << "plane " << i;
      EXPECT_EQ(strides[i], c.strides[i]) << "plane " << i;
    }
  }
}

/// An NV12 picture in plain memory, as a consumer lends it.
class LentPicture final : public PictureBuffer {
 public:
  LentPicture(int w, int h, int stride, uint8_t fill)
      : w_(w), h_(h), stride_(stride), data_(static_cast<size_t>(stride) * static_cast<size_t>(h) * 3 / 2, fill) {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  int planeCount() const override { return 2; }
  PicturePlane plane(int i) const override {
    return i == 0 ? PicturePlane{data_.data(), stride_, h_}
                  : PicturePlane{data_.data() + static_cast<size_t>(stride_) * static_cast<size_t>(h_), stride_, h_ / 2};
  }
  uint8_t* mutableBase(int i) override { return const_cast<uint8_t*>(plane(i).base); }
  uint8_t luma(int x, int y) const { return data_[static_cast<size_t>(y * stride_ + x)]; }
  std::pair<int, int> chroma(int x, int y) const {
    const uint8_t* c = plane(1).base + (y / 2) * stride_ + (x / 2) * 2;
    return {c[0], c[1]};
  }

 private:
  int w_, h_, stride_;
  std::vector<uint8_t> data_;
};

TEST(CameraPictures, ConvertsOnceIntoTheLentBufferWithBlackBarsAndMatchesTheOwnFrame) {
  // A 4:3 grey YUYV picture into a 16:9 frame full of garbage: pillar boxed.
  const int sw = 64, sh = 48, dw = 128, dh = 72;
  std::vector<uint8_t> yuyv(static_cast<size_t>(sw * sh * 2));
  for (size_t i = 0; i < yuyv.size(); i += 4) {
    yuyv[i] = 180;
    yuyv[i + 1] = 90;
    yuyv[i + 2] = 180;
    yuyv[i + 3] = 160;
  }
  const uint8_t* planes[1] = {yuyv.data()};
  const int strides[1] = {sw * 2};
  LentPicture lent(dw, dh, 160, 0x55);
  Nv12Converter converter(dw, dh);
  converter.convertInto(planes, strides, L::yuyv, sw, sh, lent.mutableBase(0), 160, lent.mutableBase(1), 160);
  Nv12Converter own(dw, dh);
  own.convert(planes, strides, L::yuyv, sw, sh);
  const FrameArea at = own.placed();
  ASSERT_FALSE(at.empty());
  ASSERT_LT(at.w, dw);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      ASSERT_EQ(lent.luma(x, y), own.luma()[y * own.stride() + x]) << x << "," << y;
      const bool inside = x >= at.x && x < at.x + at.w && y >= at.y && y < at.y + at.h;
      if (!inside) {
        ASSERT_EQ(lent.luma(x, y), 16) << x << "," << y;
        ASSERT_EQ(lent.chroma(x, y), std::make_pair(128, 128)) << x << "," << y;
      }
    }
}

TEST(CameraPictures, OnlyEvenSizesOfAtLeastTwoAreDelivered) {
  struct Case {
    int w, h;
    bool ok;
  } cases[] = {{2, 2, true}, {1280, 720, true}, {0, 0, false}, {1, 2, false}, {2, 1, false}, {641, 480, false},
               {640, 481, false}, {-2, 480, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    try {
      checkCameraPictureSize(c.w, c.h);
      EXPECT_TRUE(c.ok);
    } catch (const PlatformError& e) {
      EXPECT_FALSE(c.ok);
      EXPECT_EQ(e.domain(), kCameraErrorDomain);
      EXPECT_EQ(e.code(), errorNumber(CameraErrorCode::failed));
      EXPECT_EQ(e.localizedDescription(), "The camera cannot deliver pictures of " + std::to_string(c.w) + " x " +
                                              std::to_string(c.h) + " pixels.");
    }
  }
}

TEST(CameraIds, NameTheBackEndAndTellNodesOfOneNameApartForTheirWholeLife) {
  using Nodes = std::vector<PipeWireNodeName>;
  using Ids = std::vector<std::string>;
  struct Case {
    const char* what;
    Nodes nodes;
    Ids ids;
  };
  const Case cases[] = {
      {"a camera alone: its name, the same after replugging", {{"usb-cam", 40}}, {"pipewire:usb-cam"}},
      {"named like a device path", {{"/dev/video0", 41}}, {"pipewire:/dev/video0"}},
      {"two of one name: both with their serials", {{"dupcam", 51}, {"other", 52}, {"dupcam", 53}},
       {"pipewire:dupcam#51", "pipewire:other", "pipewire:dupcam#53"}},
      {"the first of them gone: the other by its name again", {{"dupcam", 53}}, {"pipewire:dupcam"}},
      {"# and % in names never pass for a serial", {{"cam#5", 7}, {"cam", 5}, {"cam", 6}, {"100%", 8}},
       {"pipewire:cam%235", "pipewire:cam#5", "pipewire:cam#6", "pipewire:100%25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pipeWireCameraIds(c.nodes), c.ids);
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(findPipeWireCamera(c.ids[i], c.nodes), i) << c.ids[i];
  }
  // Ids of before: a serial id names its node for as long as it lives, the
  // gone node's names nothing; the name alone names the oldest of its nodes.
  const Nodes after = {{"dupcam", 53}};
  EXPECT_EQ(findPipeWireCamera("pipewire:dupcam#53", after), 0u);
  EXPECT_EQ(findPipeWireCamera("pipewire:dupcam#51", after), std::nullopt);
  EXPECT_EQ(findPipeWireCamera("pipewire:dupcam", Nodes{{"dupcam", 53}, {"dupcam", 51}}), 1u);
  for (const char* id : {"dupcam", "dupcam#53", "v4l2:dupcam", "pipewire:dupcam#", "pipewire:dupcam#053", ""})
    EXPECT_EQ(findPipeWireCamera(id, after), std::nullopt) << id;
  EXPECT_EQ(v4l2CameraId("/dev/v4l/by-id/usb-Cam-video-index0"), "v4l2:/dev/v4l/by-id/usb-Cam-video-index0");
}

TEST(CameraPictures, AStoppedCameraIsToldOnceWithTheCauseAlone) {
  // The take words the warning around the cause: "The camera X stopped
  // (it is gone); ...", not around a sentence of its own.
  struct Failures final : CameraPictureSink {
    PictureRef pictureBuffer() override { return nullptr; }
    void pictureTaken(PictureRef, uint64_t) override {}
    void cameraFailed(const PlatformError& e) override { told.push_back(e); }
    std::vector<PlatformError> told;
  };
  auto sink = std::make_shared<Failures>();
  CameraPictureDelivery delivery(64, 36, sink);
  delivery.fail("it is gone");
  delivery.fail("its stream ended");
  ASSERT_EQ(sink->told.size(), 1u);
  EXPECT_EQ(sink->told[0].domain(), kCameraErrorDomain);
  EXPECT_EQ(sink->told[0].code(), errorNumber(CameraErrorCode::failed));
  EXPECT_EQ(sink->told[0].localizedDescription(), "it is gone");
}

/// How many V4L2 cameras this machine has (none on the test machines).
size_t v4l2DeviceCount() { return v4l2CameraDevices().size(); }

TEST(CameraCapture, UnknownIdsAreNoSuchCamera) {
  for (const std::string id :
       {"no-such-camera", "default", "/dev/video-none", "", "pipewire:", "pipewire:no-such-camera", "v4l2:/dev/video-none"}) {
    SCOPED_TRACE(id);
    try {
      openCamera(id);
      ADD_FAILURE() << "opened";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), kCameraErrorDomain);
      EXPECT_EQ(e.code(), errorNumber(CameraErrorCode::noSuchCamera));
      EXPECT_EQ(e.localizedDescription(), "No camera with id " + id + " (was it unplugged?).");
    }
  }
}

TEST(CameraCapture, APipeWireServerThatNeverAnswersCountsAsNone) {
  // A socket where PipeWire's would be, that takes connections and never
  // says a word: listing, opening and the permission give up in time.
  char dir[] = "/tmp/vorn-camera-mute.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/pipewire-0";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  ::unsetenv("PIPEWIRE_REMOTE");

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cameraDevices().size(), v4l2DeviceCount());
  try {
    openCamera("pipewire:vorn-test-camera");
    ADD_FAILURE() << "opened";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), errorNumber(CameraErrorCode::noSuchCamera));
  }
  // Bounded, not fast: the limits are a few seconds each; a hang would never end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);

  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ::close(listener);
  std::filesystem::remove_all(dir);
}

// From here on: a live camera on the headless desktop.

bool desktopCamera() {
  const char* on = std::getenv("VORN_TEST_DESKTOP");
  return on && std::string(on) == "1" && std::getenv("VORN_TEST_CAMERA");
}

#define REQUIRE_CAMERA() \
  if (desktopCamera()) { \
  } else                 \
    GTEST_SKIP() << "needs the PipeWire desktop and its test camera (tests/e2e/camera_pipewire.sh)"

/// Collects what a camera delivers, into lent buffers of its own.
class Collector final : public CameraPictureSink {
 public:
  Collector(int w, int h) : w_(w), h_(h) {}
  PictureRef pictureBuffer() override { return std::make_shared<LentPicture>(w_, h_, w_ + 32, 0x55); }
  void pictureTaken(PictureRef picture, uint64_t hostTimeNs) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex_);
    thread_ = name;
    pictures_.push_back(std::static_pointer_cast<LentPicture>(picture));
    times_.push_back(hostTimeNs);
    if (pictures_.size() > 8) pictures_.erase(pictures_.begin());  // the newest few are enough
    ++count_;
    changed_.notify_all();
  }
  void cameraFailed(const PlatformError& e) override {
    std::lock_guard lock(mutex_);
    failure_ = e;
    changed_.notify_all();
  }
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, done);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<LentPicture>> pictures_;
  std::vector<uint64_t> times_;
  size_t count_ = 0;
  std::optional<PlatformError> failure_;
  std::string thread_;

 private:
  int w_, h_;
};

/// The tests' camera program, started on its own, ended on scope exit.
class TestCamera {
 public:
  explicit TestCamera(const std::string& name, std::vector<std::string> options = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string program = std::getenv("VORN_TEST_CAMERA");
    std::vector<std::string> argv{program, "--name", name, "--description", "Camera " + name};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + program);
    }
    // "ready <node>" once its node exists.
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    char ch = 0;
    while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') text.push_back(ch);
    ::close(fds[0]);
    if (!text.starts_with("ready ")) throw std::runtime_error("the test camera did not start");
  }
  ~TestCamera() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(CameraDesktop, ListsAndOpensCamerasOfEachLayoutAndDeliversMovingNv12PicturesInOrder) {
  REQUIRE_CAMERA();
  struct Case {
    const char* format;
    const char* size;
    int nativeW, nativeH;
    int w, h;  // delivered
  };
  const Case cases[] = {
      {"yuy2", "1280x720", 1280, 720, 640, 360},  // reduced: the scaling path
      {"i420", "1280x720", 1280, 720, 1280, 720},  // three planes in one block, 1:1
      {"nv12", "640x480", 640, 480, 852, 480},     // pillar boxed into a wider frame
      {"bgrx", "320x240", 320, 240, 320, 240},
      {"rgba", "320x240", 320, 240, 320, 240},  // asked for as offered, alpha read past
      {"bgra", "320x240", 320, 240, 320, 240},
      {"yuy2", "641x481", 641, 481, 640, 480},  // odd: rows end in a whole pair
      {"mjpg", "1280x720", 1280, 720, 1280, 720},  // decoded by libjpeg-turbo first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.size);
    const std::string name = std::string("vorn-camera-test-") + c.format + "-" + c.size;
    TestCamera producer(name, {"--format", c.format, "--size", c.size});
    const auto devices = cameraDevices();
    auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uniqueID == "pipewire:" + name; });
    ASSERT_NE(it, devices.end()) << "not listed";
    EXPECT_EQ(it->localizedName, "Camera " + name);

    auto camera = openCamera(it->uniqueID);
    EXPECT_EQ(camera->name(), "Camera " + name);
    EXPECT_EQ(camera->nativeWidth(), c.nativeW);
    EXPECT_EQ(camera->nativeHeight(), c.nativeH);
    const int w = c.w, h = c.h;
    auto sink = std::make_shared<Collector>(w, h);
    const uint64_t before = monotonicNowNs();
    camera->start(w, h, sink);
    ASSERT_TRUE(sink->waitFor([&] { return sink->count_ >= 12; })) << "pictures: " << sink->count_;
    camera->stop();
    const size_t stopped = sink->count_;
    const uint64_t after = monotonicNowNs();

    std::lock_guard lock(sink->mutex_);
    EXPECT_EQ(sink->count_, stopped) << "a picture came after stop returned";
    EXPECT_FALSE(sink->failure_);
    EXPECT_EQ(sink->thread_, std::string("vorn.camera.video").substr(0, 15));
    for (size_t i = 0; i < sink->times_.size(); ++i) {
      EXPECT_GT(sink->times_[i], before);
      EXPECT_LT(sink->times_[i], after);
      if (i) {
        EXPECT_GT(sink->times_[i], sink->times_[i - 1]);
      }
    }
    // Video-range NV12 with content: not one flat colour, no stray fill
    // bytes; black bars where the picture does not reach.
    const auto& last = *sink->pictures_.back();
    const FrameArea at = fitRect(c.nativeW, c.nativeH, w, h);
    int lo = 255, hi = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = last.luma(x, y);
        if (x < at.x || x >= at.x + at.w) {
          ASSERT_EQ(v, 16) << "bar at " << x << "," << y;
          continue;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    EXPECT_GE(lo, 16);
    EXPECT_LE(hi, 235);
    EXPECT_GT(hi - lo, 100);
    for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2) {
        auto [cb, cr] = last.chroma(x, y);
        ASSERT_TRUE(cb >= 16 && cb <= 240 && cr >= 16 && cr <= 240) << x << "," << y << ": " << cb << " " << cr;
      }
    // The picture moves: two pictures apart differ.
    const auto& earlier = *sink->pictures_.front();
    int differing = 0, samples = 0;
    for (int y = 0; y < h; y += 4)
      for (int x = at.x; x < at.x + at.w; x += 4, ++samples) differing += earlier.luma(x, y) != last.luma(x, y);
    EXPECT_GT(differing, samples / 4);
    camera->stop();  // again: harmless
  }
}

TEST(CameraDesktop, TwoCamerasOfOneNameHaveIdsOfTheirOwn) {
  REQUIRE_CAMERA();
  const std::string name = "vorn-camera-test-twin";
  TestCamera first(name);
  TestCamera second(name, {"--description", "Second twin"});
  std::vector<CaptureDeviceInfo> twins;
  for (const auto& d : cameraDevices())
    if (d.uniqueID.starts_with("pipewire:" + name)) twins.push_back(d);
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].localizedName, "Camera " + name);
  EXPECT_EQ(twins[1].localizedName, "Second twin");
  for (const auto& twin : twins) EXPECT_TRUE(twin.uniqueID.starts_with("pipewire:" + name + "#")) << twin.uniqueID;
  EXPECT_EQ(openCamera(twins[1].uniqueID)->name(), "Second twin");
  EXPECT_EQ(openCamera(twins[0].uniqueID)->name(), "Camera " + name);
}

TEST(CameraDesktop, ACameraOfNoReadableFormatIsUnreadable) {
  REQUIRE_CAMERA();
  const std::string id = "pipewire:vorn-camera-test-rgb16";
  TestCamera producer("vorn-camera-test-rgb16", {"--format", "rgb16"});
  try {
    openCamera(id);
    ADD_FAILURE() << "opened";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), kCameraErrorDomain);
    EXPECT_EQ(e.code(), errorNumber(CameraErrorCode::unreadable));
    EXPECT_EQ(e.localizedDescription(), "Could not read the camera.");
  }
}

TEST(CameraDesktop, ACameraThatGoesAwayWhileRunningIsReportedOnce) {
  REQUIRE_CAMERA();
  const std::string id = "pipewire:vorn-camera-test-gone";
  TestCamera producer("vorn-camera-test-gone");
  auto camera = openCamera(id);
  auto sink = std::make_shared<Collector>(1280, 720);
  camera->start(1280, 720, sink);
  ASSERT_TRUE(sink->waitFor([&] { return sink->count_ >= 3; }));
  producer.end();
  ASSERT_TRUE(sink->waitFor([&] { return sink->failure_.has_value(); })) << "no failure reported";
  {
    std::lock_guard lock(sink->mutex_);
    EXPECT_EQ(sink->failure_->domain(), kCameraErrorDomain);
    EXPECT_EQ(sink->failure_->code(), errorNumber(CameraErrorCode::failed));
  }
  camera->stop();
  // Gone from the list, and opening it again says so.
  const auto devices = cameraDevices();
  EXPECT_TRUE(std::none_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uniqueID == id; }));
  try {
    openCamera(id);
    ADD_FAILURE() << "opened a camera that is gone";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), errorNumber(CameraErrorCode::noSuchCamera));
  }
}

}  // namespace
}  // namespace vorn
