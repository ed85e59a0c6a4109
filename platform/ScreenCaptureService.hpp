#pragma once
// The screen-capture service: what can be captured (displays, windows and
// their applications), content filters, still pictures and capture streams.
// Commands reach the screen only through this interface; the X11
// implementation lives in x11/, and a Wayland one can stand beside it.
//
// Every operation blocks the calling thread until it has an answer and is
// bounded in time by the implementation itself (a display server that does
// not answer gives an error, never a hang). Callers add their own, usually
// shorter, limit through ScreenAccess::bounded.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn/core/Errors.hpp"
#include "vorn/core/Geometry.hpp"

namespace vorn {

/// Domain of the capture service's errors (PlatformError::domain).
inline constexpr const char* kCaptureErrorDomain = "ScreenCapture";

/// The capture service's error codes (PlatformError::code in
/// kCaptureErrorDomain). The numbers are part of the messages the host
/// reads, so they never change.
enum class CaptureErrorCode : int64_t {
  /// The display server refused the connection for want of authorisation:
  /// the user declined.
  userDeclined = -3801,
  /// The display server could not be reached, or did not answer in time.
  failedToStart = -3802,
  /// The connection to the display server broke while in use.
  connectionInterrupted = -3805,
  /// The server answered, but not with what was asked (an X error, a bad reply).
  internalError = -3811,
  /// The asked-for content cannot be captured now (unmapped window, gone display).
  noCaptureSource = -3815,
};

/// The number a PlatformError carries for `code`.
constexpr int64_t errorNumber(CaptureErrorCode code) { return static_cast<int64_t>(code); }

/// The capture service's error `code` with the component's text.
inline PlatformError captureError(CaptureErrorCode code, const std::string& text) {
  return PlatformError(kCaptureErrorDomain, errorNumber(code), text);
}

/// Whether `error` is the capture service's error `code` (its domain, not
/// only its number).
inline bool isCaptureError(const PlatformError& error, CaptureErrorCode code) {
  return error.domain() == kCaptureErrorDomain && error.code() == errorNumber(code);
}

/// A running application that owns windows.
struct CaptureApplication {
  int32_t processID = 0;
  std::string applicationName;   // desktop entry name, else the window class, else the process name
  std::string bundleIdentifier;  // desktop entry id, else the window class
  std::string executablePath;    // "" when the process is not ours to read
  bool operator==(const CaptureApplication&) const = default;
};

struct CaptureDisplay {
  uint32_t displayID = 0;
  Rect frame;  // global points, origin at the top left of the screen
  bool operator==(const CaptureDisplay&) const = default;
};

struct CaptureWindow {
  uint32_t windowID = 0;
  Rect frame;               // the decorated frame, global points
  int32_t windowLayer = 0;  // 0 for ordinary application windows
  bool isOnScreen = false;
  std::string title;
  std::optional<CaptureApplication> owningApplication;
  bool operator==(const CaptureWindow&) const = default;
};

/// One answer of the listing; windows come front to back.
struct ShareableContent {
  std::vector<CaptureDisplay> displays;
  std::vector<CaptureWindow> windows;
  std::vector<CaptureApplication> applications;
};

/// What a still or a stream captures: a display with some of its windows or
/// applications left out, or one window alone (even when covered).
struct ContentFilter {
  enum class Kind { display, window };
  Kind kind = Kind::display;
  CaptureDisplay display;                   // kind display
  std::vector<uint32_t> excludedWindowIDs;  // kind display
  std::vector<int32_t> excludedProcessIDs;  // kind display: the excluded applications
  CaptureWindow window;                     // kind window

  static ContentFilter displayExcludingWindows(const CaptureDisplay& display, std::vector<uint32_t> windowIDs = {});
  static ContentFilter displayExcludingApplications(const CaptureDisplay& display,
                                                    const std::vector<CaptureApplication>& applications);
  static ContentFilter desktopIndependentWindow(const CaptureWindow& window);

