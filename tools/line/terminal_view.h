// Draws pictures and the status line in a terminal with Unicode half blocks.
#pragma once

#include <string>

#include "frame_decoder.h"
#include "frame_reader.h"

namespace morquill {

// Two pixel rows per text line: 24 lines of 84 columns, each ending in '\n'.
// With `colour`, dark pixels are drawn dark on a yellow-green glass (256-colour
// SGR) so the panel looks the same on light and dark terminals; without it a
// block glyph is a dark pixel and a space a clear one.
std::string render_half_blocks(const Picture& picture, bool colour);

inline constexpr int kViewColumns = kWidthPx;
inline constexpr int kViewLines = kHeightPx / 2 + 1;  // the picture and the status line

std::string status_line(const FrameCounts& counts, double frames_per_second);

// One in-place redraw: cursor home, the picture (or an empty glass before the
// first frame), the status line; nothing scrolls.
std::string live_view(const Picture& picture, const std::string& status, bool colour);

// Shown instead of the picture when the window cannot hold it without wrapping.
std::string too_small_view(int columns, int lines, const std::string& status);

}  // namespace morquill
