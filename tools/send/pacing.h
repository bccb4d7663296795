// The arithmetic of a run's schedule, in types that cannot overflow: how many
// frames a run sends, and how long one wait for the next frame may block.
// No platform code.
#pragma once

#include <cstdint>
#include <optional>

namespace morquill {

// More frames than any run could send (at 20,000 frames/s, 1.6 million years).
inline constexpr std::int64_t kMaxRunFrames = 1'000'000'000'000'000'000;

// The frames of `repeat` passes of `frames_per_pass` each (both 0 or more); 0
// for repeat 0, which runs until interrupted. Empty when the product is beyond
// kMaxRunFrames.
std::optional<std::int64_t> run_frames(std::int64_t frames_per_pass, std::int64_t repeat);

// A wait is taken in slices of at most this, so no deadline, however far,
// becomes a time-out the system cannot take.
inline constexpr std::uint32_t kMaxWaitSliceMs = 3'600'000;

// The whole milliseconds to block now for a wait of `wait_s` seconds: 0 for no
// time, a negative time or NaN; at most kMaxWaitSliceMs.
std::uint32_t wait_slice_ms(double wait_s);

}  // namespace morquill
