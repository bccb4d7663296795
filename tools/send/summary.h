// What morquill-send reports about a run: the progress line and the closing summary with call times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "call_times.h"

namespace morquill {

// "morquill-send: 2000 frames in 3.20 s, 625.0 frames/s; LCD_SendToGfxMemory ms: mean 1.52,
// median 1.40, p99 3.10, max 7.90"; without the call times when nothing was sent; with
// "; picture fnv1a64 0123456789abcdef" when a checksum is given; and at the end, when the
// driver raised notices, "; 2 driver notices: error: CreateFile | error: SetCommState". No newline.
std::string summary_line(std::int64_t frames, double seconds, const CallTimes& calls,
                         std::optional<std::uint64_t> picture_checksum = std::nullopt,
                         std::span<const std::string> notices = {});

// What the process holds at one point of a run, as the system reports it.
struct ResourceFigures {
  std::int64_t frames = 0;              // sent before the figures were taken
  bool last = false;                    // taken after the last frame
  std::uint64_t pagefile_bytes = 0;     // PagefileUsage: private memory committed (Wine: anonymous resident)
  std::uint64_t working_set_bytes = 0;  // WorkingSetSize
  std::uint32_t handle_count = 0;       // GetProcessHandleCount (Wine reports 0)
  std::uint32_t fresh_handle = 0;       // the value a handle created now gets: it grows when handles leak
};

// "morquill-send: resources after frame 1000: pagefile 1572864 bytes, working set 7196672 bytes,
// handles 0, fresh handle 0x30"; "after the last frame, 2000:" for the last. No newline.
std::string resources_line(const ResourceFigures& figures);

// One line for a terminal, redrawn in place: frames sent of the total (0: no end), time, rate.
std::string progress_line(std::int64_t frames, std::int64_t total_frames, double seconds);

}  // namespace morquill
