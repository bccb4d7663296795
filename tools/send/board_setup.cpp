// The settings frame as a picture: each bit of the frame put back where the
// driver's encoder takes it from.
#include "board_setup.h"

#include <array>
#include <cstdio>

#include "geometry.h"

namespace morquill {

PixelBlock settings_picture(const settings_frame::Request& request) {
  std::array<std::uint8_t, kFrameBytes> frame{};
  settings_frame::write(request, frame.data() + kFrameBandsOffset);
  PixelBlock pixels{};
  // Pixel (x, y) is bit y % 8 of frame byte 1 + 84 * (y / 8) + (83 - x).
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      const auto at = static_cast<std::size_t>(static_cast<int>(kFrameBandsOffset) + kWidthPx * (y / kRowsPerBand) +
                                               (kWidthPx - 1 - x));
      pixels[static_cast<std::size_t>(y * kWidthPx + x)] = (frame[at] >> (y % kRowsPerBand)) & 1;
    }
  }
  return pixels;
}

std::string hex_text(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

}  // namespace morquill
