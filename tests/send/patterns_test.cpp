// Tests the built-in patterns: their names, orientation mark, parity, the moving bar, the clock and the noise.
#include "patterns.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace morquill {
namespace {

// The block holds one byte per pixel, row after row from the top left, so x 2, y 1 is byte 86.
bool at(const PixelBlock& pixels, int x, int y) {
  return pixels[static_cast<std::size_t>(y * kWidthPx + x)] != 0;
}

// Draws one frame of a named pattern into a block of 0xFF bytes. A function that returns a value
// cannot use ASSERT, so an unknown name is reported by EXPECT and the null pointer is then kept
// away from draw_pattern.
PixelBlock draw(const char* name, std::int64_t frame = 0, double elapsed_s = 0.0) {
  const Pattern* pattern = find_pattern(name);
  EXPECT_NE(pattern, nullptr) << name;
  PixelBlock pixels;
  pixels.fill(0xFF);  // every byte must be written, the ones past the picture with 0
  if (pattern != nullptr) draw_pattern(*pattern, frame, elapsed_s, pixels);
  return pixels;
}

TEST(Patterns, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const Pattern& pattern : all_patterns()) {
    // The insert reports false in second when the name is already in the set, which is how a
    // duplicate shows.
    EXPECT_TRUE(names.insert(pattern.name).second) << pattern.name;
    // Must be the table's own entry, since callers compare patterns by address.
    EXPECT_EQ(find_pattern(pattern.name), &pattern);
    EXPECT_FALSE(pattern.summary.empty()) << pattern.name;
  }
  for (const char* name : {"on", "off", "checkerboard", "border", "bar", "clock", "noise"}) {
    EXPECT_NE(find_pattern(name), nullptr) << name;
  }
  EXPECT_EQ(find_pattern("Border"), nullptr) << "names are exact";
  EXPECT_EQ(find_pattern(""), nullptr);
}

// Starting from 0xFF, a byte the pattern forgets to write fails the check for 0 or 1. Bytes from
// kPictureBytes on must be 0 at whatever frame is drawn.
TEST(Patterns, EveryFrameLeavesTheRestOfTheBlockZero) {
  for (const Pattern& pattern : all_patterns()) {
    for (const std::int64_t frame : {std::int64_t{0}, std::int64_t{1}, std::int64_t{83}, std::int64_t{1000}}) {
      SCOPED_TRACE(std::string(pattern.name) + " frame " + std::to_string(frame));
      PixelBlock pixels;
      pixels.fill(0xFF);
      draw_pattern(pattern, frame, 12.3, pixels);
      for (std::size_t i = 0; i < kPixelBlockBytes; ++i) {
        ASSERT_LE(pixels[i], 1) << "byte " << i;
        if (i >= kPictureBytes) {
          ASSERT_EQ(pixels[i], 0) << "byte " << i;
        }
      }
    }
  }
}

TEST(Patterns, OnAndOff) {
  EXPECT_EQ(count_set_pixels(draw("on")), static_cast<int>(kPictureBytes));
  EXPECT_EQ(count_set_pixels(draw("off")), 0);
}

// The top-left pixel is set, and a pixel is set when x + y is even: (0, 0) and (1, 1) are set, (1,
// 0) is clear.
TEST(Patterns, CheckerboardParity) {
  const PixelBlock pixels = draw("checkerboard");
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      ASSERT_EQ(at(pixels, x, y), (x + y) % 2 == 0) << "x " << x << ", y " << y;
    }
  }
}

TEST(Patterns, BorderWithAMarkInTheTopLeftCorner) {
  const PixelBlock pixels = draw("border");
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      const bool edge = x == 0 || y == 0 || x == kWidthPx - 1 || y == kHeightPx - 1;
      const bool mark = x < kBorderMarkPx && y < kBorderMarkPx;
      ASSERT_EQ(at(pixels, x, y), edge || mark) << "x " << x << ", y " << y;
    }
  }
  // Only the top-left corner is solid: the picture shows which way up it is.
  EXPECT_FALSE(at(pixels, kWidthPx - 2, 1));
  // These points lie one pixel inside their corners, off the edge line, where a mark in the wrong
  // corner would show.
  EXPECT_FALSE(at(pixels, 1, kHeightPx - 2));
  EXPECT_FALSE(at(pixels, kWidthPx - 2, kHeightPx - 2));
}

