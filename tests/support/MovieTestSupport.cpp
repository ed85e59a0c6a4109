/*
 * Test fixtures for movie handling: makeMovie writes an MP4 or QuickTime file whose every video
 * frame shows its own index as a 4 × 4 luma bit pattern and whose audio tracks carry short tone
 * bursts at fixed intervals, and the probe and decode helpers read such files back. probeMovie
 * reports container and stream facts with FFmpeg plus a direct walk of the top-level boxes, while
 * decodeVideo and decodeAudio share decodeStream to recover frame indices, timestamps, key frames
 * and burst onsets. Decoding runs under a ComplaintLog, which swaps FFmpeg's process-wide log
 * callback for the whole call. The PNG and file helpers let the same index pattern be checked in
 * still images.
 */
#include "MovieTestSupport.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vorn::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Each cell holds one bit of the index, so indices from 0 through 65535 survive a round trip;
// higher bits are dropped when drawing.
constexpr int kGrid = 4;  // 4 × 4 cells: 16 bits of index
// The two levels sit far outside readFrameIndex's band of 96 to 160, so each cell reads clearly as
// a 1 or a 0 after lossy coding.
constexpr uint8_t kBright = 235, kDark = 16;

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Only negative FFmpeg return codes count as failures; zero and positive results pass through
// unchecked.
void check(int code, const std::string& what) {
  if (code < 0) throw std::runtime_error(what + ": " + avError(code));
}

// An output context is recognised by `oformat` being set: its file is closed only if the muxer
// opened one, and then the context is freed. An input context is released with
// avformat_close_input instead.
struct FormatDeleter {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    if (f->oformat) {
      if (!(f->oformat->flags & AVFMT_NOFILE) && f->pb) avio_closep(&f->pb);
      avformat_free_context(f);
    } else {
      avformat_close_input(&f);
    }
  }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Draws the index pattern into the luma plane and sets both chroma planes to the neutral value
// 128. The halved, rounded-up plane sizes assume 4:2:0 subsampling; for a 5 × 3 frame that is 3
// bytes across 2 rows.
void drawIndex(AVFrame* frame, int index) {
  const int w = frame->width, h = frame->height;
  drawFrameIndex(frame->data[0], frame->linesize[0], w, h, index);
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < (h + 1) / 2; ++y)
      std::memset(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], 128, static_cast<size_t>((w + 1) / 2));
}

// One encoder feeding one stream of the output.
struct Encoder {
  // Owns the encoder context; `stream` is owned by the output format context.
  CodecPtr ctx;
  AVStream* stream = nullptr;
  // The frame handed to the encoder. Its buffer is reused for every send, which is why the main
  // loop makes it writable first.
  FramePtr frame;
  // Video in a layout other than 8-bit 4:2:0 video range: the picture is
  // drawn into `drawn` and converted into `frame`.
  FramePtr drawn;
  // Present only when `drawn` is; point sampling keeps the flat cells sharp.
  std::shared_ptr<SwsContext> convert;
  // Video: the times of the frames; audio: samples written so far.
  int64_t next = 0;
  // Video: the number of frame times; audio: the samples to write, which is the audio length times
  // the sample rate.
  int64_t total = 0;
  // Filled when a frame is sent and read when its packet comes out, so durations stay correct even
  // when the encoder reorders frames for B-frames.
  std::map<int64_t, int64_t> durations;  // pts → duration, for variable frame times
  // Start time in seconds of the next frame to send; the main loop compares it across streams to
  // choose which one to feed.
  double nextTimeS = 0;
  // Set once the encoder has been drained after the end-of-stream signal; such a stream is never
  // chosen again.
  bool flushed = false;
};

// Pulls every packet the encoder has ready and writes it out. EAGAIN (more input needed) and EOF
// (fully flushed) both end the loop normally.
void drain(AVFormatContext* fmt, Encoder& e, AVPacket* pkt) {
  for (;;) {
    int r = avcodec_receive_packet(e.ctx.get(), pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    check(r, "encode");
    if (auto it = e.durations.find(pkt->pts); it != e.durations.end()) pkt->duration = it->second;
    // The muxer may change the stream's time base while writing the header, so packet times are
    // converted from the encoder's base to whatever the stream ended up with.
    av_packet_rescale_ts(pkt, e.ctx->time_base, e.stream->time_base);
    pkt->stream_index = e.stream->index;
    check(av_interleaved_write_frame(fmt, pkt), "write packet");
  }
}

// The encoders' statistics would bury the test output.
void quietLibraries() { av_log_set_level(AV_LOG_ERROR); }

double sampleAt(int64_t n, int rate, int everyMs, int lengthMs) { return markerSample(n, rate, everyMs, lengthMs); }

}  // namespace

