// The live view's frame rate: frames over the last second, not since some
// earlier mark, so the figure follows the line within a second both when
// frames start and when they stop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

namespace morquill {

class RateWindow {
 public:
  explicit RateWindow(std::int64_t window_ms = 1000) : window_ms_(window_ms) {}

  void start(std::int64_t now_ms) { start_ms_ = now_ms; }
  void add_frame(std::int64_t at_ms) { arrivals_ms_.push_back(at_ms); }

  // Frames per second over the window that ends at `now_ms`; in a run's
  // first second, over the time since the start (a quarter second at least).
  double frames_per_second(std::int64_t now_ms) {
    while (!arrivals_ms_.empty() && arrivals_ms_.front() <= now_ms - window_ms_) arrivals_ms_.pop_front();
    // A floor, so that the first frame of a run does not read as hundreds a second.
    const std::int64_t span_ms = std::max(std::min(window_ms_, now_ms - start_ms_), window_ms_ / 4);
    return static_cast<double>(arrivals_ms_.size()) * 1000.0 / static_cast<double>(span_ms);
  }

 private:
  std::int64_t window_ms_;
  std::int64_t start_ms_ = 0;
  std::deque<std::int64_t> arrivals_ms_;  // frames inside the window, oldest first
};

}  // namespace morquill
