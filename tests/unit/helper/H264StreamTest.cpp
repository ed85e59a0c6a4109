// The H.264 byte formats a copying trim reads: parameter sets of a decoder
// configuration and of an Annex B stream, samples turned into Annex B.
#include "video/H264Stream.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x1f, 0xac};
const std::vector<uint8_t> kPps = {0x68, 0xeb, 0xe3, 0xcb};

std::vector<uint8_t> configuration(int lengthSize) {
  std::vector<uint8_t> c = {1, 0x64, 0x00, 0x1f, static_cast<uint8_t>(0xfc | (lengthSize - 1)), 0xe1, 0,
                            static_cast<uint8_t>(kSps.size())};
  c.insert(c.end(), kSps.begin(), kSps.end());
  c.insert(c.end(), {1, 0, static_cast<uint8_t>(kPps.size())});
  c.insert(c.end(), kPps.begin(), kPps.end());
  return c;
}

TEST(H264Stream, ConfigurationAndAnnexBGiveTheSameParameterSets) {
  const std::vector<uint8_t> avcC = configuration(4);
  const auto config = parseAvcConfiguration(avcC.data(), avcC.size());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->lengthSize, 4);
  EXPECT_EQ(config->sets.sps, std::vector<std::vector<uint8_t>>{kSps});
  EXPECT_EQ(config->sets.pps, std::vector<std::vector<uint8_t>>{kPps});

  // An encoder's global header: start codes of three and four bytes, an SEI between.
  std::vector<uint8_t> annexB = {0, 0, 0, 1};
  annexB.insert(annexB.end(), kSps.begin(), kSps.end());
  annexB.insert(annexB.end(), {0, 0, 1, 0x06, 0x05, 0x01, 0x80, 0, 0, 0, 1});
  annexB.insert(annexB.end(), kPps.begin(), kPps.end());
  EXPECT_EQ(parameterSetsOfAnnexB(annexB.data(), annexB.size()), config->sets);
  // One byte of the PPS otherwise: not the same.
  annexB.back() ^= 1;
  EXPECT_NE(parameterSetsOfAnnexB(annexB.data(), annexB.size()), config->sets);

  EXPECT_EQ(parseAvcConfiguration(configuration(2).data(), configuration(2).size())->lengthSize, 2);
  const std::vector<uint8_t> cut(avcC.begin(), avcC.end() - 2);
  EXPECT_FALSE(parseAvcConfiguration(cut.data(), cut.size()));
  EXPECT_FALSE(parseAvcConfiguration(annexB.data(), annexB.size()));
}

TEST(H264Stream, SamplesBecomeAnnexBOfTheSameSizeAndIdrPicturesAreKnown) {
  // An IDR slice after an SEI, each behind its 4-byte length; a length field
  // that happens to hold 00 00 01 does not confuse the start codes.
  std::vector<uint8_t> sei(0x102, 0x11);
  sei[0] = 0x06;
  std::vector<uint8_t> sample = {0, 0, 0x01, 0x02};
  sample.insert(sample.end(), sei.begin(), sei.end());
  sample.insert(sample.end(), {0, 0, 0, 3, 0x65, 0x88, 0x84});
  std::vector<uint8_t> annexB;
  ASSERT_TRUE(lengthPrefixedToAnnexB(sample.data(), sample.size(), annexB));
  std::vector<uint8_t> expected = {0, 0, 0, 1};
  expected.insert(expected.end(), sei.begin(), sei.end());
  expected.insert(expected.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84});
  EXPECT_EQ(annexB, expected);
  EXPECT_TRUE(isIdrPicture(annexB.data(), annexB.size()));

  const std::vector<uint8_t> p = {0, 0, 0, 3, 0x41, 0x9a, 0x02};
  ASSERT_TRUE(lengthPrefixedToAnnexB(p.data(), p.size(), annexB));
  EXPECT_FALSE(isIdrPicture(annexB.data(), annexB.size()));
  // Lengths that run past the sample.
  const std::vector<uint8_t> broken = {0, 0, 0, 9, 0x41, 0x9a};
  EXPECT_FALSE(lengthPrefixedToAnnexB(broken.data(), broken.size(), annexB));
}

}  // namespace
}  // namespace vorn