// Splits the frame into a 4 × 4 grid in row-major order, bit 0 at top left. For a 64 × 64 frame,
// pixel (20, 40) is in column 1 and row 2, so it shows bit 9 of the index.
void drawFrameIndex(uint8_t* luma, int stride, int w, int h, int index) {
  for (int y = 0; y < h; ++y) {
    uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
    const int cy = y * kGrid / h;
    for (int x = 0; x < w; ++x) {
      const int cell = x * kGrid / w + kGrid * cy;
      row[x] = ((index >> cell) & 1) ? kBright : kDark;
    }
  }
}

// Gives a 1 kHz sine at half amplitude during the first `lengthMs` of every `everyMs` period, and
// silence otherwise. For instance, at 48000 Hz with periods of 1000 ms and bursts of 20 ms, the
// period is 48000 samples and the burst 960, so sample 100 is tone and sample 1000 is silent. A
// period that rounds to zero samples gives silence throughout.
double markerSample(int64_t n, int rate, int everyMs, int lengthMs) {
  const int64_t every = static_cast<int64_t>(rate) * everyMs / 1000;
  const int64_t length = static_cast<int64_t>(rate) * lengthMs / 1000;
  if (every <= 0 || n % every >= length) return 0;
  return 0.5 * std::sin(2 * kPi * 1000.0 * static_cast<double>(n) / rate);
}

