// Formats morquill-send's progress and summary lines.
#include "summary.h"

#include <algorithm>
#include <cstdio>

namespace morquill {
namespace {

// snprintf returns the length the whole text would have had, not what fitted. The clamp turns 300
// into the 255 characters present, and a negative error result into an empty string. The values go
// through C varargs, so each must match its conversion exactly, hence the casts at the calls.
std::string format(const char* pattern, auto... values) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, pattern, values...);
  return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

std::string frames_text(std::int64_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

}  // namespace

// Built piece by piece, each optional part bringing its own leading separator, so any of them can
// drop out without leaving a stray one.
std::string summary_line(HandedFrames handed, double seconds, const CallTimes& calls,
                         std::optional<std::uint64_t> picture_checksum, std::span<const std::string> notices) {
  const std::int64_t frames = handed.frames;
  std::string line = "morquill-send: " + frames_text(frames) + " handed to the driver";
  // The closing comma leads into the time: "5 frames handed to the driver, 1 not written, in 0.25
  // s".
  if (handed.not_written != 0) line += ", " + std::to_string(handed.not_written) + " not written,";
  line += format(" in %.2f s", seconds);
  // One frame has no rate: its time is the period the run waited after it.
  if (frames > 1 && seconds > 0) line += format(", %.1f frames/s", static_cast<double>(frames) / seconds);
  if (frames != 0 && calls.calls != 0) {
    line += format("; LCD_SendToGfxMemory ms: mean %.2f, median %.2f, p99 %.2f, max %.2f", calls.mean_ms,
                   calls.median_ms, calls.p99_ms, calls.max_ms);
  }
  if (picture_checksum) {
    // Padded with zeros to 16 digits, so checksums line up and compare as text.
    line += format("; picture fnv1a64 %016llx", static_cast<unsigned long long>(*picture_checksum));
  }
  if (!notices.empty()) {
    line += "; " + std::to_string(notices.size()) + (notices.size() == 1 ? " driver notice: " : " driver notices: ");
    // Joined as strings rather than through format, whose 255 characters could cut long notices
    // short.
    for (std::size_t i = 0; i < notices.size(); ++i) line += (i == 0 ? "" : " | ") + notices[i];
  }
  return line;
}

std::string resources_line(const ResourceFigures& figures) {
  // The comma belongs to the count in the last form only: "after the last frame, 2000:" against
  // "after frame 1000:".
  const std::string when = figures.last ? format("after the last frame, %lld:", static_cast<long long>(figures.frames))
                                        : format("after frame %lld:", static_cast<long long>(figures.frames));
  return "morquill-send: resources " + when +
         format(" pagefile %llu bytes, working set %llu bytes, handles %lu, fresh handle 0x%lx",
                static_cast<unsigned long long>(figures.process.pagefile_bytes),
                static_cast<unsigned long long>(figures.process.working_set_bytes),
                static_cast<unsigned long>(figures.process.handle_count),
                static_cast<unsigned long>(figures.process.fresh_handle));
}

// Does not compare the rate with the line's; that decision is the caller's. %g drops needless
// zeros, so 30 prints as "30" and 12.5 as "12.5".
std::string fps_warning(double fps) {
  return format("morquill-send: warning: --fps %g asks for more than the line carries (%.1f frames/s at %lu "
                "baud); the frames beyond it wait in buffers",
                fps, kLineFramesPerSecond, static_cast<unsigned long>(kLineBaud));
}

std::string reset_wait_line(std::int64_t wait_ms) {
  return format("morquill-send: waiting %.1f s for the board to start: an Arduino resets when its port opens "
                "(--no-reset-wait skips this)",
                static_cast<double>(wait_ms) / 1000.0);
}

// The port is appended as a string, so its length is not limited by format's buffer.
std::string sweep_end_line(const std::string& port) {
  return "morquill-send: sweep done, nothing saved (the board keeps the last value until it is switched off); "
         "to keep the value that looked right, the large number on the card, run: morquill-send --port " +
         port + " --contrast VALUE";
}

std::string progress_line(std::int64_t frames, std::int64_t total_frames, double seconds) {
  // No time elapsed yet gives a rate of 0.0 instead of a division by zero.
  const double rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
  std::string line = "morquill-send: " + std::to_string(frames);
  // A total of 0 means no end, so the count stands alone: "120 frames" rather than "120/2000
  // frames".
  if (total_frames > 0) line += "/" + std::to_string(total_frames);
  return line + format(" frames, %.1f s, %.1f frames/s", seconds, rate);
}

}  // namespace morquill
