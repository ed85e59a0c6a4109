// The movie writer on FFmpeg's libraries: libavformat's MP4 muxer with the
// index moved to the front at the end (faststart), H.264 through libx264 and
// AAC through FFmpeg's own encoder, both driven through libavcodec. A take's
// file is written in fragments instead, each with its own index, and turned
// into the same kind of file when it is finished (Defragment.hpp).
//
// Everything runs on the caller's thread (the take writer's queue): an append
// encodes at once and hands the packets to the muxer. x264 spreads its work
// over threads of its own, so an append returns after a small part of a
// frame's encoding.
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
#include "video/H264Repeat.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

// The MP4 box order that lets a player start before the whole file has
// arrived: the muxer rewrites the file at the end with its index first.
constexpr const char* kMovFlags = "+faststart";

// A file written in fragments: an index without samples up front, then each
// fragment's own index (whose offsets count from that index, so that a
// fragment reads alone) followed by its media. A fragment ends at every key
// frame and when it reaches the interval the writer was given.
constexpr const char* kFragmentedMovFlags = "+frag_keyframe+empty_moov+default_base_moof";

// While the fragmented file is turned into an ordinary one, the new file lies
// beside it under a name of the kind that a finish cut short may leave
// (MovieWriter.hpp), and then replaces it in one rename.
constexpr const char* kIndexFirstSuffix = ".sb-indexfirst";

// Audio is kept this long before it is encoded, so that the end of the
// session, known only when the take is finished, can still cut off what was
// captured after the stop instant. Two seconds cover the stream's stopping.
constexpr int64_t kAudioHoldbackMs = 2000;

// Capture stamps jitter by a fraction of a millisecond; a gap no longer than
// this is closed by placing the buffer right after the previous one instead of
// inserting a click of silence. Longer gaps are filled with silence so that
// later audio stays at its time.
constexpr int64_t kAudioGapToleranceMs = 1;

// A buffer stamped further than this beyond the end of its track is refused:
// no take is that long (the recorder stops at 600 s), and filling the gap
// with silence would only hold the writer up.
constexpr int64_t kAudioMaxGapMs = 15 * 60 * 1000;

// x264 for a live screen, on top of the preset. No lookahead (and so no
// macroblock tree): the preset's 10 to 20 frames of lookahead, plus as many
// again in flight on x264's frame threads, held about 300 MB at 1920x1080 and
// cost a fifth of the encoder's time, while a screen seldom has the fades and
// cuts they plan for; the file is the same High-profile, CABAC, no-B-frame
// stream. Each frame counts 1/fps for the rate control (frame n is shown at
// n/fps whatever its time stamp says). No weighted prediction: it only helps
// fades, and colour changes of flat areas cost it 8 % of the encoder's time.
// One reference frame (what these presets use anyway) and closed GOPs (every
// key frame an IDR frame), so that repeats can be written without x264
// (H264Repeat.hpp).
constexpr const char* kRealTimeX264 = "rc-lookahead=0:sync-lookahead=0:mbtree=0:force-cfr=1:weightp=0:ref=1";
// x264's threads each take a band of the same frame instead of a frame each:
// a frame's packet comes out of the very append that gave its picture, and
// only one frame is being encoded at a time (about 85 MB instead of 270 at
// 1920x1080). Measured at the same CPU time per frame and at 2 to 3.5 times
// real time on 2 and 8 cores (bench/writer_encode_rate).
constexpr int kRealTimeThreads = FF_THREAD_SLICE;
// veryfast refines motion vectors to a quarter pixel in two rounds, the
// faster presets in one. One round took a quarter off x264's CPU on the
// moving and scrolling benchmarks with the same PSNR and SSIM (within 0.2 dB
// either way) on a noisy moving picture and two scrolling pages.
constexpr const char* kRealTimeVeryfast = ":subme=1";
// Encoded video is handed to the muxer this long after it leaves the encoder.
// The take's end is known only at finish, and the frame clock may have had
// the frame at that very instant (or one just after it) encoded already;
// held back, the muxer can still leave it out. Half a second of packets is
// far more than that race needs and little memory.
constexpr int64_t kVideoHoldbackMs = 500;

