// Tests the platform-free picture code: the PNM reader, thresholding, transparency, fitting,
// dithering and the refusal of bad files. The system's codecs are tested in codec_test.cpp.
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "patterns.h"
#include "test_images.h"

namespace morquill {
namespace {

using test::Bytes;
using test::Rgba;
using test::RgbaImage;
using test::kBlack;
using test::kWhite;

// Draws frame 0 of a pattern into a zeroed block. The lookup is not checked for null, so the name
// has to be one of the built-in ones.
PixelBlock pattern_block(const char* name) {
  PixelBlock pixels{};
  draw_pattern(*find_pattern(name), 0, 0.0, pixels);
  return pixels;
}

using test::reference;

// Builds a decoded image without going through a file. It takes the red channel as the luminance,
// so it suits greys only: pure green would get luma 0 here, not the 150 that the decoder gives.
// Colours are therefore tested through PPM files.
Image image_of(const RgbaImage& rgba) {
  Image image;
  image.width_px = rgba.width_px;
  image.height_px = rgba.height_px;
  for (const Rgba& p : rgba.pixels) {
    image.luma.push_back(p.r);
    image.alpha.push_back(p.a);
  }
  return image;
}

// Chains the two steps from file bytes to display block. Whichever step fails fills in the error.
// When decoding fails the function returns before the block is touched.
bool convert_picture(const Bytes& bytes, const ConvertOptions& options, PixelBlock& pixels, PictureError& error,
                     const DecodeLimits& limits = {}) {
  Image image;
  if (!decode_pnm(bytes, image, error, limits)) return false;
  return convert_image(image, options, pixels, error);
}

// Converts with the output pre-filled with `fill`, so that an unwritten byte shows up.
PixelBlock convert(const Bytes& bytes, const ConvertOptions& options, std::uint8_t fill = 0xFF) {
  PixelBlock pixels;
  pixels.fill(fill);
  PictureError error;
  // EXPECT, not ASSERT, because the function returns a value; on failure the block is still
  // returned and its comparison in the test fails as well.
  EXPECT_TRUE(convert_picture(bytes, options, pixels, error)) << error.message;
  return pixels;
}

// A pixel is set when its luma is below threshold x 255, and invert swaps that. At 0.5 the line is
// 127.5, so 127 is set and 128 is clear; at 0.25 it is 63.75, between 63 and 64. The comparison is
// strict, which is why nothing is darker than 0 and white is not darker than 1.
TEST(Convert, ThresholdInvertAndTransparency) {
  struct Case {
    const char* name;
    std::uint8_t luma;
    std::uint8_t alpha;
    double threshold;
    bool invert;
    bool set;
  };
  // Partly transparent pixels blend over the background that comes out clear: white normally,
  // black when inverted. Black at alpha 128 gives 255 x 127 / 255 = 127 and is set; at alpha 127
  // it gives 128 and is clear. Alpha 0 needs a rule of its own: blended over black it would be 0,
  // and inverted at threshold 0 black is set, yet the pixel has to stay clear.
  const Case cases[] = {
      {"127 is darker than half", 127, 255, 0.5, false, true},
      {"128 is not darker than half", 128, 255, 0.5, false, false},
      {"inverted 127 is clear", 127, 255, 0.5, true, false},
      {"inverted 128 is set", 128, 255, 0.5, true, true},
      {"63 is darker than a quarter", 63, 255, 0.25, false, true},
      {"64 is not darker than a quarter", 64, 255, 0.25, false, false},
      {"nothing is darker than 0", 0, 255, 0.0, false, false},
      {"inverted at 0 black is set", 0, 255, 0.0, true, true},
      {"254 is darker than 1", 254, 255, 1.0, false, true},
      {"white is not darker than 1", 255, 255, 1.0, false, false},
      {"inverted at 1 white is set", 255, 255, 1.0, true, true},
      {"transparent black is clear", 0, 0, 0.5, false, false},
      {"transparent white is clear inverted", 255, 0, 0.5, true, false},
      {"transparent is clear even inverted at 0", 0, 0, 0.0, true, false},
      {"black at alpha 128 blends to 127 over white", 0, 128, 0.5, false, true},
      {"black at alpha 127 blends to 128 over white", 0, 127, 0.5, false, false},
      {"white at alpha 128 blends to 128 over black", 255, 128, 0.5, true, true},
      {"white at alpha 127 blends to 127 over black", 255, 127, 0.5, true, false},
      {"almost transparent white is clear inverted", 255, 1, 0.5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = image_of(test::filled(kWidthPx, kHeightPx, {c.luma, c.luma, c.luma, c.alpha}));
    // Two fills, because each hides one kind of omission: an unwritten clear pixel goes unseen
    // over 0x00, and an unwritten byte shows under 0xFF whatever it should be.
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      PixelBlock pixels;
      pixels.fill(fill);
      PictureError error;
      // The options are filled by position, so the order of the members of ConvertOptions matters
      // to this line.
      ASSERT_TRUE(convert_image(image, {c.threshold, c.invert, false}, pixels, error)) << error.message;
      PixelBlock expected{};
      // Only the picture part is filled; the bytes after it stay 0 in the expected block, so the
      // comparison covers them too.
      std::fill(expected.begin(), expected.begin() + kPictureBytes, c.set ? 1 : 0);
      EXPECT_BLOCK_EQ(pixels, expected);
    }
  }
}

// The weights are 0.299 for red, 0.587 for green and 0.114 for blue. Full red is 0.299 x 255 =
// 76.2, so 76; full green is 149.7, so 150; full blue is 29.1, so 29. With the line at 127.5,
// green alone of the three is clear.
TEST(Convert, LuminanceUsesRec601Weights) {
  struct Case {
    const char* name;
    Rgba colour;
    bool set;  // at the default threshold
  };
  // A plain channel average would make red, green and blue all 85, all set.
  const Case cases[] = {
      {"red is luma 76", {255, 0, 0, 255}, true},
      {"green is luma 150", {0, 255, 0, 255}, false},
      {"blue is luma 29", {0, 0, 255, 255}, true},
      {"yellow is luma 226", {255, 255, 0, 255}, false},
      {"magenta is luma 105", {255, 0, 255, 255}, true},
      {"grey 127 stays 127", {127, 127, 127, 255}, true},
      {"grey 128 stays 128", {128, 128, 128, 255}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = test::filled(kWidthPx, kHeightPx, c.colour);
    // The weighting happens in the decoder, so the colours have to go through real files, once
    // with binary samples and once with samples as text.
    for (const Bytes& file : {test::ppm_raw(image), test::ppm_plain(image)}) {
      const PixelBlock pixels = convert(file, {});
      // The image is one flat colour, so the count must be either the whole picture or nothing.
      EXPECT_EQ(count_set_pixels(pixels), c.set ? static_cast<int>(kPictureBytes) : 0);
    }
  }
}

TEST(Decode, EveryPnmVariantGivesTheSamePicture) {
  const PixelBlock expected = reference();
  const RgbaImage image = test::from_block(expected);
  // Colours a plain channel average would get wrong: dark red is set, cyan clear.
  const RgbaImage colour = test::from_block(expected, 1, {200, 0, 0, 255}, {0, 255, 255, 255});
  struct Case {
    const char* name;
    Bytes file;
  };
  // A raw PBM row of 84 bits takes 11 bytes with 4 bits of padding; a reader that ran on into the
  // padding would shift the rows below. With maxval 65535 a sample takes two bytes. With maxval 15
  // samples must be scaled, since an unscaled white of 15 would count as dark.
  const Case cases[] = {
      {"PBM raw, rows padded to bytes", test::pbm_raw(image)},
      {"PBM plain", test::pbm_plain(image)},
      {"PGM raw", test::pgm_raw(image)},
      {"PGM raw 16-bit", test::pgm_raw(image, 65535)},
      {"PGM raw maxval 15", test::pgm_raw(image, 15)},
      {"PGM plain", test::pgm_plain(image)},
      {"PPM raw", test::ppm_raw(colour)},
      {"PPM plain", test::ppm_plain(colour)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_BLOCK_EQ(convert(c.file, {}), expected);
    // The second pass starts from a zeroed block, so that the result is seen not to depend on what
    // the block held before.
    EXPECT_BLOCK_EQ(convert(c.file, {}, 0x00), expected);
  }
}

// The scale is the largest at which both sides fit, and the rest is shared out as clear bars. 100
// x 20 scales by 0.84 to 84 x 16.8, rounded to 17 rows; the 31 spare rows leave 15 above, so rows
// 15 to 31 are set. 20 x 100 scales by 0.48 to 9.6, rounded to 10 columns, starting at (84 - 10) /
// 2 = 37.
TEST(Fit, ScalesDownKeepingAspectAndCentres) {
  struct Case {
    const char* name;
    RgbaImage image;
    ConvertOptions options;
    // Tells for a pixel of the display whether it should be set. Some cases capture the border
    // block by reference, so that block has to outlive the table.
    std::function<bool(int x, int y)> set;
  };
  const PixelBlock border = pattern_block("border");
  RgbaImage corner = test::filled(42, 24, kWhite);
  // One black pixel in the corner must grow to exactly 2 x 2 pixels, which shows that enlarging
  // neither shifts nor smears it.
  corner.at(0, 0) = kBlack;
  const Case cases[] = {
      {"168 x 96 of 2 x 2 squares halves exactly", test::from_block(border, 2), {.fit = true},
       [&](int x, int y) { return border[static_cast<std::size_t>(y * kWidthPx + x)] != 0; }},
      {"84 x 48 is unchanged", test::from_block(border, 1), {.fit = true},
       [&](int x, int y) { return border[static_cast<std::size_t>(y * kWidthPx + x)] != 0; }},
      {"100 x 20 becomes 84 x 17 with clear bars above and below", test::filled(100, 20, kBlack),
       {.fit = true}, [](int, int y) { return y >= 15 && y < 32; }},
      {"20 x 100 becomes 10 x 48 with clear bars left and right", test::filled(20, 100, kBlack),
       {.fit = true}, [](int x, int) { return x >= 37 && x < 47; }},
      {"inverted, the bars stay clear", test::filled(100, 20, kWhite), {.invert = true, .fit = true},
       [](int, int y) { return y >= 15 && y < 32; }},
      {"42 x 24 doubles", corner, {.fit = true}, [](int x, int y) { return x < 2 && y < 2; }},
      {"1 x 1 becomes a centred 48 x 48 square", test::filled(1, 1, kBlack), {.fit = true},
       [](int x, int) { return x >= 18 && x < 66; }},
      {"fully transparent stays clear", test::filled(300, 300, {0, 0, 0, 0}), {.invert = true, .fit = true},
       [](int, int) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built from the predicate over the picture alone, so the bytes past it stay 0 and are
    // compared as well.
    PixelBlock expected{};
    for (int y = 0; y < kHeightPx; ++y) {
      for (int x = 0; x < kWidthPx; ++x) expected[static_cast<std::size_t>(y * kWidthPx + x)] = c.set(x, y) ? 1 : 0;
    }
    PixelBlock pixels;
    pixels.fill(0xFF);
    PictureError error;
    ASSERT_TRUE(convert_image(image_of(c.image), c.options, pixels, error)) << error.message;
    EXPECT_BLOCK_EQ(pixels, expected);
  }
}

TEST(Fit, AveragesTheAreaEachPixelCovers) {
  struct Case {
    const char* name;
    int black_of_four;
    bool set;
  };
  // Each 2 x 2 square of a 168 x 96 image becomes one pixel; two black of four average to 127.5, not darker than half.
  const Case cases[] = {
      {"none black", 0, false}, {"one black", 1, false}, {"two black", 2, false},
      {"three black", 3, true}, {"all black", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image = test::filled(2 * kWidthPx, 2 * kHeightPx, kWhite);
    for (int y = 0; y < image.height_px; ++y) {
      for (int x = 0; x < image.width_px; ++x) {
        // Numbers the pixels of a 2 x 2 square 0 to 3, left to right and then down, and blackens
        // those below the count. With 3, all but the bottom right turn black.
        if ((y % 2) * 2 + (x % 2) < c.black_of_four) image.at(x, y) = kBlack;
      }
    }
    PixelBlock pixels{};
    PictureError error;
    ASSERT_TRUE(convert_image(image_of(image), {.fit = true}, pixels, error));
    EXPECT_EQ(count_set_pixels(pixels), c.set ? static_cast<int>(kPictureBytes) : 0);
  }
}

// The last case has the sides swapped and so the same 4032 pixels as the display, which shows that
// width and height are compared and not just the pixel count.
TEST(Refuse, WrongSizeNamesTheSize) {
  struct Case {
    int width_px;
    int height_px;
    const char* message;
  };
  const Case cases[] = {
      {100, 60, "is 100 x 60 pixels, not 84 x 48; use --fit to scale it"},
      {85, 48, "is 85 x 48 pixels, not 84 x 48; use --fit to scale it"},
      {84, 47, "is 84 x 47 pixels, not 84 x 48; use --fit to scale it"},
      {48, 84, "is 48 x 84 pixels, not 84 x 48; use --fit to scale it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PixelBlock pixels;
    PictureError error;
    // The file itself is good and decodes; the refusal comes from convert_image, because fit is
    // off by default.
    EXPECT_FALSE(convert_picture(test::pgm_raw(test::filled(c.width_px, c.height_px, kBlack)), {}, pixels, error));
    EXPECT_EQ(error.fault, PictureFault::kWrongSize);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(Refuse, EmptyUnknownCorruptAndTruncatedFiles) {
  const RgbaImage image = test::from_block(reference());
  struct Format {
    const char* name;
    Bytes file;
  };
  const Format formats[] = {
      {"PBM raw", test::pbm_raw(image)},
      {"PBM plain", test::pbm_plain(image)},
      {"PGM raw", test::pgm_raw(image)},
      {"PGM raw 16-bit", test::pgm_raw(image, 1000)},
      {"PGM plain", test::pgm_plain(image)},
      {"PPM raw", test::ppm_raw(image)},
  };
  for (const Format& format : formats) {
    for (const test::Cut& cut : test::cuts_of(format.name, format.file)) {
      SCOPED_TRACE(cut.name);
      PixelBlock pixels;
      PictureError error;
      EXPECT_FALSE(convert_picture(cut.file, {}, pixels, error));
      // Either fault is right: a file cut within its two-character magic cannot be recognised,
      // while one cut later is a known format with something missing.
      EXPECT_TRUE(error.fault == PictureFault::kCorrupt || error.fault == PictureFault::kUnknownFormat)
          << error.message;
    }
  }

  struct Case {
    const char* name;
    Bytes file;
    PictureFault fault;
    // Only a part of the message is compared, so the wording around it can change; the fault is
    // compared exactly.
    const char* message_part;
  };
  // "P584 48 255" must not be read as P5 followed by a width of 84: white space is required after
  // the magic. A maxval of 0 could not serve as a divisor in scaling, and 65535 is the most the
  // format allows. The 20-digit width must be reported as too large and not wrap round to some
  // small number.
  const Case cases[] = {
      {"empty", {}, PictureFault::kEmpty, "is empty"},
      {"text", test::bytes_of("hello, display\n"), PictureFault::kUnknownFormat, "is not a PBM, PGM or PPM picture"},
      {"PNM without size", test::bytes_of("P5\n"), PictureFault::kCorrupt, "header"},
      {"PNM with no gap after magic", test::bytes_of("P584 48 255\n"), PictureFault::kCorrupt, "header"},
      {"PNM of no pixels", test::bytes_of("P5 0 48 255\n"), PictureFault::kCorrupt, "no pixels"},
      {"PNM maxval 0", test::bytes_of("P5 84 48 0\n"), PictureFault::kCorrupt, "maximum"},
      {"PNM maxval 65536", test::bytes_of("P5 84 48 65536\n"), PictureFault::kCorrupt, "maximum"},
      {"PNM sample above maxval", test::bytes_of("P2 1 1 15 16\n"), PictureFault::kCorrupt, "above"},
      {"PBM with a 2", test::bytes_of("P1 2 1 1 2\n"), PictureFault::kCorrupt, "not a sample"},
      {"PNM size overflowing 32 bits", test::bytes_of("P5 99999999999999999999 1 255\n"), PictureFault::kTooLarge,
       "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PixelBlock pixels;
    pixels.fill(0xFF);
    PictureError error;
    EXPECT_FALSE(convert_picture(c.file, {}, pixels, error));
    EXPECT_EQ(error.fault, c.fault) << error.message;
    EXPECT_NE(error.message.find(c.message_part), std::string::npos) << error.message;
  }
}

TEST(Refuse, HugeHeadersBeforeAllocating) {
  // Headers alone that claim more pixels than the limits allow; nothing is allocated for them.
  struct Case {
    const char* name;
    Bytes file;
    DecodeLimits limits;
    const char* message_part;
  };
  // 20000 x 1 is few pixels but too long a side; 9000 x 9000 is 81 million pixels. 16384 x 16384
  // would take 32 MiB as packed bits but is 268 million pixels once decoded, and pixels are what
  // is limited. The last case is well within its side limit of 16 and is refused for its one pixel
  // against a limit of 0.
  const Case cases[] = {
      {"PGM 20000 wide", test::bytes_of("P5 20000 1 255\n"), {}, "is 20000 x 1 pixels, too large"},
      {"PGM 9000 x 9000, over 64 Mpixel", test::bytes_of("P5 9000 9000 255\n"), {}, "is 9000 x 9000 pixels"},
      {"PBM 16384 x 16384", test::bytes_of("P4 16384 16384\n"), {}, "too large"},
      {"PGM 1 x 1 over a limit of 0 pixels", test::pgm_raw(test::filled(1, 1, kBlack)), {16, 0}, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    PictureError error;
    // Calls the decoder directly, since the limits belong to it. The headers that come without
    // samples must be reported as too large and not as truncated, so the size has to be checked
    // before the data.
    EXPECT_FALSE(decode_pnm(c.file, image, error, c.limits));
    EXPECT_EQ(error.fault, PictureFault::kTooLarge);
    EXPECT_NE(error.message.find(c.message_part), std::string::npos) << error.message;
  }
}

// Every dithering keeps a grey's tone as the share of set pixels: a patch of
// grey g is about (1 - g) set, and a ramp's density falls as it lightens.
TEST(Dither, DotDensityFollowsTheGreyLevel) {
  struct Kind {
    const char* name;
    Dither dither;
    double tolerance;  // of the set share in a flat patch
  };
  const Kind kinds[] = {{"Floyd-Steinberg", Dither::kFloydSteinberg, 0.02},
                        {"ordered", Dither::kOrdered, 0.02},
                        // Atkinson passes on only 6/8 of the error: mid greys stay right, the ends lose tone.
                        {"Atkinson", Dither::kAtkinson, 0.15}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Both ends are included: black has to set nearly the whole patch and white nearly nothing,
    // within the tolerance.
    for (const int grey : {0, 32, 64, 96, 128, 160, 192, 224, 255}) {
      SCOPED_TRACE("grey " + std::to_string(grey));
      const auto g = static_cast<std::uint8_t>(grey);
      PixelBlock pixels;
      pixels.fill(0xFF);
      PictureError error;
      ASSERT_TRUE(convert_image(image_of(test::filled(kWidthPx, kHeightPx, {g, g, g, 255})),
                                {.dither = kind.dither}, pixels, error));
      const double share = count_set_pixels(pixels) / static_cast<double>(kPictureBytes);
      // Grey 64 should set 1 - 64 / 255 = 0.749 of the patch, about 3020 of 4032 pixels. A
      // tolerance of 0.02 allows some 80 pixels either way.
      EXPECT_NEAR(share, 1.0 - grey / 255.0, kind.tolerance);
      EXPECT_EQ(std::count(pixels.begin() + kPictureBytes, pixels.end(), 0), kPixelBlockBytes - kPictureBytes);
    }
    // A left-to-right ramp: each band of 12 columns is lighter than the one before, so sets fewer pixels.
    RgbaImage ramp = test::filled(kWidthPx, kHeightPx, kWhite);
    for (int x = 0; x < kWidthPx; ++x) {
      // Runs from 0 in column 0 to exactly 255 in column 83; dividing by the width instead would
      // stop short of white.
      const auto g = static_cast<std::uint8_t>(x * 255 / (kWidthPx - 1));
      for (int y = 0; y < kHeightPx; ++y) ramp.at(x, y) = {g, g, g, 255};
    }
    PixelBlock pixels{};
    PictureError error;
    ASSERT_TRUE(convert_image(image_of(ramp), {.dither = kind.dither}, pixels, error));
    // One more than the 576 pixels a band can hold, so the first band passes even when it is
    // completely set.
    int previous = kHeightPx * 12 + 1;
    // Seven bands of 12 columns make up the full width of 84.
    for (int band = 0; band < 7; ++band) {
      int set = 0;
      for (int y = 0; y < kHeightPx; ++y) {
        for (int x = band * 12; x < band * 12 + 12; ++x) set += pixels[static_cast<std::size_t>(y * kWidthPx + x)];
      }
      EXPECT_LT(set, previous) << "band " << band;
      previous = set;
    }
  }
}

// The left half is grey and the right half fully transparent, so error spread to the right from
// column 41 would reach transparent pixels. The tolerance of 0.12 is wide enough to serve all
// three kinds, of which Atkinson strays furthest from the true tone.
TEST(Dither, TransparencyAndInvert) {
  PixelBlock pixels{};
  PictureError error;
  // Fully transparent stays clear and takes no error from its neighbours.
  RgbaImage half = test::filled(kWidthPx, kHeightPx, {100, 100, 100, 255});
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = kWidthPx / 2; x < kWidthPx; ++x) half.at(x, y) = {0, 0, 0, 0};
  }
  for (const Dither dither : {Dither::kFloydSteinberg, Dither::kAtkinson, Dither::kOrdered}) {
    ASSERT_TRUE(convert_image(image_of(half), {.invert = true, .dither = dither}, pixels, error));
    int right = 0;
    int left = 0;
    for (int y = 0; y < kHeightPx; ++y) {
      // The conditional yields the variable itself, so the pixel is added to the counter of the
      // half its column lies in.
      for (int x = 0; x < kWidthPx; ++x) (x < kWidthPx / 2 ? left : right) += pixels[static_cast<std::size_t>(y * kWidthPx + x)];
    }
    EXPECT_EQ(right, 0);
    // Inverted, grey 100 of 255 sets about 39 % of its half.
    EXPECT_NEAR(left / (kPictureBytes / 2.0), 100 / 255.0, 0.12);
  }
}

TEST(PictureText, OneCharacterPerPixel) {
  PixelBlock pixels{};
  pixels[0] = 1;
  pixels[kPictureBytes - 1] = 7;  // any non-zero byte is set
  const std::string text = picture_text(pixels);
  // 4032 characters for the pixels and one line break for each of the 48 rows, 4080 in all.
  ASSERT_EQ(text.size(), kPictureBytes + kHeightPx);
  EXPECT_EQ(text.substr(0, 3), "#..");
  EXPECT_EQ(text.substr(text.size() - 3), ".#\n");
  // The break follows the 84 characters of the first row, so a row in the text starts 85
  // characters after the one above it.
  EXPECT_EQ(text[kWidthPx], '\n');
}

TEST(Invert, SwapsOnlyThePicture) {
  PixelBlock pixels{};
  pixels[5] = 1;
  invert_picture(pixels);
  EXPECT_EQ(pixels[5], 0);
  // The one set pixel is cleared and the other 4031 become set, so a pixel that was skipped would
  // lower the count.
  EXPECT_EQ(count_set_pixels(pixels), static_cast<int>(kPictureBytes) - 1);
  EXPECT_EQ(pixels[kPictureBytes], 0) << "bytes past the picture stay 0";
}

}  // namespace
}  // namespace morquill
