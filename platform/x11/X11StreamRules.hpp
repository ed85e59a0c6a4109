#pragma once
// Rules of the X11 capture stream that need no server: when a tick takes its
// picture, which rows it reads again, where a picture lands in the encoded
// frame, which part of a window's top-level is its content, and whether the
// damage the server reported touches what is captured.
#include <cstdint>

#include "x11/X11Geometry.hpp"

namespace vorn::x11 {

/// When a tick that sees a change takes its picture, when the consumer says
/// when it takes its next picture. Each frame should cost one conversion
/// however often the screen changes, so a picture that a later tick would
/// replace before its use is left to that tick. Such a deferral is a
/// hand-over, not a hint: the tick that receives it takes the picture,
/// however late it woke, so a change reaches the picture of the second tick
/// that sees it at the latest.
class PictureTiming {
 public:
  /// Ticks `tickIntervalNs` apart; until a picture is measured its work is
  /// judged to take half an interval.
  explicit PictureTiming(uint64_t tickIntervalNs);

  /// Whether the tick at `now`, which sees a change, leaves its picture to the
  /// tick due at `nextTick`, the next use being at `use` (0: not known).
  bool defer(uint64_t now, uint64_t nextTick, uint64_t use);
  /// A tick saw no change, or took its picture: nothing is handed over.
  void settled() { handedOver_ = false; }
  /// A picture took `ns` of work: the longest recent one is kept, forgotten
  /// slowly.
  void noteWork(uint64_t ns);

  uint64_t workNs() const { return workNs_; }

 private:
  const uint64_t intervalNs_;
  uint64_t workNs_;
  bool handedOver_ = false;
};

/// The rows of a picture of `height` rows to read again when rows [top,
/// bottom) changed: widened to whole bands of `band` rows (even), so that
/// each band is converted alone; [0, height) when that is most of it anyway.
struct RowSpan {
  int top = 0, rows = 0;
  bool operator==(const RowSpan&) const = default;
};
RowSpan bandsCovering(int top, int bottom, int height, int band);


/// What a window frame (the decorations without shadows) leaves of its
/// top-level on each side.
struct Insets {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Insets&) const = default;
};

/// The insets of `frame` inside `topLevel` (both in root coordinates). None
/// when the frame does not lie wholly inside the top-level (it moved or
/// changed size since it was listed): the whole top-level is the content.
Insets insetsOf(const PixelRect& frame, const PixelRect& topLevel);

/// The content of a top-level of `width` × `height` in its own coordinates;
/// the whole top-level when the insets leave nothing.
PixelRect contentOf(int width, int height, const Insets& insets);

/// The damage reported on one drawable since the last picture. With the
/// bounding-box report level the server sends a report only when the box of
/// everything damaged grows, so the server's record must be reset after each
/// look at the reports, or later damage inside the box would go unreported.
class DamageBook {
 public:
  /// A report: the box of what was damaged, in the drawable's coordinates.
  void add(const PixelRect& area);
  /// Makes the next look report a change whatever was damaged (the first
  /// picture, a new capture area or window picture).
  void markAll() { all_ = true; }

  struct Look {
    bool changed = false;      // the watched part needs a new picture
    bool resetServer = false;  // reports came: reset the server's record now
    PixelRect box;             // what changed of the watched part (all of it after markAll)
  };
  /// Whether `watched` changed since the last look; forgets the reports.
  Look look(const PixelRect& watched);
  /// Whether a look now would report a change of `watched`; forgets nothing.
  bool pending(const PixelRect& watched) const { return all_ || !intersect(box_, watched).empty(); }

 private:
  bool all_ = true;  // the first picture is always taken whole
  bool reported_ = false;
  PixelRect box_;  // the union of the reported boxes
};

}  // namespace vorn::x11
