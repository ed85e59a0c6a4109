#pragma once
// The little of H.264's byte formats that copying coded pictures between
// movies needs: the parameter sets of an MP4 decoder configuration (avcC) or
// of an Annex B stream, and length-prefixed NAL units (MP4's samples) turned
// into Annex B (what the movie writer takes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn {

struct H264ParameterSets {
  std::vector<std::vector<uint8_t>> sps, pps;  // whole NAL units, header byte first
  bool operator==(const H264ParameterSets&) const = default;
};

/// The parameter sets of a decoder configuration record, and the size of
/// its samples' NAL length fields; none when it is no such record.
struct H264Configuration {
  H264ParameterSets sets;
  int lengthSize = 0;
};
std::optional<H264Configuration> parseAvcConfiguration(const uint8_t* data, size_t size);

/// The parameter sets among the NAL units of an Annex B byte stream.
H264ParameterSets parameterSetsOfAnnexB(const uint8_t* data, size_t size);

/// The NAL units of a sample with 4-byte lengths, each behind a 4-byte start
/// code instead (the same size; emulation prevention keeps start codes out of
/// the units). False when the lengths do not add up to the sample.
bool lengthPrefixedToAnnexB(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

/// Whether an Annex B picture is an IDR picture (a slice of NAL type 5).
bool isIdrPicture(const uint8_t* data, size_t size);

}  // namespace vorn
