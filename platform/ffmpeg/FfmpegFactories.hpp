#pragma once
// The FFmpeg implementations inside the media module (vorn-media.so); the
// executable reaches them through MediaModule.hpp, never by name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MediaTime.hpp"

namespace vorn {
class MovieWriter;
class MovieAsset;
class MovieReader;
struct StillImage;
}  // namespace vorn

namespace vorn::ffmpeg {

std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path);
std::unique_ptr<MovieAsset> openMovieAsset(const std::string& path);
std::unique_ptr<MovieReader> makeMovieReader(const std::string& path, MediaTime start, MediaTime end);
/// Anything FFmpeg's image demuxers recognise (PNG, WebP, BMP, TIFF, …).
std::optional<StillImage> decodePicture(const std::string& path, int64_t maxSide);

}  // namespace vorn::ffmpeg
