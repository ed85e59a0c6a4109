#include "vorn/core/ProcessName.hpp"

#include <vector>

#include "vorn/core/UnicodeText.hpp"

namespace vorn {

std::optional<std::string> appName(std::string_view executablePath) {
  std::vector<std::string_view> components;
  std::size_t pos = 0;
  while (pos <= executablePath.size()) {
    std::size_t slash = executablePath.find('/', pos);
    if (slash == std::string_view::npos) slash = executablePath.size();
    if (slash > pos) components.push_back(executablePath.substr(pos, slash - pos));
    pos = slash + 1;
  }
  constexpr std::string_view bundle = ".app";
  for (std::string_view c : components) {
    if (!c.ends_with(bundle)) continue;
    // Only the outermost bundle names the application; a bare ".app" names
    // nothing and the last component is taken instead.
    if (c.size() > bundle.size()) return std::string(c.substr(0, c.size() - bundle.size()));
    break;
  }
  if (components.empty()) return std::nullopt;
  return std::string(components.back());
}

Json secureInputJSON(const SecureInputHolder& holder) {
  Json j = Json::object();
  // Names come from executable paths, which need not be UTF-8 on Linux.
  j["app"] = holder.app ? Json(validUtf8(*holder.app)) : Json(nullptr);
  j["pid"] = holder.pid > 0 ? Json(holder.pid) : Json(nullptr);
  return j;
}

}  // namespace vorn