// A picture that stays is encoded again: once it has been shown for
// kStillSeconds, x264 gets it kRefinements more times, the first at a finer
// quantiser (kRefinementQOffset), before repeats take over again; a key frame
// of a picture that stays gets the finer quantiser too. Without lookahead,
// x264 encodes a new picture as if it were to last one frame (31 dB on still
// terminal text at 5 Mbit/s 1080p, where a recording with lookahead and
// macroblock tree reaches 41 dB at once and 45 dB later), and the rate
// control, which counts only the frames it sees, judges the key frame of a
// still picture far over budget (27 dB). One refinement brings text to 45 dB
// and the test card to the conversion's limit. Waiting until the picture has
// stayed keeps moving content as it was: a scroll that misses a frame
// repeats a picture once, and refining it then spent a key frame's bits
// (up to 780 kB) that the frames after it went without.
constexpr int64_t kStillSecondsNum = 1, kStillSecondsDen = 2;
constexpr int kRefinements = 3;
// x264's quantiser offset (in units of its adaptive quantisation) for a
// picture that stays: -0.6 reached 46 dB on text within one frame.
constexpr float kRefinementQOffset = -0.6f;

// A repeat packet is the same size every time but for an emulation
// prevention byte or two; its pooled buffers leave this much room.
constexpr int kRepeatSlack = 64;

// Pooled pictures made ready when the track is made: the latest picture and
// the one being copied in.
constexpr int kReadyPictures = 2;

// Rows of the pooled pictures are aligned for the encoder's SIMD loads.
constexpr int kRowAlignment = 64;

using ffmpeg::CodecPtr;
using ffmpeg::FifoPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::PoolPtr;
using ffmpeg::SwrPtr;
std::string avError(int code) { return ffmpeg::errorText(code); }

/// A picture in one pooled buffer: the luma rows, then the chroma rows.
class PoolPicture final : public PictureBuffer {
 public:
  PoolPicture(AVBufferRef* buffer, int width, int height, int stride, uint64_t serial)
      : frame_(av_frame_alloc()), serial_(serial) {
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
  VideoTrack(FfmpegMovieWriter& owner, CodecPtr encoder, AVStream* stream,
             std::optional<H264RepeatWriter> repeats)
      : owner_(owner),
        encoder_(std::move(encoder)),
        stream_(stream),
        stride_(FFALIGN(encoder_->width, kRowAlignment)),
        pool_(av_buffer_pool_init(
            static_cast<size_t>(stride_) * (encoder_->height + (encoder_->height + 1) / 2) + kRowAlignment,
            nullptr)),
        carrier_(av_frame_alloc()),
        packet_(av_packet_alloc()),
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
        std::make_shared<PoolPicture>(buffer, encoder_->width, encoder_->height, stride_, nextSerial_.fetch_add(1));
    return picture->ok() ? picture : nullptr;
  }
  bool isReadyForMoreMediaData() const override;
  bool append(const PictureBuffer& picture, MediaTime presentationTime) override;
  void markAsFinished() override { finished_ = true; }
  /// Drains the encoder into the muxer; false on a failure.
  bool flush();

 private:
  bool drain();
  bool appendRepeat(int64_t pts);
  /// Asks the encoder to spend more on the frame being given to it.
  bool refineWholeFrame();
  bool renumber(AVPacket* packet);
  /// Hands `packet` (emptied) to the hold-back queue, and the oldest held
  /// packet to the muxer once the queue is full.
  bool hold(AVPacket* packet);
  bool release();

  FfmpegMovieWriter& owner_;
  CodecPtr encoder_;
  AVStream* stream_;
  int stride_;
  PoolPtr pool_;
  std::atomic<uint64_t> nextSerial_{1};
  // The pooled picture is appended for many frames: each append lends it to
  // the encoder through this frame, stamped with that frame's time.
  FramePtr carrier_;
  PacketPtr packet_;
  bool finished_ = false;

