// Draws text into a pixel block with a GDI font, for --text. Windows only.
#pragma once

#include <string>

#include "picture.h"

namespace morquill {

enum class Align { kLeft, kCenter, kRight };

// A raster font with crisp pixels, at one of its own sizes.
inline constexpr char kDefaultFont[] = "Small Fonts";
inline constexpr int kDefaultFontPx = 8;

struct TextStyle {
  std::string font = kDefaultFont;  // face name, UTF-8
  int font_px = kDefaultFontPx;     // character height (em) in display pixels
  Align align = Align::kLeft;
};

struct DrawnText {
  PixelBlock pixels{};
  std::string face;  // the face GDI drew with: it substitutes one it lacks
  int width_px = 0;  // of the widest line
  int height_px = 0; // of all lines
};

// Lines break at "\n" (a newline, or backslash and n as typed in a shell).
// The block of lines is centred vertically and each line aligned as asked,
// without smoothing, so every pixel is on or off. Returns false with `error`
// saying by how many pixels the text is too wide or too tall for 84 x 48.
bool draw_text(const std::string& text, const TextStyle& style, DrawnText& drawn, std::string& error);

}  // namespace morquill
