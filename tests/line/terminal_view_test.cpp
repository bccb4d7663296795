// The terminal's half-block view: the picture, its colours, and the live redraw with its status line.
#include "terminal_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reference_frames.h"

namespace morquill {
namespace {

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