// The file is written as QuickTime when the path ends in ".mov" and as MP4 otherwise.
void makeMovie(const std::string& path, const MovieSpec& recipe) {
  quietLibraries();
  AVFormatContext* raw = nullptr;
  const bool quickTime = path.size() >= 4 && path.compare(path.size() - 4, 4, ".mov") == 0;
  check(avformat_alloc_output_context2(&raw, nullptr, quickTime ? "mov" : "mp4", path.c_str()), "output " + path);
  FormatPtr fmt(raw);
  PacketPtr pkt(av_packet_alloc());

  // Explicit frame times make the video variable-rate. Without them, there are `frames` times
  // spaced by 1/fps; for 3 frames at 30 fps that gives 0, 1/30 and 2/30 seconds.
  std::vector<double> times = recipe.frameTimesS;
  if (recipe.video && times.empty())
    for (int64_t i = 0; i < recipe.frames; ++i) times.push_back(static_cast<double>(i) / recipe.fps);
  const bool variable = !recipe.frameTimesS.empty();
  double videoEnd = 0;
  // The last frame lasts one frame period, or 1/30 s for variable times. The 30 fps example above
  // therefore ends at 0.1 s, which is also the default audio length.
  if (!times.empty()) videoEnd = times.back() + (variable ? 1.0 / 30 : 1.0 / recipe.fps);

  std::vector<Encoder> encoders;
  // One slot for video plus one per audio track.
  encoders.reserve(1 + recipe.audio.size());
  if (recipe.video) {
    const std::string& name = recipe.videoEncoder;
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) throw std::runtime_error("no " + name);
    Encoder e;
    e.ctx.reset(avcodec_alloc_context3(codec));
    e.ctx->width = recipe.width;
    e.ctx->height = recipe.height;
    // 8-bit 4:2:0, full range where the encoder prefers it (MJPEG), else
    // the encoder's own first layout (10-bit 4:2:2 for ProRes).
    e.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Prefers full-range 4:2:0, then plain 4:2:0, and otherwise takes the first layout the encoder
    // lists.
    if (codec->pix_fmts) {
      bool plain = false, full = false;
      for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        plain = plain || *f == AV_PIX_FMT_YUV420P;
        full = full || *f == AV_PIX_FMT_YUVJ420P;
      }
      if (full) e.ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
      else if (!plain) e.ctx->pix_fmt = codec->pix_fmts[0];
    }
    if (e.ctx->pix_fmt == AV_PIX_FMT_YUVJ420P) e.ctx->color_range = AVCOL_RANGE_JPEG;
    // Variable times use a 90 kHz clock, while fixed rates count in frames, one tick per frame.
    e.ctx->time_base = variable ? AVRational{1, 90000} : AVRational{1, recipe.fps};
    if (!variable) e.ctx->framerate = AVRational{recipe.fps, 1};
    e.ctx->gop_size = recipe.gop;
    e.ctx->max_b_frames = recipe.bFrames;
    // Containers that keep codec headers globally need the encoder to emit them out of band.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) e.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (name == "libx264") {
      av_opt_set(e.ctx->priv_data, "preset", recipe.bFrames > 0 ? "veryfast" : "ultrafast", 0);
      // Fixed group lengths and, when asked, B-frames whatever the content.
      av_opt_set(e.ctx->priv_data, "x264-params", recipe.bFrames > 0 ? "scenecut=0:b-adapt=0" : "scenecut=0", 0);
    } else if (name == "libx265") {
      av_opt_set(e.ctx->priv_data, "preset", "ultrafast", 0);
      av_opt_set(e.ctx->priv_data, "x265-params",
                 ("log-level=error:scenecut=0:bframes=" + std::to_string(recipe.bFrames)).c_str(), 0);
    } else if (name == "libvpx-vp9") {
      av_opt_set(e.ctx->priv_data, "deadline", "realtime", 0);
      av_opt_set_int(e.ctx->priv_data, "cpu-used", 8, 0);
      av_opt_set_int(e.ctx->priv_data, "lag-in-frames", 0, 0);
    }
    check(avcodec_open2(e.ctx.get(), codec, nullptr), "open " + name);
    e.stream = avformat_new_stream(fmt.get(), nullptr);
    // The intended time base is set before avformat_write_header, which may still replace it.
    e.stream->time_base = e.ctx->time_base;
    check(avcodec_parameters_from_context(e.stream->codecpar, e.ctx.get()), "video parameters");
    if (!recipe.videoHandler.empty()) av_dict_set(&e.stream->metadata, "handler_name", recipe.videoHandler.c_str(), 0);
    if (recipe.rotationDegrees) {
      auto* matrix = reinterpret_cast<int32_t*>(
          av_stream_new_side_data(e.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
      if (!matrix) throw std::runtime_error("display matrix");
      // FFmpeg counts the angle counter-clockwise with y pointing up, which
      // is clockwise on a screen whose y points down: QuickTime's matrix for
      // a player's clockwise turn (the fixture's own test checks the bytes).
      av_display_rotation_set(matrix, *recipe.rotationDegrees);
    }
    e.frame.reset(av_frame_alloc());
    e.frame->format = e.ctx->pix_fmt;
    e.frame->width = recipe.width;
    e.frame->height = recipe.height;
    e.frame->color_range = e.ctx->color_range;
    check(av_frame_get_buffer(e.frame.get(), 0), "video frame");
    // A layout other than plain 4:2:0 gets a separate 4:2:0 frame to draw into and a converter
    // into the encoder's layout.
    if (e.ctx->pix_fmt != AV_PIX_FMT_YUV420P) {
      e.drawn.reset(av_frame_alloc());
      e.drawn->format = AV_PIX_FMT_YUV420P;
      e.drawn->width = recipe.width;
      e.drawn->height = recipe.height;
      check(av_frame_get_buffer(e.drawn.get(), 0), "drawn frame");
      e.convert.reset(sws_getContext(recipe.width, recipe.height, AV_PIX_FMT_YUV420P, recipe.width, recipe.height,
                                     e.ctx->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr),
                      sws_freeContext);
      if (!e.convert) throw std::runtime_error("no conversion to the layout of " + name);
    }
    // The number of video frames to send.
    e.total = static_cast<int64_t>(times.size());
    encoders.push_back(std::move(e));
  }
  // Audio runs as long as the video unless the recipe sets its own length.
  const double audioSeconds = recipe.audioSeconds.value_or(videoEnd);
  for (const auto& track : recipe.audio) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw std::runtime_error("no AAC encoder");
    Encoder e;
    e.ctx.reset(avcodec_alloc_context3(codec));
    e.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e.ctx->sample_rate = track.sampleRate;
    av_channel_layout_default(&e.ctx->ch_layout, track.channels);
    // A fixed bit rate is used: 128 kb/s for mono and 160 kb/s otherwise.
    e.ctx->bit_rate = track.channels == 1 ? 128000 : 160000;
    e.ctx->time_base = AVRational{1, track.sampleRate};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) e.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(e.ctx.get(), codec, nullptr), "open AAC");
    e.stream = avformat_new_stream(fmt.get(), nullptr);
    e.stream->time_base = e.ctx->time_base;
    check(avcodec_parameters_from_context(e.stream->codecpar, e.ctx.get()), "audio parameters");
    av_dict_set(&e.stream->metadata, "handler_name", track.name.c_str(), 0);
    e.frame.reset(av_frame_alloc());
    e.frame->format = AV_SAMPLE_FMT_FLTP;
    e.frame->sample_rate = track.sampleRate;
    check(av_channel_layout_copy(&e.frame->ch_layout, &e.ctx->ch_layout), "layout");
    // The buffer is sized for the encoder's full frame; the last frame of a track may then declare
    // fewer samples.
    e.frame->nb_samples = e.ctx->frame_size;
    check(av_frame_get_buffer(e.frame.get(), 0), "audio frame");
    e.total = std::llround(audioSeconds * track.sampleRate);
    encoders.push_back(std::move(e));
  }

  // The file is opened only after every stream exists, and the header is written after that.
  check(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "open " + path);
  check(avformat_write_header(fmt.get(), nullptr), "header");

  // Feed whichever stream is furthest behind, so the muxer interleaves
  // without holding the whole movie.
  for (;;) {
    // Picks the stream with the earliest next start time. Ties go to the stream added first, since
    // the comparison is strict. The loop ends once every stream has been flushed.
    Encoder* e = nullptr;
    for (auto& c : encoders)
      if (!c.flushed && (!e || c.nextTimeS < e->nextTimeS)) e = &c;
    if (!e) break;
    AVFrame* frame = e->frame.get();
    // A stream that has sent all its frames gets the end-of-stream signal and is drained one last
    // time.
    if (e->next >= e->total) {
      check(avcodec_send_frame(e->ctx.get(), nullptr), "flush");
      drain(fmt.get(), *e, pkt.get());
      e->flushed = true;
      continue;
    }
    check(av_frame_make_writable(frame), "writable");
    if (e->ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
      const auto i = static_cast<size_t>(e->next);
      if (e->drawn) {
        drawIndex(e->drawn.get(), static_cast<int>(i));
        sws_scale(e->convert.get(), e->drawn->data, e->drawn->linesize, 0, e->drawn->height, frame->data,
                  frame->linesize);
      } else {
        drawIndex(frame, static_cast<int>(i));
      }
      if (variable) {
        // Times in seconds become 90 kHz ticks, and each duration runs to the next frame's time.
        // For times 0, 0.05 and 0.2 this gives pts 0, 4500 and 18000 with durations 4500, 13500
        // and 3000, the last frame being given 1/30 s.
        frame->pts = std::llround(times[i] * 90000);
        const double next = i + 1 < times.size() ? times[i + 1] : times[i] + 1.0 / 30;
        e->durations[frame->pts] = std::llround(next * 90000) - frame->pts;
      } else {
        frame->pts = e->next;
        e->durations[frame->pts] = 1;
      }
      e->next += 1;
      // After the last frame, the stream's next time becomes the video end, which keeps its order
      // against the audio.
      e->nextTimeS = e->next < e->total ? times[static_cast<size_t>(e->next)] : videoEnd;
    } else {
      const int rate = e->ctx->sample_rate;
      // Sends full encoder frames until the remainder. For 4800 samples with 1024-sample frames,
      // that is four frames of 1024 samples and one of 704.
      const int count = static_cast<int>(std::min<int64_t>(e->ctx->frame_size, e->total - e->next));
      frame->nb_samples = count;
      // Every channel carries the same burst signal.
      for (int c = 0; c < e->ctx->ch_layout.nb_channels; ++c) {
        auto* data = reinterpret_cast<float*>(frame->data[c]);
        for (int s = 0; s < count; ++s)
          data[s] = static_cast<float>(sampleAt(e->next + s, rate, recipe.markerEveryMs, recipe.markerLengthMs));
      }
      // Audio timestamps are shifted by the start offset in samples. A start of 0.5 s at 48000 Hz
      // puts the first sample at pts 24000.
      const int64_t start = std::llround(recipe.audioStartS * rate);
      frame->pts = start + e->next;
      e->next += count;
      e->nextTimeS = static_cast<double>(start + e->next) / rate;
    }
    check(avcodec_send_frame(e->ctx.get(), frame), "send frame");
    drain(fmt.get(), *e, pkt.get());
  }
  check(av_write_trailer(fmt.get()), "trailer");
}

