// Simulated time: counts of a clock's ticks (the chip's cycles, the line's
// time base) in nanoseconds and back, by the exact ratio of the two rates.
#pragma once

#include <cstdint>
#include <numeric>

namespace morquill::board {

class Clock {
 public:
  // The ratio is kept in lowest terms (16 MHz: 125 ns per 2 cycles), so the
  // products stay small and the conversions exact where the rate allows.
  constexpr explicit Clock(std::uint64_t hz)
      : hz_(hz), ns_per_(kNsPerS / std::gcd(kNsPerS, hz)), ticks_per_(hz / std::gcd(kNsPerS, hz)) {}

  constexpr std::uint64_t hz() const { return hz_; }
  // When tick `ticks` comes, rounded down to the nanosecond.
  constexpr std::int64_t ns_of(std::int64_t ticks) const {
    return ticks * static_cast<std::int64_t>(ns_per_) / static_cast<std::int64_t>(ticks_per_);
  }
  // The ticks within `ns`, rounded down.
  constexpr std::int64_t ticks_in(std::int64_t ns) const {
    return ns * static_cast<std::int64_t>(ticks_per_) / static_cast<std::int64_t>(ns_per_);
  }
  // The first tick at or after `ns`.
  constexpr std::int64_t ticks_until(std::int64_t ns) const {
    return (ns * static_cast<std::int64_t>(ticks_per_) + static_cast<std::int64_t>(ns_per_) - 1) /
           static_cast<std::int64_t>(ns_per_);
  }

 private:
  static constexpr std::uint64_t kNsPerS = 1'000'000'000;
  std::uint64_t hz_;
  std::uint64_t ns_per_;
  std::uint64_t ticks_per_;
};

}  // namespace morquill::board
