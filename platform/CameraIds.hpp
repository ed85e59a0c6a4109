#pragma once
// The ids `sources` lists for cameras and `record` takes back. An id starts
// with the back end that found the camera ("pipewire:", "v4l2:"), so that it
// is opened where it was found, whatever its name looks like (a PipeWire
// node may well be called /dev/video0). After the prefix comes the back
// end's own stable name: the node name, or the device path.
//
// Node names are what WirePlumber derives from a camera's place on the bus,
// the same across replugging and restarts, so a camera whose name no other
// node has is "pipewire:" + its name. Where several nodes share a name, each
// of them is "pipewire:" + name + "#" + its object.serial, which the server
// never gives twice while it runs: neither can be taken for the other, and
// when one goes its id names nothing, rather than the one left. A serial id
// stays valid for the node's whole life, also once the others have gone and
// the node is listed by its name again; the name alone keeps naming the
// oldest node of that name, the one it was listed for before the others came.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr std::string_view kPipeWireCameraPrefix = "pipewire:";
inline constexpr std::string_view kV4l2CameraPrefix = "v4l2:";

/// What the ids of PipeWire cameras are made of.
struct PipeWireNodeName {
  std::string name;     ///< node.name
  uint64_t serial = 0;  ///< object.serial
};

/// The ids of the PipeWire camera nodes `nodes`, in their order. "#" and "%"
/// in a name are written %23 and %25, so that "#" only ever starts a serial.
std::vector<std::string> pipeWireCameraIds(const std::vector<PipeWireNodeName>& nodes);

/// Which of `nodes` the id names: the node of that serial id, else the
/// oldest (lowest serial) of the nodes of that name; none when the id names
/// no node of `nodes` (or is no PipeWire id).
std::optional<size_t> findPipeWireCamera(std::string_view id, const std::vector<PipeWireNodeName>& nodes);

/// The id of the V4L2 device at `path` (its /dev/v4l/by-id/ link where udev
/// made one, else its node under /dev).
std::string v4l2CameraId(const std::string& path);

}  // namespace vorn
