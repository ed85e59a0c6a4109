#include "ffmpeg/X264Encoder.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "ThreadName.hpp"
#include "video/EncoderTuning.hpp"
#include "video/UnchangedBlocks.hpp"

namespace vorn::ffmpeg {

namespace {

// x264's analysis settings for one step down the ladder, from the ones the
// encoder runs at (a step never asks for more than those).
x264_param_t lowered(const x264_param_t& full, const X264EffortStep& step) {
  x264_param_t p = full;
  p.analyse.i_me_method = std::min(p.analyse.i_me_method, step.motionSearch);
  p.analyse.i_me_range = std::min(p.analyse.i_me_range, step.motionRange);
  if (p.analyse.i_subpel_refine > 0)
    p.analyse.i_subpel_refine = std::clamp(step.subpelRefine, 1, p.analyse.i_subpel_refine);
  if (!step.subPartitions) p.analyse.inter &= ~(X264_ANALYSE_PSUB16x16 | X264_ANALYSE_PSUB8x8 | X264_ANALYSE_BSUB16x16);
  if (!step.intra4x4) {
    p.analyse.inter &= ~X264_ANALYSE_I4x4;
    p.analyse.intra &= ~X264_ANALYSE_I4x4;
  }
  return p;
}

bool sameAnalysis(const x264_param_t& a, const x264_param_t& b) {
  return a.analyse.i_me_method == b.analyse.i_me_method && a.analyse.i_me_range == b.analyse.i_me_range &&
         a.analyse.i_subpel_refine == b.analyse.i_subpel_refine && a.analyse.inter == b.analyse.inter &&
         a.analyse.intra == b.analyse.intra;
}

// The parameters libavcodec's libx264 wrapper (FFmpeg 5.1) makes of the
// context and options the writer gives it; every field it leaves at x264's
// value stays so here too.
bool fill(x264_param_t& p, const AVCodecContext& c, const X264Options& o) {
  x264_param_default(&p);
  if (x264_param_default_preset(&p, o.preset.c_str(), nullptr) < 0) return false;
  p.i_log_level = X264_LOG_NONE;
  p.i_csp = X264_CSP_NV12;
  p.i_bitdepth = 8;
  if (c.bit_rate > 0) {
    p.rc.i_bitrate = static_cast<int>(c.bit_rate / 1000);
    p.rc.i_rc_method = X264_RC_ABR;
  }
  p.rc.i_vbv_buffer_size = c.rc_buffer_size / 1000;
  p.rc.i_vbv_max_bitrate = static_cast<int>(c.rc_max_rate / 1000);
  if (c.gop_size >= 0) p.i_keyint_max = c.gop_size;
  if (c.max_b_frames >= 0) p.i_bframe = c.max_b_frames;
  if (o.transform8x8) p.analyse.b_transform_8x8 = 1;
  x264_param_apply_fastfirstpass(&p);
  p.b_cabac = o.cabac ? 1 : 0;
  if (!o.profile.empty() && x264_param_apply_profile(&p, o.profile.c_str()) < 0) return false;
  p.i_width = c.width;
  p.i_height = c.height;
  int sw = 0, sh = 0;
  av_reduce(&sw, &sh, c.sample_aspect_ratio.num, c.sample_aspect_ratio.den, 4096);
  p.vui.i_sar_width = sw;
  p.vui.i_sar_height = sh;
  p.i_timebase_den = static_cast<uint32_t>(c.time_base.den);
  p.i_timebase_num = static_cast<uint32_t>(c.time_base.num);
  if (c.framerate.num > 0 && c.framerate.den > 0) {
    p.i_fps_num = static_cast<uint32_t>(c.framerate.num);
    p.i_fps_den = static_cast<uint32_t>(c.framerate.den);
  } else {
    p.i_fps_num = static_cast<uint32_t>(c.time_base.den);
    p.i_fps_den = static_cast<uint32_t>(c.time_base.num);
  }
  p.i_threads = c.thread_count;
  if (c.thread_type) p.b_sliced_threads = c.thread_type == FF_THREAD_SLICE;
  p.b_interlaced = (c.flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0;
  p.b_open_gop = !(c.flags & AV_CODEC_FLAG_CLOSED_GOP);
  p.i_slice_count = c.slices;
  p.vui.b_fullrange = c.color_range == AVCOL_RANGE_JPEG;
  if (c.colorspace != AVCOL_SPC_UNSPECIFIED) p.vui.i_colmatrix = c.colorspace;
  if (c.color_primaries != AVCOL_PRI_UNSPECIFIED) p.vui.i_colorprim = c.color_primaries;
  if (c.color_trc != AVCOL_TRC_UNSPECIFIED) p.vui.i_transfer = c.color_trc;
  if (c.chroma_sample_location != AVCHROMA_LOC_UNSPECIFIED) p.vui.i_chroma_loc = c.chroma_sample_location - 1;
  if (c.flags & AV_CODEC_FLAG_GLOBAL_HEADER) p.b_repeat_headers = 0;
  // "key=value" pairs separated by ':' (the writer's own strings).
  size_t at = 0;
  while (at < o.params.size()) {
    size_t end = o.params.find(':', at);
    if (end == std::string::npos) end = o.params.size();
    const std::string pair = o.params.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) return false;
    if (x264_param_parse(&p, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str()) < 0) return false;
    at = end + 1;
  }
  return true;
}

/// x264's slice threads are born with the name of the thread that opens the
/// encoder: opened under this name, they show as x264's in top or perf
/// rather than as the command's.
class ThreadNameWhileOpening {
 public:
  explicit ThreadNameWhileOpening(const char* name) {
    if (pthread_getname_np(pthread_self(), old_, sizeof old_) != 0) old_[0] = '\0';
    nameThisThread(name);
  }
  ~ThreadNameWhileOpening() {
    if (old_[0] != '\0') nameThisThread(old_);
  }
  ThreadNameWhileOpening(const ThreadNameWhileOpening&) = delete;
  ThreadNameWhileOpening& operator=(const ThreadNameWhileOpening&) = delete;

