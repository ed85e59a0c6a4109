#pragma once
// A part of the helper built as a module of its own beside the executable and
// loaded on first use (the media module, the speech module): the
// libraries it pulls in cost every command that does not need them time in
// the dynamic loader.
//
// The helper looks for a module beside itself (`/proc/self/exe`'s folder:
// the build tree's layout), then in the module folder of an installed tree,
// found from the executable's folder by a relative path the build gives
// (bin/ → lib/vorn-recorder-helper/), so an installed tree works under any
// prefix and is never pointed back at the build tree. Tests, fuzzers and
// benchmarks, which live in other folders, also find the one the build made
// (a path given at build time). No environment variable takes part: whatever
// could name another file would let anyone run code inside the helper.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "vorn/core/Errors.hpp"

namespace vorn {

struct LazyModuleFile {
  std::string what;       ///< as the message names it: "media", "speech"
  std::string fileName;   ///< "vorn-media.so"
  std::string entryName;  ///< the one exported function, `extern "C" const void* entry()`
  std::string buildPath;  ///< where the build put it; empty: beside the executable only
};

/// Loads the module (RTLD_NOW | RTLD_LOCAL), calls its entry and hands the
/// answer to `accept`, which says whether it is a table of this build (a
/// module from another build is refused rather than called wrongly). The
/// first place where a module exists decides; a missing one sends the search
/// on. Returns the accepted table, or the message "The <what> module <path>
/// could not be loaded: <reason>" in `error`. A refused module is unloaded; an
/// accepted one stays loaded for the life of the process. When no place has
/// the module, the message names the first place looked at.
const void* loadLazyModule(const LazyModuleFile& module, bool onlyBesideExecutable,
                           const std::function<bool(const void* table)>& accept, std::string& error);

/// One module and its table of functions `Functions`: a struct whose `size`
/// (its own sizeof) and `version` tell the build it belongs to, as
/// MediaModuleFunctions. The module is loaded on the first use, once; a table
/// of another size or version, or one that lacks a function `complete`
/// looks for, is refused.
template <class Functions>
class LazyModule {
 public:
  LazyModule(LazyModuleFile file, bool (*complete)(const Functions&)) : file_(std::move(file)), complete_(complete) {}
  LazyModule(const LazyModule&) = delete;
  LazyModule& operator=(const LazyModule&) = delete;

  /// Takes effect when called before the first use.
  void loadOnlyBesideExecutable() { onlyBesideExecutable_.store(true); }

  /// The table, loaded on the first call (thread-safe). Throws HelperError
  /// with the loader's message when the module is missing or refused; later
  /// calls throw the same without looking again.
  const Functions& functions() {
    std::call_once(loaded_, [this] {
      functions_ = static_cast<const Functions*>(loadLazyModule(
          file_, onlyBesideExecutable_.load(),
          [this](const void* table) {
            const auto* f = static_cast<const Functions*>(table);
            return f->size == sizeof(Functions) && f->version == Functions{}.version && complete_(*f);
          },
          error_));
    });
    if (!functions_) throw HelperError(error_);
    return *functions_;
  }

 private:
  const LazyModuleFile file_;
  bool (*const complete_)(const Functions&);
  std::atomic<bool> onlyBesideExecutable_{false};
  std::once_flag loaded_;
  const Functions* functions_ = nullptr;  // set once, under loaded_
  std::string error_;                     // the HelperError text when loading failed
};

}  // namespace vorn
