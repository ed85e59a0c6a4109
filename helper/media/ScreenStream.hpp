#pragma once
// The screen capture of one take: one capture stream set up from the take's
// resolved target. Complete pictures go to the frame track it feeds (the
// screen file's video track), the first picture is announced once, and a
// stream that the capture service ends by itself is reported. System audio
// is not the screen stream's: it is captured on its own, as the microphone
// is (AudioCapture.hpp).
//
// The stream's picture handler runs on its capture thread (the service
// names it), in order.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "media/FrameTrack.hpp"
#include "media/ResolvedTarget.hpp"
#include "media/TakeInput.hpp"

namespace vorn {

/// How a take's stream is set up: pictures of the encoded size (the content
/// scaled to fit), the area of an area take, up to two pictures per frame
/// interval, no pointer.
StreamConfiguration streamConfiguration(const ResolvedTarget& target, int64_t fps);

class ScreenStream final : public TakeInput {
 public:
  using StopHandler = std::function<void(const std::exception_ptr&)>;

  /// Makes the stream (not capturing yet) and attaches its outputs. Throws
  /// the capture service's error. `track` must also hold what owns the track
  /// (its writer, whose input makes the track's buffers): a capture thread
  /// may still offer a picture after the take's files are finished. A null
  /// `track` comes later, by `attach`.
  ScreenStream(ScreenCaptureService& service, const ResolvedTarget& target, int64_t fps,
               std::shared_ptr<FrameTrack> track);
  ScreenStream(const ScreenStream&) = delete;
  ScreenStream& operator=(const ScreenStream&) = delete;

  // Set before the capture starts; the stream's threads read them.
  void setOnFirstFrame(std::function<void()> handler);
  /// Called, on a thread of the service, when the service ends the running
  /// stream by itself.
  void setOnStopped(StopHandler handler);

  /// Whether the service has ended this stream by itself (and called the
  /// stop handler, when one was set).
  bool stoppedByService() const { return outputs_->stoppedByService; }

  /// The capture stream itself, for starting it inside a bounded call.
  const std::shared_ptr<CaptureStream>& stream() const { return stream_; }

  /// Gives a stream made without its track the track, with the latest
  /// picture the stream sent meanwhile; from then on pictures go straight
  /// to it. Once only, from any thread.
  void attach(std::shared_ptr<FrameTrack> track);

  /// Starts the capture, waiting at most 10 seconds; throws HelperError
  /// with `ScreenAccess::explain` of the failure or the time-out.
  void start() override;
  /// Stops the capture, waiting at most 3 seconds; a failure or a stop
  /// that does not answer is ignored.
  void stop() override;

 private:
  // What the handlers use, shared with them: the service may still call a
  // handler while this object goes away. It also answers the stream's
  // question of when the frame track takes its next picture.
  struct Outputs final : PictureConsumer {
    /// A picture that came before the track, in the stream's own layout.
    struct Kept {
      std::vector<uint8_t> bytes;
      int width = 0, height = 0, lumaStride = 0, chromaStride = 0;
      size_t chromaOffset = 0;
    };
    std::shared_ptr<FrameTrack> track;  // fixed once `attached`
    std::atomic<bool> attached{false};
    std::mutex waiting;  // guards `track` and `kept` until `attached`
    Kept kept;
    std::function<void()> onFirstFrame;
    StopHandler onStopped;
    bool gotFrame = false;  // on the picture thread only
    std::atomic<bool> stoppedByService{false};
    uint64_t nextPictureUseNs() const override;
    void offer(const ScreenFrame& frame);
  };
  static void picture(Outputs& outputs, const ScreenFrame& frame);

  std::shared_ptr<Outputs> outputs_;
  std::shared_ptr<CaptureStream> stream_;
};

}  // namespace vorn
