// Track readers on FFmpeg. Each output opens the file on its own and owns its
// demuxer and decoder, so the outputs run on different threads without
// sharing anything but the reader's status.
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "MovieReader.hpp"
#include "ffmpeg/MovieInput.hpp"
#include "ffmpeg/FfmpegFactories.hpp"
#include "vorn/core/Errors.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace vorn {
namespace {

using namespace ffmpeg;

// Audio decoding starts this far before the range: an AAC frame decodes
// right only after the one before it (their transforms overlap), and 100 ms
// covers that at any rate with room to spare.
constexpr int64_t kAudioPrerollMs = 100;

AVRational rational(MediaTime t) { return AVRational{1, t.timescale}; }

/// The state the outputs share: the reader's status and its first error.
class ReaderState {
 public:
  void fail(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == MovieReaderStatus::failed) return;
    status_ = MovieReaderStatus::failed;
    error_ = text;
  }
  void start(size_t outputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_ = outputs;
    if (status_ != MovieReaderStatus::failed) status_ = MovieReaderStatus::reading;
  }
  void outputDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++done_ >= outputs_ && status_ == MovieReaderStatus::reading) status_ = MovieReaderStatus::completed;
  }
  MovieReaderStatus status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  std::optional<std::string> error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  MovieReaderStatus status_ = MovieReaderStatus::unknown;
  std::optional<std::string> error_;
  size_t outputs_ = 0, done_ = 0;
};

/// A decoded frame, converted to NV12 only when it is used.
class FFmpegPicture final : public DecodedPicture {
 public:
  explicit FFmpegPicture(FramePtr frame) : frame_(std::move(frame)) {}
  int width() const override { return frame_->width; }
  int height() const override { return frame_->height; }

  bool copyToNV12(uint8_t* luma, int lumaBytesPerRow, uint8_t* chroma, int chromaBytesPerRow, int width,
                  int height) const override {
    const AVFrame* f = frame_.get();
    if (!luma || !chroma || width <= 0 || height <= 0) return false;
    const auto format = static_cast<AVPixelFormat>(f->format);
    const bool sameSize = f->width == width && f->height == height;
    const bool videoRange = f->color_range != AVCOL_RANGE_JPEG;
    // The common case, a 4:2:0 decode of the same size: copy the luma and
    // interleave the chroma, no scaler needed.
    if (sameSize && videoRange && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_NV12)) {
      for (int y = 0; y < height; ++y)
        std::memcpy(luma + static_cast<ptrdiff_t>(y) * lumaBytesPerRow,
                    f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], static_cast<size_t>(width));
      const int cw = (width + 1) / 2, ch = (height + 1) / 2;
      for (int y = 0; y < ch; ++y) {
        uint8_t* out = chroma + static_cast<ptrdiff_t>(y) * chromaBytesPerRow;
        if (format == AV_PIX_FMT_NV12) {
          std::memcpy(out, f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1], static_cast<size_t>(cw) * 2);
          continue;
        }
        const uint8_t* u = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
        const uint8_t* v = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
        for (int x = 0; x < cw; ++x) {
          out[2 * x] = u[x];
          out[2 * x + 1] = v[x];
        }
      }
      return true;
    }
    SwsPtr sws(sws_getContext(f->width, f->height, format, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                              nullptr, nullptr));
    if (!sws) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
      const int space = f->colorspace == AVCOL_SPC_BT470BG || f->colorspace == AVCOL_SPC_SMPTE170M ? SWS_CS_ITU601
                                                                                                     : SWS_CS_ITU709;
      sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), videoRange ? 0 : 1,
                               sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }
    uint8_t* dst[4] = {luma, chroma, nullptr, nullptr};
    int dstStride[4] = {lumaBytesPerRow, chromaBytesPerRow, 0, 0};
    return sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) == height;
  }

 private:
  FramePtr frame_;
};

/// What every output does: its own input, positioned at the range, and the
/// packets of its one stream fed to its decoder.
class TrackOutputBase {
 public:
  TrackOutputBase(ReaderState& state, std::string path, int stream, MediaTime start, MediaTime end)
      : state_(state), path_(std::move(path)), stream_(stream), start_(start), end_(end) {}

