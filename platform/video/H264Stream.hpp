#pragma once
// The little of H.264's bitstream that the writer's repeats (H264Repeat.hpp)
// and copying coded pictures between movies need: NAL units, bits, the
// sequence parameter set's shape; the parameter sets of an MP4 decoder
// configuration (avcC) or of an Annex B stream, and length-prefixed NAL units
// (MP4's samples) turned into Annex B (what the movie writer takes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn {

namespace h264 {

/// Reads an RBSP (emulation prevention already removed). Reading past the
/// end yields zeros and clears `ok`.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  uint32_t u(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0)
      if (++zeros > 31) ok_ = false;
    if (!ok_) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + u(zeros));
  }
  int32_t se() {
    const uint32_t k = ue();
    return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  uint32_t bit() {
    if (pos_ >= bits_) {
      ok_ = false;
      return 0;
    }
    const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct NalSpan {
  size_t start;  // first byte after the start code
  size_t end;    // one past the last byte
};

/// The NAL units of an Annex B byte stream.
template <typename Visit>
void forEachNal(const uint8_t* data, size_t size, Visit visit) {
  size_t i = 0;
  auto nextStart = [&](size_t from) {
    for (size_t j = from; j + 2 < size; ++j)
      if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1) return j;
    return size;
  };
  size_t code = nextStart(0);
  while (code < size) {
    i = code + 3;
    size_t next = nextStart(i);
    size_t end = next;
    while (end > i && data[end - 1] == 0) --end;  // the next start code's leading zero, trailing zeros
    if (end > i) visit(NalSpan{i, end});
    code = next;
  }
}

/// The RBSP of a NAL unit's bytes after its header byte.
void unescape(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

struct Sps {
  uint32_t id = 0;
  int log2MaxFrameNum = 4;
  uint32_t pocType = 0;
  uint32_t widthMbs = 0, heightMbs = 0;
  bool framesOnly = false;
  bool separateColourPlanes = false;
};

std::optional<Sps> parseSps(const std::vector<uint8_t>& rbsp);

}  // namespace h264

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

/// The idr_pic_id of an Annex B IDR picture (of its first slice) whose
/// sequence parameter set is `sps` (a whole NAL unit); none when it is no
/// IDR picture or cannot be read.
std::optional<uint32_t> idrPictureId(const uint8_t* data, size_t size, const std::vector<uint8_t>& sps);

}  // namespace vorn
