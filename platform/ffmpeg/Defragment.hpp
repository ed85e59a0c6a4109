#pragma once
// A take's movie is written in fragments while it runs, so that a file cut
// off at any moment plays; once it is finished, its packets are copied as
// they are into an ordinary MP4 with the whole index first, the file every
// player and editor reads best.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::ffmpeg {

/// What the writer knows of one stream of the fragmented file, in the
/// stream's time base there.
struct FragmentedStream {
  /// How far the fragments moved the stream's time stamps on so that none was
  /// negative (AAC's priming); taken off again.
  int64_t shift = 0;
  /// Where the stream's last packet ends, before the shift is taken off.
  /// FFmpeg's reader hands packets out without their lengths, and the muxer,
  /// which takes a packet's length from the time of the next one, would give
  /// the last one none (and a track cut at the take's end would lose it).
  int64_t end = 0;
};

/// Copies every packet of the fragmented movie `from`, unchanged, into a new
/// MP4 at `to` whose index comes before its media; stream i's times as
/// `streams[i]` says. Returns FFmpeg's text for the failure (and leaves no
/// file at `to`), nothing on success.
std::optional<std::string> defragment(const std::string& from, const std::string& to,
                                      const std::vector<FragmentedStream>& streams);

}  // namespace vorn::ffmpeg
