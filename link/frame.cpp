// Band-major encoding: each row of a band ORs its bit into 84 column bytes at
// once, which the compiler turns into SSE2 compares; one reversal per band then
// puts the columns in wire order (right to left).
#include "frame.h"

namespace morquill {
namespace {

// columns[x] |= weight wherever row[x] is non-zero. Out of line on purpose:
// inlined into the band loop, GCC 12 unrolls it first and then vectorises nothing.
[[gnu::noinline]] void or_row_into_columns(const std::uint8_t* __restrict row,
                                std::uint8_t* __restrict columns, std::uint8_t weight) {
  for (int x = 0; x < kWidthPx; ++x) {
    columns[x] = static_cast<std::uint8_t>(columns[x] | (row[x] != 0 ? weight : 0));
  }
}

}  // namespace

void encode_frame(const std::uint8_t* __restrict pixels, std::uint8_t* __restrict frame) {
  frame[kFrameLeadOffset] = kFrameLeadByte;
  std::uint8_t* band_out = frame + kFrameBandsOffset;
  for (int band = 0; band < kBands; ++band) {
    const std::uint8_t* band_rows = pixels + std::size_t{kWidthPx} * kRowsPerBand * static_cast<std::size_t>(band);
    std::uint8_t columns[kWidthPx] = {};  // indexed by x, left to right
#pragma GCC unroll 1
    for (int bit = 0; bit < kRowsPerBand; ++bit) {
      or_row_into_columns(band_rows + std::size_t{kWidthPx} * static_cast<std::size_t>(bit), columns,
                          static_cast<std::uint8_t>(1u << bit));
    }
    for (int x = 0; x < kWidthPx; ++x) band_out[kWidthPx - 1 - x] = columns[x];
    band_out += kWidthPx;
  }
}

}  // namespace morquill
