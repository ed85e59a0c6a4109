#pragma once
// The parts of the FFmpeg movie writer (FfmpegMovieWriter.cpp): the pooled
// picture, the video and audio tracks (FfmpegVideoTrack.cpp,
// FfmpegAudioTrack.cpp) and the writer they belong to, and the one loop that
// drains an encoder into the muxer. Inside the media module only.
#include "MovieWriter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "ffmpeg/Defragment.hpp"
#include "video/EncoderTuning.hpp"
#include "ffmpeg/FfmpegFactories.hpp"
#include "Prefault.hpp"
#include "ffmpeg/FfmpegHandles.hpp"
#include "ffmpeg/X264Encoder.hpp"
#include "video/H264Repeat.hpp"
#include "video/H264Stream.hpp"
#include "video/UnchangedBlocks.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn::ffmpeg {

// Audio is kept this long before it is encoded, so that the end of the
// session, known only when the take is finished, can still cut off what was
// captured after the stop instant. Two seconds cover the stream's stopping.
constexpr int64_t kAudioHoldbackMs = 2000;

// Encoded video is handed to the muxer this long after it leaves the encoder.
// The take's end is known only at finish, and the frame clock may have had
// the frame at that very instant (or one just after it) encoded already;
// held back, the muxer can still leave it out. Half a second of packets is
// far more than that race needs and little memory.
constexpr int64_t kVideoHoldbackMs = 500;

// Pooled pictures made ready when the track is made: the latest picture and
// the one being copied in.
constexpr int kReadyPictures = 2;

// Rows of the pooled pictures are aligned for the encoder's SIMD loads.
constexpr int kRowAlignment = 64;

/// A picture in one pooled buffer: the luma rows, then the chroma rows.
class PoolPicture final : public PictureBuffer {
 public:
  PoolPicture(AVBufferRef* buffer, int width, int height, int stride)
      : frame_(av_frame_alloc()), serial_(nextSerial()) {
    if (!frame_) {
      av_buffer_unref(&buffer);
      return;
    }
    frame_->buf[0] = buffer;
    frame_->format = AV_PIX_FMT_NV12;
    frame_->width = width;
    frame_->height = height;
    frame_->data[0] = buffer->data;
    frame_->data[1] = buffer->data + static_cast<size_t>(stride) * height;
    frame_->linesize[0] = stride;
    frame_->linesize[1] = stride;
    frame_->color_range = AVCOL_RANGE_MPEG;
    frame_->color_primaries = AVCOL_PRI_BT709;
    frame_->color_trc = AVCOL_TRC_BT709;
    frame_->colorspace = AVCOL_SPC_BT709;
    frame_->chroma_location = AVCHROMA_LOC_CENTER;
  }
  bool ok() const { return frame_ != nullptr; }
  const AVFrame* frame() const { return frame_.get(); }
  /// Tells pictures apart: never the same for two pictures of a track.
  uint64_t serial() const { return serial_; }
  void markChanged() override { serial_ = nextSerial(); }
  /// Serials of every pooled picture of the process, never the same twice.
  static uint64_t nextSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }

  int width() const override { return frame_->width; }
  int height() const override { return frame_->height; }
  int planeCount() const override { return 2; }
  PicturePlane plane(int index) const override {
    if (index == 0) return {frame_->data[0], frame_->linesize[0], frame_->height};
    if (index == 1) return {frame_->data[1], frame_->linesize[1], (frame_->height + 1) / 2};
    return {};
  }
  uint8_t* mutableBase(int index) override { return index == 0 || index == 1 ? frame_->data[index] : nullptr; }

 private:
  FramePtr frame_;
  uint64_t serial_;
};

class FfmpegMovieWriter;

