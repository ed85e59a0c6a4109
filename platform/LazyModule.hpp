#pragma once
// A part of the helper built as a module of its own beside the executable and
// loaded on first use (the media module today, the speech engine next): the
// libraries it pulls in cost every command that does not need them time in
// the dynamic loader.
//
// The installed helper looks for a module only beside itself
// (`/proc/self/exe`'s folder); tests, fuzzers and benchmarks, which live in
// other folders, also find the one the build made (a path given at build
// time). No environment variable takes part: whatever could name another file
// would let anyone run code inside the helper.
#include <functional>
#include <string>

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
/// accepted one stays loaded for the life of the process.
const void* loadLazyModule(const LazyModuleFile& module, bool onlyBesideExecutable,
                           const std::function<bool(const void* table)>& accept, std::string& error);

}  // namespace vorn