namespace {

// Opens the file and reads enough packets to fill in the stream parameters. The context it returns
// is closed by FormatDeleter's input branch.
FormatPtr openInput(const std::string& path) {
  quietLibraries();
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open " + path);
  FormatPtr fmt(raw);
  check(avformat_find_stream_info(fmt.get(), nullptr), "stream info " + path);
  return fmt;
}

// Returns the display-matrix angle negated and folded into the range [0, 360), with a missing or
// short matrix giving 0. For example, an angle of 90 from av_display_rotation_get becomes -90,
// which folds to 270; values within 1e-9 of 0 or 360 become exactly 0.
double clockwiseRotation(const AVStream* st) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < sizeof(int32_t) * 9) return 0;
  double r = -av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
  r = std::fmod(r, 360.0);
  if (r < 0) r += 360;
  if (std::fabs(r) < 1e-9 || std::fabs(r - 360) < 1e-9) r = 0;
  return r;
}

// A missing key gives an empty string, so an empty value and an absent key look the same.
std::string tag(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e ? e->value : "";
}

// Top-level boxes of an MP4 file, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
  // Reads each box's 32-bit big-endian size and type, then seeks to the next box. A size of 1
  // means the real size is the 64-bit field after the type. A size of 0 or under 8 ends the walk,
  // as do a short read and the end of the file.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> names;
  uint64_t pos = 0;
  for (;;) {
    unsigned char head[16];
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
    names.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
    }
    if (size < 8) break;
    pos += size;
  }
  return names;
}

}  // namespace

