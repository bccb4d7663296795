// Text drawn through GDI (under Wine, its real font engine): fitting,
// alignment, line breaks and the refusal of text that does not fit. Wine gives
// every face as DejaVu Sans, so the checks are on the layout, not on glyphs.
#include "text_picture.h"

#include <gtest/gtest.h>

#include <string>

namespace morquill {
namespace {

struct Ink {
  int left = kWidthPx;  // columns and rows holding set pixels, inclusive; left > right when none
  int right = -1;
  int top = kHeightPx;
  int bottom = -1;
  int rows_with_ink = 0;
};

Ink ink_of(const PixelBlock& pixels) {
  Ink ink;
  for (int y = 0; y < kHeightPx; ++y) {
    bool row_inked = false;
    for (int x = 0; x < kWidthPx; ++x) {
      if (pixels[static_cast<std::size_t>(y * kWidthPx + x)] == 0) continue;
      row_inked = true;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
    ink.rows_with_ink += row_inked ? 1 : 0;
  }
  return ink;
}

TEST(Text, AlignmentPlacesTheInk) {
  struct Case {
    Align align;
    const char* name;
  };
  for (const Case c : {Case{Align::kLeft, "left"}, Case{Align::kCenter, "center"}, Case{Align::kRight, "right"}}) {
    SCOPED_TRACE(c.name);
    DrawnText drawn;
    std::string error;
    ASSERT_TRUE(draw_text("HI", {"Small Fonts", 10, c.align}, drawn, error)) << error;
    EXPECT_FALSE(drawn.face.empty());
    const Ink ink = ink_of(drawn.pixels);
    ASSERT_LE(ink.left, ink.right) << "nothing drawn";
    // A glyph's side bearing leaves a pixel or two between its cell and its ink.
    if (c.align == Align::kLeft) {
      EXPECT_LE(ink.left, 2);
    } else if (c.align == Align::kRight) {
      EXPECT_GE(ink.right, kWidthPx - 3);
    } else {
      EXPECT_NEAR(ink.left, kWidthPx - 1 - ink.right, 3);
    }
    // The line is centred vertically.
    EXPECT_NEAR(ink.top, kHeightPx - 1 - ink.bottom, 4);
    for (std::size_t i = kPictureBytes; i < kPixelBlockBytes; ++i) ASSERT_EQ(drawn.pixels[i], 0) << i;
    for (std::size_t i = 0; i < kPictureBytes; ++i) ASSERT_LE(drawn.pixels[i], 1) << i;
  }
}

TEST(Text, LineBreaksStackLines) {
  DrawnText one;
  DrawnText two;
  DrawnText typed;
  std::string error;
  ASSERT_TRUE(draw_text("HI", {"Small Fonts", 10, Align::kLeft}, one, error)) << error;
  ASSERT_TRUE(draw_text("HI\nHI", {"Small Fonts", 10, Align::kLeft}, two, error)) << error;
  ASSERT_TRUE(draw_text("HI\\nHI", {"Small Fonts", 10, Align::kLeft}, typed, error)) << error;
  EXPECT_EQ(two.height_px, 2 * one.height_px);
  EXPECT_EQ(two.width_px, one.width_px);
  EXPECT_TRUE(two.pixels == typed.pixels) << "backslash-n as typed in a shell breaks the line too";
  // Two lines of capitals: two bands of ink with a gap between them.
  const Ink ink = ink_of(two.pixels);
  EXPECT_LT(ink.rows_with_ink, ink.bottom - ink.top + 1);
  EXPECT_EQ(ink.rows_with_ink, 2 * ink_of(one.pixels).rows_with_ink);
}

TEST(Text, TooWideOrTooTallSaysByHowMuch) {
  struct Case {
    const char* name;
    std::string text;
    int font_px;
    const char* says;
  };
  const Case cases[] = {
      {"a long line", "The quick brown fox jumps over the lazy dog", 10, " pixels too wide ("},
      {"many lines", "1\n2\n3\n4\n5\n6\n7\n8", 10, " pixels too tall (8 lines, "},
      {"a huge font", "W", 200, " pixels too "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawnText drawn;
    std::string error;
    EXPECT_FALSE(draw_text(c.text, {"Small Fonts", c.font_px, Align::kLeft}, drawn, error));
    EXPECT_TRUE(error.starts_with("text is ")) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The excess given is the measured size less the display's.
    const int excess = std::stoi(error.substr(8));
    if (error.find("wide") != std::string::npos) {
      EXPECT_EQ(excess, drawn.width_px - kWidthPx) << error;
    } else {
      EXPECT_EQ(excess, drawn.height_px - kHeightPx) << error;
    }
    EXPECT_GT(excess, 0);
  }
}

}  // namespace
}  // namespace morquill
