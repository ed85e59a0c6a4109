#include "MediaModule.hpp"

#include "video/EncoderTuning.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "MovieAsset.hpp"
#include "MovieReader.hpp"
#include "MovieWriter.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

std::atomic<bool> onlyBesideExecutable{false};

// Where to look, in order. No environment variable takes part: whatever
// could name another file would let anyone run code inside the helper.
std::vector<std::string> candidatePaths() {
  std::vector<std::string> paths;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) paths.push_back((self.parent_path() / kMediaModuleFileName).string());
#ifdef VORN_MEDIA_MODULE_BUILD_PATH
  if (!onlyBesideExecutable.load()) paths.push_back(VORN_MEDIA_MODULE_BUILD_PATH);
#endif
  return paths;
}

struct Loaded {
  const MediaModuleFunctions* functions = nullptr;
  std::string error;  ///< the HelperError text when loading failed
};

std::string failure(const std::string& path, const std::string& reason) {
  return "The media module " + path + " could not be loaded: " + reason;
}

// The loader's reason, without the path it puts first (the message names it).
std::string dlText(const std::string& path) {
  const char* text = dlerror();
  std::string reason = text ? text : "unknown error";
  if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
  return reason;
}

Loaded load() {
  const std::vector<std::string> paths = candidatePaths();
  if (paths.empty()) return {nullptr, failure(kMediaModuleFileName, "the helper's own folder is unknown")};
  std::string firstError;
  for (const std::string& path : paths) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const std::string reason = dlText(path);
      if (firstError.empty()) firstError = failure(path, reason);
      // A module that is there but does not load is the answer; only a
      // missing one sends us on to the next place.
      if (::access(path.c_str(), F_OK) == 0) return {nullptr, failure(path, reason)};
      continue;
    }
    using Entry = const MediaModuleFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kMediaModuleEntryName));
    const MediaModuleFunctions* f = entry ? entry() : nullptr;
    if (!f || f->size != sizeof(MediaModuleFunctions) || f->version != MediaModuleFunctions{}.version ||
        !f->makeMovieWriter || !f->openMovieAsset || !f->makeMovieReader || !f->decodePicture ||
        !f->overrideX264Tuning) {
      const std::string reason = entry ? "it is from another build of the helper" : dlText(path);
      dlclose(handle);
      return {nullptr, failure(path, reason)};
    }
    return {f, {}};  // kept loaded for the life of the process
  }
  return {nullptr, firstError};
}

}  // namespace

const MediaModuleFunctions& mediaModule() {
  static const Loaded loaded = load();  // once, thread-safe
  if (!loaded.functions) throw HelperError(loaded.error);
  return *loaded.functions;
}

void loadMediaModuleOnlyBesideExecutable() { onlyBesideExecutable.store(true); }

void overrideMovieEncoderTuning(std::optional<X264Tuning> tuning) { mediaModule().overrideX264Tuning(std::move(tuning)); }

std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path) { return mediaModule().makeMovieWriter(path); }

std::unique_ptr<MovieAsset> openMovieAsset(const std::string& path) { return mediaModule().openMovieAsset(path); }

std::unique_ptr<MovieReader> makeMovieReader(const std::string& path, MediaTime start, MediaTime end) {
  return mediaModule().makeMovieReader(path, start, end);
}

}  // namespace vorn
