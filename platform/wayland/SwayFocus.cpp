#include "wayland/SwayFocus.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "ThreadName.hpp"

namespace vorn::wayland {
namespace {

using namespace std::chrono_literals;
using Clock = SwayIpc::Clock;

/// Connecting, subscribing and asking for the tree: sway answers in
/// milliseconds when it is not swamped.
constexpr auto kStartLimit = 2s;
/// The rest of a message once its first bytes came.
constexpr auto kMessageLimit = 2s;
/// How long the choice of the session's watch waits for its first answer.
constexpr auto kFirstAnswerLimit = 1s;

constexpr const char* kSubscription = R"(["window","workspace"])";

bool holdsView(const Json& node) {
  if (swayViewOf(node)) return true;
  for (const char* children : {"nodes", "floating_nodes"})
    if (const auto it = node.find(children); it != node.end() && it->is_array())
      for (const auto& child : *it)
        if (child.is_object() && holdsView(child)) return true;
  return false;
}

std::string changeOf(const Json& event) {
  const auto it = event.find("change");
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class FocusWatch {
 public:
  static FocusWatch& instance() {
    static FocusWatch* watch = new FocusWatch;  // the process's: its thread runs to the end
    return *watch;
  }

  /// Any thread: starts the watch once.
  void ensureStarted() {
    std::call_once(started_, [this] { std::thread([this] { run(); }).detach(); });
  }

  /// Waits (bounded) for the watch's first answer. False when sway's socket
  /// did not answer: the watch knows nothing.
  bool awaitAnswer() {
    std::unique_lock guard(lock_);
    settled_.wait_for(guard, kFirstAnswerLimit, [&] { return state_ != State::starting; });
    return state_ == State::watching;
  }

  std::optional<SwayWindow> front() {
    std::lock_guard guard(lock_);
    return front_;
  }

 private:
  enum class State { starting, watching, failed };

  void run() {
    nameThisThread("vorn.swayfocus");
    watch();
    std::lock_guard guard(lock_);
    front_.reset();
    state_ = State::failed;
    settled_.notify_all();
  }

  void watch() {
    const auto deadline = Clock::now() + kStartLimit;
    const auto ipc = SwayIpc::connect(deadline);
    // Events come only after the subscription's reply, and those before the
    // tree's reply are already in the tree.
    if (!ipc || !ipc->send(kSwaySubscribe, kSubscription, deadline) || !ipc->send(kSwayGetTree, {}, deadline))
      return;
    bool seeded = false;
    for (;;) {
      // Sway's news come when the user acts: this waits for the process's life.
      pollfd p{ipc->fd(), POLLIN, 0};
      const int n = ::poll(&p, 1, seeded ? -1 : static_cast<int>(kStartLimit / 1ms));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const auto message = ipc->receive(Clock::now() + kMessageLimit);
      if (!message) return;
      if (message->type == kSwaySubscribe) {
        const Json reply = Json::parse(message->payload, nullptr, false);
        if (!reply.is_object() || !reply.value("success", false)) return;
      } else if (message->type == kSwayGetTree) {
        std::lock_guard guard(lock_);
        front_ = swayFrontOf(message->payload);
        seeded = true;
        state_ = State::watching;
        settled_.notify_all();
      } else if (seeded) {
        std::lock_guard guard(lock_);
        front_ = swayFrontAfter(front_, *message);
      }
    }
  }

  std::once_flag started_;
  std::mutex lock_;
  std::condition_variable settled_;
  State state_ = State::starting;      // guarded by lock_
  std::optional<SwayWindow> front_;    // guarded by lock_
};

class SwayFrontWindowReader final : public FrontOnlyWindowReader {
 public:
  std::optional<FrontWindow> read() override {
    const auto view = FocusWatch::instance().front();
    if (!view || view->pid <= 0) return std::nullopt;
    const CaptureApplication& app = application(view->pid, view->appId);
    return FrontWindow{view->pid, app.applicationName, app.bundleIdentifier, view->title};
  }

  std::string applicationName(int32_t pid) override {
    if (pid <= 0) return {};
    for (const auto& [key, app] : applications_)
      if (key.first == pid) return app.applicationName;
    return applicationOfView(pid, "").applicationName;
  }

 private:
  const CaptureApplication& application(int32_t pid, const std::string& appId) {
    auto key = std::make_pair(pid, appId);
    auto it = applications_.find(key);
    if (it == applications_.end()) it = applications_.emplace(key, applicationOfView(pid, appId)).first;
    return it->second;
  }

  std::map<std::pair<int32_t, std::string>, CaptureApplication> applications_;
};

}  // namespace

std::optional<SwayWindow> swayFrontOf(std::string_view tree) {
  for (const auto& view : parseSwayTree(tree))
    if (view.focused) return view;
  return std::nullopt;
}

std::optional<SwayWindow> swayFrontAfter(const std::optional<SwayWindow>& front, const SwayMessage& event) {
  const Json body = Json::parse(event.payload, nullptr, false);
  if (!body.is_object()) return front;
  const std::string change = changeOf(body);
  if (event.type == kSwayWindowEvent) {
    const auto container = body.find("container");
    if (container == body.end()) return front;
    auto view = swayViewOf(*container);
    if (!view) return front;
    if (change == "focus") return view;
    if (!front || front->id != view->id) return front;
    if (change == "title") {
      auto renamed = *front;
      renamed.title = view->title;
      return renamed;
    }
    if (change == "close") return std::nullopt;
    return front;
  }
  if (event.type == kSwayWorkspaceEvent && change == "focus") {
    // A workspace with windows gives one of them the focus, which its own
    // event tells; an empty one leaves no window in front.
    const auto current = body.find("current");
    if (current != body.end() && current->is_object() && !holdsView(*current)) return std::nullopt;
  }
  return front;
}

std::unique_ptr<FrontWindowReader> makeSwayFrontWindowReader() { return std::make_unique<SwayFrontWindowReader>(); }

bool swayAnswers() {
  FocusWatch& watch = FocusWatch::instance();
  watch.ensureStarted();
  return watch.awaitAnswer();
}

int32_t swayFrontProcess() {
  FocusWatch& watch = FocusWatch::instance();
  watch.ensureStarted();
  const auto view = watch.front();
  return view ? view->pid : 0;
}

}  // namespace vorn::wayland
