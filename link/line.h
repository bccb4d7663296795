// The serial line between host and display, as the host side knows it: its
// format, the silence that separates frames, and (from geometry.h) the frame.
// Everything on the host side that sets up or reads the line takes its facts
// from here. No platform code.
//
// The board's firmware (firmware/) keeps its own copies: it is built by
// avr-gcc apart from the host code and includes none of its headers.
#pragma once

#include <cstdint>

#include "geometry.h"

namespace morquill {

// 115200 baud, 8 data bits, no parity, 1 stop bit; no flow control.
inline constexpr std::uint32_t kLineBaud = 115200;
inline constexpr int kLineDataBits = 8;
inline constexpr bool kLineParity = false;
inline constexpr int kLineStopBits = 1;
// A byte on the wire: its start bit, its data bits, its stop bit.
inline constexpr int kLineBitsPerByte = 1 + kLineDataBits + (kLineParity ? 1 : 0) + kLineStopBits;

// A quiet line for this long ends whatever frame was in progress. A frame
// takes about 44 ms to arrive, with byte gaps well under 1 ms; USB serial
// adapters batch bytes for up to 16 ms, so 20 ms is the shortest gap that is
// never seen inside a frame.
inline constexpr std::int64_t kLineSilenceNs = 20'000'000;

static_assert(kLineBitsPerByte == 10, "8N1: ten bits a byte");
static_assert(std::int64_t{kLineBitsPerByte} * static_cast<std::int64_t>(kFrameBytes) * 1'000'000'000 / kLineBaud > kLineSilenceNs,
              "a frame outlasts the silence that ends it");

}  // namespace morquill
