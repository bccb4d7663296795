// Writes small image files in memory for the picture tests, so that no binary fixtures are kept
// and every reference is drawn apart from the decoders under test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace morquill::test {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  std::uint8_t r, g, b, a;
};
inline constexpr Rgba kBlack{0, 0, 0, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};

// A picture in memory: width_px * height_px pixels, row-major, top row first.
struct RgbaImage {
  int width_px = 0;
  int height_px = 0;
  std::vector<Rgba> pixels;

  Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width_px + x)]; }
  const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width_px + x)]; }
};

RgbaImage filled(int width_px, int height_px, Rgba colour);

// Set pixels black, clear ones white; each pixel becomes a scale x scale square.
RgbaImage from_block(const PixelBlock& pixels, int scale = 1, Rgba set = {0, 0, 0, 255},
                     Rgba clear = {255, 255, 255, 255});

// stb_image_write: `channels` 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA (grey is taken from red).
Bytes png(const RgbaImage& image, int channels);
Bytes bmp24(const RgbaImage& image);
Bytes jpeg(const RgbaImage& image, int quality);

// Bottom-up 1-bit BMP with a two-colour table; pixels matching palette[1] are index 1.
Bytes bmp1(const RgbaImage& image, std::array<Rgba, 2> palette);

// GIF89a with a 4-entry global colour table, the pixels given as indices;
// `transparent_index` < 0 for none.
Bytes gif(int width_px, int height_px, const std::vector<std::uint8_t>& indices,
          const std::array<Rgba, 4>& palette, int transparent_index);

// One image of an animated GIF: a patch at (left, top) of the logical screen.
struct GifFrame {
  int left_px = 0;
  int top_px = 0;
  int width_px = 0;
  int height_px = 0;
  std::vector<std::uint8_t> indices;
  int delay_cs = 0;            // hundredths of a second
  int disposal = 0;            // 0, 1 keep; 2 back to the background; 3 back to the previous canvas
  int transparent_index = -1;  // < 0 for none
};
Bytes animated_gif(int width_px, int height_px, const std::array<Rgba, 4>& palette,
                   const std::vector<GifFrame>& frames);

// 24-bit BMP written here, bottom row first or (top_down) top row first.
Bytes bmp24_rows(const RgbaImage& image, bool top_down);
Bytes tiff(const RgbaImage& image);  // baseline, uncompressed RGB
Bytes ico(const RgbaImage& image);   // one PNG-coded image

// Netpbm: P4 and P1 (set pixels of a block are 1), P5 and P2 (grey from red), P6 and P3.
Bytes pbm_raw(const RgbaImage& image);
Bytes pbm_plain(const RgbaImage& image);
Bytes pgm_raw(const RgbaImage& image, int maxval = 255);
Bytes pgm_plain(const RgbaImage& image);
Bytes ppm_raw(const RgbaImage& image);
Bytes ppm_plain(const RgbaImage& image);

Bytes bytes_of(const std::string& text);

// `file` cut short in its header, in the middle of its data and near its end;
// each cut named (with `format`) for failure messages.
struct Cut {
  std::string name;
  Bytes file;
};
std::vector<Cut> cuts_of(const std::string& format, const Bytes& file);

// The border pattern with a diagonal: its mark top-left and the slanted line
// make a flipped, mirrored or shifted decode fail too.
PixelBlock reference();

// The first differing pixel of two blocks, for failure messages; "none" if equal.
std::string first_difference(const PixelBlock& actual, const PixelBlock& expected);

#define EXPECT_BLOCK_EQ(actual, expected) \
  EXPECT_TRUE((actual) == (expected)) << "first difference: " << ::morquill::test::first_difference((actual), (expected))

}  // namespace morquill::test