  // Repeats of the picture appended last are written without the encoder
  // when the stream allows it (real-time inputs only).
  std::optional<H264RepeatWriter> repeats_;
  uint64_t lastSerial_ = 0;       // the picture the encoder had last; 0: none
  int64_t shownAgain_ = 0;        // frames that repeated it since the encoder had it new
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
    if (r < 0 || !format_) throw PlatformError("FFmpeg", r, avError(r));
    // Always the local file: a path such as "http:x.mp4" must not reach the
    // network or any other protocol.
    const std::string url = "file:" + path;
    r = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
      avformat_free_context(format_);
      throw PlatformError("FFmpeg", r, avError(r));
    }
  }
  ~FfmpegMovieWriter() override {
    videos_.clear();
    audios_.clear();
    if (format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
  }

  VideoWriterInput* addVideoInput(const H264Settings& settings, bool realTime) override;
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
  void fail(int code) { fail(avError(code)); }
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

// ---- video -------------------------------------------------------------------

bool VideoTrack::isReadyForMoreMediaData() const {
  return !finished_ && owner_.status() == MovieWriterStatus::writing;
}

bool VideoTrack::append(const PictureBuffer& picture, MediaTime presentationTime) {
  const auto* own = dynamic_cast<const PoolPicture*>(&picture);
  if (!own || !isReadyForMoreMediaData() || !presentationTime.isValid()) return false;
  if (own->width() != encoder_->width || own->height() != encoder_->height) return false;
  const int64_t pts = presentationTime.convertScale(encoder_->time_base.den).value;
  // The encoder counts only the frames it sees, so the key frame that is due
  // after repeats is asked for here.
  const bool keyDue = !lastKey_ || pts - *lastKey_ >= encoder_->gop_size;
  const bool same = own->serial() == lastSerial_;
  shownAgain_ = same ? shownAgain_ + 1 : 0;
  const int64_t still = kStillSecondsNum * encoder_->time_base.den / (kStillSecondsDen * encoder_->time_base.num);
  const bool stays = repeats_ && same && shownAgain_ >= still;
  const bool refine = stays && shownAgain_ < still + kRefinements;
  if (repeats_ && same && !keyDue && !refine && pending_ == 0 && repeats_->canRepeat()) return appendRepeat(pts);
  int r = av_frame_ref(carrier_.get(), own->frame());
  if (r < 0) return false;
  carrier_->pts = pts;
  carrier_->pict_type = repeats_ && keyDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (stays && (keyDue || shownAgain_ == still)) refineWholeFrame();  // without it, only less sharp
  r = avcodec_send_frame(encoder_.get(), carrier_.get());
  av_frame_unref(carrier_.get());
  if (r < 0) {
    owner_.fail(r);
    return false;
  }
  ++pending_;
  lastSerial_ = own->serial();
  return drain();
}

bool VideoTrack::refineWholeFrame() {
  AVFrameSideData* side = av_frame_new_side_data(carrier_.get(), AV_FRAME_DATA_REGIONS_OF_INTEREST,
                                                 sizeof(AVRegionOfInterest));
  if (!side) return false;
  auto* roi = reinterpret_cast<AVRegionOfInterest*>(side->data);
  roi->self_size = sizeof(AVRegionOfInterest);
  roi->top = 0;
  roi->left = 0;
  roi->bottom = encoder_->height;
  roi->right = encoder_->width;
  roi->qoffset = av_d2q(kRefinementQOffset, 100);
  return true;
}

bool VideoTrack::appendRepeat(int64_t pts) {
  repeats_->writeRepeat(nal_);
  const int size = static_cast<int>(nal_.size());
  if (!repeatPool_ || size > repeatBufferSize_) {
    repeatBufferSize_ = size + kRepeatSlack;
    repeatPool_.reset(av_buffer_pool_init(static_cast<size_t>(repeatBufferSize_) + AV_INPUT_BUFFER_PADDING_SIZE,
                                          av_buffer_allocz));
    if (!repeatPool_) {
      owner_.fail(AVERROR(ENOMEM));
      return false;
    }
  }
  AVBufferRef* buffer = av_buffer_pool_get(repeatPool_.get());
  if (!buffer) {
    owner_.fail(AVERROR(ENOMEM));
    return false;
  }
  std::memcpy(buffer->data, nal_.data(), nal_.size());
  std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  AVPacket* packet = packet_.get();
  packet->buf = buffer;
  packet->data = buffer->data;
  packet->size = size;
  packet->pts = packet->dts = pts;
  packet->duration = 1;
  packet->flags = 0;
  return hold(packet);
}

bool VideoTrack::hold(AVPacket* packet) {
  if (heldCount_ == held_.size() && !release()) {
    av_packet_unref(packet);
    return false;
  }
  av_packet_move_ref(held_[(heldFirst_ + heldCount_) % held_.size()].get(), packet);
  ++heldCount_;
  return true;
}

bool VideoTrack::release() {
  AVPacket* oldest = held_[heldFirst_].get();
  heldFirst_ = (heldFirst_ + 1) % held_.size();
  --heldCount_;
  return owner_.mux(oldest, stream_, encoder_->time_base);
}

bool VideoTrack::renumber(AVPacket* packet) {
  repeats_->takeEncoded(packet->data, static_cast<size_t>(packet->size), nal_);
  if (nal_.empty()) return true;
  if (av_packet_make_writable(packet) < 0) return false;
  const int size = static_cast<int>(nal_.size());
  if (size > packet->size) {
    if (av_grow_packet(packet, size - packet->size) < 0) return false;
  } else if (size < packet->size) {
    av_shrink_packet(packet, size);
  }
  std::memcpy(packet->data, nal_.data(), nal_.size());
  return true;
}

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
bool endEncoderInput(AVCodecContext* encoder, FfmpegMovieWriter& owner) {
  const int r = avcodec_send_frame(encoder, nullptr);
  if (r < 0 && r != AVERROR_EOF) {
    owner.fail(r);
    return false;
  }
  return true;
}

bool VideoTrack::drain() {
  return drainEncoder(encoder_.get(), packet_.get(), owner_, [this](AVPacket* packet) {
    pending_ = std::max(0, pending_ - 1);
    if (packet->flags & AV_PKT_FLAG_KEY) lastKey_ = packet->pts;
    if (repeats_ && !renumber(packet)) {
      av_packet_unref(packet);
      owner_.fail(AVERROR(ENOMEM));
      return false;
    }
    // A constant frame rate: every frame lasts one tick of 1/fps, the last one too.
    packet->duration = 1;
    return hold(packet);
  });
}

bool VideoTrack::flush() {
  if (!endEncoderInput(encoder_.get(), owner_) || !drain()) return false;
  while (heldCount_ > 0)
    if (!release()) return false;
  return true;
}

// ---- audio -------------------------------------------------------------------

bool AudioTrack::isReadyForMoreMediaData() const {
  return !finished_ && owner_.status() == MovieWriterStatus::writing;
}

bool AudioTrack::prepareConverter(const AudioBuffer& buffer) {
  const int inRate = buffer.sampleRate > 0 ? buffer.sampleRate : 48'000;
  if (converter_ && buffer.format == inFormat_ && inRate == inRate_ && buffer.channels == inChannels_) return true;
  converter_.reset();
  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, buffer.channels);
  SwrContext* swr = nullptr;
  const AVSampleFormat inFormat = buffer.format == SampleFormat::int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
  int r = swr_alloc_set_opts2(&swr, &encoder_->ch_layout, AV_SAMPLE_FMT_FLTP, rate_, &inLayout, inFormat, inRate, 0,
                              nullptr);
  av_channel_layout_uninit(&inLayout);
  if (r < 0 || !swr) return false;
  converter_.reset(swr);
  if (swr_init(swr) < 0) {
    converter_.reset();
    return false;
  }
  inFormat_ = buffer.format;
  inRate_ = inRate;
  inChannels_ = buffer.channels;
  return true;
}

