#include "CameraIds.hpp"

#include <map>

namespace vorn {
namespace {

std::string escaped(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '#') out += "%23";
    else if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}

std::string plainId(const PipeWireNodeName& node) { return std::string(kPipeWireCameraPrefix) + escaped(node.name); }

std::string serialId(const PipeWireNodeName& node) { return plainId(node) + "#" + std::to_string(node.serial); }

}  // namespace

std::vector<std::string> pipeWireCameraIds(const std::vector<PipeWireNodeName>& nodes) {
  std::map<std::string, int> named;
  for (const auto& node : nodes) ++named[node.name];
  std::vector<std::string> ids;
  ids.reserve(nodes.size());
  for (const auto& node : nodes) ids.push_back(named[node.name] > 1 ? serialId(node) : plainId(node));
  return ids;
}

std::optional<size_t> findPipeWireCamera(std::string_view id, const std::vector<PipeWireNodeName>& nodes) {
  std::optional<size_t> oldest;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (serialId(nodes[i]) == id) return i;
    if (plainId(nodes[i]) == id && (!oldest || nodes[i].serial < nodes[*oldest].serial)) oldest = i;
  }
  return oldest;
}

std::string v4l2CameraId(const std::string& path) { return std::string(kV4l2CameraPrefix) + path; }

}  // namespace vorn
