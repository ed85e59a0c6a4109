#pragma once
// One source that feeds a take's files: the screen stream today; the camera
// and microphone capture, the system audio, the event tap, the focus watch
// and the typing watcher take the same shape. The recorder starts its inputs
// in order and stops them in the reverse order, before the files close.
namespace vorn {

class TakeInput {
 public:
  virtual ~TakeInput() = default;
  /// Starts feeding the take, within a limit of the input's own. Throws an
  /// error worded for the person.
  virtual void start() = 0;
  /// Stops feeding the take, within a limit of the input's own. Never
  /// fails, also for an input that was never started or failed to start.
  virtual void stop() = 0;
};

}  // namespace vorn
