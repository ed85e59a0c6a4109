#pragma once
// Which of a camera's picture formats to take: the rules shared by the
// PipeWire and the V4L2 camera, apart from either so that they can be tested
// alone.
#include <cstdint>
#include <optional>
#include <vector>

#include "video/Nv12Converter.hpp"

namespace vorn {

/// How a camera's pictures come: raw in a layout the converter takes, or
/// compressed as motion JPEG (decoded to B G R X first).
enum class CameraEncoding { raw, mjpeg };

/// One size in one layout that a camera offers.
struct CameraFormatOffer {
  SourceLayout layout = SourceLayout::yuyv;
  int width = 0;
  int height = 0;
  CameraEncoding encoding = CameraEncoding::raw;
  /// The back end's own code of the offered format (a SPA video format, a
  /// V4L2 fourcc), which is what the camera is asked for: one layout may be
  /// offered under several codes (BGRA and BGRx both read as B G R X).
  uint32_t code = 0;
  bool operator==(const CameraFormatOffer&) const = default;
};

/// An offer of motion JPEG pictures of `width` × `height` (`code`: the back
/// end's code for motion JPEG).
inline CameraFormatOffer mjpegOffer(int width, int height, uint32_t code = 0) {
  return {SourceLayout::bgrx, width, height, CameraEncoding::mjpeg, code};
}

/// The size a camera is asked for first: the recorder writes the camera at
/// no more than this, so a larger picture would only be scaled down again.
inline constexpr int kPreferredCameraWidth = 1280;
inline constexpr int kPreferredCameraHeight = 720;

/// The offer to take: 1280 × 720 where it is offered, else the size nearest
/// to it (by area, on a logarithmic scale, so that half and double are as
/// far; a tie goes to the larger); among the layouts of that size, the one
/// that converts cheapest (NV12, then the packed 4:2:2 layouts, then I420,
/// then RGB), and motion JPEG only where no raw layout has that size: its
/// decoding costs as much again as the conversion. Offers of odd sizes are
/// taken like any other (the recorder writes them at an even size), of empty
/// ones passed over. None when nothing is left.
std::optional<CameraFormatOffer> chooseCameraFormat(const std::vector<CameraFormatOffer>& offers);

/// The sizes worth offering from a continuous or stepped range of sizes
/// (min to max in steps): the preferred size when the range holds it, and
/// the largest and the smallest.
std::vector<std::pair<int, int>> sizesOfRange(int minW, int minH, int maxW, int maxH, int stepW, int stepH);

}  // namespace vorn
