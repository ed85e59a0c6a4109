// The audio `transcribe` hears: the first audio track of a media file,
// decoded and resampled to 16 kHz mono float by libavcodec and libswresample
// and written as CAF by libavformat, one decoded frame at a time.
extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "MovieAsset.hpp"
#include "SpeechAudio.hpp"
#include "ffmpeg/FfmpegFactories.hpp"
#include "ffmpeg/MovieInput.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn::ffmpeg {

namespace {

// Demuxers that would open further files or URLs named inside the input
// (playlists, manifests, scripts, numbered picture sequences): a recording
// is one file, and the path must be all that is read.
constexpr std::array<const char*, 10> kRefusedDemuxers = {"concat", "hls",  "dash",   "sdp",       "rtsp",
                                                          "rtp",    "imf",  "image2", "avisynth", "vapoursynth"};

// Decoded frames are stamped to the input's time base and resampled; rounding
// leaves a hole or overlap of a frame or so between neighbours. Holes no
// longer than this are closed by placing the audio right after what came
// before rather than inserting a click of silence.
constexpr int64_t kHoleToleranceFrames = kSpeechSampleRate / 1000;

// One second of silence: the most written in one piece.
constexpr int kSilenceChunk = kSpeechSampleRate;

[[noreturn]] void fail(SpeechAudioErrorCode code, const std::string& reason) {
  throw PlatformError(kSpeechAudioErrorDomain, errorNumber(code), reason);
}

const std::string& demuxerWhitelist() {
  static const std::string list = [] {
    std::string names;
    void* state = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
      const std::string name = format->name;
      bool refused = false;
      for (const char* r : kRefusedDemuxers) {
        // A demuxer's name may list several ("mov,mp4,m4a"); refuse on any.
        size_t from = 0;
        while (from <= name.size()) {
          const size_t to = std::min(name.find(',', from), name.size());
          if (name.compare(from, to - from, r) == 0) refused = true;
          from = to + 1;
        }
      }
      if (refused) continue;
      if (!names.empty()) names += ',';
      names += name;
    }
    return names;
  }();
  return list;
}