class VideoTrack final : public VideoWriterInput {
 public:
  /// `follows`: coded pictures of another stream with the same parameter
  /// sets may follow the encoder's (appendCoded). `direct`: x264 driven
  /// without libavcodec, `encoder` then only its settings and extradata.
  VideoTrack(FfmpegMovieWriter& owner, CodecPtr encoder, AVStream* stream,
             std::optional<H264RepeatWriter> repeats, bool follows = false,
             std::unique_ptr<X264Encoder> direct = nullptr)
      : owner_(owner),
        encoder_(std::move(encoder)),
        direct_(std::move(direct)),
        stream_(stream),
        stride_(FFALIGN(encoder_->width, kRowAlignment)),
        pool_(av_buffer_pool_init(
            static_cast<size_t>(stride_) * (encoder_->height + (encoder_->height + 1) / 2) + kRowAlignment,
            nullptr)),
        carrier_(av_frame_alloc()),
        packet_(av_packet_alloc()),
        follows_(follows),
        repeats_(std::move(repeats)) {
    const auto frames = std::max<int64_t>(1, kVideoHoldbackMs * encoder_->time_base.den /
                                                 (1000 * std::max(1, encoder_->time_base.num)));
    for (int64_t i = 0; i < frames; ++i) held_.emplace_back(av_packet_alloc());
    // The first pictures offered take these, ready, instead of waiting on a
    // page fault per 4 kB of a fresh buffer.
    AVBufferRef* ready[kReadyPictures] = {};
    for (auto*& b : ready) {
      if (pool_ && (b = av_buffer_pool_get(pool_.get()))) prefault(b->data, b->size);
    }
    for (auto*& b : ready) av_buffer_unref(&b);
  }
  bool ok() const {
    return pool_ && carrier_ && packet_ &&
           std::all_of(held_.begin(), held_.end(), [](const PacketPtr& p) { return p != nullptr; });
  }

  PictureRef makePicture() override {
    AVBufferRef* buffer = av_buffer_pool_get(pool_.get());
    if (!buffer) return nullptr;
    auto picture =
        std::make_shared<PoolPicture>(buffer, encoder_->width, encoder_->height, stride_);
    return picture->ok() ? picture : nullptr;
  }
  bool isReadyForMoreMediaData() const override;
  bool append(const PictureBuffer& picture, MediaTime presentationTime) override;
  void markAsFinished() override { finished_ = true; }
  bool appendCoded(const CodedPicture& picture, MediaTime presentationTime) override;
  int effortSteps() const override { return direct_ ? direct_->effortSteps() : 1; }
  void setEffort(int step) override {
    if (direct_) direct_->setEffort(step);
  }
  /// Drains the encoder into the muxer; false on a failure.
  bool flush();

 private:
  /// Gives the carrier frame (null: the end of the input) to the encoder and
  /// what it has ready to the muxer; `refine`: at a finer quantiser.
  /// `refine`: x264's quantiser offset for the whole frame, 0 for none.
  /// `unchanged`: the macroblocks that show what the frame before showed
  /// (UnchangedBlocks), or null.
  bool encode(const AVFrame* frame, bool key, float refine, const uint8_t* unchanged = nullptr);
  bool drain();
  /// Takes one packet the encoder gave out.
  bool took(AVPacket* packet);
  bool appendRepeat(int64_t pts);
  /// Asks the encoder to spend more on the frame being given to it.
  bool refineWholeFrame(float qoffset);
  bool renumber(AVPacket* packet);
  /// Hands `packet` (emptied) to the hold-back queue, and the oldest held
  /// packet to the muxer once the queue is full.
  bool hold(AVPacket* packet);
  bool release();

  FfmpegMovieWriter& owner_;
  CodecPtr encoder_;
  std::unique_ptr<X264Encoder> direct_;
  std::vector<float> refineOffsets_;  // per macroblock, for direct_ (made on first use)
  // The picture direct_ had last, to tell it which macroblocks a new one
  // leaves as they were (made on first use).
  std::optional<UnchangedBlocks> unchanged_;
  float refineOffset_ = 0;            // the offset refineOffsets_ holds
  AVStream* stream_;
  int stride_;
  PoolPtr pool_;
  // The pooled picture is appended for many frames: each append lends it to
  // the encoder through this frame, stamped with that frame's time.
  FramePtr carrier_;
  PacketPtr packet_;
  bool finished_ = false;
  const bool follows_;
  bool encoderEnded_ = false;  // coded pictures of another stream follow its last

