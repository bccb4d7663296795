// Test-side helpers that build wire frames straight from the pixel formula, independent of the driver's encoder.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame_decoder.h"
#include "frame_reader.h"
#include "geometry.h"

namespace morquill::test {

// Pixel (x, y) is bit y % 8 of frame byte 1 + 84 * (y / 8) + (83 - x).
inline std::size_t frame_byte_of(int x, int y) {
  return 1 + static_cast<std::size_t>(kWidthPx * (y / kRowsPerBand) + (kWidthPx - 1 - x));
}
inline int frame_bit_of(int y) { return y % kRowsPerBand; }

inline Frame reference_encode(const Picture& picture) {
  Frame frame{};
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      if (picture.dark(x, y)) frame[frame_byte_of(x, y)] |= static_cast<std::uint8_t>(1U << frame_bit_of(y));
    }
  }
  return frame;
}

inline Picture random_picture(std::uint32_t seed, double dark_share = 0.5) {
  std::mt19937 random(seed);
  std::bernoulli_distribution dark(dark_share);
  Picture picture;
  for (auto& pixel : picture.pixels) pixel = dark(random) ? 1 : 0;
  return picture;
}

inline void set_dark(Picture& picture, int x, int y) {
  picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = 1;
}

}  // namespace morquill::test
