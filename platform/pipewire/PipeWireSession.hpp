#pragma once
// One connection to the PipeWire server on a thread loop of its own: the
// camera nodes the server has (Video/Source nodes with the camera role, how
// WirePlumber presents V4L2 and libcamera cameras) and the picture formats
// each offers. Every wait on the server is bounded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/CameraFormats.hpp"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;

namespace vorn {

/// The converter's layout of a raw SPA video format; none for a layout it
/// cannot read.
std::optional<SourceLayout> layoutOfVideoFormat(uint32_t format);

struct PipeWireCameraNode {
  uint32_t id = 0;      ///< the node's global id, for this connection
  uint64_t serial = 0;  ///< object.serial: never reused while the server runs
  std::string name;     ///< node.name
  std::string description;
  /// The id `sources` lists and `openCamera` takes (CameraIds.hpp).
  std::string cameraId;
};

class PipeWireSession {
 public:
  using Clock = std::chrono::steady_clock;
  ~PipeWireSession();
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  /// Connects and reads the server's objects once, before `deadline`. Null
  /// when no PipeWire server runs (or none answered in time); `error` then
  /// holds the errno of the failed connection (EACCES: the server refused us).
  static std::unique_ptr<PipeWireSession> connect(const std::string& threadName, Clock::time_point deadline,
                                                  int* error = nullptr);
  /// The same through a connection made for us (the ScreenCast portal's),
  /// which the session owns from now on, whatever the outcome.
  static std::unique_ptr<PipeWireSession> connectFd(int fd, const std::string& threadName, Clock::time_point deadline,
                                                    int* error = nullptr);

  /// The camera nodes, in the server's order.
  std::vector<PipeWireCameraNode> cameras();
  /// The camera node that the camera id `cameraId` names, if any.
  std::optional<PipeWireCameraNode> camera(const std::string& cameraId);
  /// The sizes and layouts node `id` offers that the converter can read
  /// (raw formats only), before `deadline`.
  std::vector<CameraFormatOffer> formatsOf(uint32_t id, Clock::time_point deadline);
  /// Called on the loop's thread, with the loop locked, when a node goes away.
  void onNodeRemoved(std::function<void(uint32_t)> handler);

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }
  /// Waits with the loop locked until `done()` or `deadline`; false on time-out.
  bool waitLocked(const std::function<bool()>& done, Clock::time_point deadline);

  struct Impl;

 private:
  PipeWireSession() = default;
  static std::unique_ptr<PipeWireSession> open(int fd, const std::string& threadName, Clock::time_point deadline,
                                               int* error);
  bool syncLocked(Clock::time_point deadline);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

/// Locks a session's loop for a scope.
class PipeWireLock {
 public:
  explicit PipeWireLock(pw_thread_loop* loop);
  ~PipeWireLock();
  PipeWireLock(const PipeWireLock&) = delete;
  PipeWireLock& operator=(const PipeWireLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace vorn
