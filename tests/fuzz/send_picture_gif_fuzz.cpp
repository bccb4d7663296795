// Feeds arbitrary frame rectangles and disposals to morquill-send's GIF
// composition and checks every shown canvas against a model that decides
// each pixel on its own, in 64-bit arithmetic: no rectangle may reach outside
// the canvas, whatever its descriptor claims.
//
// Input: the canvas's width and height (a byte each, 1 to 40), then frames of
// 10 bytes: left, top, width, height (16 bits each, little-endian, as in a
// GIF's image descriptor), the disposal field (its low 3 bits) and a byte
// that seeds the frame's pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif_composer.h"

namespace {

using morquill::Disposal;

constexpr std::size_t kFrameRecordBytes = 10;
constexpr int kMaxFrames = 64;

// A frame's pixel at (x, y) of the frame's own coordinates; some are transparent.
std::uint8_t frame_alpha(std::int64_t x, std::int64_t y, unsigned seed) {
  return (x + 3 * y + seed) % 5 == 0 ? 0 : 255;
}
std::uint8_t frame_luma(std::int64_t x, std::int64_t y, unsigned seed) {
  return static_cast<std::uint8_t>(seed + 7 * x + 11 * y);
}

struct Model {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luma, alpha;
};

bool inside(std::int64_t x, std::int64_t y, const morquill::FrameRect& r) {
  return x >= r.left_px && x < std::int64_t{r.left_px} + r.width_px && y >= r.top_px &&
         y < std::int64_t{r.top_px} + r.height_px;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morquill;
  if (size < 2) return 0;
  Model model;
  model.width = 1 + data[0] % 40;
  model.height = 1 + data[1] % 40;
  const auto count = static_cast<std::size_t>(model.width * model.height);
  model.luma.assign(count, 0);
  model.alpha.assign(count, 0);
  std::vector<std::uint8_t> saved_luma, saved_alpha;
  FrameRect last{};
  Disposal last_disposal = Disposal::kKeep;

  GifComposer composer(model.width, model.height);
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8)); };
  int frames = 0;
  for (std::size_t at = 2; at + kFrameRecordBytes <= size && frames < kMaxFrames; at += kFrameRecordBytes, ++frames) {
    const FrameRect rect{u16(at), u16(at + 2), u16(at + 4), u16(at + 6)};
    const Disposal disposal = disposal_of_field(data[at + 8] & 7u);
    const unsigned seed = data[at + 9];

    // The model: the last frame's disposal, then this frame, pixel by pixel.
    for (int y = 0; y < model.height; ++y) {
      for (int x = 0; x < model.width; ++x) {
        const auto i = static_cast<std::size_t>(y * model.width + x);
        if (last_disposal == Disposal::kBackground && inside(x, y, last)) model.luma[i] = model.alpha[i] = 0;
      }
    }
    if (last_disposal == Disposal::kPrevious) {
      model.luma = saved_luma;
      model.alpha = saved_alpha;
    }
    if (disposal == Disposal::kPrevious) {
      saved_luma = model.luma;
      saved_alpha = model.alpha;
    }
    for (int y = 0; y < model.height; ++y) {
      for (int x = 0; x < model.width; ++x) {
        if (!inside(x, y, rect)) continue;
        const std::int64_t fx = x - std::int64_t{rect.left_px};
        const std::int64_t fy = y - std::int64_t{rect.top_px};
        if (frame_alpha(fx, fy, seed) == 0) continue;
        const auto i = static_cast<std::size_t>(y * model.width + x);
        model.luma[i] = frame_luma(fx, fy, seed);
        model.alpha[i] = 255;
      }
    }
    last = rect;
    last_disposal = disposal;

    // The composer: the frame's visible part decoded, as the codec does.
    const CanvasRect visible = composer.visible_part(rect);
    if (!visible.empty() && (visible.left_px < 0 || visible.top_px < 0 ||
                             visible.left_px + visible.width_px > model.width ||
                             visible.top_px + visible.height_px > model.height)) {
      std::abort();
    }
    Image patch;
    if (!visible.empty()) {
      patch.width_px = visible.width_px;
      patch.height_px = visible.height_px;
      for (int y = 0; y < visible.height_px; ++y) {
        for (int x = 0; x < visible.width_px; ++x) {
          const std::int64_t fx = visible.left_px + x - std::int64_t{rect.left_px};
          const std::int64_t fy = visible.top_px + y - std::int64_t{rect.top_px};
          patch.luma.push_back(frame_luma(fx, fy, seed));
          patch.alpha.push_back(frame_alpha(fx, fy, seed));
        }
      }
    }
    composer.draw(visible, patch, disposal);
    const Image& shown = composer.shown(10);
    if (shown.width_px != model.width || shown.height_px != model.height || shown.delay_ms != 10) std::abort();
    if (shown.luma != model.luma || shown.alpha != model.alpha) std::abort();
  }
  return 0;
}
