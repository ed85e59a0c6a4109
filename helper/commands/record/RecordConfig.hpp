#pragma once
// The configuration of one take: the JSON object the host writes as the
// first line of the record command's standard input, and the values the
// recorder derives from it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/core/Sizing.hpp"

namespace vorn {

/// Why a configuration line could not be decoded, in a sentence for the
/// host's log (what() has no "error:" prefix and ends with a full stop).
class RecordConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RecordConfig {
  /// What to record. "kind" is checked when the target is resolved, not here.
  struct Target {
    std::string kind;                   // "display", "window" or "area"
    std::optional<uint32_t> displayId;  // display and area; absent: the main display
    std::optional<uint32_t> windowId;   // window
    std::optional<double> x, y;         // area origin in global points
    std::optional<double> w, h;         // area size in points
  };
  struct Size {
    int64_t w = 0;
    int64_t h = 0;
  };

  std::string outDir;
  Target target;
  std::optional<int64_t> fps;
  std::optional<Size> maxEncoded;
  std::optional<bool> systemAudio;
  std::optional<std::string> micId;
  std::optional<std::string> cameraId;
  std::optional<std::vector<int32_t>> excludePids;

  /// Decodes the UTF-8 JSON of one configuration line. Keys not listed
  /// above are ignored; an optional key may be absent or null. An integer
  /// may be written with a fraction or an exponent when its value is whole
  /// (30.0, 1e1). A missing required key, a value of another type (a
  /// fractional number where an integer belongs, a text for a number), an
  /// integer out of its field's range or an "outDir" holding a NUL throws
  /// `RecordConfigError`.
  static RecordConfig decode(std::string_view line);

  /// Frames per second: 30 when not given, else "fps" within 1 to 30.
  int64_t frameRate() const;
  std::filesystem::path takeDirectory() const { return outDir; }
  /// "maxEncoded" when given, else `SizingLimits::encodedMax`.
  PixelSize maxEncodedSize() const;
  /// The set of "excludePids" (empty when not given).
  std::set<int32_t> excludedPids() const;
  /// True only when "systemAudio" was given as true.
  bool recordsSystemAudio() const { return systemAudio.value_or(false); }
};

}  // namespace vorn
