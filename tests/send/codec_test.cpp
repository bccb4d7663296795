// Decodes every picture kind through the system's Windows Imaging Component
// (under Wine, the real one) and compares pixel for pixel with references
// drawn here; also the refusal of damaged files and hostile headers.
#include "picture_codecs.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "test_images.h"

namespace morquill {
namespace {

using test::Bytes;
using test::Rgba;
using test::RgbaImage;
using test::kBlack;
using test::kWhite;

class Codecs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  static void TearDownTestSuite() { CoUninitialize(); }
};

struct Decoded {
  bool ok = false;
  PictureError error;
  std::vector<PixelBlock> frames;
  std::vector<int> delays_ms;
};

Decoded decode(const Bytes& file, const ConvertOptions& options = {}, const DecodeLimits& limits = {}) {
  Decoded decoded;
  decoded.ok = decode_picture(
      file,
      [&](const Image& image) {
        PixelBlock& pixels = decoded.frames.emplace_back();
        pixels.fill(0xFF);  // a byte left unwritten shows up
        decoded.delays_ms.push_back(image.delay_ms);
        return convert_image(image, options, pixels, decoded.error);
      },
      decoded.error, limits);
  return decoded;
}

TEST_F(Codecs, EveryFormatGivesTheSamePicture) {
  const PixelBlock expected = test::reference();
  const RgbaImage image = test::from_block(expected);
  // Colours a plain channel average would get wrong: dark red is set, cyan clear.
  const RgbaImage colour = test::from_block(expected, 1, {200, 0, 0, 255}, {0, 255, 255, 255});
  const RgbaImage with_alpha = test::from_block(expected, 1, kBlack, {0, 0, 0, 0});
  std::vector<std::uint8_t> indices;
  for (std::size_t i = 0; i < kPictureBytes; ++i) indices.push_back(expected[i] != 0 ? 0 : 1);
  const std::array<Rgba, 4> palette = {kBlack, kWhite, Rgba{255, 0, 0, 255}, Rgba{0, 255, 0, 255}};

  struct Case {
    const char* name;
    Bytes file;
    bool fit;
  };
  const Case cases[] = {
      {"PNG grey", test::png(image, 1), false},
      {"PNG grey + alpha, clear pixels transparent black", test::png(with_alpha, 2), false},
      {"PNG RGB", test::png(colour, 3), false},
      {"PNG RGBA, clear pixels transparent black", test::png(with_alpha, 4), false},
      {"BMP 24-bit, bottom row first", test::bmp24_rows(colour, false), false},
      {"BMP 24-bit, top row first", test::bmp24_rows(colour, true), false},
      {"BMP 24-bit by stb", test::bmp24(colour), false},
      {"BMP 1-bit, rows padded to 4 bytes", test::bmp1(image, {kWhite, kBlack}), false},
      {"BMP 1-bit, palette reversed", test::bmp1(image, {kBlack, kWhite}), false},
      {"GIF with a palette", test::gif(kWidthPx, kHeightPx, indices, palette, -1), false},
      {"TIFF RGB", test::tiff(colour), false},
      {"ICO with a PNG image", test::ico(with_alpha), false},
      // Lossy: drawn at twice the size and fitted, each pixel the average of four.
      {"JPEG", test::jpeg(test::from_block(expected, 2), 95), true},
      {"PBM raw, through our own reader", test::pbm_raw(image), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.file, {.fit = c.fit});
    ASSERT_TRUE(decoded.ok) << decoded.error.message;
    ASSERT_EQ(decoded.frames.size(), 1u);
    EXPECT_BLOCK_EQ(decoded.frames[0], expected);
    EXPECT_EQ(decoded.delays_ms[0], 0) << "a still picture has no delay of its own";
  }
}

// The sample picture comes as PNG and as PBM of the same pixels, so that a
// native program can know what the PNG shows without the system's codecs.
TEST_F(Codecs, TheSamplePngAndPbmAgree) {
  auto read = [](const char* name) {
    const std::string path = std::string(MORQUILL_SOURCE_DIR) + "/tools/send/samples/" + name;
    Bytes bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
      std::fclose(file);
    }
    return bytes;
  };
  const Decoded png = decode(read("morquill.png"));
  const Decoded pbm = decode(read("morquill.pbm"));
  ASSERT_TRUE(png.ok) << png.error.message;
  ASSERT_TRUE(pbm.ok) << pbm.error.message;
  EXPECT_GT(count_set_pixels(png.frames[0]), 100);
  EXPECT_BLOCK_EQ(png.frames[0], pbm.frames[0]);
}

