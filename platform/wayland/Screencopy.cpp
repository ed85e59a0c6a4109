/*
 * Takes one picture of an output through wlroots' screencopy protocol, on a connection of its own.
 * screencopyOutput binds the registry's outputs, wl_shm and the screencopy manager into Globals,
 * waits two roundtrips so the outputs' positions arrive, and picks the output by its top left. It
 * then asks for a frame, learns the buffer's format and size from the frame's buffer event, backs
 * a wl_buffer with its own memfd, asks for the copy and waits for ready. The rows are copied out
 * top row first; every failure, timeout or thrown connection error ends in no picture.
 */
#include "wayland/Screencopy.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "wayland/WaylandConnection.hpp"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace vorn::wayland {
namespace {

// Each output's logical top left, filled in by its geometry event and used to match the requested
// rectangle.
struct Output {
  wl_output* output = nullptr;
  int x = 0, y = 0;
};

struct Globals {
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;

  // Outputs are destroyed before the manager, wl_shm and the registry they were bound through.
  ~Globals() {
    for (auto& o : outputs) wl_output_destroy(o->output);
    if (manager) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm) wl_shm_destroy(shm);
    if (registry) wl_registry_destroy(registry);
  }
};

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                    int32_t) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
}
void outputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
// Bound at version 2, an output sends only geometry, mode, done and scale events, so the name and
// description slots stay empty.
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone, outputScale, nullptr, nullptr};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    // Each Output lives on the heap so the pointer given to its listener stays valid as the vector
    // grows.
    auto o = std::make_unique<Output>();
    o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    g->outputs.push_back(std::move(o));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !g->shm) {
    g->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !g->manager) {
    g->manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

// Frame state that the listeners fill in and the dispatch loops wait on: offered after the buffer
// event, then ready or failed after the copy.
struct Copy {
  bool offered = false, ready = false, failed = false, inverted = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
};

void frameBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride) {
  auto* c = static_cast<Copy*>(data);
  c->offered = true;
  c->format = format;
  c->width = width;
  c->height = height;
  c->stride = stride;
}
void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  // With the y-invert flag, the compositor writes the picture bottom row first; the row copy below
  // undoes this.
  static_cast<Copy*>(data)->inverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<Copy*>(data)->ready = true;
}
void frameFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Copy*>(data)->failed = true; }
const zwlr_screencopy_frame_v1_listener kFrameListener = {frameBuffer, frameFlags, frameReady, frameFailed, nullptr,
                                                          nullptr, nullptr};

std::optional<SourceLayout> layoutOf(uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888: return SourceLayout::bgrx;  // little-endian: B G R X in memory
    case WL_SHM_FORMAT_XBGR8888:
    // XBGR and ABGR lie R G B X in memory; alpha is ignored in both pairs.
    case WL_SHM_FORMAT_ABGR8888: return SourceLayout::rgbx;
    default: return std::nullopt;
  }
}

/// Shared memory of our own for the copy: a memfd, mapped.
class SharedMemory {
 public:
  // On any failure data_ stays null, which the caller checks; the destructor closes whatever was
  // opened.
  explicit SharedMemory(size_t size) : size_(size) {
    fd_ = ::memfd_create("vorn-screencopy", MFD_CLOEXEC);
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) data_ = static_cast<uint8_t*>(p);
  }
  ~SharedMemory() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  int fd() const { return fd_; }
  const uint8_t* data() const { return data_; }

 private:
  size_t size_;
  int fd_ = -1;
  uint8_t* data_ = nullptr;
};

}  // namespace

std::optional<ScreencopyPicture> screencopyOutput(const std::optional<Rect>& logical,
                                                  std::chrono::steady_clock::time_point deadline) {
  try {
    const auto display = connectCompositor();
    Globals g;  // released before the connection
    g.registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(g.registry, &kRegistryListener, &g);
    roundtrip(display.get(), deadline);  // the globals
    roundtrip(display.get(), deadline);  // the outputs' places
    if (!g.manager || !g.shm || g.outputs.empty()) return std::nullopt;
    wl_output* output = g.outputs.front()->output;
    if (logical)
      for (const auto& o : g.outputs)
        if (std::lround(logical->minX()) == o->x && std::lround(logical->minY()) == o->y) output = o->output;

    Copy copy;
    std::unique_ptr<zwlr_screencopy_frame_v1, void (*)(zwlr_screencopy_frame_v1*)> frame(
        zwlr_screencopy_manager_v1_capture_output(g.manager, 0, output), zwlr_screencopy_frame_v1_destroy);
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &copy);
    // Waits for the buffer event, which names the format, size and stride, before any memory is
    // made.
    if (!dispatchUntil(display.get(), [&] { return copy.offered || copy.failed; }, deadline) || copy.failed)
      return std::nullopt;
    const auto layout = layoutOf(copy.format);
    // Refuses formats without a known layout, pictures under 2x2, and strides below 4 bytes per
    // pixel: a picture 1920 wide needs a stride of at least 7680.
    if (!layout || copy.width < 2 || copy.height < 2 || copy.stride < copy.width * 4) return std::nullopt;
    const size_t size = static_cast<size_t>(copy.stride) * copy.height;
    SharedMemory memory(size);
    if (!memory.data()) return std::nullopt;
    wl_shm_pool* pool = wl_shm_create_pool(g.shm, memory.fd(), static_cast<int32_t>(size));
    std::unique_ptr<wl_buffer, void (*)(wl_buffer*)> buffer(
        wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(copy.width), static_cast<int32_t>(copy.height),
                                  static_cast<int32_t>(copy.stride), copy.format),
        wl_buffer_destroy);
    // The buffer stays usable after its pool is destroyed, and the memfd stays mapped by memory
    // until return.
    wl_shm_pool_destroy(pool);
    zwlr_screencopy_frame_v1_copy(frame.get(), buffer.get());
    if (!dispatchUntil(display.get(), [&] { return copy.ready || copy.failed; }, deadline) || copy.failed)
      return std::nullopt;

    ScreencopyPicture picture;
    picture.width = static_cast<int>(copy.width);
    picture.height = static_cast<int>(copy.height);
    picture.stride = static_cast<int>(copy.stride);
    picture.layout = *layout;
    picture.pixels.resize(size);
    for (uint32_t y = 0; y < copy.height; ++y) {
      // Flips the rows of an inverted frame: with a height of 1080, row 0 is taken from row 1079.
      const uint32_t from = copy.inverted ? copy.height - 1 - y : y;
      std::memcpy(picture.pixels.data() + static_cast<size_t>(y) * copy.stride,
                  memory.data() + static_cast<size_t>(from) * copy.stride, copy.stride);
    }
    return picture;
  } catch (const std::exception&) {
    return std::nullopt;  // no compositor, or one that broke the connection
  }
}

}  // namespace vorn::wayland