// Reads every packet of the file to count them per stream, then walks the raw boxes for the layout
// facts.
MovieInfo probeMovie(const std::string& path) {
  FormatPtr fmt = openInput(path);
  MovieInfo info;
  if (fmt->duration != AV_NOPTS_VALUE) info.durationS = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  // Each brand tag found becomes one entry, major brand first.
  for (const char* key : {"major_brand", "compatible_brands"})
    if (auto v = tag(fmt->metadata, key); !v.empty()) info.brands.push_back(v);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    StreamInfo s;
    s.type = par->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
             : par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                     : "other";
    s.codec = avcodec_get_name(par->codec_id);
    s.handlerName = tag(st->metadata, "handler_name");
    if (const char* p = avcodec_profile_name(par->codec_id, par->profile)) s.profile = p;
    s.width = par->width;
    s.height = par->height;
    s.sampleRate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    s.bitRate = par->bit_rate;
    s.rotationDegrees = clockwiseRotation(st);
    if (const char* n = av_color_primaries_name(par->color_primaries)) s.colorPrimaries = n;
    if (const char* n = av_color_transfer_name(par->color_trc)) s.colorTransfer = n;
    if (const char* n = av_color_space_name(par->color_space)) s.colorSpace = n;
    if (const char* n = av_color_range_name(par->color_range)) s.colorRange = n;
    if (const char* n = av_chroma_location_name(par->chroma_location)) s.chromaLocation = n;
    info.streams.push_back(s);
  }
  PacketPtr pkt(av_packet_alloc());
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index >= 0 && static_cast<size_t>(pkt->stream_index) < info.streams.size())
      info.streams[static_cast<size_t>(pkt->stream_index)].packets += 1;
    av_packet_unref(pkt.get());
  }
  const auto boxes = topLevelBoxes(path);
  // The index of the first `moov` and of the first `mdat`, with the list size standing for
  // "absent". A file without `moov` is therefore never reported as having it first.
  size_t moov = boxes.size(), mdat = boxes.size();
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i] == "moov" && moov == boxes.size()) moov = i;
    if (boxes[i] == "mdat" && mdat == boxes.size()) mdat = i;
  }
  info.moovBeforeMdat = moov < mdat;
  info.fragmented = std::find(boxes.begin(), boxes.end(), "moof") != boxes.end();
  return info;
}

