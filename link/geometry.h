// Geometry of the display, of the host's pixel block and of the wire frame,
// for the host side. The display and the frame are the firmware's
// (firmware/wire.h, which both ends include); the pixel block is the host's own.
#pragma once

#include <cstddef>

#include "../firmware/wire.h"

namespace morquill {

inline constexpr int kWidthPx = wire::kWidthPx;    // x = 0 is the left of the host's picture
inline constexpr int kHeightPx = wire::kHeightPx;  // y = 0 is the top
inline constexpr int kRowsPerBand = wire::kRowsPerBand;
inline constexpr int kBands = wire::kBands;

// The host passes a block of this size; only the first kPictureBytes are read,
// one byte per pixel, row-major: pixel (x, y) is byte y * kWidthPx + x; 0 is clear.
inline constexpr std::size_t kPixelBlockBytes = 10000;
inline constexpr std::size_t kPictureBytes = std::size_t{kWidthPx} * kHeightPx;

// Wire frame: a lead byte of 0, then kBands bands of kWidthPx column bytes.
// Column bytes are vertical, bit 0 on top, and run right to left within a
// band: pixel (x, y) is bit y % 8 of byte 1 + kWidthPx * (y / 8) + (kWidthPx - 1 - x).
inline constexpr std::size_t kFrameBytes = wire::kFrameBytes;
inline constexpr std::size_t kFrameLeadOffset = wire::kFrameLeadOffset;
inline constexpr unsigned char kFrameLeadByte = wire::kFrameLeadByte;
inline constexpr std::size_t kFrameBandsOffset = wire::kFrameBandsOffset;

static_assert(kHeightPx % kRowsPerBand == 0);
static_assert(kFrameBandsOffset + std::size_t{kWidthPx} * kBands == kFrameBytes);
static_assert(kPictureBytes <= kPixelBlockBytes);

}  // namespace morquill