// The column is the frame number modulo the width of 84: frame 83 is the last column, 84 is back
// at 0, and 84 * 1000 + 5 is column 5.
TEST(Patterns, BarMovesOneColumnPerFrame) {
  struct Case {
    std::int64_t frame;
    int column;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {83, 83}, {84, 0}, {85, 1}, {84 * 1000 + 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    const PixelBlock pixels = draw("bar", c.frame);
    // One column is 48 pixels. With this count and the whole column set below, no pixel elsewhere
    // can be set.
    EXPECT_EQ(count_set_pixels(pixels), kHeightPx);
    for (int y = 0; y < kHeightPx; ++y) EXPECT_TRUE(at(pixels, c.column, y)) << "y " << y;
  }
  EXPECT_TRUE(find_pattern("bar")->animated);
}

TEST(Patterns, ClockChangesWithTheTenthOfASecond) {
  EXPECT_TRUE(find_pattern("clock")->animated);
  const PixelBlock zero = draw("clock", 0, 0.0);
  EXPECT_GT(count_set_pixels(zero), 0);
  // The time is cut to tenths, not rounded: 0.05 s still shows as zero. For the same reason
  // 9999.95 s further down stays at the widest text and does not wrap.
  EXPECT_EQ(draw("clock", 5, 0.05), zero) << "the frame number does not matter, only the time";
  EXPECT_NE(draw("clock", 0, 0.1), zero);
  EXPECT_NE(draw("clock", 0, 1.0), zero);
  EXPECT_EQ(draw("clock", 0, 10000.0), zero) << "wraps at 10000 s";
  EXPECT_EQ(draw("clock", 0, -1.0), zero) << "no time before the start";

  // The widest text, "9999.9", still fits with a margin on both sides.
  const PixelBlock widest = draw("clock", 0, 9999.95);
  for (int y = 0; y < kHeightPx; ++y) {
    EXPECT_FALSE(at(widest, 0, y));
    EXPECT_FALSE(at(widest, kWidthPx - 1, y));
  }
}

// The noise is computed from the frame number, so the statistical bounds below give the same
// verdict on each run and cannot fail by chance.
TEST(Patterns, NoiseIsNewEachFrameAndTheSameEachRun) {
  EXPECT_TRUE(find_pattern("noise")->animated);
  const PixelBlock first = draw("noise", 0);
  EXPECT_EQ(draw("noise", 0, 99.0), first) << "the frame number alone decides, not the time";

  // Every frame differs from the one before in about half its pixels, and so
  // does every pixel over the frames: a soak changes each pixel on the wire.
  std::vector<int> times_set(kPictureBytes, 0);
  PixelBlock previous = first;
  constexpr int kFrames = 200;
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const PixelBlock pixels = draw("noise", frame);
    const int set = count_set_pixels(pixels);
    // Half of the 4032 pixels is 2016, and the bounds lie 216 to either side. For fair random bits
    // the standard deviation is about 32, so that is nearly seven of them.
    EXPECT_GT(set, 1800);
    EXPECT_LT(set, 2232);
    // Frame 0 has no predecessor: previous still holds the same frame then, and the count of
    // changes would be 0.
    if (frame > 0) {
      int changed = 0;
      for (std::size_t i = 0; i < kPictureBytes; ++i) changed += pixels[i] != previous[i] ? 1 : 0;
      EXPECT_GT(changed, 1800);
    }
    // Adding the bytes counts frames only because a set pixel is exactly 1.
    for (std::size_t i = 0; i < kPictureBytes; ++i) times_set[i] += pixels[i];
    // Has to follow the comparison above, or each frame would be compared with itself.
    previous = pixels;
  }
  for (std::size_t i = 0; i < kPictureBytes; ++i) {
    ASSERT_GT(times_set[i], 0) << "pixel " << i << " never set";
    ASSERT_LT(times_set[i], kFrames) << "pixel " << i << " never clear";
  }
  // The two frame numbers are 10^9 apart, so equal pictures would point to a sequence that
  // repeats.
  EXPECT_NE(draw("noise", 1'000'000'007), draw("noise", 7)) << "no short period";
}

}  // namespace
}  // namespace morquill