namespace {

// While it lives, FFmpeg's log lines that tell of a damaged stream are
// collected instead of printed (the log has one callback per process).
class ComplaintLog {
 public:
  // Only one of these should exist at a time: the sink and the callback are process-wide, and a
  // second instance would redirect the first one's lines.
  explicit ComplaintLog(std::vector<std::string>& into) {
    sink() = &into;
    av_log_set_callback(&ComplaintLog::line);
  }
  // Puts back FFmpeg's default printer, whatever callback was in place before.
  ~ComplaintLog() {
    av_log_set_callback(av_log_default_callback);
    sink() = nullptr;
  }
  ComplaintLog(const ComplaintLog&) = delete;
  ComplaintLog& operator=(const ComplaintLog&) = delete;

 private:
  static std::vector<std::string>*& sink() {
    static std::vector<std::string>* into = nullptr;
    return into;
  }
  // Each line is formatted into 512 bytes, and longer lines are cut. A line is kept if it is at
  // error level or more severe, or if it mentions "gap", "conceal" or "missing".
  static void line(void*, int level, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const std::string s = text;
    if (sink() && (level <= AV_LOG_ERROR || s.find("gap") != std::string::npos ||
                   s.find("conceal") != std::string::npos || s.find("missing") != std::string::npos))
      sink()->push_back(s);
  }
};

// Opens the decoder of stream `index` and calls `onFrame` for every decoded
// frame (and `onPacket` for every packet of the stream).
template <typename OnFrame, typename OnPacket = void (*)(const AVPacket*)>
void decodeStream(AVFormatContext* fmt, int index, OnFrame onFrame, OnPacket onPacket = [](const AVPacket*) {}) {
  const AVStream* st = fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) throw std::runtime_error("no decoder");
  CodecPtr ctx(avcodec_alloc_context3(codec));
  check(avcodec_parameters_to_context(ctx.get(), st->codecpar), "decoder parameters");
  // Gives the decoder the stream's time base, so frame timestamps come out in that base and match
  // what onFrame is given.
  ctx->pkt_timebase = st->time_base;
  check(avcodec_open2(ctx.get(), codec, nullptr), "open decoder");
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  auto receive = [&] {
    for (;;) {
      int r = avcodec_receive_frame(ctx.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      check(r, "decode");
      onFrame(frame.get(), st->time_base);
      av_frame_unref(frame.get());
    }
  };
  // Reads the whole file once: packets of other streams are dropped, and after each packet of this
  // stream every frame that is ready is delivered.
  while (av_read_frame(fmt, pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      onPacket(pkt.get());
      int r = avcodec_send_packet(ctx.get(), pkt.get());
      av_packet_unref(pkt.get());
      if (r < 0 && r != AVERROR(EAGAIN)) check(r, "send packet");
      receive();
    } else {
      av_packet_unref(pkt.get());
    }
  }
  // Sending an empty packet tells the decoder that input has ended, and the final receive collects
  // the frames it held back.
  avcodec_send_packet(ctx.get(), nullptr);
  receive();
}

// Counts from zero among streams of the given type and skips attached pictures. Throws when there
// are fewer matching streams than `ordinal` + 1.
int nthStream(AVFormatContext* fmt, AVMediaType type, int ordinal) {
  int seen = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != type || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (seen++ == ordinal) return static_cast<int>(i);
  }
  throw std::runtime_error("no such stream");
}

}  // namespace

