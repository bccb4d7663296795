// The end-of-run summary, the checksum in it, and the terminal's half-block view.
#include "report.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "picture_checksum.h"
#include "reference_frames.h"
#include "terminal_view.h"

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

RunSummary example() {
  RunSummary summary;
  summary.counts.frames = 2000;
  summary.counts.bad = 1;
  summary.counts.partial = 2;
  summary.counts.bytes = 1010000;
  summary.counts.dropped_bytes = 30;
  summary.seconds = 3.2;
  return summary;
}

TEST(SummaryTest, LineIsStableAndParsable) {
  RunSummary summary = example();
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s");
  summary.checksum = 0x00ab00000000cdefULL;
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s, fnv1a64 00ab00000000cdef");
  summary.picture_checksum = 0xfedcba9876543210ULL;
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s, "
            "fnv1a64 00ab00000000cdef, picture fnv1a64 fedcba9876543210");
  summary.checksum.reset();
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s, "
            "picture fnv1a64 fedcba9876543210");
}

TEST(SummaryTest, NoTimeMeansNoRateRatherThanInfinity) {
  RunSummary summary;
  EXPECT_EQ(summary_line(summary), "morquill-screen: 0 frames, 0 bad, 0 partial, 0 bytes, 0.00 s, 0.0 frames/s");
}

TEST(SummaryTest, OneFrameIsOneFrame) {
  RunSummary summary;
  summary.counts.frames = 1;
  summary.counts.bytes = 505;
  EXPECT_TRUE(summary_line(summary).starts_with("morquill-screen: 1 frame, 0 bad, 0 partial, 505 bytes, "))
      << summary_line(summary);
}

TEST(SummaryTest, Json) {
  RunSummary summary = example();
  summary.checksum = 0x1ULL;
  EXPECT_EQ(summary_json(summary),
            "{\"frames\": 2000, \"bad\": 1, \"partial\": 2, \"bytes\": 1010000, \"dropped_bytes\": 30, "
            "\"seconds\": 3.200, \"frames_per_second\": 625.000, \"fnv1a64\": \"0000000000000001\"}\n");
  summary.picture_checksum = 0x2ULL;
  EXPECT_EQ(summary_json(summary),
            "{\"frames\": 2000, \"bad\": 1, \"partial\": 2, \"bytes\": 1010000, \"dropped_bytes\": 30, "
            "\"seconds\": 3.200, \"frames_per_second\": 625.000, \"fnv1a64\": \"0000000000000001\", "
            "\"picture_fnv1a64\": \"0000000000000002\"}\n");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  return lines;
}

TEST(HalfBlockTest, TwoPixelRowsPerLineWithTheRightGlyph) {
  Picture picture;
  test::set_dark(picture, 0, 0);  // top only
  test::set_dark(picture, 1, 1);  // bottom only
  test::set_dark(picture, 2, 0);  // both
  test::set_dark(picture, 2, 1);
  test::set_dark(picture, 83, 47);

  const std::vector<std::string> lines = lines_of(render_half_blocks(picture, false));
  ASSERT_EQ(lines.size(), 24U);
  EXPECT_EQ(lines[0], "\u2580\u2584\u2588" + std::string(81, ' '));
  for (std::size_t i = 1; i < 23; ++i) EXPECT_EQ(lines[i], std::string(84, ' ')) << "line " << i;
  EXPECT_EQ(lines[23], std::string(83, ' ') + "\u2584");
}

TEST(HalfBlockTest, ColourWrapsEachLineAndResets) {
  const std::vector<std::string> lines = lines_of(render_half_blocks(Picture{}, true));
  ASSERT_EQ(lines.size(), 24U);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("\x1b[")) << line;
    EXPECT_TRUE(line.ends_with("\x1b[0m")) << line;
  }
}

TEST(HalfBlockTest, LiveViewRedrawsFromHomeWithoutScrolling) {
  const std::string view = live_view(Picture{}, status_line(FrameCounts{3, 1, 2, 0, 0}, 12.5), false);
  EXPECT_TRUE(view.starts_with("\x1b[H"));
  EXPECT_NE(view.find("frames 3  bad 1  partial 2  12.5 frames/s"), std::string::npos);
  // 24 picture lines end in '\n'; the status line does not, so a 25-line window never scrolls.
  EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 24);
}

}  // namespace
}  // namespace morquill
