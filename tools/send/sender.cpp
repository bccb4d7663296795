// The schedule of a run: which frame goes when, and what is counted as it goes.
#include "sender.h"

#include "patterns.h"
// Shared with morquill-screen, so that the two ends' checksums cannot drift apart.
#include "picture_checksum.h"

namespace morquill {

RunResult send_sequence(const Sequence& sequence, const Options& options, SendPlatform& platform) {
  RunResult result;
  const double fps_period_s = options.fps > 0 ? 1.0 / options.fps : 0.0;
  // The block passed to the driver is always the full kPixelBlockBytes.
  PixelBlock frame{};
  Fnv1a64 picture_checksum;
  double next_frame_s = 0;
  double next_progress_s = kFirstProgressS;

  // Returns false once a stop is asked for.
  auto send_frame = [&](const Source& source, std::int64_t frame_index) {
    const Still* still = source.animated() ? nullptr : &source.stills[static_cast<std::size_t>(frame_index)];
    const double period_s =
        still != nullptr && still->delay_ms > 0 && !options.fps_given ? still->delay_ms / 1000.0 : fps_period_s;
    if (period_s > 0) {
      platform.wait_until(next_frame_s);
      // A run that has fallen behind by more than a frame starts its schedule
      // anew from this frame instead of bursting the frames it missed.
      next_frame_s += period_s;
      if (next_frame_s < platform.seconds()) next_frame_s = platform.seconds() + period_s;
    }
    if (platform.stop_requested()) return false;
    if (still == nullptr) {
      draw_pattern(*source.item->pattern, frame_index, platform.seconds(), frame);
      if (options.convert.invert) invert_picture(frame);
    } else {
      frame = still->pixels;
    }
    if (still != nullptr && !still->announce.empty()) platform.announce(still->announce);
    const double before_s = platform.seconds();
    const bool raised_notice = platform.hand_over(frame);
    result.call_times.add((platform.seconds() - before_s) * 1000.0);
    if (raised_notice) ++result.not_written;
    ++result.frames;
    if (options.checksum) picture_checksum.add_picture(frame.data());
    if (options.resources && result.frames == kResourceCheckFrame) platform.report_resources(result.frames, false);
    const double now_s = platform.seconds();
    if (now_s >= next_progress_s) {
      platform.show_progress(result.frames, sequence.total_frames, now_s);
      next_progress_s = now_s + kProgressPeriodS;
    }
    return true;
  };
  auto send_pass = [&] {
    for (const Source& source : sequence.sources) {
      for (std::int64_t f = 0; f < source.frames; ++f) {
        if (!send_frame(source, f)) return false;
      }
    }
    return true;
  };

  for (std::int64_t pass = 0; options.repeat == 0 || pass < options.repeat; ++pass) {
    if (!send_pass()) break;
  }
  if (options.resources) platform.report_resources(result.frames, true);
  if (result.frames > 0) platform.wait_until(next_frame_s);
  result.seconds = platform.seconds();
  if (options.checksum) result.picture_checksum = picture_checksum.value();
  return result;
}

}  // namespace morquill
