#pragma once
// Serial executors: one named thread each, running a GLib main context, so
// that jobs, delayed jobs, repeating timers and signal sources of one queue
// run one after another on that thread.
#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ThreadName.hpp"

namespace vorn {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();  // stops the loop and joins the thread; pending jobs are dropped
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> job);
  /// Runs the job on the queue and waits for it; runs it at once when called
  /// from the queue itself.
  void sync(const std::function<void()>& job);
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> job);
  bool isCurrent() const;

  GMainContext* context() const { return context_; }
  const std::string& label() const { return label_; }

 private:
  std::string label_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

/// A timer that fires on a queue's thread every `period`, from a monotonic
/// timerfd, so the period is exact to the nanosecond and does not drift.
/// Destroying or cancelling it stops further firings; a firing already
/// running finishes.
class RepeatingTimer {
 public:
  RepeatingTimer(GMainContext* context, std::chrono::nanoseconds period, std::function<void()> tick,
                 bool fireNow = true);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  void cancel();

 private:
  GSource* source_ = nullptr;
};

/// Calls `handler` on the queue whenever `signo` arrives (SIGTERM, SIGINT,
/// SIGHUP, …); the signal no longer ends the process. Returns the source id.
guint addSignalHandler(SerialQueue& queue, int signo, std::function<void()> handler);

/// A shared queue for short timer jobs that belong to no queue of their own.
SerialQueue& globalQueue();

/// The main thread runs the default GLib main loop for the process's life.
[[noreturn]] void runMainLoop();
void runOnMain(std::function<void()> job);
/// Runs the job on the main thread and waits for it (must not be called from
/// the main thread itself, where it runs the job at once).
void syncOnMain(const std::function<void()>& job);

}  // namespace vorn