// Both FFmpeg's own complaints and frames flagged as damaged go into decoderComplaints; a damaged
// frame is named by its position in decode order.
DecodedVideo decodeVideo(const std::string& path, bool keepLuma) {
  FormatPtr fmt = openInput(path);
  const int index = nthStream(fmt.get(), AVMEDIA_TYPE_VIDEO, 0);
  DecodedVideo out;
  ComplaintLog complaints(out.decoderComplaints);
  decodeStream(
      fmt.get(), index,
      [&](AVFrame* f, AVRational tb) {
    if (f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT))
      out.decoderComplaints.push_back("damaged frame " + std::to_string(out.timesS.size()));
    out.width = f->width;
    out.height = f->height;
    out.timesS.push_back(static_cast<double>(f->best_effort_timestamp) * av_q2d(tb));
    // A frame whose pattern does not read cleanly records -1.
    out.indices.push_back(readFrameIndex(f->data[0], f->linesize[0], f->width, f->height));
    if (keepLuma) {
      // Copies only the visible width of each row, so each stored plane is tightly packed as width
      // × height bytes.
      std::vector<uint8_t>& luma = out.lumas.emplace_back(static_cast<size_t>(f->width) * f->height);
      for (int y = 0; y < f->height; ++y)
        std::memcpy(luma.data() + static_cast<size_t>(y) * f->width, f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                    static_cast<size_t>(f->width));
    }
    if (f->key_frame) {
      out.keyFrames += 1;
      // This is the frame's position in decode output order, counting from 0.
      out.keyFrameIndices.push_back(static_cast<int>(out.timesS.size()) - 1);
    }
    if (f->pict_type == AV_PICTURE_TYPE_B) out.bFrames += 1;
      },
      [&](const AVPacket* p) { out.packetSizes.push_back(p->size); });
  return out;
}

DecodedAudio decodeAudio(const std::string& path, int ordinal) {
  FormatPtr fmt = openInput(path);
  const int index = nthStream(fmt.get(), AVMEDIA_TYPE_AUDIO, ordinal);
  DecodedAudio out;
  bool first = true;
  // Envelope in 1 ms windows of the first channel.
  std::vector<float> mono;
  // Sample rate, channel count and start time come from the first decoded frame.
  decodeStream(fmt.get(), index, [&](AVFrame* f, AVRational tb) {
    if (first) {
      out.sampleRate = f->sample_rate;
      out.channels = f->ch_layout.nb_channels;
      out.firstS = static_cast<double>(f->best_effort_timestamp) * av_q2d(tb);
      first = false;
    }
    out.samples += f->nb_samples;
    for (int s = 0; s < f->nb_samples; ++s) {
      float v = 0;
      // Only the first channel is read: plane 0 for planar formats, every `channels`-th value for
      // interleaved ones. Integer samples are scaled into [-1, 1), and any other format
      // contributes zeros.
      switch (f->format) {
        case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f->data[0])[s]; break;
        case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f->data[0])[s * out.channels]; break;
        case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(f->data[0])[s] / 32768.0f; break;
        case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(f->data[0])[s * out.channels] / 32768.0f; break;
        default: break;
      }
      mono.push_back(v);
    }
  });
  out.markerOnsetsS = markerOnsets(mono, out.sampleRate, out.firstS);
  return out;
}

// A rate below 1000 Hz would give a window of zero samples, so such input returns no onsets.
std::vector<double> markerOnsets(const std::vector<float>& mono, int sampleRate, double firstS) {
  std::vector<double> onsets;
  if (sampleRate < 1000) return onsets;
  // Envelope in 1 ms windows; a burst begins where the envelope rises after
  // at least 5 ms of quiet.
  const size_t window = static_cast<size_t>(sampleRate / 1000);
  bool quiet = true;
  // Starts as if quiet had already lasted long enough, so a burst at the very first sample is
  // reported.
  int quietWindows = 5;
  for (size_t start = 0; start + window <= mono.size(); start += window) {
    double sum = 0;
    for (size_t i = start; i < start + window; ++i) sum += double(mono[i]) * mono[i];
    const double rms = std::sqrt(sum / static_cast<double>(window));
    // Levels between 0.02 and 0.1 change nothing, which keeps a burst's fading tail from counting
    // as new quiet.
    if (rms > 0.1) {
      if (quiet && quietWindows >= 5) {
        // Within the window before and this one, the first sample that rises
        // clearly marks the onset.
        size_t onset = start;
        // The search begins one window earlier, so an onset can be placed before the window that
        // first crossed the threshold. If no sample exceeds 0.05, the window's start is used. At
        // 48000 Hz a window is 48 samples.
        for (size_t i = start >= window ? start - window : 0; i < start + window; ++i)
          if (std::fabs(mono[i]) > 0.05f) {
            onset = i;
            break;
          }
        onsets.push_back(firstS + static_cast<double>(onset) / sampleRate);
      }
      quiet = false;
      quietWindows = 0;
    } else if (rms < 0.02) {
      quiet = true;
      quietWindows += 1;
    }
  }
  return onsets;
}

