// When the driver lets the line fall silent between two frames, and for how
// long. A display that lost a byte of a gapless stream finds where frames
// begin again at a silence; a host that sends as fast as the line takes
// frames leaves none, so the driver makes one about once a second. Judged
// from the times the host hands frames over, on a millisecond clock the
// caller reads; no platform code, so it is tested natively on a simulated one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line.h"

namespace morquill {

// The line time of `bytes`, in microseconds, rounded down; for constants only
// (the driver's run time has no 64-bit division).
consteval std::uint64_t line_us(std::uint64_t bytes) {
  return bytes * kLineBitsPerByte * 1'000'000 / kLineBaud;
}

// The line time of `bytes` in whole milliseconds, rounded up, and at least 1:
// what to wait for them to go out. In 32 bits, so for fewer than
// kLineMsMostBytes.
inline constexpr std::uint32_t kLineMsMostBytes = 400'000;
constexpr std::uint32_t line_ms(std::uint32_t bytes) {
  const std::uint32_t ms = (bytes * kLineBitsPerByte * 1000 + kLineBaud - 1) / kLineBaud;
  return ms == 0 ? 1 : ms;
}
static_assert(std::uint64_t{kLineMsMostBytes} * kLineBitsPerByte * 1000 + kLineBaud < (std::uint64_t{1} << 32));
static_assert(line_ms(0) == 1 && line_ms(1024) == 89 && line_ms(505) == 44);

// Frames that follow each other closer than this, on average over a second,
// leave the line less than 1 ms between them: between the 0.5 ms gap the
// display can still see and the 2 ms a host at 21.8 frames/s leaves, so that
// a clock that moves in steps of 16 ms still tells both apart over a second.
inline constexpr std::uint64_t kCloseFrameGapUs = 1000;
inline constexpr std::uint64_t kCloseFramesIntervalUs = line_us(kFrameBytes) + kCloseFrameGapUs;

// At most one pause a second, and only after a whole second of close frames.
inline constexpr std::uint64_t kPauseEveryMs = 1000;

// The frames kept to judge the last second by: more than the line carries in
// a second, so that a whole second is always among them at the line's rate.
inline constexpr std::size_t kFramesJudged = 32;
static_assert((kFramesJudged - 1) * line_us(kFrameBytes) > kPauseEveryMs * 1000,
              "a second of back-to-back frames and the one before it are kept");

// Once the port's own queue is empty, a USB adapter still holds what it took
// from it: a CP2102 up to about 640 bytes, an FT232R about 256, the Uno's
// 16U2 128, a CH340 32 to 64. The pause outlasts the largest of them by the
// silence the display is to see.
inline constexpr std::uint32_t kAdapterBufferBytes = 640;
inline constexpr std::uint64_t kPauseSilenceUs = 1000;
inline constexpr std::uint32_t kAdapterDrainMs =
    static_cast<std::uint32_t>((line_us(kAdapterBufferBytes) + kPauseSilenceUs + 999) / 1000);
static_assert(kAdapterDrainMs < 100, "a pause adds less than 100 ms to a call");

// Which frame the line falls silent before. Zeroed state is valid (no frame
// seen yet), so it can live in zeroed module state.
class LinePause {
 public:
  // A frame is handed over at `now_ms`, before it is written. True: let the
  // line fall silent first, then call paused(); false: the frame is counted.
  bool due(std::uint64_t now_ms);

  // The silence before the frame that due() held back ended at `now_ms`
  // (also when the line could not be made silent): that frame starts the
  // next second.
  void paused(std::uint64_t now_ms);

 private:
  void start(std::uint64_t now_ms);
  void count(std::uint64_t now_ms);

  // When the last frames since the last pause were handed over, a ring:
  // the newest at frame_ms_[(next_ + kFramesJudged - 1) % kFramesJudged].
  std::uint64_t frame_ms_[kFramesJudged] = {};
  std::uint32_t next_ = 0;      // where the next frame's time goes
  std::uint32_t kept_ = 0;      // how many are kept, up to kFramesJudged; 0: none seen yet
  std::uint64_t since_ms_ = 0;  // when the first frame since the last pause was handed over
};

}  // namespace morquill
