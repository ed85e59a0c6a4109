#pragma once
// A screen cast through the desktop portal (org.freedesktop.portal.ScreenCast):
// CreateSession, SelectSources (one monitor or one window, a restore token
// asked for and passed on), Start (the desktop's share dialog, unless a
// restore token stands for it), OpenPipeWireRemote. The session lives as
// long as this object; its PipeWire node streams the chosen source.
//
// The portal is asked on a bus connection of the session's own, its answers
// read on a GLib main context of its own on the calling thread: nothing
// is shared with the process's main loop, and every wait is bounded.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vorn/core/Geometry.hpp"
#include "wayland/RestoreTokens.hpp"

namespace vorn::wayland {

/// How the stream shows the pointer (the portal's bit values).
enum class CursorMode : uint32_t { hidden = 1, embedded = 2, metadata = 4 };

struct PortalRequest {
  CastSourceKind source = CastSourceKind::monitor;
  bool showsCursor = false;
  /// The grant to restore; without one the desktop asks the user.
  std::optional<std::string> restoreToken;
};

/// What Start gave.
struct PortalCast {
  uint32_t node = 0;                  // the PipeWire node of the stream
  std::optional<Rect> logicalBounds;  // a monitor's place in the desktop, when told
  std::optional<CastSourceKind> sourceKind;  // what was shared, when told
  std::string restoreToken;           // "" when the portal gave none
  CursorMode cursorMode = CursorMode::hidden;
};

class PortalSession {
 public:
  using Clock = std::chrono::steady_clock;

  /// Starts a cast, each step answered before `deadline`. Throws
  /// PlatformError (kCaptureErrorDomain): userDeclined when the user
  /// cancelled the desktop's dialog; failedToStart when no portal offers
  /// screen casts, it does not answer in time, or it refused.
  static std::unique_ptr<PortalSession> start(const PortalRequest& request, Clock::time_point deadline);

  /// Whether the desktop still keeps the grant of `restoreToken` (its
  /// permission store has it), asked before `deadline` without any dialog.
  static bool grantKept(const std::string& restoreToken, Clock::time_point deadline);

  /// Closes the portal session (the desktop stops the stream).
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  const PortalCast& cast() const;
  /// The PipeWire connection of the cast, ours to own from now on; -1 once taken.
  int takeRemote();

  struct Impl;

 private:
  explicit PortalSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::wayland