TEST_F(Codecs, GifTransparencyBlendsAsDocumented) {
  const std::array<Rgba, 4> palette = {kBlack, kWhite, Rgba{255, 0, 0, 255}, Rgba{0, 255, 0, 255}};
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) indices.push_back(static_cast<std::uint8_t>(x % 4));
  }
  struct Case {
    const char* name;
    int transparent_index;
    bool invert;
    std::array<bool, 4> set;  // per palette index: black, white, red, green
  };
  const Case cases[] = {
      {"opaque", -1, false, {true, false, true, false}},
      {"opaque inverted", -1, true, {false, true, false, true}},
      {"green transparent", 3, false, {true, false, true, false}},
      {"green transparent inverted", 3, true, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(test::gif(kWidthPx, kHeightPx, indices, palette, c.transparent_index),
                                   {.invert = c.invert});
    ASSERT_TRUE(decoded.ok) << decoded.error.message;
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(decoded.frames[0][static_cast<std::size_t>(x)], c.set[static_cast<std::size_t>(x)] ? 1 : 0) << x;
      EXPECT_EQ(decoded.frames[0][static_cast<std::size_t>(47 * kWidthPx + 80 + x)],
                c.set[static_cast<std::size_t>(x)] ? 1 : 0)
          << x << " on the last row";
    }
  }
}

// Three frames on a white screen: a black square patch, then a transparent
// patch that leaves it, then one that is disposed of back to the background.
TEST_F(Codecs, AnimatedGifFramesAreComposedWithTheirDelays) {
  const std::array<Rgba, 4> palette = {kBlack, kWhite, kBlack, kWhite};
  auto patch = [](int w, int h, std::uint8_t index) { return std::vector<std::uint8_t>(std::size_t(w * h), index); };
  const Bytes file = test::animated_gif(
      kWidthPx, kHeightPx, palette,
      {
          {0, 0, kWidthPx, kHeightPx, patch(kWidthPx, kHeightPx, 1), 5, 1, -1},  // white screen, 50 ms
          {10, 20, 4, 4, patch(4, 4, 0), 20, 2, -1},                           // black square, disposed after
          {40, 0, 2, 2, patch(2, 2, 3), 1, 1, 3},                              // transparent: nothing drawn; 10 ms
      });
  const Decoded decoded = decode(file);
  ASSERT_TRUE(decoded.ok) << decoded.error.message;
  ASSERT_EQ(decoded.frames.size(), 3u);
  EXPECT_EQ(decoded.delays_ms, (std::vector<int>{50, 200, kShortDelayMs})) << "10 ms is below the shortest delay";

  PixelBlock white{};
  PixelBlock square{};
  for (int y = 20; y < 24; ++y) {
    for (int x = 10; x < 14; ++x) square[static_cast<std::size_t>(y * kWidthPx + x)] = 1;
  }
  EXPECT_BLOCK_EQ(decoded.frames[0], white);
  EXPECT_BLOCK_EQ(decoded.frames[1], square);
  // The square was disposed of to the background: transparent, which is clear on the display.
  EXPECT_BLOCK_EQ(decoded.frames[2], white);
}

