// Decoding wire frames back into pixels, checked against hand-placed bits and an independent encoder.
#include "frame_decoder.h"

#include <gtest/gtest.h>

#include "reference_frames.h"

namespace morquill {
namespace {

struct PixelCase {
  int x, y;
  std::size_t byte;  // frame byte that holds the pixel
  int bit;
};

// Placed by hand, not by the formula, so a shared slip cannot hide.
constexpr PixelCase kPixelCases[] = {
    {83, 0, 1, 0},    // top right: the first column byte
    {0, 0, 84, 0},    // top left: the last byte of band 0
    {0, 47, 504, 7},  // bottom left: the frame's last byte
    {83, 47, 421, 7}, // bottom right: first byte of band 5
    {5, 9, 163, 1},   // band 1, second row
    {82, 7, 2, 7},
    {1, 8, 167, 0},
    {42, 24, 294, 0},
    {41, 23, 211, 7},
};

TEST(FrameDecoderTest, OneBitIsOneDarkPixelAtItsPlace) {
  for (const PixelCase& c : kPixelCases) {
    SCOPED_TRACE(::testing::Message() << "pixel (" << c.x << ", " << c.y << ") byte " << c.byte << " bit " << c.bit);
    Frame frame{};
    frame[c.byte] = static_cast<std::uint8_t>(1U << c.bit);
    const Picture picture = decode_frame(frame);
    int dark_count = 0;
    for (const std::uint8_t pixel : picture.pixels) dark_count += pixel;
    EXPECT_EQ(dark_count, 1);
    EXPECT_TRUE(picture.dark(c.x, c.y));
  }
}

TEST(FrameDecoderTest, AllClearAndAllDark) {
  Frame frame{};
  EXPECT_EQ(decode_frame(frame), Picture{});

  frame.fill(0xff);
  frame[0] = kFrameLeadByte;
  const Picture all_dark = decode_frame(frame);
  for (std::size_t i = 0; i < kPictureBytes; ++i) ASSERT_EQ(all_dark.pixels[i], 1) << "pixel byte " << i;
}

TEST(FrameDecoderTest, LeadByteIsNotAPixel) {
  Frame frame{};
  frame[0] = 0xff;
  EXPECT_EQ(decode_frame(frame), Picture{});
}

TEST(FrameDecoderTest, RoundTripsThroughTheReferenceEncoder) {
  const struct {
    const char* name;
    std::uint32_t seed;
    double dark_share;
  } kPictures[] = {{"sparse", 1, 0.02}, {"half", 2, 0.5}, {"dense", 3, 0.98}, {"half again", 4, 0.5}};
  for (const auto& c : kPictures) {
    const Picture picture = test::random_picture(c.seed, c.dark_share);
    EXPECT_EQ(decode_frame(test::reference_encode(picture)), picture) << c.name;
  }
}

TEST(FrameDecoderTest, ReferenceEncoderAgreesWithTheHandPlacedBits) {
  for (const PixelCase& c : kPixelCases) {
    EXPECT_EQ(test::frame_byte_of(c.x, c.y), c.byte) << "(" << c.x << ", " << c.y << ")";
    EXPECT_EQ(test::frame_bit_of(c.y), c.bit) << "(" << c.x << ", " << c.y << ")";
  }
}

}  // namespace
}  // namespace morquill
