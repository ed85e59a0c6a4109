#pragma once
// Reading side of FFmpeg, shared by the movie asset and the track readers:
// owning handles, the error conversion, and the one way a movie file is
// opened (the MP4/QuickTime demuxer over the local-file protocol only, so a
// path never reaches a network protocol or another container's demuxer).
#include <string>

#include "ffmpeg/FfmpegHandles.hpp"

namespace vorn::ffmpeg {

FramePtr makeFrame();
PacketPtr makePacket();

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

/// A decoder for `stream`, opened; `threads` 0 lets FFmpeg choose, and
/// `threadType` (FF_THREAD_FRAME, FF_THREAD_SLICE or both) says how they share the work.
CodecPtr openDecoder(const AVStream* stream, int threads, int threadType = FF_THREAD_FRAME | FF_THREAD_SLICE);

}  // namespace vorn::ffmpeg