/// Writes mono float samples as a CAF file.
class CafWriter {
 public:
  explicit CafWriter(const std::string& path) {
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "caf", nullptr));
    out_.reset(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (!stream) throwError(AVERROR(ENOMEM));
    AVCodecParameters* p = stream->codecpar;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_F32LE;
    p->sample_rate = kSpeechSampleRate;
    p->bits_per_coded_sample = 32;
    p->block_align = 4;
    av_channel_layout_default(&p->ch_layout, 1);
    stream->time_base = {1, kSpeechSampleRate};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + path;
    const int r = avio_open2(&raw->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    check(r);
    check(avformat_write_header(raw, nullptr));
    packet_ = makePacket();
  }

  void write(const float* samples, int count) {
    if (count <= 0) return;
    // Not reference counted: the muxer writes it out before returning.
    packet_->data = reinterpret_cast<uint8_t*>(const_cast<float*>(samples));
    packet_->size = count * static_cast<int>(sizeof(float));
    packet_->stream_index = 0;
    packet_->pts = packet_->dts = written_;
    packet_->duration = count;
    const int r = av_write_frame(out_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    check(r);
    written_ += count;
  }

  void writeSilence(int64_t count) {
    static const std::vector<float> zeros(kSilenceChunk, 0.0f);
    while (count > 0) {
      const int n = static_cast<int>(std::min<int64_t>(count, kSilenceChunk));
      write(zeros.data(), n);
      count -= n;
    }
  }

  int64_t written() const { return written_; }

  void finish() {
    check(av_write_trailer(out_.get()));
    check(avio_closep(&out_->pb));
  }

 private:
  OutputPtr out_;
  PacketPtr packet_;
  int64_t written_ = 0;
};

class FfmpegSpeechAudio final : public SpeechAudioSource {
 public:
  explicit FfmpegSpeechAudio(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);  // failures travel as errors, not as log lines
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", demuxerWhitelist().c_str(), 0);
    AVFormatContext* raw = nullptr;
    const std::string url = "file:" + path;
    const int r = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) fail(SpeechAudioErrorCode::unreadable, errorText(r));
    input_.reset(raw);
    // Containers without a header (ADTS, MP3) know their audio's layout only
    // after a look at the first packets; a failure here leaves what the
    // header said, which the decoder then judges.
    (void)avformat_find_stream_info(raw, nullptr);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      if (isAudioTrack(raw->streams[i])) {
        stream_ = raw->streams[i];
        break;
      }
    }
    if (!stream_) fail(SpeechAudioErrorCode::noAudioTrack, "no audio track");
    for (unsigned i = 0; i < raw->nb_streams; ++i)
      if (raw->streams[i] != stream_) raw->streams[i]->discard = AVDISCARD_ALL;
    try {
      decoder_ = openDecoder(stream_, 1);
    } catch (const PlatformError& e) {
      fail(SpeechAudioErrorCode::unreadable, e.localizedDescription());
    }
    // Streams with jumping clocks (MPEG transport and program streams) start
    // at an arbitrary time; every other container's time line starts at 0.
    if ((raw->iformat->flags & AVFMT_TS_DISCONT) && raw->start_time != AV_NOPTS_VALUE)
      originFrames_ = av_rescale_q(raw->start_time, AV_TIME_BASE_Q, AVRational{1, kSpeechSampleRate});
  }

  ~FfmpegSpeechAudio() override { av_channel_layout_uninit(&inLayout_); }

  void writeCaf(const std::string& cafPath, int64_t maxSilenceSeconds) override {
    CafWriter caf(cafPath);
    maxSilenceSeconds_ = maxSilenceSeconds;
    silenceLeft_ = maxSilenceSeconds * kSpeechSampleRate;
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    int decodeFailure = 0;
    int64_t decodedFrames = 0;
    auto drain = [&] {
      for (;;) {
        const int r = avcodec_receive_frame(decoder_.get(), frame.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) {
          decodeFailure = r;
          return;
        }
        ++decodedFrames;
        put(caf, *frame);
        av_frame_unref(frame.get());
      }
    };
    int r = 0;
    while ((r = av_read_frame(input_.get(), packet.get())) >= 0) {
      if (packet->stream_index == stream_->index) {
        // A packet the decoder refuses is left out; the next one's time
        // fills its place with silence.
        const int sent = avcodec_send_packet(decoder_.get(), packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) decodeFailure = sent;
        drain();
      }
      av_packet_unref(packet.get());
    }
    if (r != AVERROR_EOF) fail(SpeechAudioErrorCode::undecodable, errorText(r));
    if (avcodec_send_packet(decoder_.get(), nullptr) >= 0) drain();
    if (decodedFrames == 0 && decodeFailure < 0) fail(SpeechAudioErrorCode::undecodable, errorText(decodeFailure));
    flushResampler(caf);
    caf.finish();
  }

 private:
  /// The resampler for frames like `frame`, made anew when their layout changes.
  void prepareResampler(CafWriter& caf, const AVFrame& frame) {
    if (resampler_ && frame.format == inFormat_ && frame.sample_rate == inRate_ &&
        av_channel_layout_compare(&frame.ch_layout, &inLayout_) == 0)
      return;
    flushResampler(caf);
    resampler_.reset();
    av_channel_layout_uninit(&inLayout_);
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    // A layout that names no channels (raw PCM, some WAV files) is taken as
    // the usual one for its channel count.
    AVChannelLayout in{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, frame.ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &frame.ch_layout) < 0)
      fail(SpeechAudioErrorCode::undecodable, errorText(AVERROR(ENOMEM)));
    SwrContext* swr = nullptr;
    int r = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, kSpeechSampleRate, &in,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (r >= 0 && swr) {
      resampler_.reset(swr);
      // Mixing down to float, libswresample adds the channels at full
      // weight unless told a ceiling: two equal channels came out 3 dB
      // louder than either, loud passages went past full scale, and the
      // recogniser heard worse than on ffmpeg's 16-bit resampling, which
      // has this ceiling.
      r = av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
      if (r >= 0) r = swr_init(swr);
    }
    if (r < 0 || !swr) fail(SpeechAudioErrorCode::undecodable, errorText(r < 0 ? r : AVERROR(EINVAL)));
    inFormat_ = frame.format;
    inRate_ = frame.sample_rate;
    if (av_channel_layout_copy(&inLayout_, &frame.ch_layout) < 0) fail(SpeechAudioErrorCode::undecodable, errorText(AVERROR(ENOMEM)));
  }

  void flushResampler(CafWriter& caf) {
    if (!resampler_) return;
    for (;;) {
      const int pending = swr_get_out_samples(resampler_.get(), 0);
      if (pending <= 0) break;
      reserve(pending);
      const int n = swr_convert(resampler_.get(), out_, pending, nullptr, 0);
      if (n <= 0) break;
      writeSamples(caf, n);
    }
    resampler_.reset();
    inFormat_ = -1;
  }

  void reserve(int samples) {
    if (static_cast<size_t>(samples) > buffer_.size()) buffer_.resize(static_cast<size_t>(samples));
    out_[0] = reinterpret_cast<uint8_t*>(buffer_.data());
  }

  void writeSamples(CafWriter& caf, int n) { caf.write(buffer_.data(), n); }

  /// Silence up to `at`, the time of the next sample. Decoded audio costs
  /// the input its own bytes, silence nothing but a time stamp: only the
  /// silence is bounded, over the whole file.
  void fillHole(CafWriter& caf, int64_t at) {
    const int64_t hole = at - caf.written();
    if (hole > silenceLeft_)
      fail(SpeechAudioErrorCode::undecodable,
           "its audio has more than " + std::to_string(maxSilenceSeconds_) + " seconds of gaps");
    silenceLeft_ -= hole;
    caf.writeSilence(hole);
  }

  void put(CafWriter& caf, const AVFrame& frame) {
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0) return;
    prepareResampler(caf, frame);
    // The frame's own time, which the decoder moves past the samples it
    // drops (an encoder's priming); the guessed time where there is none.
    const int64_t stamp = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    if (stamp != AV_NOPTS_VALUE) {
      const int64_t at =
          av_rescale_q_rnd(stamp, stream_->time_base, AVRational{1, kSpeechSampleRate},
                           static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)) -
          originFrames_;
      const int64_t pending = swr_get_delay(resampler_.get(), kSpeechSampleRate);
      if (at - (caf.written() + pending) > kHoleToleranceFrames) {
        // What the resampler holds belongs before the hole.
        flushResampler(caf);
        prepareResampler(caf, frame);
        fillHole(caf, at);
      }
    }
    const int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
    if (room < 0) fail(SpeechAudioErrorCode::undecodable, errorText(room));
    reserve(room);
    const int n = swr_convert(resampler_.get(), out_, room, const_cast<const uint8_t**>(frame.extended_data),
                              frame.nb_samples);
    if (n < 0) fail(SpeechAudioErrorCode::undecodable, errorText(n));
    writeSamples(caf, n);
  }

  InputPtr input_;
  AVStream* stream_ = nullptr;
  CodecPtr decoder_;
  SwrPtr resampler_;
  int inFormat_ = -1;
  int inRate_ = 0;
  AVChannelLayout inLayout_{};
  int64_t originFrames_ = 0;
  int64_t maxSilenceSeconds_ = 0;
  int64_t silenceLeft_ = 0;  // frames of silence still allowed
  std::vector<float> buffer_;
  uint8_t* out_[1] = {nullptr};
};

}  // namespace

