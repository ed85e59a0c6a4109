// The movie asset on FFmpeg: the container's header for duration and tracks,
// and the still decoder, frame-exact: seek to the key frame at or before the
// moment, decode forward, keep the last picture not after the moment.
#include <algorithm>
#include <cstring>
#include <thread>

#include "MovieAsset.hpp"
#include "ScreenCaptureService.hpp"
#include "ThreadName.hpp"
#include "ffmpeg/MovieInput.hpp"
#include "ffmpeg/FfmpegFactories.hpp"
#include "vorn/core/Errors.hpp"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixdesc.h>
}

namespace vorn {
namespace {

using namespace ffmpeg;

// Up to this many pictures from the key frame, a poster's decoder works on
// slices rather than frames (posterDecoderThreads).
constexpr int kFewPictures = 2;

DisplayMatrix streamTransform(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < sizeof(DisplayMatrix)) return kIdentityMatrix;
  DisplayMatrix m;
  std::memcpy(m.data(), data, sizeof m);
  return m;
}

/// The matrix coefficients the picture was encoded with. Untagged pictures
/// of HD size are taken as BT.709, as players do; smaller ones as BT.601.
int swsColourspace(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return frame->width >= 1280 || frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool fullRange(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  return frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P;
}

StillImage toRGBA(const AVFrame* frame) {
  if (frame->width <= 0 || frame->height <= 0) throwError(AVERROR_INVALIDDATA);
  const auto format = static_cast<AVPixelFormat>(frame->format);
  SwsPtr sws(sws_getContext(frame->width, frame->height, format, frame->width, frame->height, AV_PIX_FMT_RGBA,
                            SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!sws) throwError(AVERROR(ENOSYS));
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(swsColourspace(frame)), fullRange(frame) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  StillImage image;
  image.width = frame->width;
  image.height = frame->height;
  image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  uint8_t* dst[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {image.width * 4, 0, 0, 0};
  const int rows = sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  if (rows != frame->height) throwError(AVERROR_INVALIDDATA);
  return image;
}

struct DecoderThreads {
  int count = 0;  // FFmpeg's choice: one per core
  int type = FF_THREAD_FRAME | FF_THREAD_SLICE;
};

// How to decode the run of pictures from the key frame at or before `ts` to
// the picture at `ts`, as the index tells its length. Frame threads decode
// that run in parallel (the latency they add does not matter for one
// picture), but each costs a decoder context of its own and works on one
// picture only: for a picture at or just after a key frame they are all
// set-up and no gain, and slice threads (a take's pictures have one slice
// per encoder thread) serve better. A long run takes one thread fewer than
// the cores, leaving one to the thread that reads and hands over the packets:
// each picture waits on the rows of the one before it, so a thread per core
// adds contexts and picture buffers rather than speed (a 60-picture run of a
// 1080p take on 8 cores: 7 threads 5 to 10 ms sooner than 8, 9 or more
// slower still). A short run needs no more threads than it has pictures.
DecoderThreads posterDecoderThreads(AVStream* stream, int64_t ts) {
  const int key = av_index_search_timestamp(stream, ts, AVSEEK_FLAG_BACKWARD);
  const int at = av_index_search_timestamp(stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  if (key < 0 || at < key) return {};
  const int pictures = at - key + 1;
  if (pictures <= kFewPictures) return {0, FF_THREAD_SLICE};
  const int cores = av_cpu_count();
  const int frameThreads = cores > 2 ? cores - 1 : cores;
  return {std::min(pictures, frameThreads), FF_THREAD_FRAME | FF_THREAD_SLICE};
}

class FFmpegMovieAsset final : public MovieAsset {
 public:
  explicit FFmpegMovieAsset(std::string path) : path_(std::move(path)) {
    InputPtr input = openMovieInput(path_);
    AVFormatContext* fmt = input.get();
    double duration = -1;
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration >= 0)
      duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVStream* st = fmt->streams[i];
      if (duration < 0 && st->duration != AV_NOPTS_VALUE && st->duration >= 0) {
        const double d = static_cast<double>(st->duration) * av_q2d(st->time_base);
        if (d > duration) duration = d;
      }
      if (isVideoTrack(st)) {
        video_.push_back(MovieVideoTrack{st->codecpar->width, st->codecpar->height, streamTransform(st)});
        if (videoStream_ < 0) videoStream_ = static_cast<int>(i);
      } else if (isAudioTrack(st)) {
        const AVDictionaryEntry* name = av_dict_get(st->metadata, "handler_name", nullptr, 0);
        audio_.push_back(MovieAudioTrack{name ? name->value : "", st->codecpar->ch_layout.nb_channels,
                                         st->codecpar->sample_rate});
      }
    }
    // A movie whose length cannot be told is no movie we can read.
    if (!(duration >= 0)) throwError(AVERROR_INVALIDDATA);
    duration_ = duration;
  }

  double durationSeconds() const override { return duration_; }
  const std::vector<MovieVideoTrack>& videoTracks() const override { return video_; }
  const std::vector<MovieAudioTrack>& audioTracks() const override { return audio_; }

  StillImage imageAt(int64_t value, int32_t timescale) const override {
    if (videoStream_ < 0) throwError(AVERROR_STREAM_NOT_FOUND);
    if (timescale <= 0) throwError(AVERROR(EINVAL));
    // A fresh input per picture: the asset stays read-only, so a caller may
    // ask from any thread.
    int lastError = 0;
    InputPtr input = openMovieInput(path_);
    const AVStream* stream = input->streams[videoStream_];
    const AVRational wanted{1, timescale};
    FramePtr picture;
    CodecPtr decoder;
    const int64_t ts = av_rescale_q_rnd(value, wanted, stream->time_base,
                                        static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    const DecoderThreads threads = posterDecoderThreads(input->streams[videoStream_], ts);
    if (av_seek_frame(input.get(), videoStream_, ts, AVSEEK_FLAG_BACKWARD) >= 0)
      picture = decodeFromHere(input.get(), value, wanted, true, threads, decoder, lastError);
    if (!picture) {
      // No index to seek by, or a seek that landed past the moment (key
      // frames the index misplaces): decode from the very beginning.
      input = openMovieInput(path_);
      picture = decodeFromHere(input.get(), value, wanted, false, DecoderThreads{}, decoder, lastError);
    }
    if (!picture) throwError(lastError < 0 ? lastError : AVERROR_INVALIDDATA);
    // Ending the decoder's threads and freeing their pictures takes about as
    // long as the colour conversion (5 to 9 ms for a 1080p run): both at once.
    // The picture holds its own reference to its buffer.
    std::jthread release([decoder = std::move(decoder)]() mutable {
      nameThisThread("vorn.still.end");
      decoder.reset();
    });
    StillImage image = toRGBA(picture.get());
    return turnPicture(std::move(image), pictureTurn(video_.front().transform));
  }

 private:
  // Decodes forward from where the input stands and gives the last picture
  // whose time is not after the moment, or the first picture when the moment
  // lies before it. Null after a seek whose first picture is already past
  // the moment. The decoder is left in `decoder` for the caller to end.
  FramePtr decodeFromHere(AVFormatContext* fmt, int64_t value, AVRational wanted, bool seeked,
                          DecoderThreads threads, CodecPtr& decoder, int& lastError) const {
    const int index = videoStream_;
    AVStream* stream = fmt->streams[index];
    decoder = openDecoder(stream, threads.count, threads.type);
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    FramePtr best;
    bool first = true, done = false, restart = false;
    int64_t lastDts = AV_NOPTS_VALUE;
    bool reordered = false;

    auto take = [&]() {
      for (;;) {
        const int r = avcodec_receive_frame(decoder.get(), frame.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) {
          lastError = r;
          return;
        }
        const int64_t pts = frame->best_effort_timestamp;
        const bool after = pts != AV_NOPTS_VALUE && av_compare_ts(pts, stream->time_base, value, wanted) > 0;
        if (first && after && seeked) {
          restart = true;
          return;
        }
        first = false;
        if (after && best) {
          done = true;
          return;
        }
        if (!best) best = makeFrame();
        av_frame_unref(best.get());
        av_frame_move_ref(best.get(), frame.get());
        if (after) {  // the moment lies before the first picture: show the first
          done = true;
          return;
        }
      }
    };

    while (!done && !restart) {
      const int r = av_read_frame(fmt, packet.get());
      // A file that ends before its index does (cut short) has no true
      // picture for a moment past the break.
      if (r == AVERROR_EOF && endedEarly(stream, lastDts)) throwError(AVERROR_EOF);
      if (r == AVERROR_EOF) break;
      if (r < 0) throwError(r);
      bool last = false;
      if (packet->stream_index == index) {
        if (packet->flags & AV_PKT_FLAG_CORRUPT) throwError(AVERROR_EOF);
        lastDts = packet->dts;
        // In a stream whose pictures come in presentation order (every
        // packet's decode time is its presentation time), the first packet
        // past the moment is the last one needed: the decoder's threads are
        // then drained at once instead of being fed pictures nobody wants.
        if (packet->pts != packet->dts) reordered = true;
        last = !reordered && packet->pts != AV_NOPTS_VALUE &&
               av_compare_ts(packet->pts, stream->time_base, value, wanted) > 0;
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) lastError = sent;  // a damaged packet: go on past it
      }
      av_packet_unref(packet.get());
      take();
      if (last) break;
    }
    if (!done && !restart) {
      avcodec_send_packet(decoder.get(), nullptr);
      take();
    }
    if (restart) return nullptr;
    return best;
  }

  std::string path_;
  double duration_ = 0;
  std::vector<MovieVideoTrack> video_;
  std::vector<MovieAudioTrack> audio_;
  int videoStream_ = -1;
};

}  // namespace

std::unique_ptr<MovieAsset> ffmpeg::openMovieAsset(const std::string& path) {
  return std::make_unique<FFmpegMovieAsset>(path);
}

}  // namespace vorn
