// A run's frame count and the slices of its waits.
#include "pacing.h"

#include <cmath>

namespace morquill {

std::optional<std::int64_t> run_frames(std::int64_t frames_per_pass, std::int64_t repeat) {
  if (frames_per_pass < 0 || repeat < 0) return std::nullopt;
  if (repeat == 0 || frames_per_pass == 0) return 0;
  if (frames_per_pass > kMaxRunFrames / repeat) return std::nullopt;
  return frames_per_pass * repeat;
}

std::uint32_t wait_slice_ms(double wait_s) {
  // Compared as a double before any conversion: a double beyond the target
  // type's range has no defined conversion.
  const double ms = wait_s * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= kMaxWaitSliceMs) return kMaxWaitSliceMs;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace morquill
