// The serial line between host and display, as the host side knows it: its
// format, the silence that separates frames, and (from geometry.h) the frame.
// Everything on the host side that sets up or reads the line takes its facts
// from here, and this from firmware/wire.h, the one home of the line's facts
// that the board's firmware includes too. No platform code.
#pragma once

#include <cstdint>

#include "../firmware/wire.h"
#include "geometry.h"

namespace morquill {

// 115200 baud, 8 data bits, no parity, 1 stop bit; no flow control.
inline constexpr std::uint32_t kLineBaud = wire::kLineBaud;
inline constexpr int kLineDataBits = wire::kLineDataBits;
inline constexpr bool kLineParity = wire::kLineParity;
inline constexpr int kLineStopBits = wire::kLineStopBits;
// A byte on the wire: its start bit, its data bits, its stop bit.
inline constexpr int kLineBitsPerByte = wire::kLineBitsPerByte;

// A quiet line for this long ends whatever frame was in progress (wire.h says why 20 ms).
inline constexpr std::int64_t kLineSilenceNs = std::int64_t{wire::kLineSilenceUs} * 1000;

static_assert(std::int64_t{kLineBitsPerByte} * static_cast<std::int64_t>(kFrameBytes) * 1'000'000'000 / kLineBaud > kLineSilenceNs,
              "a frame outlasts the silence that ends it");

}  // namespace morquill
