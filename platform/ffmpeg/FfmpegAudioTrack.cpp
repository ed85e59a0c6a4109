// The writer's audio tracks: AAC through FFmpeg's encoder, each buffer put at
// its place on the track's time line, gaps filled with silence.
#include "ffmpeg/FfmpegWriterParts.hpp"

namespace vorn::ffmpeg {

// Capture stamps jitter by a fraction of a millisecond; a gap no longer than
// this is closed by placing the buffer right after the previous one instead of
// inserting a click of silence. Longer gaps are filled with silence so that
// later audio stays at its time.
constexpr int64_t kAudioGapToleranceMs = 1;

// A buffer stamped further than this beyond the end of its track is refused:
// no take is that long (the recorder stops at 600 s), and filling the gap
// with silence would only hold the writer up.
constexpr int64_t kAudioMaxGapMs = 15 * 60 * 1000;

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

}  // namespace vorn::ffmpeg
