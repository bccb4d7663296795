// Turns a wire frame back into the display's 84 x 48 pixels.
#include "frame_decoder.h"

namespace morquill {

Picture decode_frame(const Frame& frame) {
  Picture picture;
  for (int band = 0; band < kBands; ++band) {
    const std::size_t band_offset = kFrameBandsOffset + static_cast<std::size_t>(band * kWidthPx);
    // Column bytes run right to left within a band: the first is x = 83.
    for (int x = 0; x < kWidthPx; ++x) {
      const std::uint8_t column = frame[band_offset + static_cast<std::size_t>(kWidthPx - 1 - x)];
      for (int bit = 0; bit < kRowsPerBand; ++bit) {
        const int y = band * kRowsPerBand + bit;  // bit 0 is the band's top row
        picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] =
            static_cast<std::uint8_t>((column >> bit) & 1U);
      }
    }
  }
  return picture;
}

}  // namespace morquill
