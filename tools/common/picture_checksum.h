// FNV-1a 64, computed alike by morquill-send and morquill-screen so both ends of a run can compare what crossed the line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry.h"

namespace morquill {

class Fnv1a64 {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  static constexpr std::uint64_t kPrime = 0x00000100000001b3ULL;

  void add(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) state_ = (state_ ^ data[i]) * kPrime;
  }

  // One picture as kPictureBytes bytes, row-major (y * kWidthPx + x), 1 for a
  // set pixel and 0 for a clear one. The sender hashes the pixels it hands to
  // the driver and the display the pixels it decodes, so the two agree exactly
  // when the pictures do, whatever the wire encoding in between.
  void add_picture(const std::uint8_t* pixels) {
    for (std::size_t i = 0; i < kPictureBytes; ++i) state_ = (state_ ^ (pixels[i] != 0 ? 1U : 0U)) * kPrime;
  }

  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = kOffsetBasis;
};

}  // namespace morquill
