// Streams of pictures as hosts send them, as the column bytes of their frames
// in wire order (band by band, each band's columns right to left: band b,
// column x is byte 84 * b + (83 - x)), for the firmware's native tables and
// the simulated board's alike. Platform-free, header only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace streams {

constexpr int kColumns = 84;
constexpr int kBands = 6;
constexpr std::size_t kColumnBytes = std::size_t{kColumns} * kBands;
using Columns = std::array<std::uint8_t, kColumnBytes>;

constexpr std::size_t wire_index(int band, int x) {
  return static_cast<std::size_t>(band * kColumns + (kColumns - 1 - x));
}

enum class Kind : std::uint8_t {
  kDense,           // every pixel at random, a new picture each frame
  kSparse,          // about one column byte in eight with a pixel, a new picture each frame
  kText,            // the same text in every frame: nothing in the bytes tells the lead from a blank column
  kChangingDigits,  // that text with four digits that change every frame
};

inline const char* name(Kind kind) {
  switch (kind) {
    case Kind::kDense: return "dense";
    case Kind::kSparse: return "sparse";
    case Kind::kText: return "text";
    case Kind::kChangingDigits: return "text with changing digits";
  }
  return "?";
}

// One host's pictures: a layout of its own per seed, picture(i) the i-th frame's.
class Pictures {
 public:
  Pictures(Kind kind, std::uint32_t seed) : kind_(kind), seed_(seed) {
    if (kind == Kind::kDense || kind == Kind::kSparse) return;
    std::mt19937 random(seed);
    const auto glyph = [&] {
      std::array<std::uint8_t, 5> g{};
      for (auto& column : g) column = random() % 7 == 0 ? 0 : static_cast<std::uint8_t>(1 + random() % 127);
      if (g[0] == 0 && g[2] == 0) g[2] = 0x7f;  // no glyph is all blank
      return g;
    };
    for (auto& d : digits_) d = glyph();
    // Left-aligned ragged lines: words of 1 to 6 glyphs, a blank column
    // between glyphs and 4 more between words; a line stops where a word
    // would no longer fit, or earlier; some lines stay empty.
    for (int band = 0; band < kBands; ++band) {
      if (random() % 5 == 0) continue;
      const int line_end = 30 + static_cast<int>(random() % 55);
      int x = 0;
      while (true) {
        const int glyphs = 1 + static_cast<int>(random() % 6);
        if (x + glyphs * 6 - 1 > line_end) break;
        for (int k = 0; k < glyphs; ++k, x += 6) {
          const auto g = glyph();
          for (int i = 0; i < 5; ++i) text_[wire_index(band, x + i)] = g[static_cast<std::size_t>(i)];
        }
        x += 4;
      }
      if (digits_band_ < 0 && x + 24 <= kColumns - 1) {
        digits_band_ = band;
        digits_x_ = x;
      }
    }
    if (digits_band_ < 0) {
      digits_band_ = 5;
      digits_x_ = 0;
      for (int x = 0; x < kColumns; ++x) text_[wire_index(5, x)] = 0;
    }
  }

  Columns picture(std::size_t i) const {
    Columns c{};
    switch (kind_) {
      case Kind::kDense: {
        std::mt19937 random(seed_ * 7919u + static_cast<std::uint32_t>(i));
        for (auto& b : c) b = static_cast<std::uint8_t>(random());
        return c;
      }
      case Kind::kSparse: {
        std::mt19937 random(seed_ * 7919u + static_cast<std::uint32_t>(i));
        for (auto& b : c) {
          if (random() % 8 == 0) b = static_cast<std::uint8_t>(1u << (random() % 8));
        }
        return c;
      }
      case Kind::kText: return text_;
      case Kind::kChangingDigits: {
        c = text_;
        // Four digits of a counter, one step a frame.
        std::size_t n = i;
        for (int d = 3; d >= 0; --d, n /= 10) {
          const auto& g = digits_[n % 10];
          for (int k = 0; k < 5; ++k) c[wire_index(digits_band_, digits_x_ + d * 6 + k)] = g[static_cast<std::size_t>(k)];
        }
        return c;
      }
    }
    return c;
  }

 private:
  Kind kind_;
  std::uint32_t seed_;
  Columns text_{};
  std::array<std::array<std::uint8_t, 5>, 10> digits_{};
  int digits_band_ = -1;
  int digits_x_ = 0;
};

// Frame to frame on the line in microseconds at `frames_per_s`, and the quiet
// that leaves between frames at 115200 8N1 (none once the line is full).
constexpr double kByteUs = 10 * 1e6 / 115200;
constexpr double kFrameUs = (kColumnBytes + 1) * kByteUs;  // 43.84 ms
inline double quiet_between_us(double frames_per_s) {
  const double q = 1e6 / frames_per_s - kFrameUs;
  return q > 0 ? q : 0;
}

// The silence the driver leaves on a full line: this long, once a second.
constexpr double kDriverPauseUs = 1000;
constexpr double kDriverPauseEveryUs = 1e6;

// How frames follow each other: the rates both tables try.
struct Rate {
  const char* name;
  double frames_per_s;  // 0: gapless, frames back to back
  bool driver_pause;    // gapless, with the driver's pause once a second
};
inline constexpr Rate kRates[] = {
    {"20 frames/s", 20, false},
    {"22.0 frames/s", 22.0, false},
    {"22.5 frames/s", 22.5, false},
    {"gapless with the driver's pause", 0, true},
    {"gapless without a pause", 0, false},
};
constexpr bool has_gaps(const Rate& r) { return r.frames_per_s > 0; }

}  // namespace streams