std::unique_ptr<SpeechAudioSource> openSpeechAudio(const std::string& path) {
  return std::make_unique<FfmpegSpeechAudio>(path);
}

void readSpeechAudio(const std::string& cafPath, size_t maxPiece,
                     const std::function<void(std::span<const float>)>& consume) {
  av_log_set_level(AV_LOG_QUIET);
  const AVInputFormat* caf = av_find_input_format("caf");
  if (!caf) throwError(AVERROR_DEMUXER_NOT_FOUND);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const std::string url = "file:" + cafPath;
  const int opened = avformat_open_input(&raw, url.c_str(), caf, &options);
  av_dict_free(&options);
  if (opened < 0) throwError(opened);
  InputPtr input(raw);
  if (raw->nb_streams != 1 || raw->streams[0]->codecpar->codec_id != AV_CODEC_ID_PCM_F32LE ||
      raw->streams[0]->codecpar->ch_layout.nb_channels != 1 ||
      raw->streams[0]->codecpar->sample_rate != kSpeechSampleRate)
    throwError(AVERROR_INVALIDDATA);
  if (maxPiece == 0) maxPiece = 1;
  PacketPtr packet = makePacket();
  std::vector<float> piece;
  int r = 0;
  while ((r = av_read_frame(raw, packet.get())) >= 0) {
    const size_t count = static_cast<size_t>(packet->size) / sizeof(float);
    for (size_t done = 0; done < count;) {
      const size_t n = std::min(maxPiece, count - done);
      piece.resize(n);
      std::memcpy(piece.data(), packet->data + done * sizeof(float), n * sizeof(float));
      consume(std::span<const float>(piece.data(), n));
      done += n;
    }
    av_packet_unref(packet.get());
  }
  if (r != AVERROR_EOF) throwError(r);
}

}  // namespace vorn::ffmpeg