// A frame at and beyond each edge of the logical screen, black over a white
// screen, disposed of by each method; the next frame is a transparent dot.
// With --invert the white screen is set and what went back to the
// background (transparent) is clear, so every step shows.
TEST_F(Codecs, GifFramesAreClippedToTheScreenForDrawingAndDisposal) {
  struct Edge {
    const char* name;
    int left_px, top_px, width_px, height_px;
    int visible_left, visible_top, visible_right, visible_bottom;  // the part on the screen, worked out by hand
  };
  const Edge edges[] = {
      {"across the right edge", 80, 10, 10, 2, 80, 10, 84, 12},
      {"across the bottom edge", 5, 46, 3, 5, 5, 46, 8, 48},
      {"across the bottom right corner", 83, 47, 2, 2, 83, 47, 84, 48},
      {"larger than the screen", 0, 0, 100, 60, 0, 0, 84, 48},
      {"just right of the screen", 84, 0, 1, 48, 0, 0, 0, 0},
      {"just below the screen", 0, 48, 84, 1, 0, 0, 0, 0},
      // What a crafted file did: clearing it wrapped an unsigned width and wrote past the canvas.
      {"far beyond the right edge, on the last row", 60000, 47, 200, 1, 0, 0, 0, 0},
      {"as far as a descriptor goes, as wide as a frame may be", 65535, 47, 16384, 1, 0, 0, 0, 0},
  };
  const std::array<Rgba, 4> palette = {kBlack, kWhite, kBlack, kWhite};
  auto patch = [](int w, int h, std::uint8_t index) { return std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h), index); };
  for (const Edge& edge : edges) {
    for (const int disposal : {1, 2, 3}) {
      SCOPED_TRACE(std::string(edge.name) + ", disposal " + std::to_string(disposal));
      const Bytes file = test::animated_gif(
          kWidthPx, kHeightPx, palette,
          {
              {0, 0, kWidthPx, kHeightPx, patch(kWidthPx, kHeightPx, 1), 10, 1, -1},
              {edge.left_px, edge.top_px, edge.width_px, edge.height_px, patch(edge.width_px, edge.height_px, 0), 10,
               disposal, -1},
              {0, 0, 1, 1, patch(1, 1, 3), 10, 1, 3},
          });
      const Decoded decoded = decode(file, {.invert = true});
      ASSERT_TRUE(decoded.ok) << decoded.error.message;
      ASSERT_EQ(decoded.frames.size(), 3u);
      PixelBlock screen{};
      PixelBlock drawn{};
      for (int y = 0; y < kHeightPx; ++y) {
        for (int x = 0; x < kWidthPx; ++x) {
          const auto i = static_cast<std::size_t>(y * kWidthPx + x);
          screen[i] = 1;
          const bool covered = x >= edge.visible_left && x < edge.visible_right && y >= edge.visible_top &&
                               y < edge.visible_bottom;
          drawn[i] = covered ? 0 : 1;
        }
      }
      EXPECT_BLOCK_EQ(decoded.frames[0], screen);
      EXPECT_BLOCK_EQ(decoded.frames[1], drawn);
      // Kept, the frame stays; back to the background, its part is transparent (clear) as well; restored, it is gone.
      EXPECT_BLOCK_EQ(decoded.frames[2], disposal == 3 ? screen : drawn);
    }
  }
}

