// The writer's video track: H.264 through libx264, repeats of a picture the
// encoder had last written as skipped frames, the refinement of a picture
// that stays, and the hold-back before the muxer.
#include "ffmpeg/FfmpegWriterParts.hpp"

namespace vorn::ffmpeg {

// A picture that stays is encoded again: once it has been shown for
// kStillSeconds, x264 gets it kRefinements more times, the first at a finer
// quantiser (kRefinementQOffset), before repeats take over again; a key frame
// of a picture that stays gets the finest (kStillKeyQOffset). Without lookahead,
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
// x264's quantiser offset (a share of its quantiser range) for a picture
// that stays: -0.6 reached 46 dB on text within one frame.
constexpr float kRefinementQOffset = -0.6f;
// A key frame of a picture that stays gets all of the range instead: the
// writer's finest quantiser (8) whatever the rate control thinks of its
// budget. With -0.6 each later key frame of a still picture came out
// coarser (45 dB on a 1080p listing after 4 s, 40 at a low rate), the rate
// control having seen few frames for many bits. The first refinement keeps
// its share: at a fixed quantiser, refinements of moving content that was
// held up a moment (a take of a busy screen) starved the frames after them,
// and the take looked frozen for half a second.
constexpr float kStillKeyQOffset = -1.0f;
// The take's first picture, when it stays, is refined once sooner, on the
// frame after it has stayed kFirstStillFrames frames more: a take that
// starts on a still screen otherwise shows its coarse first key frame for
// the first half second (34 dB on a 1080p listing, which then gets 49).
// Only the first picture, only at the encoder's full effort and with
// nothing else inside the encoder: refining every briefly held picture so soon spent a key
// frame's bits on moving content that a busy machine had held up a moment,
// and the frames after it went without.
constexpr int64_t kFirstStillFrames = 2;

// A repeat packet is the same size every time but for an emulation
// prevention byte or two; its pooled buffers leave this much room.
constexpr int kRepeatSlack = 64;


// ---- video -------------------------------------------------------------------

bool VideoTrack::isReadyForMoreMediaData() const {
  return !finished_ && owner_.status() == MovieWriterStatus::writing;
}

bool VideoTrack::append(const PictureBuffer& picture, MediaTime presentationTime) {
  const auto* own = dynamic_cast<const PoolPicture*>(&picture);
  if (!own || encoderEnded_ || !isReadyForMoreMediaData() || !presentationTime.isValid()) return false;
  if (own->width() != encoder_->width || own->height() != encoder_->height) return false;
  const int64_t pts = presentationTime.convertScale(encoder_->time_base.den).value;
  // The encoder counts only the frames it sees, so the key frame that is due
  // after repeats is asked for here.
  const bool keyDue = !lastKey_ || pts - *lastKey_ >= encoder_->gop_size;
  const bool same = own->serial() == lastSerial_;
  shownAgain_ = same ? shownAgain_ + 1 : 0;
  const int64_t still = kStillSecondsNum * encoder_->time_base.den / (kStillSecondsDen * encoder_->time_base.num);
  const bool stays = repeats_ && same && shownAgain_ >= still;
  if (!same && lastSerial_ != 0) firstPicture_ = false;
  const bool refineFirst = repeats_ && same && firstPicture_ && shownAgain_ == kFirstStillFrames &&
                           shownAgain_ < still && pending_ == 0 && (!direct_ || direct_->effort() == 0);
  const bool refine = refineFirst || (stays && shownAgain_ < still + kRefinements);
  if (repeats_ && same && !keyDue && !refine && pending_ == 0 && repeats_->canRepeat()) return appendRepeat(pts);
  int r = av_frame_ref(carrier_.get(), own->frame());
  if (r < 0) return false;
  carrier_->pts = pts;
  // Without these, only less sharp.
  float qoffset = 0;
  if (stays && keyDue) qoffset = kStillKeyQOffset;
  else if (refineFirst || (stays && shownAgain_ == still)) qoffset = kRefinementQOffset;
  // A new picture: the blocks it leaves as they were are skipped at once. A
  // picture given again (a refinement, a key frame) is analysed whole.
  const uint8_t* unchanged = nullptr;
  if (direct_ && direct_->takesUnchangedBlocks() && !same) {
    if (!unchanged_) unchanged_.emplace(encoder_->width, encoder_->height);
    const AVFrame* f = own->frame();
    unchanged = unchanged_->update(f->data[0], f->linesize[0], f->data[1], f->linesize[1]);
  }
  const bool ok = encode(carrier_.get(), repeats_ && keyDue, qoffset, unchanged);
  av_frame_unref(carrier_.get());
  if (!ok) return false;
  lastSerial_ = own->serial();
  return true;
}

bool VideoTrack::encode(const AVFrame* frame, bool key, float refine, const uint8_t* unchanged) {
  if (direct_) {
    float* offsets = nullptr;
    if (frame && refine != 0 && direct_->takesQuantOffsets()) {
      // The whole frame finer, as libavcodec turns a region of interest into
      // x264's per-macroblock offsets (its quantiser range times the offset).
      // Made at the first refinement, filled again (same size) when the
      // offset changes.
      if (refineOffsets_.empty() || refineOffset_ != refine) {
        const size_t blocks = static_cast<size_t>((encoder_->width + 15) / 16) * ((encoder_->height + 15) / 16);
        refineOffsets_.assign(blocks, std::clamp(refine * 51.0f, -51.0f, 51.0f));
        refineOffset_ = refine;
      }
      offsets = refineOffsets_.data();
    }
    if (frame) ++pending_;
    for (;;) {
      const int r = direct_->encode(frame, frame ? frame->pts : 0, key, offsets, packet_.get(), unchanged);
      if (r < 0) {
        owner_.fail(r);
        return false;
      }
      if (r == 0) return true;
      if (!took(packet_.get())) return false;
      if (frame || !direct_->holdsFrames()) return true;
    }
  }
  if (frame) {
    AVFrame* carrier = carrier_.get();
    carrier->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (refine != 0) refineWholeFrame(refine);
    const int r = avcodec_send_frame(encoder_.get(), carrier);
    if (r < 0) {
      owner_.fail(r);
      return false;
    }
    ++pending_;
  } else if (!endEncoderInput(encoder_.get(), owner_)) {
    return false;
  }
  return drain();
}

bool VideoTrack::refineWholeFrame(float qoffset) {
  AVFrameSideData* side = av_frame_new_side_data(carrier_.get(), AV_FRAME_DATA_REGIONS_OF_INTEREST,
                                                 sizeof(AVRegionOfInterest));
  if (!side) return false;
  auto* roi = reinterpret_cast<AVRegionOfInterest*>(side->data);
  roi->self_size = sizeof(AVRegionOfInterest);
  roi->top = 0;
  roi->left = 0;
  roi->bottom = encoder_->height;
  roi->right = encoder_->width;
  roi->qoffset = av_d2q(qoffset, 100);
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

bool VideoTrack::took(AVPacket* packet) {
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
}

bool VideoTrack::drain() {
  return drainEncoder(encoder_.get(), packet_.get(), owner_, [this](AVPacket* packet) { return took(packet); });
}

bool VideoTrack::appendCoded(const CodedPicture& picture, MediaTime presentationTime) {
  if (!follows_ || !isReadyForMoreMediaData() || !presentationTime.isValid() || picture.annexB.empty()) return false;
  if (!encoderEnded_) {
    // The encoder's last pictures go first; its stream ends there.
    if (!encode(nullptr, false, 0)) return false;
    encoderEnded_ = true;
  }
  AVPacket* packet = packet_.get();
  if (av_new_packet(packet, static_cast<int>(picture.annexB.size())) < 0) {
    owner_.fail(AVERROR(ENOMEM));
    return false;
  }
  std::memcpy(packet->data, picture.annexB.data(), picture.annexB.size());
  packet->pts = packet->dts = presentationTime.convertScale(encoder_->time_base.den).value;
  packet->duration = 1;
  packet->flags = picture.key ? AV_PKT_FLAG_KEY : 0;
  return hold(packet);
}

bool VideoTrack::flush() {
  if (!encoderEnded_ && !encode(nullptr, false, 0)) return false;
  while (heldCount_ > 0)
    if (!release()) return false;
  return true;
}

}  // namespace vorn::ffmpeg
