#include "video/H264Stream.hpp"

#include <algorithm>

namespace vorn {

namespace {

constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

void addParameterSet(H264ParameterSets& sets, const uint8_t* begin, const uint8_t* end) {
  const int type = *begin & 0x1f;
  if (type == kNalSps) sets.sps.emplace_back(begin, end);
  if (type == kNalPps) sets.pps.emplace_back(begin, end);
}

}  // namespace

std::optional<H264Configuration> parseAvcConfiguration(const uint8_t* data, size_t size) {
  if (!data || size < 7 || data[0] != 1) return std::nullopt;
  H264Configuration config;
  config.lengthSize = (data[4] & 3) + 1;
  size_t at = 5;
  // The SPS count, then the PPS count, each followed by its units.
  for (int list = 0; list < 2; ++list) {
    if (at >= size) return std::nullopt;
    const int count = list == 0 ? data[at] & 0x1f : data[at];
    ++at;
    for (int i = 0; i < count; ++i) {
      if (at + 2 > size) return std::nullopt;
      const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
      at += 2;
      if (length == 0 || at + length > size) return std::nullopt;
      (list == 0 ? config.sets.sps : config.sets.pps).emplace_back(data + at, data + at + length);
      at += length;
    }
  }
  return config;
}

H264ParameterSets parameterSetsOfAnnexB(const uint8_t* data, size_t size) {
  H264ParameterSets sets;
  if (data) h264::forEachNal(data, size, [&](h264::NalSpan n) { addParameterSet(sets, data + n.start, data + n.end); });
  return sets;
}

bool lengthPrefixedToAnnexB(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.assign(data, data + size);
  size_t at = 0;
  while (at < size) {
    if (at + 4 > size) return false;
    const size_t length = (static_cast<size_t>(data[at]) << 24) | (static_cast<size_t>(data[at + 1]) << 16) |
                          (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
    if (length == 0 || length > size - at - 4) return false;
    out[at] = 0;
    out[at + 1] = 0;
    out[at + 2] = 0;
    out[at + 3] = 1;
    at += 4 + length;
  }
  return size > 0;
}

bool isIdrPicture(const uint8_t* data, size_t size) {
  bool idr = false;
  h264::forEachNal(data, size, [&](h264::NalSpan n) { idr = idr || (data[n.start] & 0x1f) == kNalIdrSlice; });
  return idr;
}

std::optional<uint32_t> idrPictureId(const uint8_t* data, size_t size, const std::vector<uint8_t>& sps) {
  std::vector<uint8_t> rbsp;
  if (sps.size() < 2) return std::nullopt;
  h264::unescape(sps.data() + 1, sps.size() - 1, rbsp);
  const std::optional<h264::Sps> shape = h264::parseSps(rbsp);
  if (!shape) return std::nullopt;
  std::optional<uint32_t> id;
  h264::forEachNal(data, size, [&](h264::NalSpan n) {
    if (id || (data[n.start] & 0x1f) != kNalIdrSlice) return;
    // A slice header's first fields take far fewer bytes than this.
    h264::unescape(data + n.start + 1, std::min<size_t>(n.end - n.start - 1, 32), rbsp);
    h264::BitReader r(rbsp.data(), rbsp.size());
    r.ue();                           // first_mb_in_slice
    r.ue();                           // slice_type
    r.ue();                           // pic_parameter_set_id
    if (shape->separateColourPlanes) r.u(2);  // colour_plane_id
    r.u(shape->log2MaxFrameNum);      // frame_num
    if (!shape->framesOnly && r.u(1)) r.u(1);  // field_pic_flag, bottom_field_flag
    const uint32_t value = r.ue();
    if (r.ok()) id = value;
  });
  return id;
}

namespace h264 {

/// The RBSP of a NAL unit's bytes after its header byte.
void unescape(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(data[i]);
    zeros = data[i] == 0 ? zeros + 1 : 0;
  }
}

namespace {

void skipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && r.ok(); ++j) {
    if (next != 0) next = (last + r.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

std::optional<Sps> parseSps(const std::vector<uint8_t>& rbsp) {
  BitReader r(rbsp.data(), rbsp.size());
  Sps s;
  const uint32_t profile = r.u(8);
  r.u(16);  // constraint flags, level
  s.id = r.ue();
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    const uint32_t chroma = r.ue();
    if (chroma == 3) s.separateColourPlanes = r.u(1) != 0;
    r.ue();  // bit depths
    r.ue();
    r.u(1);  // qpprime_y_zero_transform_bypass_flag
    if (r.u(1)) {
      for (int i = 0; i < (chroma == 3 ? 12 : 8) && r.ok(); ++i)
        if (r.u(1)) skipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  s.log2MaxFrameNum = static_cast<int>(r.ue()) + 4;
  s.pocType = r.ue();
  if (s.pocType == 0) {
    r.ue();
  } else if (s.pocType == 1) {
    r.u(1);
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();
  }
  r.ue();   // max_num_ref_frames
  r.u(1);   // gaps_in_frame_num_value_allowed_flag
  s.widthMbs = r.ue() + 1;
  s.heightMbs = r.ue() + 1;
  s.framesOnly = r.u(1) != 0;
  if (!r.ok() || s.log2MaxFrameNum > 16) return std::nullopt;
  return s;
}

}  // namespace h264

}  // namespace vorn
