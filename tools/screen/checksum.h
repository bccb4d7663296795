// FNV-1a 64 over a stream of bytes, so both ends of a soak run can compare what crossed the line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morquill {

class Fnv1a64 {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  static constexpr std::uint64_t kPrime = 0x00000100000001b3ULL;

  void add(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) state_ = (state_ ^ data[i]) * kPrime;
  }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = kOffsetBasis;
};

}  // namespace morquill
