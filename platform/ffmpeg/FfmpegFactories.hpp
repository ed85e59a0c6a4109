#pragma once
// The FFmpeg implementations inside the media module (vorn-media.so); the
// executable reaches them through MediaModule.hpp, never by name.
#include <cstdint>
#include <memory>
#include <optional>
#include <functional>
#include <span>
#include <string>

#include "MediaTime.hpp"

namespace vorn {
class MovieWriter;
class MovieAsset;
class MovieReader;
struct StillImage;
class SpeechAudioSource;
struct H264CopyPlan;
class CodedVideoSource;
}  // namespace vorn

namespace vorn::ffmpeg {

std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path);
std::unique_ptr<MovieAsset> openMovieAsset(const std::string& path);
std::unique_ptr<MovieReader> makeMovieReader(const std::string& path, MediaTime start, MediaTime end);
/// Anything FFmpeg's image demuxers recognise (PNG, WebP, BMP, TIFF, …).
std::optional<StillImage> decodePicture(const std::string& path, int64_t maxSide);
std::unique_ptr<SpeechAudioSource> openSpeechAudio(const std::string& path);
void readSpeechAudio(const std::string& cafPath, size_t maxPiece,
                     const std::function<void(std::span<const float>)>& consume);
std::optional<H264CopyPlan> planH264Copy(const std::string& path, MediaTime start, int64_t frames, int fps,
                                         int64_t maxKeyInterval);
std::unique_ptr<CodedVideoSource> openCodedVideo(const std::string& path, int64_t fromFrame);

}  // namespace vorn::ffmpeg