bool AudioTrack::reserveConverted(int samples) {
  if (samples <= convertedCapacity_) return true;
  if (converted_) av_freep(&converted_[0]);
  av_freep(&converted_);
  convertedCapacity_ = 0;
  int lineSize = 0;
  if (av_samples_alloc_array_and_samples(&converted_, &lineSize, channels_, samples, AV_SAMPLE_FMT_FLTP, 0) < 0) {
    return false;
  }
  convertedCapacity_ = samples;
  return true;
}

bool AudioTrack::append(const AudioBuffer& buffer) {
  if (!isReadyForMoreMediaData() || !buffer.presentationTime.isValid() || !buffer.data || buffer.channels <= 0 ||
      buffer.sampleCount <= 0 || buffer.sampleCount > INT32_MAX / 4) {
    return false;
  }
  if (!prepareConverter(buffer)) return false;
  const int64_t start = buffer.presentationTime.convertScale(rate_).value;
  const int64_t gap = start - next_;
  if (gap > kAudioMaxGapMs * rate_ / 1000) return false;

  const int inCount = static_cast<int>(buffer.sampleCount);
  const int outMax = swr_get_out_samples(converter_.get(), inCount);
  if (outMax < 0 || !reserveConverted(outMax)) return false;
  const uint8_t* in[] = {buffer.data.get()};
  const int converted = swr_convert(converter_.get(), converted_, outMax, in, inCount);
  if (converted < 0) return false;

  int skip = 0;
  if (gap > kAudioGapToleranceMs * rate_ / 1000) {
    if (!writeSilence(gap)) return false;
  } else if (gap < 0) {
    // Overlaps what the track holds: the held samples keep their place.
    skip = static_cast<int>(std::min<int64_t>(-gap, converted));
  }
  const int count = converted - skip;
  if (count > 0) {
    void* planes[AV_NUM_DATA_POINTERS] = {};
    for (int c = 0; c < channels_; ++c) planes[c] = reinterpret_cast<float*>(converted_[c]) + skip;
    if (av_audio_fifo_write(fifo_.get(), planes, count) < count) return false;
    next_ += count;
  }
  return encodeHeld(holdback_);
}