 protected:
  void openAt(MediaTime from, int threads) {
    input_ = openMovieInput(path_);
    if (stream_ < 0 || static_cast<unsigned>(stream_) >= input_->nb_streams) throwError(AVERROR_STREAM_NOT_FOUND);
    const AVStream* st = input_->streams[stream_];
    decoder_ = openDecoder(st, threads);
    if (!packet_) packet_ = makePacket();
    if (!frame_) frame_ = makeFrame();
    const int64_t ts = av_rescale_q_rnd(from.value, rational(from), st->time_base,
                                        static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    // A failed seek leaves the fresh input at its start, which is as good.
    seeked_ = from.value > 0 && av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0;
    eof_ = false;
    lastDts_ = AV_NOPTS_VALUE;
  }

  /// Feeds the decoder one packet of the stream, or flushes it at the end of
  /// the file. False once there is nothing more to feed.
  bool feed() {
    if (eof_) return false;
    for (;;) {
      const int r = av_read_frame(input_.get(), packet_.get());
      if (r < 0) {
        if (r != AVERROR_EOF) fail(r);
        // A file that ends before its index does was cut short.
        else if (endedEarly(input_->streams[stream_], lastDts_)) fail(AVERROR_EOF);
        avcodec_send_packet(decoder_.get(), nullptr);
        eof_ = true;
        return true;
      }
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_.get());
        continue;
      }
      if (packet_->flags & AV_PKT_FLAG_CORRUPT) fail(AVERROR_EOF);  // the last, partial packet of a cut file
      lastDts_ = packet_->dts;
      // A damaged packet is skipped: the decoder picks up again at the next
      // one it can use, as players do.
      const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) decodeError_ = sent;
      av_packet_unref(packet_.get());
      return true;
    }
  }

  /// The next decoded frame into frame_; false when the decoder wants more input or is done.
  bool receive() {
    const int r = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (r >= 0) decodedFrames_ += 1;
    else if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) decodeError_ = r;
    return r >= 0;
  }

  /// At the end of the stream: a range whose every packet failed to decode
  /// is a failed read, not an empty track.
  void checkSomethingDecoded() {
    if (decodedFrames_ == 0 && decodeError_ < 0) fail(decodeError_);
  }

  void fail(int code) { state_.fail(errorText(code)); }
  void finish() {
    if (finished_) return;
    finished_ = true;
    input_.reset();
    decoder_.reset();
    state_.outputDone();
  }
  bool failed() const { return state_.status() == MovieReaderStatus::failed; }

  ReaderState& state_;
  std::string path_;
  int stream_;
  MediaTime start_, end_;
  InputPtr input_;
  CodecPtr decoder_;
  PacketPtr packet_;
  FramePtr frame_;
  bool seeked_ = false;
  bool eof_ = false;
  int decodeError_ = 0;
  int64_t decodedFrames_ = 0;
  int64_t lastDts_ = AV_NOPTS_VALUE;
  bool finished_ = false;
};

class FFmpegVideoOutput final : public VideoTrackOutput, TrackOutputBase {
 public:
  using TrackOutputBase::TrackOutputBase;
  ~FFmpegVideoOutput() override {
    {
      std::lock_guard<std::mutex> lock(aheadMutex_);
      stopping_ = true;
    }
    space_.notify_all();
    if (decoderThread_.joinable()) decoderThread_.join();
  }

