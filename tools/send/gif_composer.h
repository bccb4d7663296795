// Composes an animated GIF's frames as a viewer shows them: each frame is a
// patch on a canvas of the logical screen's size, drawn over what is there,
// shown, then disposed of as its control block says. No platform code: the
// frames' pixels are decoded elsewhere (by the system's codecs on Windows), so
// the composition runs natively in the unit tests and the fuzzer too.
#pragma once

#include <cstdint>
#include <vector>

#include "picture.h"

namespace morquill {

// A frame's rectangle as its image descriptor gives it (16-bit fields in a
// GIF). Nothing in a file makes it lie on the logical screen.
struct FrameRect {
  std::uint32_t left_px = 0;
  std::uint32_t top_px = 0;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
};

// A rectangle on the canvas: 0 <= left_px and left_px + width_px <= the
// canvas's width, and so for the rows. Empty when it has no pixels.
struct CanvasRect {
  int left_px = 0;
  int top_px = 0;
  int width_px = 0;
  int height_px = 0;
  bool empty() const { return width_px <= 0 || height_px <= 0; }
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// The part of `frame` that lies on a canvas of the given size (empty, at 0, 0,
// when none of it does). Worked out in 64 bits, so no edge wraps.
CanvasRect clip_to_canvas(const FrameRect& frame, int canvas_width_px, int canvas_height_px);

// What becomes of a frame's rectangle once the frame has been shown.
enum class Disposal {
  kKeep,        // left as drawn
  kBackground,  // cleared to the background, which viewers show as transparent
  kPrevious,    // given back what it held before the frame was drawn
};

// The control block's disposal field: 0 (none given) and 1 keep, 2 background,
// 3 previous; the reserved 4 to 7 keep, as browsers do.
Disposal disposal_of_field(unsigned field);

// Refuses a logical screen of no pixels or beyond `limits` (its canvas and
// the copy a restoring frame needs are held while every frame is drawn).
bool check_canvas_limits(std::int64_t width_px, std::int64_t height_px, const DecodeLimits& limits,
                         PictureError& error);

class GifComposer {
 public:
  // A transparent canvas; the size is one that check_canvas_limits accepted.
  GifComposer(int canvas_width_px, int canvas_height_px);

  // The part of a frame at `frame` that lands on the canvas: all of it that
  // needs decoding.
  CanvasRect visible_part(const FrameRect& frame) const;

  // Disposes of the frame shown last, then draws `patch` at `visible` (the
  // frame's visible_part, `patch` the frame's pixels there): its fully
  // transparent pixels leave the canvas as it is. `disposal` is what becomes
  // of `visible` once this frame has been shown. A patch or rectangle that
  // does not match draws only where both lie on the canvas.
  void draw(const CanvasRect& visible, const Image& patch, Disposal disposal);

  // The canvas as a viewer shows it now, with `delay_ms` as its display time.
  const Image& shown(int delay_ms);

 private:
  void dispose_last();

  Image canvas_;  // luma and alpha of the logical screen
  CanvasRect last_;
  Disposal last_disposal_ = Disposal::kKeep;
  // What `last_` held before the last frame was drawn, for Disposal::kPrevious, row-major.
  std::vector<std::uint8_t> saved_luma_;
  std::vector<std::uint8_t> saved_alpha_;
};

}  // namespace morquill
