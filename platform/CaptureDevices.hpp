#pragma once
// The capture devices the recorder can use beside the screen: microphones
// (the audio server's input sources) and cameras. Ids are what `record`
// takes as `micId` and `cameraId`.
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct CaptureDeviceInfo {
  std::string uniqueID;
  std::string localizedName;
};

struct MicrophoneList {
  std::vector<CaptureDeviceInfo> devices;  // in the audio server's order
  std::optional<std::string> defaultID;    // the server's default input, when it has one
};

/// The audio server's input sources that are not monitors of an output. An
/// audio server that is absent or does not answer in time gives no devices.
MicrophoneList microphoneDevices();

/// The video-capture devices. None on a machine without cameras.
std::vector<CaptureDeviceInfo> cameraDevices();

}  // namespace vorn
