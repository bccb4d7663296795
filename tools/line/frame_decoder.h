// Turns a wire frame back into the display's 84 x 48 pixels. No platform code.
#pragma once

#include <array>
#include <cstdint>

#include "frame_reader.h"
#include "geometry.h"

namespace morquill {

// One byte per pixel, row-major: pixel (x, y) is byte y * kWidthPx + x;
// 1 is a dark (set) pixel, 0 a clear one.
struct Picture {
  std::array<std::uint8_t, kPictureBytes> pixels{};

  bool dark(int x, int y) const { return pixels[static_cast<std::size_t>(y * kWidthPx + x)] != 0; }
  friend bool operator==(const Picture&, const Picture&) = default;
};

// Reads the column bytes only; the lead byte is the reader's business.
Picture decode_frame(const Frame& frame);

}  // namespace morquill
