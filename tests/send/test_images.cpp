// Encoders for the picture tests: stb_image_write for PNG, BMP and JPEG, hand-written GIF, 1-bit BMP and Netpbm.
#include "test_images.h"

#include "patterns.h"

#include <cstring>
#include <utility>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#if __has_include(<stb_image_write.h>)
#include <stb_image_write.h>
#else
#include <stb/stb_image_write.h>
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace morquill::test {
namespace {

// Adds the characters without a closing zero, so a signature such as "BM" takes exactly two bytes.
void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void le16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low half first, and le16 puts the low byte first within each half: 2835, or 0x0B13, becomes 13
// 0B 00 00. Negative numbers must be cast by the caller, which keeps their two's complement bits.
void le32(Bytes& out, std::uint32_t value) {
  le16(out, value & 0xFFFF);
  le16(out, value >> 16);
}

// The write callback for stb_image_write, with the output buffer as its context. One picture may
// arrive in several pieces, so each is added behind the last instead of replacing it.
void collect(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Packs the pixels row by row without padding: 1 is grey, 2 grey and alpha, 3 RGB, 4 RGBA. Grey is
// simply the red value, not a weighted brightness, so it represents the picture only where red,
// green and blue are equal.
std::vector<std::uint8_t> channels_of(const RgbaImage& image, int channels) {
  std::vector<std::uint8_t> data;
  for (const Rgba& p : image.pixels) {
    if (channels == 1 || channels == 2) data.push_back(p.r);
    if (channels == 2) data.push_back(p.a);
    if (channels >= 3) {
      data.push_back(p.r);
      data.push_back(p.g);
      data.push_back(p.b);
    }
    if (channels == 4) data.push_back(p.a);
  }
  return data;
}

// The part all six Netpbm forms share. The comment line makes a reader prove it skips comments.
// Bitmaps have no maximum value, so the grey and colour encoders add theirs after this; the last
// newline is the one separator allowed before raw pixels.
std::string header(const char* magic, const RgbaImage& image) {
  return std::string(magic) + "\n# written by the tests\n" + std::to_string(image.width_px) + " " +
         std::to_string(image.height_px) + "\n";
}

// Looks at red alone: 127 is dark, 128 is not. Netpbm bitmaps use 1 for black, so dark pixels
// become set bits.
bool dark(const Rgba& p) { return p.r < 128; }

}  // namespace

RgbaImage filled(int width_px, int height_px, Rgba colour) {
  RgbaImage image;
  image.width_px = width_px;
  image.height_px = height_px;
  image.pixels.assign(static_cast<std::size_t>(width_px * height_px), colour);
  return image;
}

// Each block byte becomes a square of scale by scale pixels, any nonzero byte counting as set.
// Dividing maps a pixel back to its byte: at scale 3, x 0 to 2 read column 0 and x 3 reads column
// 1.
RgbaImage from_block(const PixelBlock& pixels, int scale, Rgba set, Rgba clear) {
  RgbaImage image = filled(kWidthPx * scale, kHeightPx * scale, clear);
  for (int y = 0; y < image.height_px; ++y) {
    for (int x = 0; x < image.width_px; ++x) {
      if (pixels[static_cast<std::size_t>((y / scale) * kWidthPx + x / scale)] != 0) image.at(x, y) = set;
    }
  }
  return image;
}

Bytes png(const RgbaImage& image, int channels) {
  Bytes out;
  const auto data = channels_of(image, channels);
  // The row length must match the tight packing of channels_of, hence width times channels with no
  // padding.
  stbi_write_png_to_func(collect, &out, image.width_px, image.height_px, channels, data.data(),
                         image.width_px * channels);
  return out;
}

Bytes bmp24(const RgbaImage& image) {
  Bytes out;
  const auto data = channels_of(image, 3);
  stbi_write_bmp_to_func(collect, &out, image.width_px, image.height_px, 3, data.data());
  return out;
}

// JPEG is lossy, so decoded pixels can differ from the image even at high quality; alpha is
// dropped.
Bytes jpeg(const RgbaImage& image, int quality) {
  Bytes out;
  const auto data = channels_of(image, 3);
  stbi_write_jpg_to_func(collect, &out, image.width_px, image.height_px, 3, data.data(), quality);
  return out;
}

Bytes bmp1(const RgbaImage& image, std::array<Rgba, 2> palette) {
  // BMP rows fill whole 4-byte units: 33 pixels need 5 bytes and take 8, since (33 + 31) / 32 * 4
  // = 8.
  const auto stride = static_cast<std::uint32_t>((image.width_px + 31) / 32 * 4);
  // File header, info header and two palette entries of 4 bytes: the pixels start at byte 62.
  const std::uint32_t pixel_offset = 14 + 40 + 8;
  const std::uint32_t pixel_bytes = stride * static_cast<std::uint32_t>(image.height_px);
  Bytes out;
  append(out, "BM");
  le32(out, pixel_offset + pixel_bytes);
  le32(out, 0);
  le32(out, pixel_offset);
  le32(out, 40);
  le32(out, static_cast<std::uint32_t>(image.width_px));
  le32(out, static_cast<std::uint32_t>(image.height_px));  // positive: bottom row first
  le16(out, 1);
  le16(out, 1);
  le32(out, 0);
  le32(out, pixel_bytes);
  le32(out, 2835);
  le32(out, 2835);
  le32(out, 2);
  le32(out, 0);
  // Palette entries are stored blue, green, red and a zero byte, the reverse of the GIF's order.
  for (const Rgba& c : palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  for (int y = image.height_px - 1; y >= 0; --y) {
    Bytes row(stride, 0);
    for (int x = 0; x < image.width_px; ++x) {
      const Rgba& p = image.at(x, y);
      const Rgba& one = palette[1];
      // A pixel equal to the second palette colour becomes a 1, and any other colour a 0, even one
      // in neither entry. Alpha is not compared. The leftmost pixel takes the highest bit: x 10
      // sets 0x20 in byte 1.
      if (p.r == one.r && p.g == one.g && p.b == one.b) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

namespace {

// One image block: its control extension (delay, disposal, transparency), its
// descriptor at (left, top), and the indices LZW-coded.
void gif_frame(Bytes& out, const GifFrame& frame) {
  // With no delay, disposal or transparency the extension is left out, so plain pictures also
  // cover frames that have none.
  if (frame.transparent_index >= 0 || frame.delay_cs != 0 || frame.disposal != 0) {
    // Disposal sits above bit 1 and the transparency flag in bit 0: disposal 2 with a transparent
    // index gives 9. The delay follows low byte first, 300 hundredths as 44, 1.
    const auto flags = static_cast<std::uint8_t>((frame.disposal << 2) | (frame.transparent_index >= 0 ? 1 : 0));
    const std::uint8_t control[] = {0x21, 0xF9, 4, flags, static_cast<std::uint8_t>(frame.delay_cs),
                                    static_cast<std::uint8_t>(frame.delay_cs >> 8),
                                    static_cast<std::uint8_t>(frame.transparent_index >= 0 ? frame.transparent_index : 0), 0};
    out.insert(out.end(), std::begin(control), std::end(control));
  }
  out.push_back(0x2C);
  le16(out, static_cast<unsigned>(frame.left_px));
  le16(out, static_cast<unsigned>(frame.top_px));
  le16(out, static_cast<unsigned>(frame.width_px));
  le16(out, static_cast<unsigned>(frame.height_px));
  out.push_back(0);

  // LZW kept at 3-bit codes: a clear code after every two literals stops the
  // table from growing to the next code width.
  constexpr int kMinCodeBits = 2;
  // Two-bit literals are 0 to 3, so clear is 4 and end is 5, and an index above 3 would be read as
  // one of these or as a table entry.
  constexpr unsigned kClear = 1u << kMinCodeBits;
  constexpr unsigned kEnd = kClear + 1;
  Bytes data;
  std::uint32_t bits = 0;
  int bit_count = 0;
  auto emit = [&](unsigned code) {
    // Codes are packed from the lowest bit up, across byte borders: clear, 1, 2 gives 4 + (1 << 3)
    // + (2 << 6) = 140, written as one byte with the ninth bit kept for the next.
    bits |= code << bit_count;
    bit_count += kMinCodeBits + 1;
    while (bit_count >= 8) {
      data.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      bit_count -= 8;
    }
  };
  for (std::size_t i = 0; i < frame.indices.size(); ++i) {
    // After a clear the next free table entry is 6. Two literals add at most one entry, so the
    // table never fills its eight 3-bit codes.
    if (i % 2 == 0) emit(kClear);
    emit(frame.indices[i]);
  }
  emit(kEnd);
  // Up to seven bits may be left over; they go out in a last byte filled up with zeros, without
  // which the end code could be lost.
  if (bit_count > 0) data.push_back(static_cast<std::uint8_t>(bits));

  out.push_back(kMinCodeBits);
  // GIF data travels in sub-blocks of at most 255 bytes, each behind its length: 600 bytes go as
  // 255, 255 and 90. The zero length after the loop ends the data.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
}

}  // namespace

Bytes animated_gif(int width_px, int height_px, const std::array<Rgba, 4>& palette,
                   const std::vector<GifFrame>& frames) {
  Bytes out;
  append(out, "GIF89a");
  le16(out, static_cast<unsigned>(width_px));
  le16(out, static_cast<unsigned>(height_px));
  out.push_back(0x91);  // global colour table of 2^(1+1) entries
  out.push_back(0);
  out.push_back(0);
  for (const Rgba& c : palette) {
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
  // Frames are written in the order given and all draw on the one global palette, as their
  // descriptors announce no local table.
  for (const GifFrame& frame : frames) gif_frame(out, frame);
  out.push_back(0x3B);
  return out;
}

Bytes gif(int width_px, int height_px, const std::vector<std::uint8_t>& indices,
          const std::array<Rgba, 4>& palette, int transparent_index) {
  // One frame covering the whole canvas. With a negative transparent index it gets no control
  // extension, as its delay and disposal are zero.
  return animated_gif(width_px, height_px, palette,
                      {GifFrame{0, 0, width_px, height_px, indices, 0, 0, transparent_index}});
}

Bytes bmp24_rows(const RgbaImage& image, bool top_down) {
  // Three bytes a pixel, rounded up to a multiple of 4: a row of 5 pixels has 15 bytes and takes
  // 16.
  const auto stride = static_cast<std::uint32_t>((image.width_px * 3 + 3) / 4 * 4);
  const std::uint32_t pixel_offset = 14 + 40;
  const std::uint32_t pixel_bytes = stride * static_cast<std::uint32_t>(image.height_px);
  Bytes out;
  append(out, "BM");
  le32(out, pixel_offset + pixel_bytes);
  le32(out, 0);
  le32(out, pixel_offset);
  le32(out, 40);
  le32(out, static_cast<std::uint32_t>(image.width_px));
  le32(out, static_cast<std::uint32_t>(top_down ? -image.height_px : image.height_px));  // negative: top row first
  le16(out, 1);
  le16(out, 24);
  le32(out, 0);
  le32(out, pixel_bytes);
  le32(out, 2835);
  le32(out, 2835);
  le32(out, 0);
  le32(out, 0);
  for (int i = 0; i < image.height_px; ++i) {
    // The row order here must agree with the sign of the height in the header, or the picture
    // would be read upside down. Bottom-up, file row 0 is the image's last row.
    const int y = top_down ? i : image.height_px - 1 - i;
    Bytes row(stride, 0);
    for (int x = 0; x < image.width_px; ++x) {
      const Rgba& p = image.at(x, y);
      row[static_cast<std::size_t>(3 * x)] = p.b;
      row[static_cast<std::size_t>(3 * x + 1)] = p.g;
      row[static_cast<std::size_t>(3 * x + 2)] = p.r;
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Baseline TIFF, little-endian: one strip of uncompressed 8-bit RGB.
Bytes tiff(const RgbaImage& image) {
  const auto pixel_bytes = static_cast<std::uint32_t>(image.width_px * image.height_px * 3);
  // Has to equal the number of entry calls below, since the offsets of the bit depths and pixels
  // are computed from it: 8 + 2 + 120 + 4 = 134, and 140 for the pixels.
  constexpr std::uint16_t kEntries = 10;
  const std::uint32_t ifd_at = 8;
  const std::uint32_t bits_at = ifd_at + 2 + kEntries * 12 + 4;
  const std::uint32_t pixels_at = bits_at + 6;
  Bytes out;
  append(out, "II");
  le16(out, 42);
  le32(out, ifd_at);
  le16(out, kEntries);
  // A short value is written as 32 bits too: in little-endian order its two bytes come first in
  // the field, where a reader looks for them. TIFF wants the entries sorted by tag.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    le16(out, tag);
    le16(out, type);
    le32(out, count);
    le32(out, value);
  };
  constexpr std::uint16_t kShort = 3;
  constexpr std::uint16_t kLong = 4;
  entry(256, kLong, 1, static_cast<std::uint32_t>(image.width_px));   // ImageWidth
  entry(257, kLong, 1, static_cast<std::uint32_t>(image.height_px));  // ImageLength
  // Three shorts take 6 bytes and do not fit the 4-byte value field, so the entry holds the offset
  // where they are written after the directory.
  entry(258, kShort, 3, bits_at);                                     // BitsPerSample 8, 8, 8
  entry(259, kShort, 1, 1);                                           // Compression: none
  entry(262, kShort, 1, 2);                                           // PhotometricInterpretation: RGB
  entry(273, kLong, 1, pixels_at);                                    // StripOffsets
  entry(277, kShort, 1, 3);                                           // SamplesPerPixel
  entry(278, kLong, 1, static_cast<std::uint32_t>(image.height_px));  // RowsPerStrip
  entry(279, kLong, 1, pixel_bytes);                                  // StripByteCounts
  entry(284, kShort, 1, 1);                                           // PlanarConfiguration: chunky
  // No further directory follows. The three bit depths must come right after this, at the offset
  // promised above.
  le32(out, 0);
  for (int i = 0; i < 3; ++i) le16(out, 8);
  const auto rgb = channels_of(image, 3);
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

// An icon of one PNG-coded image, as Windows Vista and later write large icons.
Bytes ico(const RgbaImage& image) {
  const Bytes data = png(image, 4);
  Bytes out;
  le16(out, 0);
  le16(out, 1);  // icon
  le16(out, 1);  // one image
  // One byte holds the size: 256 becomes 0, which is how the icon format writes 256.
  out.push_back(static_cast<std::uint8_t>(image.width_px));
  out.push_back(static_cast<std::uint8_t>(image.height_px));
  out.push_back(0);
  out.push_back(0);
  le16(out, 1);
  le16(out, 32);
  le32(out, static_cast<std::uint32_t>(data.size()));
  // The PNG data starts at byte 22, after the icon header and its single directory entry.
  le32(out, 6 + 16);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes pbm_raw(const RgbaImage& image) {
  Bytes out;
  append(out, header("P4", image));
  // Each row starts on a new byte but, unlike in a BMP, is not padded further: 10 pixels take 2
  // bytes.
  const std::size_t row_bytes = static_cast<std::size_t>(image.width_px + 7) / 8;
  for (int y = 0; y < image.height_px; ++y) {
    Bytes row(row_bytes, 0);
    for (int x = 0; x < image.width_px; ++x) {
      if (dark(image.at(x, y))) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

Bytes pbm_plain(const RgbaImage& image) {
  std::string text = header("P1", image);
  for (int y = 0; y < image.height_px; ++y) {
    // Digits run together on even rows and are spaced on odd ones: both are allowed.
    for (int x = 0; x < image.width_px; ++x) {
      text += dark(image.at(x, y)) ? '1' : '0';
      if (y % 2 == 1) text += ' ';
    }
    text += '\n';
  }
  return bytes_of(text);
}

Bytes pgm_raw(const RgbaImage& image, int maxval) {
  Bytes out;
  append(out, header("P5", image) + std::to_string(maxval) + "\n");
  for (const Rgba& p : image.pixels) {
    // Scales 0..255 to 0..maxval, rounding to the nearest: 128 at maxval 15 gives (1920 + 127) /
    // 255 = 8, and 255 gives maxval itself.
    const auto value = static_cast<unsigned>((p.r * maxval + 127) / 255);
    // Above 255 a sample takes two bytes, the high one first, so le16 cannot be used here.
    if (maxval > 255) out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

Bytes pgm_plain(const RgbaImage& image) {
  std::string text = header("P2", image) + "255\n";
  for (const Rgba& p : image.pixels) text += std::to_string(p.r) + " ";
  return bytes_of(text);
}

Bytes ppm_raw(const RgbaImage& image) {
  Bytes out;
  append(out, header("P6", image) + "255\n");
  const auto rgb = channels_of(image, 3);
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

Bytes ppm_plain(const RgbaImage& image) {
  std::string text = header("P3", image) + "255\n";
  for (const Rgba& p : image.pixels) {
    text += std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + "\n";
  }
  return bytes_of(text);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<Cut> cuts_of(const std::string& format, const Bytes& file) {
  std::vector<Cut> cuts;
  for (const double share : {0.02, 0.5, 0.9}) {
    Bytes cut = file;
    // The share is rounded down to whole bytes: 1000 bytes are cut to 20, 500 and 900, while a
    // 40-byte file gives an empty first cut.
    cut.resize(static_cast<std::size_t>(static_cast<double>(cut.size()) * share));
    // Braces evaluate from left to right, so the size is put into the name before the bytes are
    // moved away.
    cuts.push_back({format + " cut to " + std::to_string(cut.size()) + " of " + std::to_string(file.size()) + " bytes",
                    std::move(cut)});
  }
  return cuts;
}

PixelBlock reference() {
  PixelBlock pixels{};
  draw_pattern(*find_pattern("border"), 0, 0.0, pixels);
  // A diagonal at x = y + 10 makes the picture lopsided, so a flip or a shift shows up in a
  // comparison. Each row's pixel stays in its row only while the width exceeds the height by at
  // least 10.
  for (int i = 0; i < kHeightPx; ++i) pixels[static_cast<std::size_t>(i * kWidthPx + i + 10)] = 1;
  return pixels;
}

// Turns the first unequal byte into its column and row for a failure message, and gives "none" for
// equal blocks.
std::string first_difference(const PixelBlock& actual, const PixelBlock& expected) {
  for (std::size_t i = 0; i < kPixelBlockBytes; ++i) {
    if (actual[i] != expected[i]) {
      return "byte " + std::to_string(i) + " (x " + std::to_string(i % kWidthPx) + ", y " +
             std::to_string(i / kWidthPx) + ") is " + std::to_string(actual[i]) + ", expected " +
             std::to_string(expected[i]);
    }
  }
  return "none";
}

}  // namespace morquill::test
