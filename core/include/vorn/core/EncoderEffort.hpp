#pragma once
// How a take's video gives way when its encoder cannot keep up: first less
// analysis per frame (the encoder's effort steps), and only at the least
// effort the even dropping of new pictures (a frame here and there shows the
// previous picture once more; never two frames in a row). Judged once per
// written frame from how many frames are due but not yet written, against
// the depth of the picture queue in front of the encoder: a stall the queue
// absorbs changes nothing. Plain values: no clock, no locking.
#include <cstdint>

namespace vorn {

struct EffortLimits {
  /// The encoder's effort steps: 1 when it has only its one setting.
  int steps = 1;
  /// Frames the picture queue in front of the encoder holds.
  int64_t queueFrames = 1;
  /// Frames written on time in a row before the effort goes one notch back up.
  int64_t calmFrames = 60;
};

struct EncoderEffort {
  /// 0: the encoder's full effort; `steps` − 1: its least.
  int step = 0;
  /// Rung of the drop ladder: 0 none, higher rungs drop more often.
  int drops = 0;
  /// Frames written since the last change of either.
  int64_t sinceChange = 0;
  /// Frames written on time in a row.
  int64_t calm = 0;
  /// Calm frames the next raise waits for: doubled when a raise had to be
  /// taken back soon after, so that a load at the edge of two steps does not
  /// flap between them; halved again by each raise that held.
  int64_t calmNeeded = 0;
  /// Whether the last change was a raise.
  bool raised = false;

  friend bool operator==(const EncoderEffort&, const EncoderEffort&) = default;
};

/// The effort after one more frame was written, with `lateFrames` frames due
/// and not yet written behind it.
EncoderEffort nextEffort(const EncoderEffort& effort, int64_t lateFrames, const EffortLimits& limits);

/// One frame in this many is dropped on the rung; 0 on rung 0.
int64_t dropInterval(int drops);
/// The highest rung of the drop ladder.
int mostDrops();

/// Whether frame `frame` shows the previous picture again instead of a new one.
bool dropsFrame(const EncoderEffort& effort, int64_t frame);

}  // namespace vorn
