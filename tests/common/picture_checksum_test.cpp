// The checksum both ends of a run compute: FNV-1a 64 over frames, and over pictures as one byte a pixel.
#include "picture_checksum.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "reference_frames.h"

namespace morquill {
namespace {

TEST(ChecksumTest, MatchesPublishedFnv1a64Values) {
  const struct {
    std::string_view input;
    std::uint64_t value;
  } kCases[] = {{"", 0xcbf29ce484222325ULL}, {"a", 0xaf63dc4c8601ec8cULL}, {"foobar", 0x85944171f73967e8ULL}};
  for (const auto& c : kCases) {
    Fnv1a64 sum;
    sum.add(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
    EXPECT_EQ(sum.value(), c.value) << "'" << c.input << "'";
  }
}

TEST(ChecksumTest, ChunkingDoesNotMatter) {
  const std::string_view text = "morquill frames";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  Fnv1a64 whole, pieces;
  whole.add(bytes, text.size());
  pieces.add(bytes, 4);
  pieces.add(bytes + 4, text.size() - 4);
  EXPECT_EQ(whole.value(), pieces.value());
}

// Pinned values (computed apart from this code): both ends share add_picture,
// so a change to it would go unnoticed between them but not here.
TEST(ChecksumTest, PictureIsHashedAsOneByteOfZeroOrOnePerPixel) {
  Picture clear;
  Picture dark;
  dark.pixels.fill(1);
  Picture border;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      if (x == 0 || y == 0 || x == kWidthPx - 1 || y == kHeightPx - 1 || (x < 5 && y < 5)) {
        test::set_dark(border, x, y);
      }
    }
  }
  const struct {
    const char* name;
    std::vector<const Picture*> pictures;
    std::uint64_t value;
  } kCases[] = {
      {"no picture", {}, Fnv1a64::kOffsetBasis},
      {"all clear", {&clear}, 0xd1c50da03fc57e25ULL},
      {"all dark", {&dark}, 0xfb6bed91621845e5ULL},
      {"border with its corner mark", {&border}, 0xf4da22a47d64be59ULL},
      {"clear then dark, in order", {&clear, &dark}, 0x852c3b00f3e0a0e5ULL},
  };
  for (const auto& c : kCases) {
    Fnv1a64 sum;
    for (const Picture* picture : c.pictures) sum.add_picture(picture->pixels.data());
    EXPECT_EQ(sum.value(), c.value) << c.name;
  }

  // A sender's pixel block may hold any non-zero byte for a set pixel.
  std::array<std::uint8_t, kPictureBytes> loud{};
  loud.fill(0xff);
  Fnv1a64 from_loud;
  from_loud.add_picture(loud.data());
  EXPECT_EQ(from_loud.value(), 0xfb6bed91621845e5ULL) << "0xff counts as set, hashed as 1";
}

}  // namespace
}  // namespace morquill
