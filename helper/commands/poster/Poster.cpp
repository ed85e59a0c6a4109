// poster: the picture of a recorded movie at a moment, as a PNG file at the
// movie's own size, turned as its video track says.
#include <sys/stat.h>

#include <cmath>

#include "MovieAsset.hpp"
#include "commands/Commands.hpp"
#include "imaging/ImageFiles.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Rounding.hpp"
#include "vorn/core/Stills.hpp"

namespace vorn {

namespace {
/// Moments reach the decoder in 1/600 s, a unit that holds every frame time
/// of the usual rates (24, 25, 30, 50, 60 fps) exactly.
constexpr int32_t kPosterTimescale = 600;
}  // namespace

void poster(const std::string& file, double ms, const std::string& outPath) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) throw HelperError("No file at " + file + ".");
  const auto asset = openMovieAsset(file);
  const double t = posterTime(asset->durationSeconds(), ms);
  const auto value = static_cast<int64_t>(roundHalfAway(t * kPosterTimescale));
  writePNG(asset->imageAt(value, kPosterTimescale), outPath);
}

}  // namespace vorn
