// The platform-free half of picture handling: the PNM reader, and the conversion (threshold,
// dithering, fitting) of any decoded image into the pixel block.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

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
    if (!check_decode_limits(width_px, height_px, limits, error)) return false;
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
        image.luma[i] = rec601_luma(scale(sample[0], maxval), scale(sample[1], maxval),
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

// A destination pixel's sums over its share of the source: coverage = sum of
// weight * alpha, ink = sum of weight * alpha * luma, weight = sum of weight.
// Integer sums keep the threshold decision exact, so a grey one step off the
// threshold lands on the right side also after scaling.
struct Sums {
  std::int64_t coverage = 0;
  std::int64_t ink = 0;
  std::int64_t weight = 1;
};

bool is_set(const Sums& sums, const ConvertOptions& options) {
  if (sums.coverage == 0) return false;  // fully transparent: never drawn
  // Luminance blended over the background, times 255 * 255 * weight.
  const auto limit = options.threshold * 255.0 * 255.0 * static_cast<double>(sums.weight);
  if (options.invert) return static_cast<double>(sums.ink) >= limit;  // black background
  const std::int64_t blended = sums.ink + (255 * sums.weight - sums.coverage) * 255;
  return static_cast<double>(blended) < limit;
}

// How much of a dot the pixel wants, 0 (clear) .. 1 (set): its darkness blended
// over the background, or its lightness with invert.
double ink_level(const Sums& sums, const ConvertOptions& options) {
  const double full = 255.0 * 255.0 * static_cast<double>(sums.weight);
  if (options.invert) return static_cast<double>(sums.ink) / full;
  const double blended = static_cast<double>(sums.ink + (255 * sums.weight - sums.coverage) * 255);
  return 1.0 - blended / full;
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

// The picture's place on the display and the sums of each of its pixels, row-major.
struct Placed {
  int left_px = 0;
  int top_px = 0;
  int width_px = 0;
  int height_px = 0;
  std::vector<Sums> sums;
};

Placed place_exact(const Image& image) {
  Placed placed{0, 0, kWidthPx, kHeightPx, std::vector<Sums>(kPictureBytes)};
  for (std::size_t i = 0; i < kPictureBytes; ++i) {
    const std::int64_t alpha = image.alpha[i];
    placed.sums[i] = {alpha, alpha * image.luma[i], 1};
  }
  return placed;
}

Placed place_fitted(const Image& image) {
  const double scale = std::min(static_cast<double>(kWidthPx) / image.width_px,
                                static_cast<double>(kHeightPx) / image.height_px);
  Placed placed;
  placed.width_px = std::clamp(static_cast<int>(std::lround(image.width_px * scale)), 1, kWidthPx);
  placed.height_px = std::clamp(static_cast<int>(std::lround(image.height_px * scale)), 1, kHeightPx);
  placed.left_px = (kWidthPx - placed.width_px) / 2;
  placed.top_px = (kHeightPx - placed.height_px) / 2;

  // Columns first: the intermediate planes are at most kWidthPx wide whatever the source.
  const auto column_taps = area_taps(image.width_px, placed.width_px);
  const auto row_taps = area_taps(image.height_px, placed.height_px);
  const auto source_width = static_cast<std::size_t>(image.width_px);
  const auto dest_width = static_cast<std::size_t>(placed.width_px);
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
  placed.sums.resize(dest_width * static_cast<std::size_t>(placed.height_px));
  for (std::size_t j = 0; j < static_cast<std::size_t>(placed.height_px); ++j) {
    for (std::size_t i = 0; i < dest_width; ++i) {
      Sums& sums = placed.sums[j * dest_width + i];
      sums = {0, 0, total_weight};
      for (const Tap& tap : row_taps[j]) {
        const std::size_t at = static_cast<std::size_t>(tap.source) * dest_width + i;
        sums.coverage += tap.weight * coverage[at];
        sums.ink += tap.weight * ink[at];
      }
    }
  }
  return placed;
}

// Bayer's 8 x 8 index matrix: each threshold once, neighbours far apart in rank.
constexpr std::uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

struct Spread {
  int dx;
  int dy;
  double share;
};
// Floyd-Steinberg passes on the whole error; Atkinson only 6/8 of it, which
// keeps highlights and shadows clean at the cost of some tone.
constexpr Spread kFloydSteinberg[] = {{1, 0, 7 / 16.0}, {-1, 1, 3 / 16.0}, {0, 1, 5 / 16.0}, {1, 1, 1 / 16.0}};
constexpr Spread kAtkinson[] = {{1, 0, 1 / 8.0}, {2, 0, 1 / 8.0}, {-1, 1, 1 / 8.0},
                                {0, 1, 1 / 8.0}, {1, 1, 1 / 8.0}, {0, 2, 1 / 8.0}};

void quantize(const Placed& placed, const ConvertOptions& options, PixelBlock& pixels) {
  const int w = placed.width_px;
  const int h = placed.height_px;
  auto put = [&](int x, int y, bool set) {
    pixels[static_cast<std::size_t>((placed.top_px + y) * kWidthPx + placed.left_px + x)] = set ? 1 : 0;
  };
  auto sums_at = [&](int x, int y) -> const Sums& { return placed.sums[static_cast<std::size_t>(y * w + x)]; };
  if (options.dither == Dither::kNone) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) put(x, y, is_set(sums_at(x, y), options));
    }
    return;
  }
  if (options.dither == Dither::kOrdered) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Sums& sums = sums_at(x, y);
        put(x, y, sums.coverage != 0 && ink_level(sums, options) * 64.0 > kBayer8[y % 8][x % 8] + 0.5);
      }
    }
    return;
  }
  const std::span<const Spread> spread =
      options.dither == Dither::kAtkinson ? std::span<const Spread>(kAtkinson) : std::span<const Spread>(kFloydSteinberg);
  std::vector<double> level(placed.sums.size());
  for (std::size_t i = 0; i < level.size(); ++i) level[i] = ink_level(placed.sums[i], options);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Sums& sums = sums_at(x, y);
      // A transparent pixel is never drawn and takes no error, so none leaks into it.
      if (sums.coverage == 0) {
        put(x, y, false);
        continue;
      }
      const double wanted = level[static_cast<std::size_t>(y * w + x)];
      const bool set = wanted >= 0.5;
      put(x, y, set);
      const double error = wanted - (set ? 1.0 : 0.0);
      for (const Spread& s : spread) {
        const int nx = x + s.dx;
        const int ny = y + s.dy;
        if (nx < 0 || nx >= w || ny >= h) continue;
        level[static_cast<std::size_t>(ny * w + nx)] += error * s.share;
      }
    }
  }
}

}  // namespace

