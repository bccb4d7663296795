// Feeds arbitrary bytes to morquill-send's own picture decoder (PNM; the other formats are the
// system's) and to the converter, with and without fitting and dithering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morquill;
  // Tighter than the program's limits, so that each input decodes in
  // milliseconds; the refusal of larger headers is exercised all the same.
  const DecodeLimits limits{1024, std::int64_t{1} << 18};
  const std::span<const std::uint8_t> bytes(data, size);

  Image image;
  PictureError error;
  if (!decode_pnm(bytes, image, error, limits)) {
    if (error.fault == PictureFault::kNone || error.message.empty()) std::abort();
    return 0;
  }
  const auto pixels = static_cast<std::size_t>(image.width_px) * static_cast<std::size_t>(image.height_px);
  if (image.width_px <= 0 || image.height_px <= 0 || image.luma.size() != pixels ||
      image.alpha.size() != pixels) {
    std::abort();
  }

  // The last input byte picks the threshold, so that every branch of the blend is reached.
  const double threshold = size > 0 ? data[size - 1] / 255.0 : 0.5;
  const Dither dither = size > 1 ? static_cast<Dither>(data[size - 2] % 4) : Dither::kNone;
  for (const bool fit : {false, true}) {
    for (const bool invert : {false, true}) {
      PixelBlock block;
      block.fill(0xFF);
      const bool ok = convert_image(image, {threshold, invert, fit, dither}, block, error);
      if (fit && !ok) std::abort();  // any decoded image fits
      if (ok != (fit || (image.width_px == kWidthPx && image.height_px == kHeightPx))) std::abort();
      for (std::size_t i = 0; i < kPixelBlockBytes; ++i) {
        if (block[i] > 1 || (i >= kPictureBytes && block[i] != 0)) std::abort();
      }
    }
  }
  return 0;
}
