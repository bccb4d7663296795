// The board's own settings from the host's side: the picture whose frame is
// a settings frame, which morquill-send hands to the driver like any other
// (the driver knows nothing of settings), and the contrast sweep's range.
// No platform code.
#pragma once

#include <cstdint>
#include <string>

#include "picture.h"
#include "settings_frame.h"

namespace morquill {

// A range of operating voltages that covers common modules, for a sweep.
inline constexpr std::uint8_t kSweepFrom = 0x28;
inline constexpr std::uint8_t kSweepTo = 0x58;
// Each value of a sweep stays this long: time to look at the glass.
inline constexpr int kSweepStepMs = 1000;

// The pixel block that the driver encodes into `request`'s settings frame.
PixelBlock settings_picture(const settings_frame::Request& request);

// "0x45": how values are shown and how --contrast takes them.
std::string hex_text(std::uint8_t value);

}  // namespace morquill
