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
#include "ffmpeg/FfmpegWriterParts.hpp"

#include <mutex>

namespace vorn::ffmpeg {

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
// (H264Repeat.hpp). Quantisers within 8 and 51 (H.264's own top): a key
// frame of a picture that stays (FfmpegVideoTrack.cpp) asks for the finest,
// which is then 8, not a near-lossless frame, and beyond 51 x264 would
// weaken that request; a refinement never gets below 8 either. Moving
// content encoded offline came out the same to the bit.
constexpr const char* kRealTimeX264 = "rc-lookahead=0:sync-lookahead=0:mbtree=0:force-cfr=1:weightp=0:ref=1:qpmin=8:qpmax=51";
// x264's threads each take a band of the same frame instead of a frame each:
// a frame's packet comes out of the very append that gave its picture, and
// only one frame is being encoded at a time (about 85 MB instead of 270 at
// 1920x1080). Measured at the same CPU time per frame and at 2 to 3.5 times
// real time on 2 and 8 cores (bench/writer_encode_rate).
constexpr int kRealTimeThreads = FF_THREAD_SLICE;
// A file's encoder whose parameter sets are those of the take writer's
// (kRealTimeX264): its sequence parameter set says the frame rate is fixed,
// and its picture parameter set that no weighted prediction is used; the
// rest of the real-time settings leave both as they are.
constexpr const char* kFollowingTakeX264 = "force-cfr=1:weightp=0";
// An encoder whose pictures a take's follow writes one IDR picture only, its
// first, and never two in a row with the copied IDR picture after them (the
// two could carry the same idr_pic_id, which makes them one picture to a
// strict decoder): no key frames at scene cuts, and its part is shorter than
// a key frame interval and, when it is one picture long, not used at all
// (planH264Copy). Scene cuts change no parameter set.
constexpr const char* kFollowingNoSceneCuts = "scenecut=0";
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
  std::unique_ptr<X264Encoder> direct;
  CodecPtr encoder = openVideoEncoder(s, realTime ? EncoderShape::realTime : EncoderShape::file,
                                      realTime ? &direct : nullptr);
  return encoder ? addVideoTrack(std::move(encoder), realTime, false, std::move(direct)) : nullptr;
}

VideoWriterInput* FfmpegMovieWriter::addVideoInputFollowing(const H264Settings& s, const std::vector<uint8_t>& avcC) {
  if (status_ != MovieWriterStatus::unknown) return nullptr;
  const std::optional<H264Configuration> theirs = parseAvcConfiguration(avcC.data(), avcC.size());
  if (!theirs) return nullptr;
  // Coded pictures of another stream can follow this encoder's only when
  // they refer to the very same parameter sets. A file's encoder sees ahead
  // and encodes better at the same rate; it writes a take's parameter sets
  // when told the two things they differ by, and the take writer's own
  // encoder is the second choice.
  for (const EncoderShape shape : {EncoderShape::fileFollowingTake, EncoderShape::realTimeFollowingTake}) {
    CodecPtr encoder = openVideoEncoder(s, shape);
    if (encoder && encoder->extradata &&
        parameterSetsOfAnnexB(encoder->extradata, static_cast<size_t>(encoder->extradata_size)) == theirs->sets)
      return addVideoTrack(std::move(encoder), shape == EncoderShape::realTimeFollowingTake, true);
  }
  return nullptr;
}

CodecPtr FfmpegMovieWriter::openVideoEncoder(const H264Settings& s, EncoderShape shape,
                                            std::unique_ptr<X264Encoder>* direct) {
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
  X264Options options;
  options.preset = tuning.preset;
  options.profile = "high";
  // x264 signals the lowest profile its tools need, and the fastest preset
  // drops the 8×8 transform that makes a stream High; keep it on every preset.
  options.transform8x8 = s.profile == H264Profile::high;
  options.cabac = s.entropy == H264Entropy::cabac;
  const bool following = shape == EncoderShape::fileFollowingTake || shape == EncoderShape::realTimeFollowingTake;
  if (shape == EncoderShape::realTime || shape == EncoderShape::realTimeFollowingTake) {
    encoder->thread_type = kRealTimeThreads;
    encoder->thread_count = tuning.sliceThreads;
    encoder->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    options.params = kRealTimeX264;
    if (!tuning.realTimeParams.empty()) options.params += ":" + tuning.realTimeParams;
    if (following) options.params += std::string(":") + kFollowingNoSceneCuts;
    options.forcedIdr = true;
  } else if (following) {
    options.params = std::string(kFollowingTakeX264) + ":" + kFollowingNoSceneCuts;
  }
  if (direct) {
    // The same encoder, driven without libavcodec so that its effort can change.
    *direct = X264Encoder::open(*encoder, options);
    return *direct ? std::move(encoder) : nullptr;
  }
  av_opt_set(encoder->priv_data, "preset", options.preset.c_str(), 0);
  av_opt_set(encoder->priv_data, "profile", options.profile.c_str(), 0);
  if (options.transform8x8) av_opt_set(encoder->priv_data, "8x8dct", "1", 0);
  av_opt_set(encoder->priv_data, "coder", options.cabac ? "cabac" : "cavlc", 0);
  if (!options.params.empty()) av_opt_set(encoder->priv_data, "x264-params", options.params.c_str(), 0);
  if (options.forcedIdr) av_opt_set(encoder->priv_data, "forced-idr", "1", 0);
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return nullptr;
  return encoder;
}

VideoWriterInput* FfmpegMovieWriter::addVideoTrack(CodecPtr encoder, bool realTime, bool follows,
                                                  std::unique_ptr<X264Encoder> direct) {
  AVStream* stream = newStream(encoder.get());
  if (!stream) return nullptr;
  stream->avg_frame_rate = encoder->framerate;
  std::optional<H264RepeatWriter> repeats;
  if (realTime && encoder->extradata)
    repeats = H264RepeatWriter::make(encoder->extradata, static_cast<size_t>(encoder->extradata_size));
  auto track =
      std::make_unique<VideoTrack>(*this, std::move(encoder), stream, std::move(repeats), follows, std::move(direct));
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


std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path) {
  // FFmpeg's own log lines would land on standard error, which carries only
  // the helper's messages; failures come back as return codes instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  return std::make_unique<FfmpegMovieWriter>(path);
}

}  // namespace vorn::ffmpeg

