// The serial line and the frame on it, once for both ends: the firmware and
// every program on the host side include this. No platform, no library but
// <stdint.h>: avr-gcc (C++14, in the Arduino IDE too) and the host's
// compilers alike read it.
#pragma once

#include <stdint.h>

namespace wire {

// 115200 baud, 8 data bits, no parity, 1 stop bit; no flow control.
constexpr uint32_t kLineBaud = 115200;
constexpr int kLineDataBits = 8;
constexpr bool kLineParity = false;
constexpr int kLineStopBits = 1;
// A byte on the wire: its start bit, its data bits, its stop bit.
constexpr int kLineBitsPerByte = 1 + kLineDataBits + (kLineParity ? 1 : 0) + kLineStopBits;
static_assert(kLineBitsPerByte == 10, "8N1: ten bits a byte");

// A quiet line for this long ends whatever frame was in progress. A frame
// takes about 44 ms to arrive, with byte gaps well under 1 ms; USB serial
// adapters batch bytes for up to 16 ms, so 20 ms is the shortest gap that is
// never seen inside a frame.
constexpr uint32_t kLineSilenceUs = 20000;

// The display: 84 columns (x = 0 at the left of the host's picture) by 48
// rows (y = 0 at the top), in bands of 8 rows.
constexpr int kWidthPx = 84;
constexpr int kHeightPx = 48;
constexpr int kRowsPerBand = 8;
constexpr int kBands = kHeightPx / kRowsPerBand;
static_assert(kHeightPx % kRowsPerBand == 0, "whole bands");

// The frame: a lead byte of 0, then kBands bands of kWidthPx column bytes.
// Column bytes are vertical, bit 0 on top, and run right to left within a
// band: pixel (x, y) is bit y % 8 of byte 1 + kWidthPx * (y / 8) + (kWidthPx - 1 - x).
constexpr uint8_t kFrameLeadByte = 0x00;
constexpr uint16_t kFrameLeadOffset = 0;
constexpr uint16_t kFrameBandsOffset = 1;
constexpr uint16_t kFrameColumnBytes = static_cast<uint16_t>(kWidthPx * kBands);
constexpr uint16_t kFrameBytes = static_cast<uint16_t>(kFrameBandsOffset + kFrameColumnBytes);
static_assert(kFrameBytes == 505, "a lead byte and 504 column bytes");

static_assert(uint64_t{kLineBitsPerByte} * kFrameBytes * 1000000 / kLineBaud > kLineSilenceUs,
              "a frame outlasts the silence that ends it");

}  // namespace wire