bool AudioTrack::writeSilence(int64_t samples) {
  void* planes[AV_NUM_DATA_POINTERS] = {};
  for (int c = 0; c < channels_; ++c) planes[c] = silence_.data();
  while (samples > 0) {
    const int n = static_cast<int>(std::min<int64_t>(samples, frameSize_));
    if (av_audio_fifo_write(fifo_.get(), planes, n) < n) return false;
    next_ += n;
    samples -= n;
    if (!encodeHeld(holdback_)) return false;
  }
  return true;
}

bool AudioTrack::encodeHeld(int64_t keep) {
  while (av_audio_fifo_size(fifo_.get()) - frameSize_ >= keep) {
    if (!encodeFrame(frameSize_)) return false;
  }
  return true;
}

bool AudioTrack::encodeFrame(int samples) {
  if (av_frame_make_writable(frame_.get()) < 0) return false;
  frame_->nb_samples = samples;
  if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), samples) < samples) return false;
  frame_->pts = encoded_;
  encoded_ += samples;
  int r = avcodec_send_frame(encoder_.get(), frame_.get());
  if (r < 0) {
    owner_.fail(r);
    return false;
  }
  return drain();
}

bool AudioTrack::drain() {
  return drainEncoder(encoder_.get(), packet_.get(), owner_,
                      [this](AVPacket* packet) { return owner_.mux(packet, stream_, encoder_->time_base); });
}

bool AudioTrack::flush(int64_t endSample) {
  for (;;) {
    int64_t held = av_audio_fifo_size(fifo_.get());
    if (endSample >= 0) held = std::min(held, endSample - encoded_);
    if (held <= 0) break;
    if (!encodeFrame(static_cast<int>(std::min<int64_t>(held, frameSize_)))) return false;
  }
  return endEncoderInput(encoder_.get(), owner_) && drain();
}

// ---- writer ------------------------------------------------------------------

AVStream* FfmpegMovieWriter::newStream(AVCodecContext* encoder) {
  AVStream* stream = avformat_new_stream(format_, nullptr);
  if (!stream) return nullptr;
  if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return nullptr;
  stream->time_base = encoder->time_base;
  return stream;
}

