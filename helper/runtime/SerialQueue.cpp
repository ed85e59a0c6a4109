#include "runtime/SerialQueue.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace vorn {

namespace {

using Job = std::function<void()>;

gboolean runJobOnce(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void deleteJob(gpointer data) { delete static_cast<Job*>(data); }

void attach(GSource* source, GMainContext* context, Job job) {
  g_source_set_callback(source, runJobOnce, new Job(std::move(job)), deleteJob);
  g_source_attach(source, context);
  g_source_unref(source);
}

void runAndWait(GMainContext* context, const Job& job) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  attach(g_idle_source_new(), context, [&] {
    job();
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // The thread keeps its own copies: a queue destroyed from one of its own
  // jobs is gone while its loop is still winding down.
  thread_ = std::thread([label = label_, context = context_, loop = loop_] {
    nameThisThread(label);
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

SerialQueue::~SerialQueue() {
  if (isCurrent()) {
    // A queue destroyed from its own job cannot join itself.
    g_main_loop_quit(loop_);
    thread_.detach();
    return;
  }
  attach(g_idle_source_new(), context_, [loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void SerialQueue::async(Job job) { attach(g_idle_source_new(), context_, std::move(job)); }

void SerialQueue::sync(const Job& job) {
  if (isCurrent()) {
    job();
    return;
  }
  runAndWait(context_, job);
}

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, Job job) {
  // GLib counts the delay in 32-bit milliseconds: clamp instead of wrapping
  // (49 days is "never" for a helper process).
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  if (ms < 0) ms = 0;
  if (ms > static_cast<int64_t>(G_MAXUINT)) ms = G_MAXUINT;
  attach(g_timeout_source_new(static_cast<guint>(ms)), context_, std::move(job));
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

namespace {

struct TimerState {
  int fd;
  Job tick;
  ~TimerState() { ::close(fd); }
};

gboolean timerFired(gint fd, GIOCondition, gpointer data) {
  uint64_t expirations = 0;
  if (::read(fd, &expirations, sizeof expirations) == sizeof expirations) {
    static_cast<TimerState*>(data)->tick();  // missed firings collapse into one
  }
  return G_SOURCE_CONTINUE;
}

void deleteTimerState(gpointer data) { delete static_cast<TimerState*>(data); }

}  // namespace

RepeatingTimer::RepeatingTimer(GMainContext* context, std::chrono::nanoseconds period, Job tick, bool fireNow) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return;
  auto ns = period.count() > 0 ? period.count() : 1;
  itimerspec timing{};
  timing.it_interval.tv_sec = ns / 1'000'000'000;
  timing.it_interval.tv_nsec = ns % 1'000'000'000;
  timing.it_value = timing.it_interval;
  if (fireNow) {
    timing.it_value.tv_sec = 0;
    timing.it_value.tv_nsec = 1;
  }
  timerfd_settime(fd, 0, &timing, nullptr);
  source_ = g_unix_fd_source_new(fd, G_IO_IN);
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(timerFired)),
                        new TimerState{fd, std::move(tick)}, deleteTimerState);
  g_source_attach(source_, context);
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

guint addSignalHandler(SerialQueue& queue, int signo, Job handler) {
  GSource* source = g_unix_signal_source_new(signo);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_CONTINUE;
      },
      new Job(std::move(handler)), deleteJob);
  guint id = g_source_attach(source, queue.context());
  g_source_unref(source);
  return id;
}

SerialQueue& globalQueue() {
  static auto* queue = new SerialQueue("vorn.global");  // lives for the process
  return *queue;
}

void runMainLoop() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  // The loop is never quit: the process ends by an explicit exit.
  std::abort();
}

void runOnMain(Job job) { attach(g_idle_source_new(), g_main_context_default(), std::move(job)); }

void syncOnMain(const Job& job) {
  if (g_main_context_is_owner(g_main_context_default())) {
    job();
    return;
  }
  runAndWait(g_main_context_default(), job);
}

}  // namespace vorn
