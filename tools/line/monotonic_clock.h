// The far end's one clock: monotonic nanoseconds, the unit in which the frame
// reader measures the line's gaps, so every time a program compares with the
// reader's comes from the same source.
#pragma once

#include <cstdint>

#include <time.h>

namespace morquill {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerS = 1'000'000'000;

inline std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerS + now.tv_nsec;
}

}  // namespace morquill