  void open() {
    // Frame threads: the decoder works on several pictures at once.
    openAt(start_, 0);
    // And a thread of its own keeps a few pictures decoded ahead, so the
    // caller's encoding never waits for the decoder nor the decoder for it.
    decoderThread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "vorn.read.video");
      decodeAhead();
    });
  }

  std::optional<VideoSample> copyNextSample() override {
    std::unique_lock<std::mutex> lock(aheadMutex_);
    if (!decoderThread_.joinable()) return std::nullopt;  // never started
    decoded_.wait(lock, [this] { return !ahead_.empty() || decodedAll_; });
    if (ahead_.empty()) return std::nullopt;
    VideoSample s = std::move(ahead_.front());
    ahead_.pop_front();
    space_.notify_all();
    return s;
  }

  std::shared_ptr<const DecodedPicture> peekPicture() override {
    std::unique_lock<std::mutex> lock(aheadMutex_);
    if (!decoderThread_.joinable()) return nullptr;
    decoded_.wait(lock, [this] { return !ahead_.empty() || decodedAll_; });
    return ahead_.empty() ? nullptr : ahead_.front().picture;
  }

 private:
  // Pictures decoded ahead of the caller: enough to ride out an uneven
  // encoder, few enough that 4K frames stay within tens of megabytes.
  static constexpr size_t kAhead = 6;

  void decodeAhead() {
    for (;;) {
      std::optional<VideoSample> s = decodeNext();
      std::unique_lock<std::mutex> lock(aheadMutex_);
      space_.wait(lock, [this] { return stopping_ || ahead_.size() < kAhead; });
      if (stopping_) return;
      if (!s) {
        decodedAll_ = true;
        decoded_.notify_all();
        return;
      }
      ahead_.push_back(std::move(*s));
      decoded_.notify_all();
    }
  }

  std::optional<VideoSample> decodeNext() {
    while (ready_.empty() && !finished_) {
      if (failed()) {
        finish();
        break;
      }
      bool got = false;
      while (!finished_ && receive()) {
        got = true;
        take();
      }
      if (finished_ || got) continue;
      if (!feed()) {
        // Decoder drained: the picture held at the start is all there was.
        if (held_) ready_.push_back(sample(std::move(held_), heldPts_));
        checkSomethingDecoded();
        finish();
      }
    }
    if (ready_.empty()) return std::nullopt;
    VideoSample s = std::move(ready_.front());
    ready_.pop_front();
    return s;
  }

  VideoSample sample(FramePtr frame, int64_t pts) {
    const AVRational tb = timeBase_;
    return VideoSample{MediaTime{pts * tb.num, tb.den}, std::make_shared<FFmpegPicture>(std::move(frame))};
  }

  void take() {
    timeBase_ = input_->streams[stream_]->time_base;
    int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = lastPts_;
    lastPts_ = pts;
    const AVRational wantedStart = rational(start_);
    if (!emitting_) {
      if (av_compare_ts(pts, timeBase_, start_.value, wantedStart) <= 0) {
        // Shown at the start, unless a later picture still is.
        held_ = makeFrame();
        av_frame_move_ref(held_.get(), frame_.get());
        heldPts_ = pts;
        return;
      }
      if (!held_ && seeked_) {
        // The seek landed past the start (a key frame the index misplaces):
        // read again from the very beginning.
        openAt(MediaTime{0, 1}, 0);
        seeked_ = false;
        av_frame_unref(frame_.get());
        return;
      }
      emitting_ = true;
      if (held_) ready_.push_back(sample(std::move(held_), heldPts_));
    }
    if (av_compare_ts(pts, timeBase_, end_.value, rational(end_)) >= 0) {
      av_frame_unref(frame_.get());
      finish();
      return;
    }
    FramePtr copy = makeFrame();
    av_frame_move_ref(copy.get(), frame_.get());
    ready_.push_back(sample(std::move(copy), pts));
  }

  std::deque<VideoSample> ready_;  // decoded, on the decoding thread
  FramePtr held_;
  int64_t heldPts_ = 0;
  int64_t lastPts_ = 0;
  bool emitting_ = false;
  AVRational timeBase_{1, 1};

  std::mutex aheadMutex_;
  std::condition_variable decoded_, space_;
  std::deque<VideoSample> ahead_;  // guarded by aheadMutex_
  bool decodedAll_ = false;        // guarded by aheadMutex_
  bool stopping_ = false;          // guarded by aheadMutex_
  std::thread decoderThread_;
};

class FFmpegAudioOutput final : public AudioTrackOutput, TrackOutputBase {
 public:
  FFmpegAudioOutput(ReaderState& state, std::string path, int stream, MediaTime start, MediaTime end, int channels,
                    int sampleRate)
      : TrackOutputBase(state, std::move(path), stream, start, end), channels_(channels), rate_(sampleRate) {}

  void open() {
    if (channels_ < 1 || channels_ > 64 || rate_ < 1) throwError(AVERROR(EINVAL));
    const int64_t preroll = av_rescale(kAudioPrerollMs, start_.timescale, 1000);
    openAt(MediaTime{start_.value > preroll ? start_.value - preroll : 0, start_.timescale}, 1);
  }

  std::optional<AudioBuffer> copyNextSample() override {
    while (ready_.empty() && !finished_) {
      if (failed()) {
        finish();
        break;
      }
      bool got = false;
      while (!finished_ && receive()) {
        got = true;
        take();
      }
      if (finished_ || got) continue;
      if (!feed()) {
        drainResampler();
        checkSomethingDecoded();
        finish();
      }
    }
    if (ready_.empty()) return std::nullopt;
    AudioBuffer s = std::move(ready_.front());
    ready_.pop_front();
    return s;
  }

 private:
  bool configure(const AVFrame* f) {
    AVChannelLayout in{};
    if (f->ch_layout.nb_channels <= 0) return false;
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, f->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
      return false;
    const bool same = swr_ && f->format == inFormat_ && f->sample_rate == inRate_ &&
                      av_channel_layout_compare(&in, &inLayout_) == 0;
    if (same) {
      av_channel_layout_uninit(&in);
      return true;
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels_);
    SwrContext* raw = nullptr;
    const int r = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, rate_, &in,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    SwrPtr swr(raw);
    if (r < 0 || !swr || swr_init(swr.get()) < 0) {
      av_channel_layout_uninit(&in);
      return false;
    }
    drainResampler();
    swr_ = std::move(swr);
    av_channel_layout_uninit(&inLayout_);
    inLayout_ = in;
    inFormat_ = f->format;
    inRate_ = f->sample_rate;
    return true;
  }

