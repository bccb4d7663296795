// Turns a decoded image into the pixel block that the host hands to the driver, and reads
// PNM files. No platform code: the other formats are decoded by picture_codecs.h (Windows).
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
  int delay_ms = 0;                 // an animation frame's own display time; 0: none given
};

// Checked against the file's header before anything is allocated for its pixels,
// so a hostile header cannot exhaust memory.
struct DecodeLimits {
  int max_side_px = 16384;
  std::int64_t max_pixels = std::int64_t{64} << 20;
  // An animation's canvas is held, with a copy for frames that restore it,
  // while every frame is drawn on it.
  std::int64_t max_canvas_pixels = std::int64_t{16} << 20;
};

// Dithering spreads each pixel's grey over its neighbours, so that a photo's
// tones show as dot density; kNone thresholds each pixel on its own.
enum class Dither { kNone, kFloydSteinberg, kAtkinson, kOrdered };

inline constexpr double kDefaultThreshold = 0.5;

struct ConvertOptions {
  double threshold = kDefaultThreshold;  // luminance 0 (black) .. 1 (white): a pixel darker than this is set
  bool invert = false;     // set the pixels at or above the threshold instead (light ones with dithering)
  bool fit = false;        // scale any size to fit kWidthPx x kHeightPx, keeping aspect, centred
  Dither dither = Dither::kNone;  // when not kNone, the threshold is not used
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

// True if the bytes start like a Netpbm file (P1 .. P6).
bool is_pnm(std::span<const std::uint8_t> bytes);

// Reads every Netpbm variant: P1 to P6, 8 and 16 bits, header comments. Returns
// false with `error` set if the bytes are empty, not PNM, damaged or cut short,
// or break `limits`.
bool decode_pnm(std::span<const std::uint8_t> bytes, Image& image, PictureError& error,
                const DecodeLimits& limits = {});

// For decoders: refuses a size of no pixels or beyond `limits`, with the message set.
bool check_decode_limits(std::int64_t width_px, std::int64_t height_px, const DecodeLimits& limits,
                         PictureError& error);

// Rec. 601 weights on the gamma-encoded channels, rounded: a grey keeps its value.
std::uint8_t rec601_luma(unsigned red, unsigned green, unsigned blue);

// Thresholds or dithers `image` into all kPixelBlockBytes of `pixels`. Without options.fit
// an image that is not exactly kWidthPx x kHeightPx is refused.
// A fully transparent pixel is always clear; a partly transparent one is
// blended over the background (white, or black with invert) before the threshold.
bool convert_image(const Image& image, const ConvertOptions& options, PixelBlock& pixels,
                   PictureError& error);

// Swaps set and clear in the picture part of the block.
void invert_picture(PixelBlock& pixels);

int count_set_pixels(const PixelBlock& pixels);

// kHeightPx lines of kWidthPx characters, '#' set and '.' clear, each ending in '\n'.
std::string picture_text(const PixelBlock& pixels);

}  // namespace morquill