  // Repeats of the picture appended last are written without the encoder
  // when the stream allows it (real-time inputs only).
  std::optional<H264RepeatWriter> repeats_;
  uint64_t lastSerial_ = 0;       // the picture the encoder had last; 0: none
  int64_t shownAgain_ = 0;        // frames that repeated it since the encoder had it new
  bool firstPicture_ = true;      // the encoder has had only one picture so far
  int pending_ = 0;               // frames given to the encoder whose packets are still inside it
  std::optional<int64_t> lastKey_;  // frame time of the last key frame
  std::vector<uint8_t> nal_;      // reused for repeats and renumbered frames
  PoolPtr repeatPool_;
  int repeatBufferSize_ = 0;

  // Packets held back from the muxer (kVideoHoldbackMs), oldest at `heldFirst_`.
  std::vector<PacketPtr> held_;
  size_t heldFirst_ = 0;
  size_t heldCount_ = 0;
};

class AudioTrack final : public AudioWriterInput {
 public:
  AudioTrack(FfmpegMovieWriter& owner, CodecPtr encoder, AVStream* stream)
      : owner_(owner),
        encoder_(std::move(encoder)),
        stream_(stream),
        rate_(encoder_->sample_rate),
        channels_(encoder_->ch_layout.nb_channels),
        frameSize_(encoder_->frame_size > 0 ? encoder_->frame_size : 1024),
        holdback_(kAudioHoldbackMs * rate_ / 1000),
        fifo_(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, static_cast<int>(holdback_) + rate_)),
        silence_(static_cast<size_t>(frameSize_), 0.0f),
        frame_(av_frame_alloc()),
        packet_(av_packet_alloc()) {
    if (!frame_) return;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = rate_;
    frame_->nb_samples = frameSize_;
    av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) frame_.reset();
  }
  ~AudioTrack() override {
    if (converted_) av_freep(&converted_[0]);
    av_freep(&converted_);
  }
  bool ok() const { return fifo_ && frame_ && packet_; }

  bool isReadyForMoreMediaData() const override;
  bool append(const AudioBuffer& buffer) override;
  void markAsFinished() override { finished_ = true; }
  /// Encodes what is held up to `endSample` (all of it when negative) and
  /// drains the encoder into the muxer; false on a failure.
  bool flush(int64_t endSample);
  int rate() const { return rate_; }

 private:
  bool prepareConverter(const AudioBuffer& buffer);
  bool reserveConverted(int samples);
  bool writeSilence(int64_t samples);
  bool encodeHeld(int64_t keep);
  bool encodeFrame(int samples);
  bool drain();

  FfmpegMovieWriter& owner_;
  CodecPtr encoder_;
  AVStream* stream_;
  int rate_;
  int channels_;
  int frameSize_;
  int64_t holdback_;
  FifoPtr fifo_;
  std::vector<float> silence_;  // one frame of it, for every channel
  FramePtr frame_;
  PacketPtr packet_;
  SwrPtr converter_;
  SampleFormat inFormat_ = SampleFormat::float32;
  int inRate_ = 0;
  int inChannels_ = 0;
  uint8_t** converted_ = nullptr;
  int convertedCapacity_ = 0;
  // The fifo holds the track's samples [encoded_, next_) of its time line.
  int64_t encoded_ = 0;
  int64_t next_ = 0;
  bool finished_ = false;
};