VideoWriterInput* FfmpegMovieWriter::addVideoInput(const H264Settings& s, bool realTime) {
  if (status_ != MovieWriterStatus::unknown) return nullptr;
  if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384 || s.expectedSourceFrameRate <= 0 ||
      s.expectedSourceFrameRate > 1000) {
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return nullptr;
  CodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) return nullptr;
  const int fps = static_cast<int>(s.expectedSourceFrameRate);
  encoder->width = static_cast<int>(s.width);
  encoder->height = static_cast<int>(s.height);
  // Frame n is stamped n in a time base of 1/fps: exactly n/fps seconds.
  encoder->time_base = AVRational{1, fps};
  encoder->framerate = AVRational{fps, 1};
  encoder->pix_fmt = AV_PIX_FMT_NV12;
  encoder->bit_rate = s.averageBitRate;
  encoder->gop_size = static_cast<int>(s.maxKeyFrameInterval);
  encoder->max_b_frames = s.allowFrameReordering ? 2 : 0;
  encoder->color_primaries = static_cast<AVColorPrimaries>(s.colourPrimaries);
  encoder->color_trc = static_cast<AVColorTransferCharacteristic>(s.transferFunction);
  encoder->colorspace = static_cast<AVColorSpace>(s.yCbCrMatrix);
  encoder->color_range = s.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // Pictures come from libswscale, whose 4:2:0 chroma samples sit between
  // their four pixels (the mean of the 2 × 2 block at 1:1); H.264's default
  // is the left edge, so say it, or careful players shift colour edges by a
  // pixel.
  encoder->chroma_sample_location = AVCHROMA_LOC_CENTER;
  const X264Tuning tuning = x264Tuning(encoder->width, encoder->height, fps);
  encoder->thread_count = tuning.threads;
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(encoder->priv_data, "preset", tuning.preset.c_str(), 0);
  av_opt_set(encoder->priv_data, "profile", "high", 0);
  // x264 signals the lowest profile its tools need, and the fastest preset
  // drops the 8×8 transform that makes a stream High; keep it on every preset.
  if (s.profile == H264Profile::high) av_opt_set(encoder->priv_data, "8x8dct", "1", 0);
  av_opt_set(encoder->priv_data, "coder", s.entropy == H264Entropy::cabac ? "cabac" : "cavlc", 0);
  if (realTime) {
    encoder->thread_type = kRealTimeThreads;
    encoder->thread_count = tuning.sliceThreads;
    encoder->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    std::string params = kRealTimeX264;
    if (tuning.preset == "veryfast") params += kRealTimeVeryfast;
    av_opt_set(encoder->priv_data, "x264-params", params.c_str(), 0);
    av_opt_set(encoder->priv_data, "forced-idr", "1", 0);
  }
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return nullptr;
  AVStream* stream = newStream(encoder.get());
  if (!stream) return nullptr;
  stream->avg_frame_rate = encoder->framerate;
  std::optional<H264RepeatWriter> repeats;
  if (realTime && encoder->extradata)
    repeats = H264RepeatWriter::make(encoder->extradata, static_cast<size_t>(encoder->extradata_size));
  auto track = std::make_unique<VideoTrack>(*this, std::move(encoder), stream, std::move(repeats));
  if (!track->ok()) return nullptr;
  videos_.push_back(std::move(track));
  return videos_.back().get();
}

AudioWriterInput* FfmpegMovieWriter::addAudioInput(const std::string& name, const AacSettings& s) {
  if (status_ != MovieWriterStatus::unknown) return nullptr;
  if (s.channels <= 0 || s.channels > 8 || s.sampleRate <= 0 || s.sampleRate > 192'000) return nullptr;
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return nullptr;
  CodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) return nullptr;
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder->sample_rate = static_cast<int>(s.sampleRate);
  av_channel_layout_default(&encoder->ch_layout, static_cast<int>(s.channels));
  encoder->bit_rate = s.bitRate;
  encoder->time_base = AVRational{1, encoder->sample_rate};
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return nullptr;
  AVStream* stream = newStream(encoder.get());
  if (!stream) return nullptr;
  av_dict_set(&stream->metadata, "handler_name", name.c_str(), 0);
  auto track = std::make_unique<AudioTrack>(*this, std::move(encoder), stream);
  if (!track->ok()) return nullptr;
  audios_.push_back(std::move(track));
  return audios_.back().get();
}

