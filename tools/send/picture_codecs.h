// Decodes picture files with the system's own codecs (the Windows Imaging
// Component) and PNM with our reader, which no platform codec has. Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "picture.h"

namespace morquill {

// An animation frame shown for less than this is given kShortDelayMs, as
// browsers do: such GIFs were made for viewers that ignore tiny delays.
inline constexpr int kShortestDelayMs = 20;
inline constexpr int kShortDelayMs = 100;
// More frames than any animation for an 84 x 48 display needs.
inline constexpr int kMaxPictureFrames = 10000;

// The formats decode_picture reads, for messages and help text.
inline constexpr char kPictureFormats[] = "PNG, JPEG, GIF, BMP, TIFF, ICO, PBM, PGM or PPM";

// Needs COM initialised on the calling thread. Calls `on_frame` with each
// frame in order: an animated GIF's frames composed as a viewer shows them,
// with their delays; an icon's largest image; any other file's first image.
// Stops and returns false when `on_frame` does. Returns false with `error` set
// if the bytes are no picture the system can read, are damaged, or break `limits`.
bool decode_picture(std::span<const std::uint8_t> bytes, const std::function<bool(const Image&)>& on_frame,
                    PictureError& error, const DecodeLimits& limits = {});

}  // namespace morquill
