#pragma once
// Reading side of FFmpeg, shared by the movie asset and the track readers:
// owning handles, the error conversion, and the one way a movie file is
// opened (the MP4/QuickTime demuxer over the local-file protocol only, so a
// path never reaches a network protocol or another container's demuxer).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace vorn::ffmpeg {

struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

FramePtr makeFrame();
PacketPtr makePacket();

/// FFmpeg's text for an error code.
std::string errorText(int code);
/// Throws the code as a PlatformError in the movie domain with FFmpeg's text.
[[noreturn]] void throwError(int code);
inline void check(int code) {
  if (code < 0) throwError(code);
}

/// Opens the movie at `path` and reads its header (no probing decode).
InputPtr openMovieInput(const std::string& path);

/// True for a stream that holds a movie's pictures (not an attached cover).
bool isVideoTrack(const AVStream* stream);
bool isAudioTrack(const AVStream* stream);

/// Whether the file ended before the last sample its index promises for
/// `stream` (a file cut short): `lastDts` is the decode time of the last
/// packet read of that stream, AV_NOPTS_VALUE when none was read.
bool endedEarly(AVStream* stream, int64_t lastDts);

/// A decoder for `stream`, opened; `threads` 0 lets FFmpeg choose.
CodecPtr openDecoder(const AVStream* stream, int threads);

}  // namespace vorn::ffmpeg