 private:
  char old_[16] = {};
};

}  // namespace

static_assert(UnchangedBlocks::kUnchanged == X264_MBINFO_CONSTANT);

std::unique_ptr<X264Encoder> X264Encoder::open(AVCodecContext& c, const X264Options& o) {
  x264_param_t p;
  if (!fill(p, c, o)) return nullptr;
  // x264 skips macroblocks it is told are unchanged, where its reference of
  // them is the frame just before at no coarser a quantiser; it only reads
  // the flags, and the stream's parameter sets stay as they are.
  p.analyse.b_mb_info = 1;
  std::unique_ptr<X264Encoder> e(new X264Encoder());
  {
    const ThreadNameWhileOpening named("vorn.x264");
    e->encoder_ = x264_encoder_open(&p);
  }
  x264_param_cleanup(&p);
  if (!e->encoder_) return nullptr;
  e->takesUnchangedBlocks_ = x264_encoder_maximum_delayed_frames(e->encoder_) == 0;
  e->forcedType_ = o.forcedIdr ? X264_TYPE_IDR : X264_TYPE_KEYFRAME;
  // The ladder starts from the settings x264 chose in the end.
  x264_param_t full;
  x264_encoder_parameters(e->encoder_, &full);
  e->steps_.push_back(full);
  for (const X264EffortStep& step : x264EffortLadder()) {
    const x264_param_t next = lowered(e->steps_.back(), step);
    if (!sameAnalysis(next, e->steps_.back())) e->steps_.push_back(next);
  }
  if (c.flags & AV_CODEC_FLAG_GLOBAL_HEADER) {
    x264_nal_t* nal = nullptr;
    int count = 0;
    const int size = x264_encoder_headers(e->encoder_, &nal, &count);
    if (size < 0) return nullptr;
    c.extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c.extradata) return nullptr;
    uint8_t* out = c.extradata;
    for (int i = 0; i < count; ++i) {
      // The note goes before the first frame, not into the stream's configuration.
      if (nal[i].i_type == NAL_SEI) {
        e->sei_.assign(nal[i].p_payload, nal[i].p_payload + nal[i].i_payload);
        continue;
      }
      std::memcpy(out, nal[i].p_payload, static_cast<size_t>(nal[i].i_payload));
      out += nal[i].i_payload;
    }
    c.extradata_size = static_cast<int>(out - c.extradata);
  }
  c.bit_rate = static_cast<int64_t>(full.rc.i_bitrate) * 1000;
  return e;
}

X264Encoder::~X264Encoder() {
  if (encoder_) x264_encoder_close(encoder_);
}

void X264Encoder::setEffort(int step) {
  if (step < 0 || step >= effortSteps() || step == effort_) return;
  // Only analysis settings differ between the steps, and x264 takes them
  // from its next frame on.
  if (x264_encoder_reconfig(encoder_, &steps_[static_cast<size_t>(step)]) == 0) effort_ = step;
}

int X264Encoder::encode(const AVFrame* frame, int64_t pts, bool key, float* quantOffsets, AVPacket* packet,
                        const uint8_t* unchanged) {
  x264_picture_init(&picture_);
  picture_.img.i_csp = X264_CSP_NV12;
  picture_.img.i_plane = 2;
  if (frame) {
    for (int i = 0; i < 2; ++i) {
      picture_.img.plane[i] = frame->data[i];
      picture_.img.i_stride[i] = frame->linesize[i];
    }
    picture_.i_pts = pts;
    picture_.i_type = key ? forcedType_ : X264_TYPE_AUTO;
    picture_.prop.quant_offsets = quantOffsets;  // lives as long as the track
    // x264 reads the flags only while it encodes the frame, within this call.
    if (takesUnchangedBlocks_) picture_.prop.mb_info = const_cast<uint8_t*>(unchanged);
  }
  x264_nal_t* nal = nullptr;
  int count = 0;
  x264_picture_t out;
  int size = 0;
  do {
    size = x264_encoder_encode(encoder_, &nal, &count, frame ? &picture_ : nullptr, &out);
    if (size < 0) return AVERROR_EXTERNAL;
  } while (size == 0 && !frame && holdsFrames());
  if (size == 0 || count == 0) return 0;
  const int total = size + static_cast<int>(sei_.size());
  const int r = av_new_packet(packet, total);
  if (r < 0) return r;
  uint8_t* p = packet->data;
  if (!sei_.empty()) {
    std::memcpy(p, sei_.data(), sei_.size());
    p += sei_.size();
    sei_.clear();
    sei_.shrink_to_fit();
  }
  // x264 hands out its NAL units one after another in one buffer.
  std::memcpy(p, nal[0].p_payload, static_cast<size_t>(size));
  packet->pts = out.i_pts;
  packet->dts = out.i_dts;
  packet->flags = out.b_keyframe ? AV_PKT_FLAG_KEY : 0;
  return 1;
}

}  // namespace vorn::ffmpeg
