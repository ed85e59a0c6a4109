/*
 * Connects to the PipeWire server on a thread loop of its own, keeps a live registry of its camera
 * nodes and lists a node's formats. Server objects are touched only under the loop lock
 * (PipeWireLock). Waits go through waitLocked, which releases that lock while the loop thread runs
 * callbacks that signal it. A round trip is pw_core_sync followed by waiting for the done event
 * with the matching sequence, by which time every answer to an earlier request has arrived.
 */
#include "pipewire/PipeWireSession.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>

#include "CameraIds.hpp"

namespace vorn {

struct PipeWireSession::Impl {
  // Lets the callbacks, which receive only Impl, reach the loop so they can signal it.
  PipeWireSession* owner = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  std::map<uint32_t, PipeWireCameraNode> nodes;  // by id: the server's order
  // The sequence of the outstanding sync; -1 means none is outstanding.
  int pendingSeq = -1;
  bool synced = false;
  // A positive errno. Once set it is never cleared, so every later syncLocked fails at once.
  int coreError = 0;
  // Called on the loop thread, with the lock held, for each removed camera node.
  std::function<void(uint32_t)> removed;
  // Format enumeration of one node.
  std::vector<CameraFormatOffer> offers;
};

namespace {

const char* prop(const spa_dict* props, const char* key) {
  // A missing dictionary or key yields an empty string, so callers can pass the result to strcmp
  // and strtoull (which gives 0).
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v ? v : "";
}

/// The values of a property, whatever choice holds them.
template <typename T>
std::vector<T> valuesOf(const spa_pod* pod, uint32_t* choiceType) {
  uint32_t n = 0;
  // Gives the choice's values, or the single value with choiceType None. For Range and Step
  // choices, the default comes first, then the minimum, the maximum and the step.
  spa_pod* values = spa_pod_get_values(pod, &n, choiceType);
  std::vector<T> out;
  // Guards against a body too small for even one element.
  if (!values || values->size < sizeof(T)) return out;
  const T* v = static_cast<const T*>(SPA_POD_BODY(values));
  for (uint32_t i = 0; i < n; ++i) out.push_back(v[i]);
  return out;
}

// Turns one EnumFormat object into offers: one MJPEG offer per size, or one offer per size and per
// supported raw format code. Non-video formats, other subtypes, a missing size, or raw without a
// format list give nothing.
void collectOffers(const spa_pod* param, std::vector<CameraFormatOffer>& out) {
  if (!param || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)) return;
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
  const bool mjpeg = mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg;
  if (mediaType != SPA_MEDIA_TYPE_video || (mediaSubtype != SPA_MEDIA_SUBTYPE_raw && !mjpeg)) return;
  const auto* obj = reinterpret_cast<const spa_pod_object*>(param);
  const spa_pod_prop* formatProp = spa_pod_object_find_prop(obj, nullptr, SPA_FORMAT_VIDEO_format);
  const spa_pod_prop* sizeProp = spa_pod_object_find_prop(obj, nullptr, SPA_FORMAT_VIDEO_size);
  if ((!formatProp && !mjpeg) || !sizeProp) return;
  uint32_t choice = SPA_CHOICE_None;
  // Each format by its own code: the stream asks for exactly what was offered.
  std::map<uint32_t, SourceLayout> layouts;
  if (!mjpeg) {
    for (uint32_t f : valuesOf<uint32_t>(&formatProp->value, &choice))
      if (auto l = layoutOfVideoFormat(f)) layouts.emplace(f, *l);
  }
  std::vector<spa_rectangle> rects = valuesOf<spa_rectangle>(&sizeProp->value, &choice);
  std::vector<std::pair<int, int>> sizes;
  // For example, a Range of default 640x480, min 160x120 and max 1920x1080 calls sizesOfRange(160,
  // 120, 1920, 1080, 1, 1). Enum and None choices use every listed size, the default included.
  if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && rects.size() >= 3) {
    const spa_rectangle step = choice == SPA_CHOICE_Step && rects.size() >= 4 ? rects[3] : spa_rectangle{1, 1};
    sizes = sizesOfRange(static_cast<int>(rects[1].width), static_cast<int>(rects[1].height),
                         static_cast<int>(rects[2].width), static_cast<int>(rects[2].height),
                         static_cast<int>(step.width), static_cast<int>(step.height));
  } else {
    for (const auto& r : rects) sizes.emplace_back(static_cast<int>(r.width), static_cast<int>(r.height));
  }
  for (const auto& [w, h] : sizes) {
    if (mjpeg) out.push_back(mjpegOffer(w, h));
    for (const auto& [code, layout] : layouts) out.push_back({layout, w, h, CameraEncoding::raw, code});
  }
}

// A done for another sync still wakes waiters, so their predicates are re-checked; only the
// matching sequence sets synced.
void onCoreDone(void* data, uint32_t id, int seq) {
  auto* impl = static_cast<PipeWireSession::Impl*>(data);
  if (id == PW_ID_CORE && seq == impl->pendingSeq) impl->synced = true;
  pw_thread_loop_signal(impl->owner->loop(), false);
}