bool check_decode_limits(std::int64_t width_px, std::int64_t height_px, const DecodeLimits& limits,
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

std::uint8_t rec601_luma(unsigned red, unsigned green, unsigned blue) {
  return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

bool is_pnm(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6';
}

bool decode_pnm(std::span<const std::uint8_t> bytes, Image& image, PictureError& error,
                const DecodeLimits& limits) {
  image = Image{};
  error = PictureError{};
  if (bytes.empty()) return fail(error, PictureFault::kEmpty, "is empty");
  if (!is_pnm(bytes)) return fail(error, PictureFault::kUnknownFormat, "is not a PBM, PGM or PPM picture");
  return PnmReader(bytes).read(image, error, limits);
}

bool convert_image(const Image& image, const ConvertOptions& options, PixelBlock& pixels,
                   PictureError& error) {
  error = PictureError{};
  pixels.fill(0);
  if (image.width_px <= 0 || image.height_px <= 0) {
    return fail(error, PictureFault::kCorrupt, "is corrupt: it has no pixels");
  }
  if (!options.fit && (image.width_px != kWidthPx || image.height_px != kHeightPx)) {
    return fail(error, PictureFault::kWrongSize,
                "is " + size_text(image.width_px, image.height_px) + " pixels, not " +
                    size_text(kWidthPx, kHeightPx) + "; use --fit to scale it");
  }
  quantize(options.fit ? place_fitted(image) : place_exact(image), options, pixels);
  return true;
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
