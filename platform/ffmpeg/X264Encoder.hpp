#pragma once
// x264 driven directly for a take's video, set up exactly as libavcodec's
// libx264 wrapper sets it up from the same codec context and options (the
// same parameter sets, the same stream), so that its analysis effort can be
// lowered and raised again while the take runs (x264_encoder_reconfig, which
// libavcodec does not reach). Inside the media module only.
extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include <memory>
#include <string>
#include <vector>

namespace vorn::ffmpeg {

/// The wrapper's private options the writer uses.
struct X264Options {
  std::string preset;
  std::string profile;  ///< empty: none
  bool transform8x8 = false;
  bool cabac = true;
  std::string params;   ///< "key=value:key=value", applied last, in order
  bool forcedIdr = false;
};

class X264Encoder {
 public:
  /// x264 for `context` (size, rate, bitrate, key interval, colour, threads,
  /// flags as for avcodec_open2), with the stream's parameter sets put in
  /// its extradata as libavcodec would; null when x264 refuses.
  static std::unique_ptr<X264Encoder> open(AVCodecContext& context, const X264Options& options);
  ~X264Encoder();
  X264Encoder(const X264Encoder&) = delete;
  X264Encoder& operator=(const X264Encoder&) = delete;

  /// Steps of analysis effort, the full one (0) first.
  int effortSteps() const { return static_cast<int>(steps_.size()); }
  /// The effort for the pictures encoded from now on.
  void setEffort(int step);
  /// The step the encoder runs at (0: full effort).
  int effort() const { return effort_; }
  /// Whether x264 applies quantiser offsets (its adaptive quantisation is on).
  bool takesQuantOffsets() const { return steps_.front().rc.i_aq_mode != X264_AQ_NONE; }

  /// Whether x264 takes which macroblocks did not change (`encode`): it
  /// encodes each frame within its call, so the flags need not outlive it.
  bool takesUnchangedBlocks() const { return takesUnchangedBlocks_; }

  /// Encodes `frame` (NV12; null: give out what is held) at `pts`, a key
  /// frame when `key`, with `quantOffsets` (one per macroblock, may be null)
  /// and `unchanged` (one per macroblock, `UnchangedBlocks`: those that show
  /// exactly what they showed in the frame before, which x264 then skips; may
  /// be null), into `packet`: 1 with a packet, 0 without, negative on a failure.
  int encode(const AVFrame* frame, int64_t pts, bool key, float* quantOffsets, AVPacket* packet,
             const uint8_t* unchanged = nullptr);
  bool holdsFrames() const { return x264_encoder_delayed_frames(encoder_) > 0; }

 private:
  X264Encoder() = default;

  x264_t* encoder_ = nullptr;
  x264_picture_t picture_{};
  int forcedType_ = X264_TYPE_KEYFRAME;
  std::vector<uint8_t> sei_;  // x264's note of its version and settings, before the first frame
  std::vector<x264_param_t> steps_;
  int effort_ = 0;
  bool takesUnchangedBlocks_ = false;
};

}  // namespace vorn::ffmpeg