  /// The captured content's frame in global points.
  const Rect& frame() const { return kind == Kind::window ? window.frame : display.frame; }
};

/// How a still is made. The picture is scaled by the capture itself to
/// exactly width × height (the whole content, or `sourceRect` of it).
struct StillConfiguration {
  int64_t width = 0;
  int64_t height = 0;
  std::optional<Rect> sourceRect;  // points, relative to the content's top left
  bool showsCursor = false;
  bool ignoreShadowsSingleWindow = true;
  /// Whether the capture may ask the user (a Wayland desktop's share
  /// dialog) and so wait for a person: only where the caller's bound leaves
  /// time for one. Without, a capture that would have to ask fails with
  /// userDeclined; a session that never asks ignores it.
  bool mayAsk = false;
};

/// A picture as 8-bit RGBA, straight (not premultiplied) alpha, rows packed.
struct StillImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4 bytes
  size_t bytesPerRow() const { return static_cast<size_t>(width) * 4; }
};

// ---- Streams ----

/// Completeness of one streamed picture; only `complete` pictures are new.
enum class FrameStatus { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

struct StreamConfiguration {
  int64_t width = 0;  // the encoded size; content is scaled to fit, black around
  int64_t height = 0;
  std::optional<Rect> sourceRect;  // points, relative to the content's top left
  int64_t minimumFrameIntervalNs = 0;
  int queueDepth = 6;
  bool showsCursor = false;
};

/// One NV12 picture (BT.709, video range) of the configured size. The planes
/// belong to the stream and are valid only during the handler's call; only a
/// `complete` picture has them (an `idle` one says that nothing changed).
struct ScreenFrame {
  FrameStatus status = FrameStatus::complete;
  uint64_t hostTimeNs = 0;  // CLOCK_MONOTONIC
  int width = 0;
  int height = 0;
  const uint8_t* luma = nullptr;
  int lumaStride = 0;
  const uint8_t* chroma = nullptr;  // interleaved Cb Cr
  int chromaStride = 0;
};

/// The consumer of a stream's pictures, asked by the stream when it will
/// use the next one. A stream that can ask converts only the last picture
/// ready before that instant; a changed picture it leaves out is replaced by
/// a later one of its own before then, never passed on until its use.
class PictureConsumer {
 public:
  virtual ~PictureConsumer() = default;
  /// When the consumer next takes a picture, on the host clock
  /// (CLOCK_MONOTONIC ns); 0 when it does not know. Asked on the capture
  /// thread before each picture: cheap, and never blocking.
  virtual uint64_t nextPictureUseNs() const = 0;
};

/// One capture stream. Handlers run on the stream's own capture thread and
/// must not block.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  /// `consumer` (may be null: every picture is delivered as it comes) is
  /// kept by the stream for as long as it lives. Throws PlatformError when
  /// the output cannot be added.
  virtual void addScreenOutput(std::function<void(const ScreenFrame&)> handler,
                               std::shared_ptr<const PictureConsumer> consumer) = 0;
  /// Returns once capture runs; throws PlatformError when it cannot start.
  virtual void start() = 0;
  /// Returns once capture has stopped; true when the service confirmed it.
  virtual bool stop() = 0;
};

class ScreenCaptureService {
 public:
  virtual ~ScreenCaptureService() = default;

  /// Displays, windows and their applications. Throws PlatformError.
  virtual ShareableContent shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) = 0;

  /// Pixels per point of the filtered content.
  virtual double pointPixelScale(const ContentFilter& filter) = 0;

  /// One picture of the filtered content. Throws PlatformError.
  virtual StillImage captureStill(const ContentFilter& filter, const StillConfiguration& configuration) = 0;

  /// A stream that does nothing until started; `onStopped` is called (on a
  /// thread of the service) when the service ends a running stream itself.
  /// Throws PlatformError.
  virtual std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration,
                                                    std::function<void(const std::exception_ptr&)> onStopped) = 0;

  /// The window a window take records in a session that lists no windows
  /// (Wayland): the one the desktop shares, chosen by the person in the
  /// desktop's own dialog or by the grant kept from an earlier choice. It
  /// takes `windowID` as its id, so that the take watches it as a listed
  /// window while it is shared; its frame is its size at the origin, in
  /// pixels taken as points (the desktop tells neither its place nor its
  /// monitor's scale). None in a session that lists
  /// windows: there a window is looked up by its id. Throws PlatformError
  /// (userDeclined when the dialog was cancelled).
  virtual std::optional<CaptureWindow> sharedWindow(uint32_t windowID) {
    (void)windowID;
    return std::nullopt;
  }
};

/// The service of this session (X11 today). Lives for the whole process.
ScreenCaptureService& screenCaptureService();

}  // namespace vorn