// Returns -1 for a frame smaller than the grid, for a cell with no inner pixels, or for a cell
// whose mean lies between 96 and 160. Otherwise, each cell brighter than 160 sets its bit. In a
// 64-pixel-wide frame, column 1 spans x 16 to 31 and only x 20 to 27 are averaged.
int readFrameIndex(const uint8_t* luma, int stride, int width, int height) {
  if (width < kGrid || height < kGrid) return -1;
  int index = 0;
  for (int cy = 0; cy < kGrid; ++cy)
    for (int cx = 0; cx < kGrid; ++cx) {
      // The middle half of the cell, away from the edges the encoder blurs.
      const int x0 = cx * width / kGrid, x1 = (cx + 1) * width / kGrid;
      const int y0 = cy * height / kGrid, y1 = (cy + 1) * height / kGrid;
      const int qx = (x1 - x0) / 4, qy = (y1 - y0) / 4;
      int64_t sum = 0, n = 0;
      for (int y = y0 + qy; y < y1 - qy; ++y)
        for (int x = x0 + qx; x < x1 - qx; ++x) {
          sum += luma[static_cast<ptrdiff_t>(y) * stride + x];
          n += 1;
        }
      if (n == 0) return -1;
      const double mean = static_cast<double>(sum) / static_cast<double>(n);
      if (mean > 160) index |= 1 << (cx + kGrid * cy);
      else if (mean >= 96) return -1;
    }
  return index;
}

int readFrameIndex(const GrayImage& image) {
  // The pixels are packed, so the stride equals the width.
  return readFrameIndex(image.pixels.data(), image.width, image.width, image.height);
}

GrayImage readPNGGray(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw std::runtime_error("read " + path + ": " + image.message);
  // RGB first, then the plain mean: libpng's own gray conversion works in
  // linear light, which moves the mid tones the tests do not care about.
  image.format = PNG_FORMAT_RGB;
  // The size is computed after the format is set to RGB, so it counts 3 bytes per pixel.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error("decode " + path + ": " + image.message);
  }
  GrayImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = static_cast<uint8_t>((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3);
  return out;
}

PNGHeader readPNGHeader(const std::string& path) {
  const std::string bytes = readFile(path);
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  // The 33 bytes are the 8-byte signature plus the first chunk's length, type, 13 data bytes and
  // CRC. That chunk must be IHDR.
  if (bytes.size() < 33 || bytes.compare(0, 8, signature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
    throw std::runtime_error(path + " is not a PNG file");
  auto be32 = [&](size_t at) {
    return int((uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3])));
  };
  // In IHDR, width and height are big-endian at offsets 16 and 20, and the bytes at 24 and 25
  // follow them.
  return PNGHeader{be32(16), be32(20), uint8_t(bytes[24]), uint8_t(bytes[25])};
}

GrayImage rotateClockwise(const GrayImage& image, int degrees) {
  // Folds any angle, negative ones included, into [0, 360); -90 becomes 270. Angles that are not
  // multiples of 90 copy pixels in place, even when the dimensions are not swapped.
  degrees = ((degrees % 360) + 360) % 360;
  if (degrees == 0) return image;
  GrayImage out;
  const bool swap = degrees == 90 || degrees == 270;
  out.width = swap ? image.height : image.width;
  out.height = swap ? image.width : image.height;
  out.pixels.resize(image.pixels.size());
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      if (degrees == 90) {
        // Each output pixel is taken from the source position that a clockwise quarter turn moves
        // there: output (0, 0) comes from the source's bottom-left pixel.
        sx = y;
        sy = image.height - 1 - x;
      } else if (degrees == 180) {
        sx = image.width - 1 - x;
        sy = image.height - 1 - y;
      } else if (degrees == 270) {
        sx = image.width - 1 - y;
        sy = x;
      }
      out.pixels[static_cast<size_t>(y) * out.width + x] = image.at(sx, sy);
    }
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  // An existing file is overwritten. A failed open shows up through the same stream check as a
  // failed write.
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!o) throw std::runtime_error("write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void truncateCopy(const std::string& from, const std::string& to, size_t bytes) {
  std::string data = readFile(from);
  // A copy shorter than `bytes` is copied whole.
  if (data.size() > bytes) data.resize(bytes);
  writeFile(to, data);
}

}  // namespace vorn::test
