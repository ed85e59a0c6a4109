#include "x11/X11StreamRules.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorn::x11 {

namespace {

// How a picture's work is judged: the longest recent one, forgotten by a
// sixteenth a picture, plus half and a millisecond. A picture that still
// finishes after its use only makes that frame show the one before.
constexpr uint64_t kWorkMemory = 16;
constexpr uint64_t kWorkSlackNs = 1'000'000;

}  // namespace


PictureTiming::PictureTiming(uint64_t tickIntervalNs)
    : intervalNs_(std::max<uint64_t>(tickIntervalNs, 1)), workNs_(intervalNs_ / 2) {}

bool PictureTiming::defer(uint64_t now, uint64_t nextTick, uint64_t use) {
  // A change handed over is taken now, whatever the time: handing it on
  // again could repeat every frame, since ticks and frames share one period
  // and a tick that wakes a little late meets the same timing each time.
  if (std::exchange(handedOver_, false)) return false;
  if (use <= now) return false;  // not known, or gone by: take it now
  const uint64_t lead = std::min(intervalNs_, workNs_ + workNs_ / 2 + kWorkSlackNs);
  // The next tick can still finish before the use: its picture is newer.
  // Or this one cannot, and the next tick comes after the use: both serve
  // the frame after, and the later one is newer.
  const bool later = now + lead <= use ? nextTick + lead <= use : nextTick > use;
  handedOver_ = later;
  return later;
}

void PictureTiming::noteWork(uint64_t ns) { workNs_ = std::max(ns, workNs_ - workNs_ / kWorkMemory); }

RowSpan bandsCovering(int top, int bottom, int height, int band) {
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, top, height);
  if (top == bottom || band < 2) return {0, top == bottom ? 0 : height};
  const int first = top / band * band;
  const int last = std::min(height, (bottom + band - 1) / band * band);
  // Beyond three quarters, one pass over the whole picture costs less than
  // the bands' separate passes.
  if ((last - first) * 4 > height * 3) return {0, height};
  return {first, last - first};
}

Insets insetsOf(const PixelRect& frame, const PixelRect& topLevel) {
  if (frame.empty() || intersect(frame, topLevel) != frame) return {};
  return {frame.x - topLevel.x, frame.y - topLevel.y, topLevel.x + topLevel.w - (frame.x + frame.w),
          topLevel.y + topLevel.h - (frame.y + frame.h)};
}

PixelRect contentOf(int width, int height, const Insets& insets) {
  PixelRect r{insets.left, insets.top, width - insets.left - insets.right, height - insets.top - insets.bottom};
  if (r.empty()) return {0, 0, std::max(0, width), std::max(0, height)};
  return r;
}

void DamageBook::add(const PixelRect& area) {
  reported_ = true;
  if (area.empty()) return;
  if (box_.empty()) {
    box_ = area;
    return;
  }
  const int x0 = std::min(box_.x, area.x), y0 = std::min(box_.y, area.y);
  const int x1 = std::max(box_.x + box_.w, area.x + area.w), y1 = std::max(box_.y + box_.h, area.y + area.h);
  box_ = {x0, y0, x1 - x0, y1 - y0};
}

DamageBook::Look DamageBook::look(const PixelRect& watched) {
  Look l;
  l.resetServer = reported_;
  l.box = all_ ? watched : intersect(box_, watched);
  l.changed = all_ || !l.box.empty();
  all_ = false;
  reported_ = false;
  box_ = {};
  return l;
}

}  // namespace vorn::x11
