// Paces a run's frames to the driver: pass after pass over the sources, each
// frame at its time (an animation's own delay, or the --fps period), the
// calls timed by the same clock that paces them. No platform code: the clock,
// the waits, the driver and the console are the caller's (main.cpp), so the
// tests run it on a simulated clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "call_times.h"
#include "options.h"
#include "picture.h"
#include "sequence.h"

namespace morquill {

// The first progress line after this long (a rate over the first few frames
// means little), then one every kProgressPeriodS.
inline constexpr double kFirstProgressS = 0.25;
inline constexpr double kProgressPeriodS = 0.1;

class SendPlatform {
 public:
  virtual ~SendPlatform() = default;
  // Seconds since the run began: the one clock of the schedule and the call times.
  virtual double seconds() const = 0;
  // Returns at `deadline_s`, or at once when a stop has been asked for.
  virtual void wait_until(double deadline_s) = 0;
  virtual bool stop_requested() const = 0;
  // One LCD_SendToGfxMemory call; true when the call raised a driver notice.
  virtual bool hand_over(const PixelBlock& frame) = 0;
  // After frame kResourceCheckFrame and after the last (`last`), while the port is still open.
  virtual void report_resources(std::int64_t frames, bool last) = 0;
  // A line that goes with the frame about to be handed over (a settings frame's).
  virtual void announce(const std::string& line) { (void)line; }
  // At most every kProgressPeriodS: frames sent of `total_frames` (0: no end).
  virtual void show_progress(std::int64_t frames, std::int64_t total_frames, double seconds) = 0;
};

struct RunResult {
  std::int64_t frames = 0;
  std::int64_t not_written = 0;  // frames whose call raised a driver notice
  double seconds = 0;            // until the last frame's period was over
  CallTimeLog call_times;
  std::optional<std::uint64_t> picture_checksum;  // with --checksum
};

// Sends `sequence` as `options` say (--repeat, --frames, --fps, --invert,
// --checksum, --resources) until it is done or a stop is asked for; a stop
// ends the run after the frame under way. The last frame gets its full
// period too, so N frames at F frames/s take N / F seconds.
RunResult send_sequence(const Sequence& sequence, const Options& options, SendPlatform& platform);

}  // namespace morquill
