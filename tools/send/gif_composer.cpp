// The composition of an animated GIF's frames on its logical screen. Every
// rectangle is clipped to the canvas before any pixel is touched.
#include "gif_composer.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace morquill {
namespace {

// The rows and columns that a rectangle and the canvas have in common, from 64-bit edges.
CanvasRect clip(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height, int canvas_width_px,
                int canvas_height_px) {
  // The edges are clamped, not the sizes, so a cut on the left or top also shortens the rectangle.
  // On a canvas 100 wide, left 90 and width 20 give x0 = 90 and x1 = 100, a width of 10.
  // std::clamp needs its bounds in order, so the canvas sizes must not be negative.
  const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, canvas_width_px);
  const std::int64_t y0 = std::clamp<std::int64_t>(top, 0, canvas_height_px);
  const std::int64_t x1 = std::clamp<std::int64_t>(left + std::max<std::int64_t>(width, 0), 0, canvas_width_px);
  const std::int64_t y1 = std::clamp<std::int64_t>(top + std::max<std::int64_t>(height, 0), 0, canvas_height_px);
  // A rectangle wholly off the canvas has both edges clamped to the same side. It comes back as
  // zeros, not as a position with no size, so empty results compare equal.
  if (x1 <= x0 || y1 <= y0) return CanvasRect{};
  return CanvasRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// Called with x = 0 and y = the height, this gives the pixel count of an image: index_of(0, 3, 4)
// is 12. The factors are widened before they are multiplied, so the product is not worked out in
// int.
std::size_t index_of(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

}  // namespace

CanvasRect clip_to_canvas(const FrameRect& frame, int canvas_width_px, int canvas_height_px) {
  return clip(frame.left_px, frame.top_px, frame.width_px, frame.height_px, canvas_width_px, canvas_height_px);
}

Disposal disposal_of_field(unsigned field) {
  if (field == 2) return Disposal::kBackground;
  if (field == 3) return Disposal::kPrevious;
  return Disposal::kKeep;
}

bool check_canvas_limits(std::int64_t width_px, std::int64_t height_px, const DecodeLimits& limits,
                         PictureError& error) {
  // This runs before the product below, which is thus formed only from sizes that passed it.
  if (!check_decode_limits(width_px, height_px, limits, error)) return false;
  if (width_px * height_px > limits.max_canvas_pixels) {
    error.fault = PictureFault::kTooLarge;
    error.message = "has a logical screen of " + std::to_string(width_px) + " x " + std::to_string(height_px) +
                    " pixels, too large to compose its frames on (at most " +
                    std::to_string(limits.max_canvas_pixels) + " pixels)";
    return false;
  }
  return true;
}

GifComposer::GifComposer(int canvas_width_px, int canvas_height_px) {
  // A negative size becomes 0, which gives clip() the ordered bounds it needs and leaves a canvas
  // where nothing can be drawn.
  canvas_.width_px = std::max(canvas_width_px, 0);
  canvas_.height_px = std::max(canvas_height_px, 0);
  const std::size_t count = index_of(0, canvas_.height_px, canvas_.width_px);
  canvas_.luma.assign(count, 0);
  canvas_.alpha.assign(count, 0);  // transparent
}

CanvasRect GifComposer::visible_part(const FrameRect& frame) const {
  return clip_to_canvas(frame, canvas_.width_px, canvas_.height_px);
}

// Undoes the last drawn frame from last_, last_disposal_ and, for kPrevious, the saved rows. With
// last_ empty the loop does not run, so a first call changes no pixel.
void GifComposer::dispose_last() {
  const CanvasRect& r = last_;
  // The saved rows are packed with no gaps, while canvas rows lie a full canvas width apart. For a
  // rectangle 3 wide at left 2, top 1 on a canvas 10 wide, saved goes 0, 3 and row goes 12, 22.
  std::size_t saved = 0;
  for (int y = r.top_px; y < r.top_px + r.height_px; ++y) {
    const std::size_t row = index_of(r.left_px, y, canvas_.width_px);
    const auto width = static_cast<std::size_t>(r.width_px);
    if (last_disposal_ == Disposal::kBackground) {
      std::fill_n(canvas_.luma.begin() + static_cast<std::ptrdiff_t>(row), width, 0);
      std::fill_n(canvas_.alpha.begin() + static_cast<std::ptrdiff_t>(row), width, 0);
    } else if (last_disposal_ == Disposal::kPrevious) {
      std::copy_n(saved_luma_.begin() + static_cast<std::ptrdiff_t>(saved), width,
                  canvas_.luma.begin() + static_cast<std::ptrdiff_t>(row));
      std::copy_n(saved_alpha_.begin() + static_cast<std::ptrdiff_t>(saved), width,
                  canvas_.alpha.begin() + static_cast<std::ptrdiff_t>(row));
      saved += width;
    }
  }
  // Forgetting the rectangle keeps it from being disposed of twice when draw() returns early and
  // records no new one.
  last_ = CanvasRect{};
  last_disposal_ = Disposal::kKeep;
}

void GifComposer::draw(const CanvasRect& visible, const Image& patch, Disposal disposal) {
  // This must come before the saving below: a kPrevious frame has to save the canvas as it is
  // after the earlier frame's disposal, and dispose_last() still needs the old saved rows.
  dispose_last();
  // Only what lies on the canvas and within the patch, whatever the caller passed.
  const CanvasRect r = clip(visible.left_px, visible.top_px, std::min(visible.width_px, patch.width_px),
                            std::min(visible.height_px, patch.height_px), canvas_.width_px, canvas_.height_px);
  // The pixel loop indexes luma and alpha by the patch's stated size without further checks, so
  // both must hold that many entries.
  const bool patch_whole = patch.luma.size() >= index_of(0, patch.height_px, patch.width_px) &&
                           patch.alpha.size() == patch.luma.size();
  if (r.empty() || !patch_whole) return;

  if (disposal == Disposal::kPrevious) {
    // The rows are appended in the order and packing in which dispose_last() reads them back.
    saved_luma_.clear();
    saved_alpha_.clear();
    for (int y = r.top_px; y < r.top_px + r.height_px; ++y) {
      const auto row = static_cast<std::ptrdiff_t>(index_of(r.left_px, y, canvas_.width_px));
      saved_luma_.insert(saved_luma_.end(), canvas_.luma.begin() + row, canvas_.luma.begin() + row + r.width_px);
      saved_alpha_.insert(saved_alpha_.end(), canvas_.alpha.begin() + row, canvas_.alpha.begin() + row + r.width_px);
    }
  }
  // The patch's own origin is the visible rectangle's corner, clipping or not.
  const auto dx = static_cast<int>(std::int64_t{r.left_px} - visible.left_px);
  // Zero when the caller's rectangle starts on the canvas. With visible.top_px at -2, r.top_px is
  // 0 and dy is 2, so the patch's third row lands on the canvas's first.
  const auto dy = static_cast<int>(std::int64_t{r.top_px} - visible.top_px);
  for (int y = 0; y < r.height_px; ++y) {
    for (int x = 0; x < r.width_px; ++x) {
      const std::size_t from = index_of(x + dx, y + dy, patch.width_px);
      // A partly transparent pixel is not blended: it replaces both the luma and the alpha beneath
      // it.
      if (patch.alpha[from] == 0) continue;
      const std::size_t to = index_of(r.left_px + x, r.top_px + y, canvas_.width_px);
      canvas_.luma[to] = patch.luma[from];
      canvas_.alpha[to] = patch.alpha[from];
    }
  }
  // The clipped rectangle is kept, since the saved rows have its size. Disposal waits for the next
  // draw(), so shown() still has this frame.
  last_ = r;
  last_disposal_ = disposal;
}

// The result refers to the composer's own canvas, so the next draw() changes it; a caller that
// keeps a frame must copy it.
const Image& GifComposer::shown(int delay_ms) {
  canvas_.delay_ms = delay_ms;
  return canvas_;
}

}  // namespace morquill
