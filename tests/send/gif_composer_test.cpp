// The GIF composition on its own: frame rectangles at and beyond every edge of
// the logical screen, drawn and disposed of, and the canvas size limits.
#include "gif_composer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace morquill {
namespace {

constexpr int kScreenW = 84;
constexpr int kScreenH = 48;

// A frame's pixels, all of one luma and opaque.
Image solid(const CanvasRect& r, std::uint8_t luma) {
  Image image;
  image.width_px = r.width_px;
  image.height_px = r.height_px;
  const auto count = static_cast<std::size_t>(r.width_px) * static_cast<std::size_t>(r.height_px);
  image.luma.assign(count, luma);
  image.alpha.assign(count, 255);
  return image;
}

bool in(const CanvasRect& r, int x, int y) {
  return x >= r.left_px && x < r.left_px + r.width_px && y >= r.top_px && y < r.top_px + r.height_px;
}

// The first pixel of `shown` that differs from what `expect` says, or "none".
template <typename Expect>
std::string first_wrong(const Image& shown, Expect expect) {
  for (int y = 0; y < shown.height_px; ++y) {
    for (int x = 0; x < shown.width_px; ++x) {
      const auto i = static_cast<std::size_t>(y * shown.width_px + x);
      const auto [luma, alpha] = expect(x, y);
      if (shown.luma[i] != luma || shown.alpha[i] != alpha) {
        std::ostringstream text;
        text << "(" << x << ", " << y << ") is luma " << int{shown.luma[i]} << " alpha " << int{shown.alpha[i]}
             << ", expected " << luma << " and " << alpha;
        return text.str();
      }
    }
  }
  return "none";
}

struct Edge {
  const char* name;
  FrameRect frame;
  CanvasRect visible;  // worked out by hand
};

// On an 84 x 48 screen. The last ones would wrap in 32-bit arithmetic.
const Edge kEdges[] = {
    {"inside", {10, 20, 4, 4}, {10, 20, 4, 4}},
    {"the whole screen", {0, 0, 84, 48}, {0, 0, 84, 48}},
    {"larger than the screen", {0, 0, 200, 100}, {0, 0, 84, 48}},
    {"across the right edge", {80, 10, 10, 2}, {80, 10, 4, 2}},
    {"across the bottom edge", {5, 46, 3, 5}, {5, 46, 3, 2}},
    {"across the bottom right corner", {83, 47, 2, 2}, {83, 47, 1, 1}},
    {"the last column", {83, 0, 1, 48}, {83, 0, 1, 48}},
    {"just right of the screen", {84, 0, 1, 48}, {}},
    {"just below the screen", {0, 48, 84, 1}, {}},
    {"far beyond the right edge, on the last row", {60000, 47, 200, 1}, {}},
    {"the largest a descriptor can say", {65535, 65535, 65535, 65535}, {}},
    {"no columns", {10, 10, 0, 5}, {}},
    {"no rows", {10, 10, 5, 0}, {}},
    {"left plus width past 32 bits", {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1}, {}},
    {"top plus height past 32 bits", {0, 0xFFFFFFF0u, 1, 0x20u}, {}},
};

TEST(GifComposer, FramesAreClippedToTheScreen) {
  for (const Edge& edge : kEdges) {
    SCOPED_TRACE(edge.name);
    EXPECT_EQ(clip_to_canvas(edge.frame, kScreenW, kScreenH), edge.visible);
  }
}

// Each edge drawn black over a white screen, then disposed of as each method
// says; the next frame is fully transparent, so it shows the disposal alone.
TEST(GifComposer, DrawingAndDisposalStayInsideTheScreen) {
  const CanvasRect whole{0, 0, kScreenW, kScreenH};
  struct Method {
    Disposal disposal;
    const char* name;
  };
  const Method methods[] = {{Disposal::kKeep, "keep"}, {Disposal::kBackground, "background"},
                            {Disposal::kPrevious, "previous"}};
  for (const Edge& edge : kEdges) {
    for (const Method& method : methods) {
      SCOPED_TRACE(std::string(edge.name) + ", disposal " + method.name);
      GifComposer composer(kScreenW, kScreenH);
      composer.draw(whole, solid(whole, 255), Disposal::kKeep);
      const CanvasRect visible = composer.visible_part(edge.frame);
      ASSERT_EQ(visible, edge.visible);
      composer.draw(visible, solid(visible, 0), method.disposal);
      EXPECT_EQ(first_wrong(composer.shown(0), [&](int x, int y) {
                  return std::pair<int, int>{in(visible, x, y) ? 0 : 255, 255};
                }),
                "none")
          << "as the frame is shown";

      Image transparent = solid(CanvasRect{0, 0, 1, 1}, 0);
      transparent.alpha[0] = 0;
      composer.draw(CanvasRect{0, 0, 1, 1}, transparent, Disposal::kKeep);
      EXPECT_EQ(first_wrong(composer.shown(0), [&](int x, int y) {
                  if (!in(visible, x, y) || method.disposal == Disposal::kPrevious) return std::pair<int, int>{255, 255};
                  return method.disposal == Disposal::kKeep ? std::pair<int, int>{0, 255} : std::pair<int, int>{0, 0};
                }),
                "none")
          << "after its disposal";
    }
  }
}

// A frame that restores what it covered, on the first frame and across an
// edge, gives back the transparent screen and the earlier frame.
TEST(GifComposer, RestoringGivesBackWhatEachFrameCovered) {
  GifComposer composer(kScreenW, kScreenH);
  const CanvasRect first = composer.visible_part({70, 40, 30, 30});
  composer.draw(first, solid(first, 100), Disposal::kPrevious);
  const CanvasRect second = composer.visible_part({60, 30, 100, 100});
  composer.draw(second, solid(second, 50), Disposal::kPrevious);
  EXPECT_EQ(first_wrong(composer.shown(0), [&](int x, int y) {
              return in(second, x, y) ? std::pair<int, int>{50, 255} : std::pair<int, int>{0, 0};
            }),
            "none");
  composer.draw(CanvasRect{}, Image{}, Disposal::kKeep);
  EXPECT_EQ(first_wrong(composer.shown(0), [](int, int) { return std::pair<int, int>{0, 0}; }), "none")
      << "the first frame was restored to the transparent screen before the second was drawn";
}

TEST(GifComposer, DisposalFields) {
  const Disposal expected[] = {Disposal::kKeep, Disposal::kKeep, Disposal::kBackground, Disposal::kPrevious,
                               Disposal::kKeep, Disposal::kKeep, Disposal::kKeep, Disposal::kKeep};
  for (unsigned field = 0; field < 8; ++field) EXPECT_EQ(disposal_of_field(field), expected[field]) << field;
}

TEST(GifComposer, CanvasSizeIsBoundedBeforeAnythingIsAllocated) {
  struct Case {
    std::int64_t width_px, height_px;
    PictureFault fault;
    const char* message;
  };
  const Case cases[] = {
      {84, 48, PictureFault::kNone, ""},
      {4096, 4096, PictureFault::kNone, ""},  // exactly the canvas limit
      {4097, 4096, PictureFault::kTooLarge,
       "has a logical screen of 4097 x 4096 pixels, too large to compose its frames on (at most 16777216 pixels)"},
      {8192, 4096, PictureFault::kTooLarge, "has a logical screen of 8192 x 4096 pixels"},  // a picture, not a canvas
      {65535, 1, PictureFault::kTooLarge, "is 65535 x 1 pixels, too large to read"},
      {0, 48, PictureFault::kCorrupt, "is corrupt: it has no pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width_px) + " x " + std::to_string(c.height_px));
    PictureError error;
    EXPECT_EQ(check_canvas_limits(c.width_px, c.height_px, DecodeLimits{}, error), c.fault == PictureFault::kNone);
    EXPECT_EQ(error.fault, c.fault);
    EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
  }
}

}  // namespace
}  // namespace morquill