void onCoreError(void* data, uint32_t id, int, int res, const char*) {
  auto* impl = static_cast<PipeWireSession::Impl*>(data);
  // res is a negative errno and is stored as positive; a non-negative res becomes EIO. Errors on
  // other objects only wake waiters.
  if (id == PW_ID_CORE) impl->coreError = res < 0 ? -res : EIO;
  pw_thread_loop_signal(impl->owner->loop(), false);
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = onCoreDone;
  e.error = onCoreError;
  return e;
}();

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  auto* impl = static_cast<PipeWireSession::Impl*>(data);
  // Keeps only nodes whose media class is Video/Source and whose role is Camera.
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
  if (std::strcmp(prop(props, PW_KEY_MEDIA_CLASS), "Video/Source") != 0) return;
  if (std::strcmp(prop(props, PW_KEY_MEDIA_ROLE), "Camera") != 0) return;
  PipeWireCameraNode node;
  node.id = id;
  node.serial = std::strtoull(prop(props, PW_KEY_OBJECT_SERIAL), nullptr, 10);
  node.name = prop(props, PW_KEY_NODE_NAME);
  node.description = prop(props, PW_KEY_NODE_DESCRIPTION);
  // The description falls back to the nick, then to the node name.
  if (node.description.empty()) node.description = prop(props, PW_KEY_NODE_NICK);
  if (node.description.empty()) node.description = node.name;
  impl->nodes[id] = node;
}

void onGlobalRemove(void* data, uint32_t id) {
  auto* impl = static_cast<PipeWireSession::Impl*>(data);
  // erase returns 0 for nodes that were never cameras, so the handler runs only for cameras.
  if (impl->nodes.erase(id) && impl->removed) impl->removed(id);
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = onGlobal;
  e.global_remove = onGlobalRemove;
  return e;
}();

void onNodeParam(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
  // data is the offers vector that formatsOf passes as listener data.
  if (id == SPA_PARAM_EnumFormat) collectOffers(param, *static_cast<std::vector<CameraFormatOffer>*>(data));
}

const pw_node_events kNodeEvents = [] {
  pw_node_events e{};
  e.version = PW_VERSION_NODE_EVENTS;
  e.param = onNodeParam;
  return e;
}();

timespec toLoopTime(pw_thread_loop* loop, PipeWireSession::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - PipeWireSession::Clock::now());
  timespec abstime{};
  // A deadline already past becomes a zero offset, so the wait times out at once.
  pw_thread_loop_get_time(loop, &abstime, std::max<int64_t>(left.count(), 0));
  return abstime;
}

}  // namespace

// Maps a raw SPA format to the layout the capture reads. Alpha variants share their x layout, with
// alpha ignored; any other format is not offered.
std::optional<SourceLayout> layoutOfVideoFormat(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_NV12: return SourceLayout::nv12;
    case SPA_VIDEO_FORMAT_YUY2: return SourceLayout::yuyv;
    case SPA_VIDEO_FORMAT_UYVY: return SourceLayout::uyvy;
    case SPA_VIDEO_FORMAT_I420: return SourceLayout::i420;
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: return SourceLayout::bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: return SourceLayout::rgbx;
    default: return std::nullopt;
  }
}

PipeWireLock::PipeWireLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
PipeWireLock::~PipeWireLock() { pw_thread_loop_unlock(loop_); }

// The caller holds the lock. The deadline is converted once, so wakes that do not satisfy done do
// not extend it. On timeout, done is checked one last time.
bool PipeWireSession::waitLocked(const std::function<bool()>& done, Clock::time_point deadline) {
  timespec abstime = toLoopTime(loop_, deadline);
  while (!done()) {
    if (pw_thread_loop_timed_wait_full(loop_, &abstime) == -ETIMEDOUT) return done();
  }
  return true;
}

bool PipeWireSession::syncLocked(Clock::time_point deadline) {
  // Clears a synced value left over from an earlier round trip.
  impl_->synced = false;
  impl_->pendingSeq = pw_core_sync(core_, PW_ID_CORE, 0);
  return waitLocked([&] { return impl_->synced || impl_->coreError; }, deadline) && !impl_->coreError;
}

std::unique_ptr<PipeWireSession> PipeWireSession::connect(const std::string& threadName, Clock::time_point deadline,
                                                          int* error) {
  if (error) *error = 0;
  // Not even a socket: nothing to wait for (the library would try anyway).
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // When PIPEWIRE_REMOTE is unset and the default socket is not in the runtime directory, this
  // fails at once with ENOENT. A filesystem error also counts as a missing socket.
  if (!remote && runtime) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0", ec)) {
      if (error) *error = ENOENT;
      return nullptr;
    }
  }
  return open(-1, threadName, deadline, error);
}

std::unique_ptr<PipeWireSession> PipeWireSession::connectFd(int fd, const std::string& threadName,
                                                            Clock::time_point deadline, int* error) {
  if (error) *error = 0;
  // Takes ownership of fd, which is closed even when open fails early.
  return open(fd, threadName, deadline, error);
}