TEST_F(Codecs, DamagedFilesAreRefusedWithOneLine) {
  const RgbaImage image = test::from_block(test::reference());
  const std::vector<std::uint8_t> indices(kPictureBytes, 1);
  struct Format {
    const char* name;
    Bytes file;
  };
  const Format formats[] = {
      {"PNG", test::png(image, 1)},
      {"GIF", test::gif(kWidthPx, kHeightPx, indices, {kBlack, kWhite, kBlack, kWhite}, -1)},
      {"BMP 24-bit", test::bmp24_rows(image, true)},
      {"TIFF", test::tiff(image)},
      {"JPEG", test::jpeg(image, 90)},
  };
  // A file cut short is refused, never sent with the missing part made up (Wine's decoders all refuse).
  for (const Format& format : formats) {
    for (const test::Cut& cut : test::cuts_of(format.name, format.file)) {
      SCOPED_TRACE(cut.name);
      const Decoded decoded = decode(cut.file);
      EXPECT_FALSE(decoded.ok);
      EXPECT_TRUE(decoded.error.fault == PictureFault::kCorrupt || decoded.error.fault == PictureFault::kUnknownFormat)
          << decoded.error.message;
      EXPECT_EQ(decoded.error.message.find('\n'), std::string::npos);
    }
  }
  struct Case {
    const char* name;
    Bytes file;
    PictureFault fault;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, PictureFault::kEmpty, "is empty"},
      {"text", test::bytes_of("hello, display\n"), PictureFault::kUnknownFormat,
       "is not a PNG, JPEG, GIF, BMP, TIFF, ICO, PBM, PGM or PPM picture"},
      {"PNG signature only", test::bytes_of("\x89PNG\r\n\x1a\n"), PictureFault::kCorrupt, "is corrupt or cut short"},
      {"wrong size", test::png(test::filled(100, 60, kBlack), 1), PictureFault::kWrongSize,
       "is 100 x 60 pixels, not 84 x 48; use --fit to scale it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.file);
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.error.fault, c.fault) << decoded.error.message;
    EXPECT_TRUE(decoded.error.message.starts_with(c.message)) << decoded.error.message;
  }
}

TEST_F(Codecs, HugeHeadersAreRefusedBeforeDecoding) {
  Bytes png_header = test::png(test::filled(1, 1, kBlack), 1);
  const std::uint8_t huge_side[] = {0x00, 0x00, 0x50, 0x00};  // 20480
  std::copy(std::begin(huge_side), std::end(huge_side), png_header.begin() + 16);
  std::copy(std::begin(huge_side), std::end(huge_side), png_header.begin() + 20);
  const Decoded png = decode(png_header);
  EXPECT_FALSE(png.ok);
  // Either the header is refused by its size, or the decoder already finds it damaged.
  EXPECT_TRUE(png.error.fault == PictureFault::kTooLarge || png.error.fault == PictureFault::kCorrupt)
      << png.error.message;
  const Decoded gif = decode(test::gif(100, 100, std::vector<std::uint8_t>(10000, 0), {kBlack, kWhite, kBlack, kWhite}, -1),
                             {}, {64, 1 << 20});
  EXPECT_FALSE(gif.ok);
  EXPECT_EQ(gif.error.fault, PictureFault::kTooLarge);
  EXPECT_NE(gif.error.message.find("is 100 x 100 pixels, too large"), std::string::npos) << gif.error.message;

  // A frame beyond a picture's limits, on a small screen: the message names the frame.
  const Decoded frame = decode(test::animated_gif(kWidthPx, kHeightPx, {kBlack, kWhite, kBlack, kWhite},
                                                  {{0, 0, 200, 1, std::vector<std::uint8_t>(200, 0), 10, 1, -1}}),
                               {}, {128, 1 << 20});
  EXPECT_FALSE(frame.ok);
  EXPECT_EQ(frame.error.fault, PictureFault::kTooLarge);
  EXPECT_TRUE(frame.error.message.starts_with("has a frame of 200 x 1 pixels, too large to read")) << frame.error.message;

  // A logical screen within a picture's limits but too large to keep as a
  // canvas (with its copy) through every frame: refused before it is made.
  const Decoded screen = decode(test::animated_gif(16384, 1025, {kBlack, kWhite, kBlack, kWhite},
                                                   {{0, 0, 1, 1, {0}, 10, 3, -1}, {0, 0, 1, 1, {1}, 10, 3, -1}}),
                                {.fit = true});
  EXPECT_FALSE(screen.ok);
  EXPECT_EQ(screen.error.fault, PictureFault::kTooLarge) << screen.error.message;
  EXPECT_TRUE(screen.error.message.starts_with("has a logical screen of 16384 x 1025 pixels, too large to compose"))
      << screen.error.message;
}

}  // namespace
}  // namespace morquill
