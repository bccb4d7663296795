// Decodes image files (stb_image, and a reader of its own for every PNM variant) and thresholds them into pixel blocks.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

// stb_image is third-party code: it is compiled here, once, without the project's warnings.
// PNM is read below instead (stb knows only P5 and P6); TGA has no magic
// number, so stb would take almost any damaged file for one; the JPEG decoder
// of stb_image 2.27 writes out of bounds on damaged files, as fuzzing shows.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_PSD
#define STBI_NO_PIC
#define STBI_NO_PNM
#define STBI_NO_TGA
#define STBI_FAILURE_USERMSG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
// Debian puts the header in /usr/include/stb: found there natively, through
// the include path in the cross build. Either way it is a system header.
#if __has_include(<stb_image.h>)
#include <stb_image.h>
#else
#include <stb/stb_image.h>
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace morquill {
namespace {

std::string size_text(std::int64_t width_px, std::int64_t height_px) {
  return std::to_string(width_px) + " x " + std::to_string(height_px);
}

bool fail(PictureError& error, PictureFault fault, std::string message) {
  error.fault = fault;
  error.message = std::move(message);
  return false;
}

bool check_limits(std::int64_t width_px, std::int64_t height_px, const DecodeLimits& limits,
                  PictureError& error) {
  if (width_px <= 0 || height_px <= 0) {
    return fail(error, PictureFault::kCorrupt, "is corrupt: it has no pixels");
  }
  if (width_px > limits.max_side_px || height_px > limits.max_side_px ||
      width_px * height_px > limits.max_pixels) {
    return fail(error, PictureFault::kTooLarge,
                "is " + size_text(width_px, height_px) + " pixels, too large to read (at most " +
                    std::to_string(limits.max_side_px) + " on a side and " +
                    std::to_string(limits.max_pixels) + " pixels)");
  }
  return true;
}

// Rec. 601 weights on the gamma-encoded channels, rounded: a grey keeps its value.
std::uint8_t luma_of(unsigned red, unsigned green, unsigned blue) {
  return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

void allocate(Image& image, int width_px, int height_px) {
  image.width_px = width_px;
  image.height_px = height_px;
  const auto count = static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px);
  image.luma.assign(count, 0);
  image.alpha.assign(count, 255);
}

// Netpbm P1 to P6, with header comments; samples above maxval are refused as corrupt.
class PnmReader {
 public:
  explicit PnmReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool read(Image& image, PictureError& error, const DecodeLimits& limits) {
    const char kind = static_cast<char>(bytes_[1]);
    pos_ = 2;
    const bool bitmap = kind == '1' || kind == '4';
    const bool colour = kind == '3' || kind == '6';
    const bool plain = kind <= '3';
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t maxval = 1;
    if (!header_number(width_px) || !header_number(height_px) ||
        (!bitmap && !header_number(maxval))) {
      return corrupt(error, "its header is incomplete");
    }
    if (!check_limits(width_px, height_px, limits, error)) return false;
    if (maxval == 0 || maxval > 65535) return corrupt(error, "its maximum sample value is not 1..65535");
    if (!plain) {
      // Exactly one whitespace byte separates the header from raw samples.
      if (pos_ >= bytes_.size() || !is_space(bytes_[pos_])) return corrupt(error, "its header is incomplete");
      ++pos_;
    }

    const std::size_t pixels = std::size_t{width_px} * height_px;
    const std::size_t samples = pixels * (colour ? 3 : 1);
    const std::size_t left = bytes_.size() - pos_;
    // Every sample takes at least a byte (bits for P4), so a short file is refused
    // before its claimed size is allocated.
    const std::size_t row_bytes = (std::size_t{width_px} + 7) / 8;
    const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
    const std::size_t least_bytes = kind == '4'   ? row_bytes * height_px
                                    : plain       ? samples
                                                  : samples * sample_bytes;
    if (left < least_bytes) return corrupt(error, "it is cut short");

    allocate(image, static_cast<int>(width_px), static_cast<int>(height_px));
    if (kind == '4') {
      for (std::size_t y = 0; y < height_px; ++y) {
        const std::uint8_t* row = bytes_.data() + pos_ + y * row_bytes;
        for (std::size_t x = 0; x < width_px; ++x) {
          const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
          image.luma[y * width_px + x] = black ? 0 : 255;
        }
      }
      return true;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint32_t sample[3] = {};
      for (int c = 0; c < (colour ? 3 : 1); ++c) {
        if (!(plain ? plain_sample(bitmap, sample[c]) : raw_sample(sample_bytes, sample[c]))) {
          return corrupt(error, pos_ < bytes_.size() ? "it has a character that is not a sample"
                                                     : "it is cut short");
        }
        if (sample[c] > maxval) return corrupt(error, "a sample is above its maximum value");
      }
      if (bitmap) {
        image.luma[i] = sample[0] != 0 ? 0 : 255;  // PBM: 1 is black
      } else if (colour) {
        image.luma[i] = luma_of(scale(sample[0], maxval), scale(sample[1], maxval),
                                scale(sample[2], maxval));
      } else {
        image.luma[i] = static_cast<std::uint8_t>(scale(sample[0], maxval));
      }
    }
    return true;
  }

 private:
  static bool is_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  static bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
  static unsigned scale(std::uint32_t sample, std::uint32_t maxval) {
    return static_cast<unsigned>((sample * 255u + maxval / 2) / maxval);
  }

  bool corrupt(PictureError& error, const char* why) {
    return fail(error, PictureFault::kCorrupt, std::string("is a corrupt PNM picture: ") + why);
  }

  // Header fields need whitespace (or a comment) before them.
  bool header_number(std::uint32_t& value) {
    bool separated = false;
    while (pos_ < bytes_.size()) {
      if (is_space(bytes_[pos_])) {
        separated = true;
        ++pos_;
      } else if (bytes_[pos_] == '#') {
        separated = true;
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
    return separated && number(value);
  }

  // Decimal digits, saturating far above any limit so that overflow cannot wrap.
  bool number(std::uint32_t& value) {
    if (pos_ >= bytes_.size() || !is_digit(bytes_[pos_])) return false;
    std::uint64_t v = 0;
    while (pos_ < bytes_.size() && is_digit(bytes_[pos_])) {
      v = std::min<std::uint64_t>(v * 10 + (bytes_[pos_] - '0'), 0xFFFFFFFFu);
      ++pos_;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
  }

  // P1 digits may run together ("0110"); P2 and P3 samples are whitespace-separated numbers.
  bool plain_sample(bool bitmap, std::uint32_t& value) {
    while (pos_ < bytes_.size() && is_space(bytes_[pos_])) ++pos_;
    if (!bitmap) return number(value);
    if (pos_ >= bytes_.size() || (bytes_[pos_] != '0' && bytes_[pos_] != '1')) return false;
    value = bytes_[pos_++] - '0';
    return true;
  }

  bool raw_sample(std::size_t sample_bytes, std::uint32_t& value) {
    if (bytes_.size() - pos_ < sample_bytes) return false;
    value = bytes_[pos_];
    if (sample_bytes == 2) value = value << 8 | bytes_[pos_ + 1];  // most significant byte first
    pos_ += sample_bytes;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// stb_image decodes a cut-short BMP or GIF without complaint, padding it with
// zeros; these checks refuse one before it is decoded. Both return false if the
// file is known to be cut short.
bool bmp_is_whole(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 30) return false;
  const std::uint32_t pixels_at = little_endian(bytes, 10, 4);
  const std::uint32_t header_bytes = little_endian(bytes, 14, 4);
  std::uint64_t width_px = 0;
  std::uint64_t height_px = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t compression = 0;
  if (header_bytes == 12) {
    width_px = little_endian(bytes, 18, 2);
    height_px = little_endian(bytes, 20, 2);
    bits_per_pixel = little_endian(bytes, 24, 2);
  } else {
    if (bytes.size() < 34) return false;
    width_px = little_endian(bytes, 18, 4);
    const std::int64_t height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
    height_px = static_cast<std::uint64_t>(height < 0 ? -height : height);  // negative: top row first
    bits_per_pixel = little_endian(bytes, 28, 2);
    compression = little_endian(bytes, 30, 4);
  }
  // Only uncompressed rows (plain or with bit-field masks) have a size known in advance.
  if (compression != 0 && compression != 3) return true;
  if (width_px == 0 || height_px == 0) return true;  // stb refuses these itself
  const std::uint64_t row_bytes = (width_px * bits_per_pixel + 7) / 8;
  const std::uint64_t stride = (width_px * bits_per_pixel + 31) / 32 * 4;
  // Some writers leave out the last row's padding.
  return bytes.size() >= std::uint64_t{pixels_at} + stride * (height_px - 1) + row_bytes;
}

// Walks the blocks up to the end of the first image's data.
bool gif_is_whole(std::span<const std::uint8_t> bytes) {
  std::size_t at = 13;
  if (bytes.size() < at) return false;
  auto skip_table = [&](std::uint8_t flags) {
    if (flags & 0x80) at += 3 * (std::size_t{2} << (flags & 7));
  };
  auto skip_sub_blocks = [&] {
    while (at < bytes.size()) {
      const std::size_t n = bytes[at++];
      if (n == 0) return true;
      at += n;
    }
    return false;
  };
  skip_table(bytes[10]);
  while (at < bytes.size()) {
    const std::uint8_t block = bytes[at++];
    if (block == 0x21) {  // extension: a label, then sub-blocks
      ++at;
      if (!skip_sub_blocks()) return false;
    } else if (block == 0x2C) {  // image: descriptor, local table, code size, then sub-blocks
      if (at + 9 > bytes.size()) return false;
      const std::uint8_t flags = bytes[at + 8];
      at += 9;
      skip_table(flags);
      ++at;
      return skip_sub_blocks();
    } else {
      return true;  // the trailer or a damaged block: stb judges those itself
    }
  }
  return false;
}

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Every chunk must lie inside the file: stb_image would otherwise reserve
// memory for a chunk's claimed length, up to 2 GiB, before reading it. An
// empty first IDAT is refused too, as stb would copy it from a null buffer.
bool png_is_whole(std::span<const std::uint8_t> bytes) {
  bool seen_data = false;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = big_endian(bytes, at, 4);
    if (length > bytes.size() - at - 12) return false;
    const std::uint32_t type = big_endian(bytes, at + 4, 4);
    if (type == 0x49444154) {  // IDAT
      if (length == 0 && !seen_data) return false;
      seen_data = true;
    }
    if (type == 0x49454E44) return true;  // IEND
    at += 12 + std::size_t{length};
  }
  return false;
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

bool decode_with_stb(std::span<const std::uint8_t> bytes, Image& image, PictureError& error,
                     const DecodeLimits& limits) {
  if (bytes.size() > 0x7FFFFFFF) {
    return fail(error, PictureFault::kTooLarge, "is too large a file to read");
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width_px = 0;
  int height_px = 0;
  int channels = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return fail(error, PictureFault::kUnknownFormat,
                std::string("is a JPEG picture, which is not read: save it as ") + kPictureFormats);
  }
  // The header alone: the size is checked before stb allocates for the pixels.
  // stb's own size cap stays above DecodeLimits so that a large picture is
  // reported with its size rather than as an unknown format.
  if (!stbi_info_from_memory(data, size, &width_px, &height_px, &channels)) {
    return fail(error, PictureFault::kUnknownFormat, std::string("is not a ") + kPictureFormats + " picture");
  }
  if (!check_limits(width_px, height_px, limits, error)) return false;
  auto starts_with = [&bytes](std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if ((starts_with({'B', 'M'}) && !bmp_is_whole(bytes)) ||
      (starts_with({'G', 'I', 'F'}) && !gif_is_whole(bytes)) ||
      (starts_with({0x89, 'P', 'N', 'G'}) && !png_is_whole(bytes))) {
    return fail(error, PictureFault::kCorrupt, "is corrupt or cut short (its data ends early)");
  }

  int loaded_width_px = 0;
  int loaded_height_px = 0;
  const std::unique_ptr<stbi_uc, StbFree> rgba(
      stbi_load_from_memory(data, size, &loaded_width_px, &loaded_height_px, &channels, 4));
  if (rgba == nullptr) {
    const char* reason = stbi_failure_reason();
    return fail(error, PictureFault::kCorrupt,
                std::string("is corrupt or cut short (") + (reason != nullptr ? reason : "unknown") +
                    ")");
  }
  if (loaded_width_px != width_px || loaded_height_px != height_px) {
    return fail(error, PictureFault::kCorrupt, "is corrupt: its size changes while it is read");
  }
  allocate(image, width_px, height_px);
  const std::size_t count = image.luma.size();
  for (std::size_t i = 0; i < count; ++i) {
    const stbi_uc* p = rgba.get() + 4 * i;
    image.luma[i] = luma_of(p[0], p[1], p[2]);
    image.alpha[i] = p[3];
  }
  return true;
}

// A pixel's sums over its share of the source: coverage_sum = sum of weight * alpha,
// ink_sum = sum of weight * alpha * luma, total_weight = sum of weight.
// Integer sums keep the threshold decision exact, so a grey one step off the
// threshold lands on the right side also after scaling.
bool is_set(std::int64_t coverage_sum, std::int64_t ink_sum, std::int64_t total_weight,
            const ConvertOptions& options) {
  if (coverage_sum == 0) return false;  // fully transparent: never drawn
  // Luminance blended over the background, times 255 * 255 * total_weight.
  const auto limit = options.threshold * 255.0 * 255.0 * static_cast<double>(total_weight);
  if (options.invert) return static_cast<double>(ink_sum) >= limit;  // black background
  const std::int64_t blended = ink_sum + (255 * total_weight - coverage_sum) * 255;
  return static_cast<double>(blended) < limit;
}

// One destination pixel's share of the source pixels along one axis: the
// destination pixel i covers [i * src, (i + 1) * src) and source pixel k covers
// [k * dst, (k + 1) * dst), both in units of 1 / (src * dst) of the whole length.
struct Tap {
  int source;
  std::int64_t weight;
};

std::vector<std::vector<Tap>> area_taps(int source_px, int dest_px) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(dest_px));
  for (int i = 0; i < dest_px; ++i) {
    const std::int64_t begin = std::int64_t{i} * source_px;
    const std::int64_t end = begin + source_px;
    for (std::int64_t k = begin / dest_px; k * dest_px < end && k < source_px; ++k) {
      const std::int64_t overlap =
          std::min(end, (k + 1) * dest_px) - std::max(begin, k * dest_px);
      if (overlap > 0) taps[static_cast<std::size_t>(i)].push_back({static_cast<int>(k), overlap});
    }
  }
  return taps;
}

void convert_fitted(const Image& image, const ConvertOptions& options, PixelBlock& pixels) {
  const double scale = std::min(static_cast<double>(kWidthPx) / image.width_px,
                                static_cast<double>(kHeightPx) / image.height_px);
  const int dest_width_px =
      std::clamp(static_cast<int>(std::lround(image.width_px * scale)), 1, kWidthPx);
  const int dest_height_px =
      std::clamp(static_cast<int>(std::lround(image.height_px * scale)), 1, kHeightPx);
  const int left_px = (kWidthPx - dest_width_px) / 2;
  const int top_px = (kHeightPx - dest_height_px) / 2;

  // Columns first: the intermediate planes are at most kWidthPx wide whatever the source.
  const auto column_taps = area_taps(image.width_px, dest_width_px);
  const auto row_taps = area_taps(image.height_px, dest_height_px);
  const auto source_width = static_cast<std::size_t>(image.width_px);
  const auto dest_width = static_cast<std::size_t>(dest_width_px);
  std::vector<std::int64_t> coverage(static_cast<std::size_t>(image.height_px) * dest_width);
  std::vector<std::int64_t> ink(coverage.size());
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height_px); ++y) {
    for (std::size_t i = 0; i < dest_width; ++i) {
      std::int64_t c = 0;
      std::int64_t p = 0;
      for (const Tap& tap : column_taps[i]) {
        const std::size_t at = y * source_width + static_cast<std::size_t>(tap.source);
        c += tap.weight * image.alpha[at];
        p += tap.weight * image.alpha[at] * image.luma[at];
      }
      coverage[y * dest_width + i] = c;
      ink[y * dest_width + i] = p;
    }
  }
  const std::int64_t total_weight = std::int64_t{image.width_px} * image.height_px;
  for (std::size_t j = 0; j < static_cast<std::size_t>(dest_height_px); ++j) {
    for (std::size_t i = 0; i < dest_width; ++i) {
      std::int64_t c = 0;
      std::int64_t p = 0;
      for (const Tap& tap : row_taps[j]) {
        const std::size_t at = static_cast<std::size_t>(tap.source) * dest_width + i;
        c += tap.weight * coverage[at];
        p += tap.weight * ink[at];
      }
      const std::size_t x = static_cast<std::size_t>(left_px) + i;
      const std::size_t y = static_cast<std::size_t>(top_px) + j;
      pixels[y * kWidthPx + x] = is_set(c, p, total_weight, options) ? 1 : 0;
    }
  }
}

}  // namespace

bool decode_image(std::span<const std::uint8_t> bytes, Image& image, PictureError& error,
                  const DecodeLimits& limits) {
  image = Image{};
  error = PictureError{};
  if (bytes.empty()) return fail(error, PictureFault::kEmpty, "is empty");
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') {
    return PnmReader(bytes).read(image, error, limits);
  }
  return decode_with_stb(bytes, image, error, limits);
}

bool convert_image(const Image& image, const ConvertOptions& options, PixelBlock& pixels,
                   PictureError& error) {
  error = PictureError{};
  pixels.fill(0);
  if (image.width_px <= 0 || image.height_px <= 0) {
    return fail(error, PictureFault::kCorrupt, "is corrupt: it has no pixels");
  }
  if (options.fit) {
    convert_fitted(image, options, pixels);
    return true;
  }
  if (image.width_px != kWidthPx || image.height_px != kHeightPx) {
    return fail(error, PictureFault::kWrongSize,
                "is " + size_text(image.width_px, image.height_px) + " pixels, not " +
                    size_text(kWidthPx, kHeightPx) + "; use --fit to scale it");
  }
  for (std::size_t i = 0; i < kPictureBytes; ++i) {
    const std::int64_t alpha = image.alpha[i];
    pixels[i] = is_set(alpha, alpha * image.luma[i], 1, options) ? 1 : 0;
  }
  return true;
}

bool convert_picture(std::span<const std::uint8_t> bytes, const ConvertOptions& options,
                     PixelBlock& pixels, PictureError& error, const DecodeLimits& limits) {
  Image image;
  if (!decode_image(bytes, image, error, limits)) {
    pixels.fill(0);
    return false;
  }
  return convert_image(image, options, pixels, error);
}

void invert_picture(PixelBlock& pixels) {
  for (std::size_t i = 0; i < kPictureBytes; ++i) pixels[i] = pixels[i] != 0 ? 0 : 1;
}

int count_set_pixels(const PixelBlock& pixels) {
  return static_cast<int>(
      std::count_if(pixels.begin(), pixels.begin() + kPictureBytes, [](std::uint8_t b) { return b != 0; }));
}

std::string picture_text(const PixelBlock& pixels) {
  std::string text;
  text.reserve(kPictureBytes + kHeightPx);
  for (std::size_t y = 0; y < kHeightPx; ++y) {
    for (std::size_t x = 0; x < kWidthPx; ++x) text += pixels[y * kWidthPx + x] != 0 ? '#' : '.';
    text += '\n';
  }
  return text;
}

}  // namespace morquill
