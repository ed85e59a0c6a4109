#include "video/H264Repeat.hpp"

#include "video/H264Stream.hpp"

#include <algorithm>
#include <array>

namespace vorn {
namespace {

using h264::BitReader;
using h264::forEachNal;
using h264::NalSpan;
using h264::parseSps;
using h264::Sps;
using h264::unescape;

// NAL unit types and the reference priority of a repeat (that of x264's P
// frames).
constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kRepeatRefIdc = 2;
// slice_type values modulo 5.
constexpr uint32_t kSliceP = 0;
constexpr uint32_t kSliceI = 2;

// A repeat carries no quantised data, so its slice QP only sets up the
// CABAC contexts; at 26 the skip flag starts with 1 as its most probable
// value, so every bin of the slice is a most-probable one.
constexpr int kRepeatQp = 26;
// mb_skip_flag of P slices, cabac_init_idc 0, all neighbours skipped:
// context 11, initialised from (m, n) = (23, 33).
constexpr int kSkipContextM = 23;
constexpr int kSkipContextN = 33;

// rangeTabLPS of the H.264 standard (table 9-44), by pStateIdx and
// qCodIRangeIdx.
constexpr std::array<std::array<uint8_t, 4>, 64> kRangeLps = {{
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
}};

// ---- bits ----

/// Appends bits to an RBSP.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
  void u(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1u);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int length = 0;
    while ((x >> length) > 1) ++length;
    u(0, length);
    u(static_cast<uint32_t>(x), length + 1);
  }
  void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t{v})); }
  void bit(uint32_t b) {
    if (used_ == 0) out_.push_back(0);
    if (b) out_.back() = static_cast<uint8_t>(out_.back() | (0x80u >> used_));
    used_ = (used_ + 1) % 8;
  }
  bool aligned() const { return used_ == 0; }

 private:
  std::vector<uint8_t>& out_;
  int used_ = 0;  // bits used of the last byte
};

/// The arithmetic coder of the H.264 standard (9.3.4.2 to 9.3.4.5) for
/// what a skipped slice needs: bins of one context that are all its most
/// probable value, and the terminating bin.
class CabacWriter {
 public:
  CabacWriter(BitWriter& bits, int state) : bits_(bits), state_(state) {}
  void mostProbable() {
    range_ -= kRangeLps[static_cast<size_t>(state_)][(range_ >> 6) & 3];
    state_ = std::min(state_ + 1, 62);
    renormalise();
  }
  void terminate(bool last) {
    range_ -= 2;
    if (!last) {
      renormalise();
      return;
    }
    low_ += range_;
    range_ = 2;
    renormalise();
    put((low_ >> 9) & 1);
    // The last of these two bits is the slice's rbsp_stop_one_bit.
    bits_.u(((low_ >> 7) & 3) | 1, 2);
  }

