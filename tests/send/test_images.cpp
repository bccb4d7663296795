// Encoders for the picture tests: stb_image_write for PNG, BMP and JPEG, hand-written GIF, 1-bit BMP and Netpbm.
#include "test_images.h"

#include <cstring>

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

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void le16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void le32(Bytes& out, std::uint32_t value) {
  le16(out, value & 0xFFFF);
  le16(out, value >> 16);
}

void collect(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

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

std::string header(const char* magic, const RgbaImage& image) {
  return std::string(magic) + "\n# written by the tests\n" + std::to_string(image.width_px) + " " +
         std::to_string(image.height_px) + "\n";
}

bool dark(const Rgba& p) { return p.r < 128; }

}  // namespace

RgbaImage filled(int width_px, int height_px, Rgba colour) {
  RgbaImage image;
  image.width_px = width_px;
  image.height_px = height_px;
  image.pixels.assign(static_cast<std::size_t>(width_px * height_px), colour);
  return image;
}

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

Bytes jpeg(const RgbaImage& image, int quality) {
  Bytes out;
  const auto data = channels_of(image, 3);
  stbi_write_jpg_to_func(collect, &out, image.width_px, image.height_px, 3, data.data(), quality);
  return out;
}

Bytes bmp1(const RgbaImage& image, std::array<Rgba, 2> palette) {
  const auto stride = static_cast<std::uint32_t>((image.width_px + 31) / 32 * 4);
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
      if (p.r == one.r && p.g == one.g && p.b == one.b) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

Bytes gif(int width_px, int height_px, const std::vector<std::uint8_t>& indices,
          const std::array<Rgba, 4>& palette, int transparent_index) {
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
  if (transparent_index >= 0) {
    const std::uint8_t control[] = {0x21, 0xF9, 4, 0x01, 0, 0, static_cast<std::uint8_t>(transparent_index), 0};
    out.insert(out.end(), std::begin(control), std::end(control));
  }
  out.push_back(0x2C);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<unsigned>(width_px));
  le16(out, static_cast<unsigned>(height_px));
  out.push_back(0);

  // LZW kept at 3-bit codes: a clear code after every two literals stops the
  // table from growing to the next code width.
  constexpr int kMinCodeBits = 2;
  constexpr unsigned kClear = 1u << kMinCodeBits;
  constexpr unsigned kEnd = kClear + 1;
  Bytes data;
  std::uint32_t bits = 0;
  int bit_count = 0;
  auto emit = [&](unsigned code) {
    bits |= code << bit_count;
    bit_count += kMinCodeBits + 1;
    while (bit_count >= 8) {
      data.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      bit_count -= 8;
    }
  };
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i % 2 == 0) emit(kClear);
    emit(indices[i]);
  }
  emit(kEnd);
  if (bit_count > 0) data.push_back(static_cast<std::uint8_t>(bits));

  out.push_back(kMinCodeBits);
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

Bytes pbm_raw(const RgbaImage& image) {
  Bytes out;
  append(out, header("P4", image));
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
    const auto value = static_cast<unsigned>((p.r * maxval + 127) / 255);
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
  for (const Rgba& p : image.pixels) {
    out.push_back(p.r);
    out.push_back(p.g);
    out.push_back(p.b);
  }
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

}  // namespace morquill::test
