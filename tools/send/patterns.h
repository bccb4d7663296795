// Built-in test pictures for the display, some of them animated.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "picture.h"

namespace morquill {

enum class PatternId { kOn, kOff, kCheckerboard, kBorder, kBar, kClock, kNoise };

struct Pattern {
  PatternId id;
  std::string_view name;
  std::string_view summary;  // one line for --list-patterns
  bool animated;             // a new picture each frame; a still one is sent once per pass
};

std::span<const Pattern> all_patterns();

// nullptr if there is no pattern of that name.
const Pattern* find_pattern(std::string_view name);

// Side of the solid square that the border pattern puts in its top-left corner.
inline constexpr int kBorderMarkPx = 5;

// Draws frame `frame` (0 first) of the pattern into all kPixelBlockBytes of
// `pixels`; the clock shows `elapsed_s`, the time since sending began.
void draw_pattern(const Pattern& pattern, std::int64_t frame, double elapsed_s, PixelBlock& pixels);

}  // namespace morquill