std::unique_ptr<PipeWireSession> PipeWireSession::open(int fd, const std::string& threadName,
                                                       Clock::time_point deadline, int* error) {
  // The descriptor is ours until the library takes it.
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } owned{fd};
  // Once per process: pw_init is not safe to run on two threads at once
  // (the permission report and a take may both reach the server).
  static std::once_flag initialised;
  // Runs pw_init once per process.
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  std::unique_ptr<PipeWireSession> s(new PipeWireSession);
  s->impl_ = std::make_unique<Impl>();
  s->impl_->owner = s.get();
  s->loop_ = pw_thread_loop_new(threadName.c_str(), nullptr);
  if (!s->loop_ || pw_thread_loop_start(s->loop_) < 0) {
    // Every early return destroys s, and its destructor tears down whatever was already built.
    if (error) *error = errno ? errno : EIO;
    return nullptr;
  }
  // Held through connecting and the first sync, apart from the waits.
  PipeWireLock lock(s->loop_);
  s->context_ = pw_context_new(pw_thread_loop_get_loop(s->loop_), nullptr, 0);
  if (!s->context_) {
    if (error) *error = errno ? errno : EIO;
    return nullptr;
  }
  // std::exchange hands the descriptor to the library, so the guard no longer closes it.
  s->core_ = owned.fd >= 0 ? pw_context_connect_fd(s->context_, std::exchange(owned.fd, -1), nullptr, 0)
                           : pw_context_connect(s->context_, nullptr, 0);
  if (!s->core_) {
    if (error) *error = errno ? errno : ECONNREFUSED;
    return nullptr;
  }
  // Both listeners are in place before the sync. The registry announces the globals present before
  // its done reply, so nodes already lists those cameras when open returns.
  pw_core_add_listener(s->core_, &s->impl_->coreListener, &kCoreEvents, s->impl_.get());
  s->registry_ = pw_core_get_registry(s->core_, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(s->registry_, &s->impl_->registryListener, &kRegistryEvents, s->impl_.get());
  if (!s->syncLocked(deadline)) {
    // A core error takes precedence; otherwise the deadline passed.
    if (error) *error = s->impl_->coreError ? s->impl_->coreError : ETIMEDOUT;
    return nullptr;
  }
  return s;
}

// Listeners are removed and proxies destroyed under the lock, so no callback runs into them. The
// loop thread is stopped before the context and the loop are destroyed. Each step checks its
// pointer, so a partly opened session also works.
PipeWireSession::~PipeWireSession() {
  if (loop_) {
    pw_thread_loop_lock(loop_);
    if (registry_) {
      spa_hook_remove(&impl_->registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
      spa_hook_remove(&impl_->coreListener);
      pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

std::vector<PipeWireCameraNode> PipeWireSession::cameras() {
  // The result is a snapshot taken under the lock, in id order.
  PipeWireLock lock(loop_);
  std::vector<PipeWireCameraNode> out;
  std::vector<PipeWireNodeName> names;
  for (const auto& [id, node] : impl_->nodes) {
    out.push_back(node);
    names.push_back({node.name, node.serial});
  }
  // The ids are computed from the whole list at once; ids[i] belongs to out[i].
  const std::vector<std::string> ids = pipeWireCameraIds(names);
  for (size_t i = 0; i < out.size(); ++i) out[i].cameraId = ids[i];
  return out;
}

std::optional<PipeWireCameraNode> PipeWireSession::camera(const std::string& cameraId) {
  std::vector<PipeWireCameraNode> nodes = cameras();
  std::vector<PipeWireNodeName> names;
  for (const auto& node : nodes) names.push_back({node.name, node.serial});
  const auto found = findPipeWireCamera(cameraId, names);
  if (!found) return std::nullopt;
  // Named as asked: a serial id stays one when its node is the last of its name.
  PipeWireCameraNode node = nodes[*found];
  node.cameraId = cameraId;
  return node;
}

std::vector<CameraFormatOffer> PipeWireSession::formatsOf(uint32_t id, Clock::time_point deadline) {
  PipeWireLock lock(loop_);
  // Cleared because the previous call left the vector moved from.
  impl_->offers.clear();
  auto* node = static_cast<pw_node*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  // A failed bind gives no offers.
  if (!node) return {};
  spa_hook listener{};
  pw_node_add_listener(node, &listener, &kNodeEvents, &impl_->offers);
  pw_node_enum_params(node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
  // The answers come before the server's reply to a later round trip.
  syncLocked(deadline);
  spa_hook_remove(&listener);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
  return std::move(impl_->offers);
}

void PipeWireSession::onNodeRemoved(std::function<void(uint32_t)> handler) {
  PipeWireLock lock(loop_);
  // Replaced under the lock, so it never changes during a removal callback; passing a null handler
  // stops the reports.
  impl_->removed = std::move(handler);
}

}  // namespace vorn
