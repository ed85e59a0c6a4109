#pragma once
// sway's IPC (the i3 protocol) over $SWAYSOCK: a message is "i3-ipc", its
// payload's length and its type (32-bit, the machine's byte order), then the
// payload. Replies carry the type of their request; events the type of
// their subscription with the high bit set. Every wait is bounded by the
// caller's deadline.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::wayland {

inline constexpr uint32_t kSwaySubscribe = 2;
inline constexpr uint32_t kSwayGetTree = 4;
inline constexpr uint32_t kSwayWorkspaceEvent = 0x80000000u;
inline constexpr uint32_t kSwayWindowEvent = 0x80000003u;

struct SwayMessage {
  uint32_t type = 0;
  std::string payload;
};

/// One connection to sway's socket.
class SwayIpc {
 public:
  using Clock = std::chrono::steady_clock;

  /// None when $SWAYSOCK names no socket or sway does not take the
  /// connection by `deadline`.
  static std::unique_ptr<SwayIpc> connect(Clock::time_point deadline);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  /// False when the message could not be sent whole by `deadline`.
  bool send(uint32_t type, std::string_view payload, Clock::time_point deadline);
  /// The next message; none when the connection ended, broke, or no whole
  /// message came by `deadline`.
  std::optional<SwayMessage> receive(Clock::time_point deadline);
  /// For waiting on the next message (it never blocks: non-blocking).
  int fd() const { return fd_; }

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  int fd_;
};

/// Whether this session is sway's: $SWAYSOCK is set.
bool inSwaySession();

}  // namespace vorn::wayland
