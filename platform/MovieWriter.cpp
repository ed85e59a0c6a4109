#include "MovieWriter.hpp"

#include <filesystem>
#include <system_error>

namespace vorn {

void removeMovieLeftovers(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  const std::string prefix = file.filename().string() + ".sb-";
  fs::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace vorn
