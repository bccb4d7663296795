// The live view's frame rate: frames over the last second, not since some
// earlier mark, so the figure follows the line within a second both when
// frames start and when they stop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

#include "monotonic_clock.h"

namespace morquill {

class RateWindow {
 public:
  explicit RateWindow(std::int64_t window_ns = kNsPerS) : window_ns_(window_ns) {}

  void start(std::int64_t now_ns) { start_ns_ = now_ns; }
  void add_frame(std::int64_t at_ns) { arrivals_ns_.push_back(at_ns); }

  // Frames per second over the window that ends at `now_ns`; in a run's
  // first second, over the time since the start (a quarter second at least).
  double frames_per_second(std::int64_t now_ns) {
    while (!arrivals_ns_.empty() && arrivals_ns_.front() <= now_ns - window_ns_) arrivals_ns_.pop_front();
    // A floor, so that the first frame of a run does not read as hundreds a second.
    const std::int64_t span_ns = std::max(std::min(window_ns_, now_ns - start_ns_), window_ns_ / 4);
    return static_cast<double>(arrivals_ns_.size()) * static_cast<double>(kNsPerS) / static_cast<double>(span_ns);
  }

 private:
  std::int64_t window_ns_;
  std::int64_t start_ns_ = 0;
  std::deque<std::int64_t> arrivals_ns_;  // frames inside the window, oldest first
};

}  // namespace morquill
