/*
 * Allocates owning FFmpeg handles and turns every failing FFmpeg code into a thrown PlatformError
 * through throwError. openMovieInput opens a path only as a local file read by the MOV/MP4
 * demuxer, and openDecoder builds a decoder from a stream's parameters with a pixel cap.
 * endedEarly tells a cut-short file by comparing the last packet read with the stream's index.
 */
#include "ffmpeg/MovieInput.hpp"

#include "MovieAsset.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn::ffmpeg {

namespace {
// Pictures beyond 8192 × 8192 are no recording of ours; refusing them keeps a
// damaged or hostile file from asking for gigabytes of picture memory.
constexpr int64_t kMaxPixels = 8192LL * 8192LL;
}  // namespace

FramePtr makeFrame() {
  FramePtr f(av_frame_alloc());
  if (!f) throwError(AVERROR(ENOMEM));
  return f;
}

PacketPtr makePacket() {
  PacketPtr p(av_packet_alloc());
  if (!p) throwError(AVERROR(ENOMEM));
  return p;
}

void throwError(int code) { throw PlatformError(kMovieErrorDomain, code, errorText(code)); }

InputPtr openMovieInput(const std::string& path) {
  // This sets FFmpeg's process-wide log level, so it also silences every other FFmpeg user in the
  // process.
  av_log_set_level(AV_LOG_QUIET);  // failures travel as errors, not as log lines
  const AVInputFormat* mov = av_find_input_format("mov");
  if (!mov) throwError(AVERROR_DEMUXER_NOT_FOUND);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  // The "file:" prefix keeps a path containing a colon from being read as another protocol's URL,
  // and the whitelist refuses any protocol but file.
  const std::string url = "file:" + path;
  const int r = avformat_open_input(&raw, url.c_str(), mov, &options);
  av_dict_free(&options);
  if (r < 0) throwError(r);  // avformat_open_input frees the context on failure
  return InputPtr(raw);
}

bool isVideoTrack(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool isAudioTrack(const AVStream* stream) { return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; }

bool endedEarly(AVStream* stream, int64_t lastDts) {
  const int count = avformat_index_get_entries_count(stream);
  if (count <= 0) return false;
  const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
  if (!last) return false;
  // With no packet read (AV_NOPTS_VALUE) an indexed stream counts as cut short; e.g. an index
  // ending at 9000 and a last DTS of 6000 gives true.
  return lastDts == AV_NOPTS_VALUE || lastDts < last->timestamp;
}

CodecPtr openDecoder(const AVStream* stream, int threads, int threadType) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) throwError(AVERROR_DECODER_NOT_FOUND);
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) throwError(AVERROR(ENOMEM));
  check(avcodec_parameters_to_context(ctx.get(), stream->codecpar));
  ctx->pkt_timebase = stream->time_base;
  ctx->thread_count = threads;
  ctx->thread_type = threadType;
  ctx->max_pixels = kMaxPixels;
  check(avcodec_open2(ctx.get(), codec, nullptr));
  return ctx;
}

}  // namespace vorn::ffmpeg
