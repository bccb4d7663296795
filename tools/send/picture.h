// Turns the bytes of an image file into the pixel block that the host hands to the driver.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "geometry.h"

namespace morquill {

// The block passed to LCD_SendToGfxMemory: pixel (x, y) is byte y * kWidthPx + x,
// 1 set (dark), 0 clear; the bytes from kPictureBytes on are always 0.
using PixelBlock = std::array<std::uint8_t, kPixelBlockBytes>;

// A decoded image, row-major with the top row first; both planes hold width_px * height_px bytes.
struct Image {
  int width_px = 0;
  int height_px = 0;
  std::vector<std::uint8_t> luma;   // Rec. 601 luma of the gamma-encoded colour: 0 black .. 255 white
  std::vector<std::uint8_t> alpha;  // 0 transparent .. 255 opaque
};

// Checked against the file's header before anything is allocated for its pixels,
// so a hostile header cannot exhaust memory.
struct DecodeLimits {
  int max_side_px = 16384;
  std::int64_t max_pixels = std::int64_t{64} << 20;
};

struct ConvertOptions {
  double threshold = 0.5;  // luminance 0 (black) .. 1 (white): a pixel darker than this is set
  bool invert = false;     // set the pixels at or above the threshold instead
  bool fit = false;        // scale any size to fit kWidthPx x kHeightPx, keeping aspect, centred
};

enum class PictureFault {
  kNone,
  kEmpty,
  kUnknownFormat,
  kCorrupt,  // a known format whose data is damaged or cut short
  kTooLarge,
  kWrongSize,
};

// `message` reads as a continuation of the picture's name: "is 100 x 60 pixels, not 84 x 48; ...".
struct PictureError {
  PictureFault fault = PictureFault::kNone;
  std::string message;
};

// The formats decode_image reads, for messages and help text.
inline constexpr char kPictureFormats[] = "PNG, BMP, GIF, PBM, PGM or PPM";

// Decodes a whole file held in memory (the first image of an animated GIF).
// Returns false with `error` set if the bytes are not a picture in one of
// kPictureFormats, are damaged or cut short, or break `limits`.
bool decode_image(std::span<const std::uint8_t> bytes, Image& image, PictureError& error,
                  const DecodeLimits& limits = {});

// Thresholds `image` into all kPixelBlockBytes of `pixels`. Without options.fit
// an image that is not exactly kWidthPx x kHeightPx is refused.
// A fully transparent pixel is always clear; a partly transparent one is
// blended over the background (white, or black with invert) before the threshold.
bool convert_image(const Image& image, const ConvertOptions& options, PixelBlock& pixels,
                   PictureError& error);

// decode_image, then convert_image.
bool convert_picture(std::span<const std::uint8_t> bytes, const ConvertOptions& options,
                     PixelBlock& pixels, PictureError& error, const DecodeLimits& limits = {});

// Swaps set and clear in the picture part of the block.
void invert_picture(PixelBlock& pixels);

int count_set_pixels(const PixelBlock& pixels);

// kHeightPx lines of kWidthPx characters, '#' set and '.' clear, each ending in '\n'.
std::string picture_text(const PixelBlock& pixels);

}  // namespace morquill