bool FfmpegMovieWriter::startWriting() {
  if (status_ != MovieWriterStatus::unknown) return false;
  AVDictionary* options = nullptr;
  if (fragmented()) {
    av_dict_set(&options, "movflags", kFragmentedMovFlags, 0);
    const int64_t us = std::max<int64_t>(1, av_rescale(fragmentInterval_.value, 1'000'000, fragmentInterval_.timescale));
    av_dict_set_int(&options, "frag_duration", us, 0);
    // Each fragment goes to the file as soon as the muxer has made it, not
    // when its output buffer happens to fill: what the process holds is lost
    // when it is killed. Between fragments the muxer writes nothing.
    format_->flush_packets = 1;
    streams_.assign(format_->nb_streams, {});
    shiftKnown_.assign(format_->nb_streams, false);
  } else {
    av_dict_set(&options, "movflags", kMovFlags, 0);
  }
  int r = avformat_write_header(format_, &options);
  av_dict_free(&options);
  if (r >= 0) {
    avio_flush(format_->pb);
    if (format_->pb->error < 0) r = format_->pb->error;
  }
  status_ = MovieWriterStatus::writing;
  if (r < 0) {
    fail(r);
    avio_closep(&format_->pb);
    return false;
  }
  wholeFragmentsEnd_ = avio_tell(format_->pb);
  return true;
}

void FfmpegMovieWriter::shiftOn(AVPacket* packet) {
  const auto index = static_cast<size_t>(packet->stream_index);
  ffmpeg::FragmentedStream& stream = streams_[index];
  if (!shiftKnown_[index]) {
    shiftKnown_[index] = true;
    if (packet->dts != AV_NOPTS_VALUE && packet->dts < 0) stream.shift = -packet->dts;
  }
  if (packet->pts != AV_NOPTS_VALUE) {
    packet->pts += stream.shift;
    stream.end = std::max(stream.end, packet->pts + packet->duration);
  }
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += stream.shift;
}

bool FfmpegMovieWriter::mux(AVPacket* packet, AVStream* stream, AVRational encoderTimeBase) {
  if (end_.isValid() && packet->pts != AV_NOPTS_VALUE &&
      av_compare_ts(packet->pts, encoderTimeBase, end_.value, AVRational{1, end_.timescale}) >= 0) {
    av_packet_unref(packet);
    return true;
  }
  av_packet_rescale_ts(packet, encoderTimeBase, stream->time_base);
  packet->stream_index = stream->index;
  if (fragmented()) shiftOn(packet);
  int r = av_interleaved_write_frame(format_, packet);
  if (r < 0) {
    fail(r);
    return false;
  }
  if (fragmented()) wholeFragmentsEnd_ = avio_tell(format_->pb);
  return true;
}

void FfmpegMovieWriter::finishWriting() {
  if (status_ != MovieWriterStatus::writing) return;
  bool ok = true;
  for (auto& video : videos_) ok = ok && video->flush();
  for (auto& audio : audios_) {
    const int64_t endSample = end_.isValid() ? end_.convertScale(audio->rate()).value : -1;
    ok = ok && audio->flush(endSample);
  }
  if (ok) {
    int r = av_write_trailer(format_);
    if (r < 0) fail(r);
  }
  int r = avio_closep(&format_->pb);
  if (r < 0) fail(r);
  if (status_ != MovieWriterStatus::writing) return;
  status_ = MovieWriterStatus::completed;
  if (fragmented()) putIndexFirst();
}

void FfmpegMovieWriter::putIndexFirst() {
  const std::string indexFirst = path_ + kIndexFirstSuffix;
  if (ffmpeg::defragment(path_, indexFirst, streams_)) return;  // the fragments stay, and play
  if (std::rename(indexFirst.c_str(), path_.c_str()) != 0) std::remove(indexFirst.c_str());
}

void FfmpegMovieWriter::cancelWriting() {
  if (status_ != MovieWriterStatus::writing && status_ != MovieWriterStatus::unknown) return;
  if (format_->pb) avio_closep(&format_->pb);
  status_ = MovieWriterStatus::cancelled;
}

}  // namespace

std::unique_ptr<MovieWriter> ffmpeg::makeMovieWriter(const std::string& path) {
  // FFmpeg's own log lines would land on standard error, which carries only
  // the helper's messages; failures come back as return codes instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  return std::make_unique<FfmpegMovieWriter>(path);
}

}  // namespace vorn
