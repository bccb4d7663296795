// Draws pictures and the status line in a terminal with Unicode half blocks.
#include "terminal_view.h"

#include <cstdio>

namespace morquill {

namespace {

// Pictures and counts become strings of glyphs and escape codes here; nothing is printed, so the
// caller can write a whole redraw at once. live_view wraps render_half_blocks, and too_small_view
// takes its place in a small window; both end with a status text such as status_line makes. Each
// starts at the cursor's home and writes over the old screen.
constexpr const char* kGlassSgr = "\x1b[38;5;237;48;5;150m";
constexpr const char* kResetSgr = "\x1b[0m";
constexpr const char* kClearToEol = "\x1b[K";
constexpr const char* kClearBelow = "\x1b[J";

const char* half_block(bool top_dark, bool bottom_dark) {
  if (top_dark && bottom_dark) return "\u2588";
  if (top_dark) return "\u2580";
  if (bottom_dark) return "\u2584";
  return " ";
}

}  // namespace

std::string render_half_blocks(const Picture& picture, bool colour) {
  std::string out;
  // A block glyph is three bytes of UTF-8; the 32 covers a row's colour codes (20 and 4 bytes) and
  // newline.
  out.reserve(static_cast<std::size_t>(kHeightPx / 2 * (kWidthPx * 3 + 32)));
  for (int y = 0; y < kHeightPx; y += 2) {
    if (colour) out += kGlassSgr;
    // Reading y + 1 needs an even picture height.
    for (int x = 0; x < kWidthPx; ++x) out += half_block(picture.dark(x, y), picture.dark(x, y + 1));
    if (colour) out += kResetSgr;
    out += '\n';
  }
  return out;
}

std::string status_line(const FrameCounts& counts, double frames_per_second) {
  char line[160];
  std::snprintf(line, sizeof line, "frames %llu  bad %llu  partial %llu  %.1f frames/s",
                static_cast<unsigned long long>(counts.frames), static_cast<unsigned long long>(counts.bad),
                static_cast<unsigned long long>(counts.partial), frames_per_second);
  return line;
}

std::string live_view(const Picture& picture, const std::string& status, bool colour) {
  std::string out = "\x1b[H";
  out += render_half_blocks(picture, colour);
  // No newline follows the status, as on the window's last row it would scroll the picture.
  out += status;
  out += kClearToEol;
  out += kClearBelow;  // what a smaller window left there
  return out;
}

std::string too_small_view(int columns, int lines, const std::string& status) {
  char line[128];
  std::snprintf(line, sizeof line, "window is %dx%d; the display needs %dx%d", columns, lines, kViewColumns,
                kViewLines);
  return std::string("\x1b[H") + line + kClearToEol + "\n" + status + kClearToEol + kClearBelow;
}

}  // namespace morquill
