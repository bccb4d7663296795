// Which frame the line falls silent before: the first one after a whole
// second of frames that came closer than the line can leave a gap between.
#include "line_pause.h"

namespace morquill {

bool LinePause::due(std::uint64_t now_ms) {
  // A clock behind the newest frame (a clock set back) has nothing to judge by.
  if (kept_ == 0 || now_ms < frame_ms_[(next_ + kFramesJudged - 1) % kFramesJudged]) {
    start(now_ms);
    return false;
  }
  if (now_ms - since_ms_ >= kPauseEveryMs) {
    // The newest frame at least a second old, and how many intervals lie
    // between it and this one; the oldest kept if even that is younger (more
    // frames in the second than are kept: close ones whatever their times).
    std::uint64_t first_ms = now_ms;
    std::uint64_t intervals = 0;
    while (intervals < kept_) {
      ++intervals;
      first_ms = frame_ms_[(next_ + kFramesJudged - intervals) % kFramesJudged];
      if (now_ms - first_ms >= kPauseEveryMs) break;
    }
    // On average over that second: single intervals, on a clock that moves
    // in steps of up to 16 ms, cannot tell a 0.5 ms gap from none.
    if ((now_ms - first_ms) * 1000 < intervals * kCloseFramesIntervalUs) return true;
  }
  count(now_ms);
  return false;
}

void LinePause::paused(std::uint64_t now_ms) { start(now_ms); }

void LinePause::start(std::uint64_t now_ms) {
  kept_ = 0;
  since_ms_ = now_ms;
  count(now_ms);
}

void LinePause::count(std::uint64_t now_ms) {
  frame_ms_[next_] = now_ms;
  next_ = (next_ + 1) % kFramesJudged;
  if (kept_ < kFramesJudged) ++kept_;
}

}  // namespace morquill