class FfmpegMovieWriter final : public MovieWriter {
 public:
  explicit FfmpegMovieWriter(const std::string& path) : path_(path) {
    int r = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
    if (r < 0 || !format_) throw PlatformError("FFmpeg", r, errorText(r));
    // Always the local file: a path such as "http:x.mp4" must not reach the
    // network or any other protocol.
    const std::string url = "file:" + path;
    r = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
      avformat_free_context(format_);
      throw PlatformError("FFmpeg", r, errorText(r));
    }
  }
  ~FfmpegMovieWriter() override {
    videos_.clear();
    audios_.clear();
    if (format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
  }

  VideoWriterInput* addVideoInput(const H264Settings& settings, bool realTime) override;
  VideoWriterInput* addVideoInputFollowing(const H264Settings& settings, const std::vector<uint8_t>& avcC) override;
  AudioWriterInput* addAudioInput(const std::string& name, const AacSettings& settings) override;
  void setMovieFragmentInterval(MediaTime interval) override {
    if (status_ == MovieWriterStatus::unknown) fragmentInterval_ = interval;
  }
  bool startWriting() override;
  void endSession(MediaTime at) override { end_ = at; }
  void finishWriting() override;
  void cancelWriting() override;
  MovieWriterStatus status() const override { return status_; }
  std::optional<std::string> error() const override { return error_; }

  /// Hands an encoded packet to the muxer, leaving out what lies at or after
  /// the end of the session; false (and the writer failed) on a failure.
  bool mux(AVPacket* packet, AVStream* stream, AVRational encoderTimeBase);
  void fail(int code) { fail(errorText(code)); }
  void fail(const std::string& text) {
    if (status_ != MovieWriterStatus::writing) return;
    status_ = MovieWriterStatus::failed;
    error_ = text;
    // A write that failed half way (the disk full) left part of a fragment,
    // which a player would read as damaged media; the file ends where the
    // last whole fragment does.
    if (fragmented()) ::truncate(path_.c_str(), static_cast<off_t>(wholeFragmentsEnd_));
  }

 private:
  AVStream* newStream(AVCodecContext* encoder);
  /// How an H.264 encoder is set up: for a file (trim), for a live capture
  /// (the take writer), or either of them writing a take's parameter sets
  /// for pictures that a take's coded ones follow.
  enum class EncoderShape { file, realTime, fileFollowingTake, realTimeFollowingTake };
  /// `direct`: when given, x264 is opened without libavcodec into it, and
  /// the codec context returned holds only the settings and extradata.
  CodecPtr openVideoEncoder(const H264Settings& settings, EncoderShape shape,
                            std::unique_ptr<X264Encoder>* direct = nullptr);
  VideoWriterInput* addVideoTrack(CodecPtr encoder, bool realTime, bool follows,
                                  std::unique_ptr<X264Encoder> direct = nullptr);
  bool fragmented() const { return fragmentInterval_.isValid(); }
  /// Moves a stream's time stamps on so that its first one is not negative.
  void shiftOn(AVPacket* packet);
  /// Replaces the finished fragmented file by an ordinary one with its index
  /// first; keeps the fragments (which play) when that cannot be done.
  void putIndexFirst();

  const std::string path_;
  AVFormatContext* format_ = nullptr;
  std::vector<std::unique_ptr<VideoTrack>> videos_;
  std::vector<std::unique_ptr<AudioTrack>> audios_;
  MovieWriterStatus status_ = MovieWriterStatus::unknown;
  std::optional<std::string> error_;
  MediaTime end_;
  MediaTime fragmentInterval_;  // invalid: not fragmented
  // Bytes of the file that are whole fragments (and the header before them):
  // everything the muxer has handed to the file so far.
  int64_t wholeFragmentsEnd_ = 0;
  // Per stream, how far its time stamps are moved on in the fragments (in the
  // stream's time base), and where it ends. AAC starts a little before zero
  // (the encoder's priming), and without an edit list, which fragments cannot
  // carry from the start, the muxer would move every stream on by it, video
  // frames off their exact times included. Undone when the file is
  // defragmented.
  std::vector<ffmpeg::FragmentedStream> streams_;
  std::vector<bool> shiftKnown_;
};

/// Hands every packet the encoder has ready to `take`, until it wants more
/// input or has ended; false when the encoder or `take` failed (the writer
/// then knows why).
template <typename Take>
bool drainEncoder(AVCodecContext* encoder, AVPacket* packet, FfmpegMovieWriter& owner, Take&& take) {
  for (;;) {
    const int r = avcodec_receive_packet(encoder, packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      owner.fail(r);
      return false;
    }
    if (!take(packet)) return false;
  }
}

/// Tells the encoder that no more input comes, so that it gives out what it holds.
inline bool endEncoderInput(AVCodecContext* encoder, FfmpegMovieWriter& owner) {
  const int r = avcodec_send_frame(encoder, nullptr);
  if (r < 0 && r != AVERROR_EOF) {
    owner.fail(r);
    return false;
  }
  return true;
}

}  // namespace vorn::ffmpeg
