#include "LazyModule.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace vorn {
namespace {

#ifdef VORN_MODULE_DIR_FROM_EXECUTABLE
constexpr const char* kModuleDirFromExecutable = VORN_MODULE_DIR_FROM_EXECUTABLE;
#else
constexpr const char* kModuleDirFromExecutable = "";
#endif

std::vector<std::string> candidatePaths(const LazyModuleFile& module, bool onlyBesideExecutable) {
  std::vector<std::string> paths;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path folder = self.parent_path();
    paths.push_back((folder / module.fileName).string());
    if (*kModuleDirFromExecutable)
      paths.push_back((folder / kModuleDirFromExecutable / module.fileName).lexically_normal().string());
  }
  if (!onlyBesideExecutable && !module.buildPath.empty()) paths.push_back(module.buildPath);
  return paths;
}

// The loader's reason, without the path it puts first (the message names it).
std::string dlText(const std::string& path) {
  const char* text = dlerror();
  std::string reason = text ? text : "unknown error";
  if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
  return reason;
}

}  // namespace

const void* loadLazyModule(const LazyModuleFile& module, bool onlyBesideExecutable,
                           const std::function<bool(const void* table)>& accept, std::string& error) {
  auto failure = [&](const std::string& path, const std::string& reason) {
    return "The " + module.what + " module " + path + " could not be loaded: " + reason;
  };
  const std::vector<std::string> paths = candidatePaths(module, onlyBesideExecutable);
  if (paths.empty()) {
    error = failure(module.fileName, "the helper's own folder is unknown");
    return nullptr;
  }
  std::string firstError;
  for (const std::string& path : paths) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const std::string reason = dlText(path);
      if (firstError.empty()) firstError = failure(path, reason);
      // A module that is there but does not load is the answer; only a
      // missing one sends us on to the next place.
      if (::access(path.c_str(), F_OK) == 0) {
        error = failure(path, reason);
        return nullptr;
      }
      continue;
    }
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, module.entryName.c_str()));
    const void* table = entry ? entry() : nullptr;
    if (!table || !accept(table)) {
      const std::string reason = entry ? "it is from another build of the helper" : dlText(path);
      dlclose(handle);
      error = failure(path, reason);
      return nullptr;
    }
    return table;  // kept loaded for the life of the process
  }
  error = firstError;
  return nullptr;
}

}  // namespace vorn
