// Draws the built-in test pictures: solid, checkerboard, an orientation border, a moving bar, a clock and noise.
#include "patterns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace morquill {
namespace {

// Each picture is drawn from nothing but a table entry, a frame number and an elapsed time, so no
// state is carried from one frame to the next. A caller picks an entry through find_pattern or
// all_patterns and hands it to draw_pattern, which clears the block and then switches on the
// entry's id. Shapes and clock digits go through set, which clips at the display's edges, while
// the solid and noise pictures write the block directly. The clock depends only on the elapsed
// time, the bar and the noise only on the frame number.
constexpr Pattern kPatterns[] = {
    {PatternId::kOn, "on", "every pixel set", false},
    {PatternId::kOff, "off", "every pixel clear", false},
    {PatternId::kCheckerboard, "checkerboard", "alternate pixels set, the top-left one set", false},
    {PatternId::kBorder, "border", "a 1-pixel frame with a solid 5 x 5 mark in the top-left corner",
     false},
    {PatternId::kBar, "bar", "a vertical bar moving right one column per frame (animated)", true},
    {PatternId::kClock, "clock", "seconds since sending began, to a tenth (animated)", true},
    {PatternId::kNoise, "noise", "random pixels, new each frame, the same every run (animated)", true},
};

// 5 x 7 glyphs, one byte per row from the top, bit 4 the leftmost column.
constexpr int kGlyphWidthPx = 5;
constexpr int kGlyphHeightPx = 7;
// The order matters: draw_clock uses a digit's value as its index and 10 for the point.
constexpr std::array<std::array<std::uint8_t, kGlyphHeightPx>, 11> kGlyphs = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
}};
constexpr int kGlyphScale = 2;
constexpr int kCellWidthPx = (kGlyphWidthPx + 1) * kGlyphScale;

// Pixels off the display are dropped, so callers need not clip. The test comes before the casts,
// since a negative coordinate would turn into a huge index.
void set(PixelBlock& pixels, int x, int y) {
  if (x < 0 || x >= kWidthPx || y < 0 || y >= kHeightPx) return;
  pixels[static_cast<std::size_t>(y) * kWidthPx + static_cast<std::size_t>(x)] = 1;
}

// `glyph` must be 0 to 10, as it is not checked. Only set bits are drawn, so what lies under the
// clear ones stays.
void draw_glyph(PixelBlock& pixels, std::size_t glyph, int left_px, int top_px) {
  for (int row = 0; row < kGlyphHeightPx; ++row) {
    for (int col = 0; col < kGlyphWidthPx; ++col) {
      // Column 0 tests bit 4 and column 4 tests bit 0, so 0x11 lights the two outer columns.
      if (((kGlyphs[glyph][static_cast<std::size_t>(row)] >> (kGlyphWidthPx - 1 - col)) & 1) == 0) {
        continue;
      }
      for (int dy = 0; dy < kGlyphScale; ++dy) {
        for (int dx = 0; dx < kGlyphScale; ++dx) {
          set(pixels, left_px + col * kGlyphScale + dx, top_px + row * kGlyphScale + dy);
        }
      }
    }
  }
}

void draw_clock(PixelBlock& pixels, double elapsed_s) {
  // Tenths of a second, wrapping at 10000 s so the text always fits: "9999.9" is six cells.
  const auto tenths = static_cast<long long>(std::floor(std::max(0.0, elapsed_s) * 10.0)) % 100000;
  char text[16];
  std::snprintf(text, sizeof text, "%lld.%lld", tenths / 10, tenths % 10);
  int cells = 0;
  while (text[cells] != '\0') ++cells;
  // The last cell's trailing gap is left out so the visible text is centred: "12.3" is 4 cells, 4
  // * 12 - 2 = 46 pixels.
  const int width_px = cells * kCellWidthPx - kGlyphScale;
  int left_px = (kWidthPx - width_px) / 2;
  const int top_px = (kHeightPx - kGlyphHeightPx * kGlyphScale) / 2;
  for (const char* c = text; *c != '\0'; ++c) {
    draw_glyph(pixels, *c == '.' ? 10 : static_cast<std::size_t>(*c - '0'), left_px, top_px);
    left_px += kCellWidthPx;
  }
}

// splitmix64: every output bit is close to a fair coin, and a frame's pixels
// depend on nothing but the frame number, so two runs send the same pictures.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void draw_noise(PixelBlock& pixels, std::int64_t frame) {
  std::uint64_t state = static_cast<std::uint64_t>(frame);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kPictureBytes; ++i) {
    // One 64-bit draw serves 64 pixels, lowest bit first; pixel 64 starts the next draw.
    if (i % 64 == 0) bits = splitmix64(state);
    pixels[i] = static_cast<std::uint8_t>(bits & 1);
    bits >>= 1;
  }
}

}  // namespace

std::span<const Pattern> all_patterns() { return kPatterns; }

// The match is exact, including case. The result points into the static table, so it stays valid
// and must not be freed.
const Pattern* find_pattern(std::string_view name) {
  for (const Pattern& pattern : kPatterns) {
    if (pattern.name == name) return &pattern;
  }
  return nullptr;
}

void draw_pattern(const Pattern& pattern, std::int64_t frame, double elapsed_s, PixelBlock& pixels) {
  // The cases below only set pixels, so the previous frame must go first; kOff is nothing but this
  // clearing.
  pixels.fill(0);
  switch (pattern.id) {
    case PatternId::kOn:
      std::fill(pixels.begin(), pixels.begin() + kPictureBytes, std::uint8_t{1});
      break;
    case PatternId::kOff:
      break;
    case PatternId::kCheckerboard:
      for (int y = 0; y < kHeightPx; ++y) {
        // Odd rows start at column 1, which shifts them against the even ones.
        for (int x = (y % 2); x < kWidthPx; x += 2) set(pixels, x, y);
      }
      break;
    case PatternId::kBorder:
      for (int x = 0; x < kWidthPx; ++x) {
        set(pixels, x, 0);
        set(pixels, x, kHeightPx - 1);
      }
      for (int y = 0; y < kHeightPx; ++y) {
        set(pixels, 0, y);
        set(pixels, kWidthPx - 1, y);
      }
      for (int y = 0; y < kBorderMarkPx; ++y) {
        for (int x = 0; x < kBorderMarkPx; ++x) set(pixels, x, y);
      }
      break;
    case PatternId::kBar: {
      // The second remainder brings a negative frame into range too: -1 gives the last column.
      const auto x = static_cast<int>(((frame % kWidthPx) + kWidthPx) % kWidthPx);
      for (int y = 0; y < kHeightPx; ++y) set(pixels, x, y);
      break;
    }
    case PatternId::kClock:
      draw_clock(pixels, elapsed_s);
      break;
    case PatternId::kNoise:
      draw_noise(pixels, frame);
      break;
  }
}

}  // namespace morquill
