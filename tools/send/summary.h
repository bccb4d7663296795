// What morquill-send reports about a run: the progress line and the closing summary with call times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "call_times.h"
#include "geometry.h"
#include "line.h"
#include "process_resources.h"

namespace morquill {

// What the driver was given: the frames it returned from, and those of them
// whose write raised a notice (the driver reports nothing else about a write).
struct HandedFrames {
  std::int64_t frames = 0;
  std::int64_t not_written = 0;
};

// "morquill-send: 2000 frames handed to the driver in 3.20 s, 625.0 frames/s;
// LCD_SendToGfxMemory ms: mean 1.52, median 1.40, p99 3.10, max 7.90": the
// rate is the driver's, not the line's, which carries 22.8 frames/s and
// buffers the rest; no rate for fewer than two frames, no call times when
// nothing was sent. ", 1 not written," after the count when writes raised
// notices; "; picture fnv1a64 0123456789abcdef" when a checksum is given;
// and at the end, when the driver raised notices, "; 2 driver notices: error:
// CreateFile | error: SetCommState". No newline.
std::string summary_line(HandedFrames handed, double seconds, const CallTimes& calls,
                         std::optional<std::uint64_t> picture_checksum = std::nullopt,
                         std::span<const std::string> notices = {});

// The most frames a second the line carries.
inline constexpr double kLineFramesPerSecond =
    static_cast<double>(kLineBaud) / (kLineBitsPerByte * static_cast<double>(kFrameBytes));

// "morquill-send: warning: --fps 30 asks for more than the line carries (22.8
// frames/s at 115200 baud); the frames beyond it wait in buffers". No newline.
std::string fps_warning(double fps);

// "morquill-send: waiting 2.1 s for the board to start: ...". No newline.
std::string reset_wait_line(std::int64_t wait_ms);

// After a contrast sweep: nothing was saved, and how to keep the value that
// looked right (the large number on the card). No newline.
std::string sweep_end_line(const std::string& port);

// What the process holds at one point of a run, as the system reports it.
struct ResourceFigures {
  std::int64_t frames = 0;  // sent before the figures were taken
  bool last = false;        // taken after the last frame
  ProcessResources process;
};

// "morquill-send: resources after frame 1000: pagefile 1572864 bytes, working set 7196672 bytes,
// handles 0, fresh handle 0x30"; "after the last frame, 2000:" for the last. No newline.
std::string resources_line(const ResourceFigures& figures);

// One line for a terminal, redrawn in place: frames sent of the total (0: no end), time, rate.
std::string progress_line(std::int64_t frames, std::int64_t total_frames, double seconds);

}  // namespace morquill
