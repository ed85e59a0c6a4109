#include "video/H264Stream.hpp"

namespace vorn {

namespace {

constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

/// Calls `visit(begin, end)` for each NAL unit of an Annex B byte stream.
template <typename Visit>
void forEachAnnexBNal(const uint8_t* data, size_t size, Visit visit) {
  auto nextStart = [&](size_t from) {
    for (size_t j = from; j + 2 < size; ++j)
      if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1) return j;
    return size;
  };
  size_t code = nextStart(0);
  while (code < size) {
    const size_t begin = code + 3;
    const size_t next = nextStart(begin);
    size_t end = next;
    while (end > begin && data[end - 1] == 0) --end;  // the next start code's leading zero
    if (end > begin) visit(data + begin, data + end);
    code = next;
  }
}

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
  if (data) forEachAnnexBNal(data, size, [&](const uint8_t* b, const uint8_t* e) { addParameterSet(sets, b, e); });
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
  forEachAnnexBNal(data, size, [&](const uint8_t* b, const uint8_t*) { idr = idr || (*b & 0x1f) == kNalIdrSlice; });
  return idr;
}

}  // namespace vorn
