// Turns the host's pixel block into the display's wire frame. No platform code.
#pragma once

#include <cstdint>

#include "geometry.h"

namespace morquill {

// Fills all kFrameBytes of `frame` from the first kPictureBytes of `pixels`.
// Any non-zero pixel byte is a set pixel. The two buffers must not overlap.
void encode_frame(const std::uint8_t* pixels, std::uint8_t* frame);

}  // namespace morquill