  void take() {
    const AVFrame* f = frame_.get();
    if (f->nb_samples <= 0 || f->sample_rate <= 0 || !configure(f)) {
      av_frame_unref(frame_.get());
      return;
    }
    const AVRational tb = input_->streams[stream_]->time_base;
    // Where this frame's first sample lands at the output rate, less what
    // the resampler still holds of earlier frames.
    int64_t at = nextPts_;
    if (f->best_effort_timestamp != AV_NOPTS_VALUE)
      at = av_rescale_q(f->best_effort_timestamp, tb, AVRational{1, rate_}) -
           swr_get_delay(swr_.get(), rate_);
    const int capacity = swr_get_out_samples(swr_.get(), f->nb_samples);
    emit(at, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    av_frame_unref(frame_.get());
  }

  void drainResampler() {
    if (!swr_) return;
    const int capacity = swr_get_out_samples(swr_.get(), 0);
    if (capacity > 0) emit(nextPts_, capacity, nullptr, 0);
  }

  void emit(int64_t at, int capacity, const uint8_t** in, int inCount) {
    if (capacity <= 0) return;
    const size_t bytes = static_cast<size_t>(capacity) * channels_ * sizeof(float);
    std::shared_ptr<uint8_t[]> data(new uint8_t[bytes]);
    uint8_t* out[1] = {data.get()};
    const int count = swr_convert(swr_.get(), out, capacity, in, inCount);
    if (count <= 0) return;
    nextPts_ = at + count;
    // Buffers wholly before the range (the pre-roll) are not the reader's to give.
    if (av_compare_ts(at + count, AVRational{1, rate_}, start_.value, rational(start_)) <= 0) return;
    if (av_compare_ts(at, AVRational{1, rate_}, end_.value, rational(end_)) >= 0) {
      finish();
      return;
    }
    AudioBuffer buffer;
    buffer.presentationTime = MediaTime{at, rate_};
    buffer.sampleRate = rate_;
    buffer.channels = channels_;
    buffer.format = SampleFormat::float32;
    buffer.sampleCount = count;
    buffer.data = std::shared_ptr<const uint8_t[]>(std::move(data));
    ready_.push_back(std::move(buffer));
  }

  int channels_, rate_;
  SwrPtr swr_;
  AVChannelLayout inLayout_{};
  int inFormat_ = -1, inRate_ = 0;
  int64_t nextPts_ = 0;
  std::deque<AudioBuffer> ready_;

 public:
  ~FFmpegAudioOutput() override { av_channel_layout_uninit(&inLayout_); }
};

class FFmpegMovieReader final : public MovieReader {
 public:
  FFmpegMovieReader(std::string path, MediaTime start, MediaTime end)
      : path_(std::move(path)), start_(start), end_(end) {
    InputPtr input = openMovieInput(path_);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      if (isVideoTrack(input->streams[i])) videoStreams_.push_back(static_cast<int>(i));
      else if (isAudioTrack(input->streams[i])) audioStreams_.push_back(static_cast<int>(i));
    }
  }

  VideoTrackOutput* addVideoOutput(size_t index) override {
    if (index >= videoStreams_.size()) throwError(AVERROR_STREAM_NOT_FOUND);
    video_.push_back(std::make_unique<FFmpegVideoOutput>(state_, path_, videoStreams_[index], start_, end_));
    return video_.back().get();
  }

  AudioTrackOutput* addAudioOutput(size_t index, int channels, int sampleRate) override {
    if (index >= audioStreams_.size()) throwError(AVERROR_STREAM_NOT_FOUND);
    audio_.push_back(std::make_unique<FFmpegAudioOutput>(state_, path_, audioStreams_[index], start_, end_,
                                                         channels, sampleRate));
    return audio_.back().get();
  }

  bool startReading() override {
    try {
      for (auto& v : video_) v->open();
      for (auto& a : audio_) a->open();
    } catch (const std::exception& e) {
      state_.fail(e.what());
      return false;
    }
    state_.start(video_.size() + audio_.size());
    return true;
  }

  MovieReaderStatus status() const override { return state_.status(); }
  std::optional<std::string> error() const override { return state_.error(); }

 private:
  std::string path_;
  MediaTime start_, end_;
  std::vector<int> videoStreams_, audioStreams_;
  ReaderState state_;
  std::vector<std::unique_ptr<FFmpegVideoOutput>> video_;
  std::vector<std::unique_ptr<FFmpegAudioOutput>> audio_;
};

}  // namespace

std::unique_ptr<MovieReader> ffmpeg::makeMovieReader(const std::string& path, MediaTime start, MediaTime end) {
  return std::make_unique<FFmpegMovieReader>(path, start, end);
}

}  // namespace vorn
