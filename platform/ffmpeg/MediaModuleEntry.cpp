// The media module's entry point: the table of its factories.
#include "MediaModule.hpp"
#include "MovieAsset.hpp"
#include "MovieReader.hpp"
#include "MovieWriter.hpp"
#include "ScreenCaptureService.hpp"
#include "SpeechAudio.hpp"
#include "ffmpeg/FfmpegFactories.hpp"
#include "video/EncoderTuning.hpp"

// Exported with C linkage and default visibility so the module can be looked up by this name; the
// table goes out behind an untyped pointer.
extern "C" __attribute__((visibility("default"))) const void* vorn_media_module_functions() {
  // A function-local static, so the table is built once on the first call (C++ makes that
  // initialisation thread-safe), and every call returns the same address.
  static const vorn::MediaModuleFunctions functions = [] {
    vorn::MediaModuleFunctions f;
    f.makeMovieWriter = vorn::ffmpeg::makeMovieWriter;
    f.openMovieAsset = vorn::ffmpeg::openMovieAsset;
    f.makeMovieReader = vorn::ffmpeg::makeMovieReader;
    f.decodePicture = vorn::ffmpeg::decodePicture;
    f.overrideX264Tuning = vorn::overrideX264Tuning;
    f.openSpeechAudio = vorn::ffmpeg::openSpeechAudio;
    f.readSpeechAudio = vorn::ffmpeg::readSpeechAudio;
    f.planH264Copy = vorn::ffmpeg::planH264Copy;
    f.openCodedVideo = vorn::ffmpeg::openCodedVideo;
    return f;
  }();
  return &functions;
}
