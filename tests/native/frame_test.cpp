// Native tests of the frame encoder: the edge-case table and random pictures
// against the literal reference encoder.
#include "frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame_cases.h"
#include "geometry.h"
#include "same_bytes.h"

namespace morquill {
namespace {

using test::frame_cases;
using test::FrameCase;

static_assert(kPixelBlockBytes == test::kOraclePixelBlockBytes);
static_assert(kFrameBytes == test::kOracleFrameBytes);

// Bytes on either side of the frame that the encoder must not touch.
constexpr std::size_t kGuardBytes = 32;
constexpr std::uint8_t kGuardByte = 0x5A;

std::vector<std::uint8_t> block_of(const FrameCase& c) {
  std::vector<std::uint8_t> block(kPixelBlockBytes, 0);
  c.build(block.data());
  return block;
}

// Encodes into a frame pre-filled with `prefill` between guard bytes and
// checks the frame against `want` and the guards against any stray write.
void expect_encoded(const std::uint8_t* pixels, const std::vector<std::uint8_t>& want,
                    std::uint8_t prefill) {
  std::array<std::uint8_t, kGuardBytes + kFrameBytes + kGuardBytes> out;
  out.fill(kGuardByte);
  std::fill_n(out.begin() + kGuardBytes, kFrameBytes, prefill);
  encode_frame(pixels, out.data() + kGuardBytes);
  EXPECT_TRUE(test::same_bytes(out.data() + kGuardBytes, want));
  for (std::size_t i = 0; i < kGuardBytes; ++i) {
    EXPECT_EQ(out[i], kGuardByte) << "written " << kGuardBytes - i << " bytes before the frame";
    EXPECT_EQ(out[kGuardBytes + kFrameBytes + i], kGuardByte)
        << "written " << i << " bytes after the frame";
  }
}

// (case index, pre-fill byte of the frame); an int, so that failures print it as a number.
class FrameCaseTest : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(FrameCaseTest, EncodesToTheExpectedFrame) {
  const auto [index, prefill] = GetParam();
  const FrameCase& c = frame_cases()[index];
  const std::vector<std::uint8_t> block = block_of(c);
  expect_encoded(block.data(), test::expected_frame(c), static_cast<std::uint8_t>(prefill));
}

std::string case_name(const ::testing::TestParamInfo<FrameCaseTest::ParamType>& info) {
  const auto [index, prefill] = info.param;
  return std::string(frame_cases()[index].name) + (prefill == 0 ? "_into_0x00" : "_into_0xFF");
}

INSTANTIATE_TEST_SUITE_P(Table, FrameCaseTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, frame_cases().size()),
                                            ::testing::Values(0x00, 0xFF)),
                         case_name);

// The benchmark and the random tests trust the reference encoder; it has to
// agree with the hand-written table first.
TEST(ReferenceEncoder, AgreesWithTheTable) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> block = block_of(c);
    std::vector<std::uint8_t> frame(kFrameBytes, 0xEE);
    test::reference_encode_frame(block.data(), frame.data());
    EXPECT_TRUE(test::same_bytes(frame.data(), test::expected_frame(c)));
  }
}

struct RandomPictures {
  const char* name;
  unsigned set_per_mille;
  bool any_value;  // set pixels get random non-zero values instead of 1
};

constexpr RandomPictures kRandomPictures[] = {
    {"sparse", 16, false},
    {"quarter", 250, false},
    {"half", 500, false},
    {"half_any_value", 500, true},
    {"three_quarters_any_value", 750, true},
    {"dense", 984, false},
    {"dense_any_value", 984, true},
};
constexpr std::uint32_t kSeedsPerDensity = 25;

TEST(RandomPictures, MatchTheReferenceEncoder) {
  std::vector<std::uint8_t> block(kPixelBlockBytes);
  std::vector<std::uint8_t> want(kFrameBytes);
  for (const RandomPictures& r : kRandomPictures) {
    for (std::uint32_t seed = 1; seed <= kSeedsPerDensity; ++seed) {
      SCOPED_TRACE(::testing::Message() << r.name << ", seed " << seed);
      test::fill_random_block(block.data(), seed * 7919u + r.set_per_mille, r.set_per_mille,
                              r.any_value);
      test::reference_encode_frame(block.data(), want.data());
      expect_encoded(block.data(), want, static_cast<std::uint8_t>(seed % 2 == 0 ? 0x00 : 0xFF));
      if (HasFailure()) return;  // one broken picture says it all
    }
  }
}

// The host's block and the driver's frame buffer have no particular
// alignment; vector code that assumed one would fail here.
TEST(RandomPictures, MatchTheReferenceEncoderAtEveryAlignment) {
  constexpr std::size_t kAlignments = 16;
  std::vector<std::uint8_t> block_storage(kPixelBlockBytes + kAlignments);
  std::vector<std::uint8_t> want(kFrameBytes);
  std::vector<std::uint8_t> frame_storage(kFrameBytes + kAlignments);
  for (std::size_t pixels_offset = 0; pixels_offset < kAlignments; ++pixels_offset) {
    std::uint8_t* pixels = block_storage.data() + pixels_offset;
    test::fill_random_block(pixels, static_cast<std::uint32_t>(100 + pixels_offset), 500, true);
    test::reference_encode_frame(pixels, want.data());
    for (std::size_t frame_offset = 0; frame_offset < kAlignments; ++frame_offset) {
      SCOPED_TRACE(::testing::Message()
                   << "pixels at +" << pixels_offset << ", frame at +" << frame_offset);
      std::uint8_t* frame = frame_storage.data() + frame_offset;
      std::fill_n(frame, kFrameBytes, std::uint8_t{0xFF});
      encode_frame(pixels, frame);
      EXPECT_TRUE(test::same_bytes(frame, want));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace morquill
