// Writes small image files in memory for the picture tests, so that no binary fixtures are kept.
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
Bytes jpeg(const RgbaImage& image, int quality);  // a format the decoder refuses

// Bottom-up 1-bit BMP with a two-colour table; pixels matching palette[1] are index 1.
Bytes bmp1(const RgbaImage& image, std::array<Rgba, 2> palette);

// GIF89a with a 4-entry global colour table, the pixels given as indices;
// `transparent_index` < 0 for none.
Bytes gif(int width_px, int height_px, const std::vector<std::uint8_t>& indices,
          const std::array<Rgba, 4>& palette, int transparent_index);

// Netpbm: P4 and P1 (set pixels of a block are 1), P5 and P2 (grey from red), P6 and P3.
Bytes pbm_raw(const RgbaImage& image);
Bytes pbm_plain(const RgbaImage& image);
Bytes pgm_raw(const RgbaImage& image, int maxval = 255);
Bytes pgm_plain(const RgbaImage& image);
Bytes ppm_raw(const RgbaImage& image);
Bytes ppm_plain(const RgbaImage& image);

Bytes bytes_of(const std::string& text);

}  // namespace morquill::test