 private:
  void renormalise() {
    while (range_ < 256) {
      if (low_ < 256) {
        put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void put(uint32_t b) {
    if (first_) {
      first_ = false;
    } else {
      bits_.bit(b);
    }
    for (; outstanding_ > 0; --outstanding_) bits_.bit(1 - b);
  }

  BitWriter& bits_;
  int state_;
  uint32_t low_ = 0;
  uint32_t range_ = 510;
  uint32_t outstanding_ = 0;
  bool first_ = true;
};

// ---- NAL units ----

/// Appends a NAL unit with a four-byte start code: its header byte, then
/// the RBSP with emulation prevention bytes.
void appendNal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& rbsp) {
  out.insert(out.end(), {0, 0, 0, 1, header});
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (!rbsp.empty() && rbsp.back() == 0) out.push_back(3);
}

struct Pps {
  uint32_t id = 0, spsId = 0;
  bool cabac = false, bottomFieldPoc = false, weighted = false, deblockingControl = false, redundant = false;
  uint32_t sliceGroups = 0;
  int picInitQp = 26;
};

std::optional<Pps> parsePps(const std::vector<uint8_t>& rbsp) {
  BitReader r(rbsp.data(), rbsp.size());
  Pps p;
  p.id = r.ue();
  p.spsId = r.ue();
  p.cabac = r.u(1) != 0;
  p.bottomFieldPoc = r.u(1) != 0;
  p.sliceGroups = r.ue() + 1;
  if (p.sliceGroups != 1) return std::nullopt;
  r.ue();  // num_ref_idx_l0_default_active_minus1
  r.ue();
  p.weighted = r.u(1) != 0;
  r.u(2);  // weighted_bipred_idc
  p.picInitQp = 26 + r.se();
  r.se();  // pic_init_qs_minus26
  r.se();  // chroma_qp_index_offset
  p.deblockingControl = r.u(1) != 0;
  r.u(1);  // constrained_intra_pred_flag
  p.redundant = r.u(1) != 0;
  if (!r.ok()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<H264RepeatWriter> H264RepeatWriter::make(const uint8_t* headers, size_t size) {
  std::optional<Sps> sps;
  std::optional<Pps> pps;
  int spsCount = 0, ppsCount = 0;
  std::vector<uint8_t> rbsp;
  forEachNal(headers, size, [&](NalSpan n) {
    const int type = headers[n.start] & 0x1f;
    if (type != kNalSps && type != kNalPps) return;
    unescape(headers + n.start + 1, n.end - n.start - 1, rbsp);
    if (type == kNalSps) {
      ++spsCount;
      sps = parseSps(rbsp);
    } else {
      ++ppsCount;
      pps = parsePps(rbsp);
    }
  });
  if (spsCount != 1 || ppsCount != 1 || !sps || !pps || pps->spsId != sps->id) return std::nullopt;
  if (sps->pocType != 2 || !sps->framesOnly || sps->separateColourPlanes || pps->weighted || pps->redundant)
    return std::nullopt;
  H264RepeatWriter w;
  w.log2MaxFrameNum_ = sps->log2MaxFrameNum;
  w.ppsId_ = pps->id;
  w.cabac_ = pps->cabac;
  w.deblockingControl_ = pps->deblockingControl;
  w.picInitQp_ = pps->picInitQp;
  w.macroblocks_ = sps->widthMbs * sps->heightMbs;
  return w;
}

void H264RepeatWriter::takeEncoded(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  bool sawSlice = false;
  bool reference = false;
  uint32_t frameNum = 0;
  // Every slice header of the frame is read: what the frame is, and
  // whether it keeps to the shape that repeats need.
  forEachNal(data, size, [&](NalSpan n) {
    const int type = data[n.start] & 0x1f;
    if (type != kNalSlice && type != kNalIdrSlice) return;
    const int refIdc = (data[n.start] >> 5) & 3;
    // A slice header takes far fewer bytes than this.
    unescape(data + n.start + 1, std::min<size_t>(n.end - n.start - 1, 64), rbsp_);
    BitReader r(rbsp_.data(), rbsp_.size());
    r.ue();  // first_mb_in_slice
    const uint32_t sliceType = r.ue() % 5;
    const uint32_t pps = r.ue();
    frameNum = r.u(log2MaxFrameNum_);
    if (type == kNalIdrSlice) r.ue();  // idr_pic_id
    bool fits = pps == ppsId_ && (sliceType == kSliceP || sliceType == kSliceI);
    if (fits && sliceType == kSliceP) {
      if (r.u(1)) r.ue();  // num_ref_idx_active_override_flag, num_ref_idx_l0_active_minus1
      fits = r.u(1) == 0;  // ref_pic_list_modification_flag_l0
    }
    if (fits && refIdc != 0) {
      if (type == kNalIdrSlice) {
        r.u(1);              // no_output_of_prior_pics_flag
        fits = r.u(1) == 0;  // long_term_reference_flag
      } else {
        fits = r.u(1) == 0;  // adaptive_ref_pic_marking_mode_flag
      }
    }
    if (!fits || !r.ok()) usable_ = false;
    if (type == kNalIdrSlice) repeatsSinceIdr_ = 0;
    sawSlice = true;
    reference = refIdc != 0;
  });
  if (!sawSlice) return;
  afterReference_ = reference;
  if (repeatsSinceIdr_ == 0) {
    if (reference) lastReferenceFrameNum_ = frameNum;
    return;
  }
  // Repeats came since the last IDR frame: the frame's slices are numbered
  // on by as many. frame_num has a fixed width, so only its bits change.
  frameNum = (frameNum + repeatsSinceIdr_) & ((1u << log2MaxFrameNum_) - 1);
  out.reserve(size + 16);
  forEachNal(data, size, [&](NalSpan n) {
    const int type = data[n.start] & 0x1f;
    if (type != kNalSlice && type != kNalIdrSlice) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), data + n.start, data + n.end);
      return;
    }
    unescape(data + n.start + 1, n.end - n.start - 1, rbsp_);
    BitReader r(rbsp_.data(), rbsp_.size());
    r.ue();
    r.ue();
    r.ue();
    const size_t at = r.position();
    if (!r.ok() || at + static_cast<size_t>(log2MaxFrameNum_) > rbsp_.size() * 8) {
      out.insert(out.end(), {0, 0, 0, 1});  // unreadable: left as it came (repeats have ended)
      out.insert(out.end(), data + n.start, data + n.end);
      return;
    }
    for (int i = 0; i < log2MaxFrameNum_; ++i) {
      const size_t bit = at + static_cast<size_t>(i);
      const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
      const bool one = (frameNum >> (log2MaxFrameNum_ - 1 - i)) & 1u;
      rbsp_[bit / 8] = static_cast<uint8_t>(one ? rbsp_[bit / 8] | mask : rbsp_[bit / 8] & ~mask);
    }
    appendNal(out, data[n.start], rbsp_);
  });
  if (reference) lastReferenceFrameNum_ = frameNum;
}

void H264RepeatWriter::writeRepeat(std::vector<uint8_t>& out) {
  const uint32_t frameNum = (lastReferenceFrameNum_ + 1) & ((1u << log2MaxFrameNum_) - 1);
  BitWriter bits(rbsp_);
  bits.ue(0);        // first_mb_in_slice
  bits.ue(kSliceP);  // slice_type
  bits.ue(ppsId_);
  bits.u(frameNum, log2MaxFrameNum_);
  bits.u(1, 1);  // num_ref_idx_active_override_flag: one reference, the newest
  bits.ue(0);
  bits.u(0, 1);  // ref_pic_list_modification_flag_l0
  bits.u(0, 1);  // adaptive_ref_pic_marking_mode_flag: sliding window
  if (cabac_) bits.ue(0);  // cabac_init_idc
  bits.se(kRepeatQp - picInitQp_);
  if (deblockingControl_) bits.ue(1);  // disable_deblocking_filter_idc: nothing to smooth
  if (cabac_) {
    while (!bits.aligned()) bits.bit(1);  // cabac_alignment_one_bit
    const int pre = std::clamp(((kSkipContextM * kRepeatQp) >> 4) + kSkipContextN, 1, 126);
    static_assert(((kSkipContextM * kRepeatQp) >> 4) + kSkipContextN > 63, "skipping must be the likely value");
    CabacWriter cabac(bits, pre - 64);
    for (uint32_t mb = 0; mb < macroblocks_; ++mb) {
      cabac.mostProbable();             // mb_skip_flag = 1
      cabac.terminate(mb + 1 == macroblocks_);  // end_of_slice_flag
    }
  } else {
    bits.ue(macroblocks_);  // mb_skip_run
    bits.bit(1);            // rbsp_stop_one_bit
  }
  while (!bits.aligned()) bits.bit(0);
  out.clear();
  appendNal(out, static_cast<uint8_t>(kRepeatRefIdc << 5 | kNalSlice), rbsp_);
  lastReferenceFrameNum_ = frameNum;
  repeatsSinceIdr_ = (repeatsSinceIdr_ + 1) & ((1u << log2MaxFrameNum_) - 1);
  afterReference_ = true;
}

}  // namespace vorn
