// Pixel blocks with known wire frames and the literal reference encoder, shared by
// the native encoder tests, the benchmark and the tests of the shipped DLL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morquill::test {

// Independent of geometry.h on purpose: the numbers are written out so that a
// wrong constant there cannot make the oracle agree with a wrong encoder.
inline constexpr std::size_t kOraclePixelBlockBytes = 10000;
inline constexpr std::size_t kOracleFrameBytes = 505;

// The reference encoder, the definition of the wire frame written as plainly
// as possible: lead byte 0, then for each band of 8 rows the columns from
// x = 83 down to 0, bit j of each column byte being row band * 8 + j.
inline void reference_encode_frame(const std::uint8_t* pixels, std::uint8_t* frame) {
  std::memset(frame, 0, 505);
  std::size_t pos = 1;
  for (int r = 0; r < 48; r += 8) {
    for (int c = 83; c >= 0; --c) {
      unsigned v = 0;
      for (int j = 0; j < 8; ++j) {
        if (pixels[(r + j) * 84 + c] != 0) v += 1u << j;
      }
      frame[pos++] = static_cast<std::uint8_t>(v);
    }
  }
}

// A small deterministic generator (xorshift32), so that "random" blocks are
// the same on every platform and in every run.
class Xorshift32 {
 public:
  explicit constexpr Xorshift32(std::uint32_t seed) : state_(seed != 0 ? seed : 0x9E3779B9u) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // 1..255: a set pixel whose value is anything but 0.
  std::uint8_t next_nonzero_byte() { return static_cast<std::uint8_t>(1 + next() % 255); }

 private:
  std::uint32_t state_;
};

// Fills a whole block: each picture byte is set with probability
// set_per_mille / 1000, to 1 or (when any_value) to a random non-zero value.
// Bytes from 4032 on get random values too; the encoder must ignore them.
inline void fill_random_block(std::uint8_t* block, std::uint32_t seed, unsigned set_per_mille,
                              bool any_value) {
  Xorshift32 rng(seed);
  for (std::size_t i = 0; i < 4032; ++i) {
    const bool set = rng.next() % 1000 < set_per_mille;
    block[i] = set ? (any_value ? rng.next_nonzero_byte() : std::uint8_t{1}) : std::uint8_t{0};
  }
  for (std::size_t i = 4032; i < kOraclePixelBlockBytes; ++i) {
    block[i] = static_cast<std::uint8_t>(rng.next());
  }
}

// A different picture for every seed: half the pixels set, to any non-zero value.
inline std::vector<std::uint8_t> random_block(std::uint32_t seed) {
  std::vector<std::uint8_t> block(kOraclePixelBlockBytes);
  fill_random_block(block.data(), seed, 500, true);
  return block;
}

// The frame the reference encoder makes of a whole pixel block.
inline std::vector<std::uint8_t> reference_frame(const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> frame(kOracleFrameBytes);
  reference_encode_frame(pixels.data(), frame.data());
  return frame;
}

// `count` frame bytes from `offset` on, every `stride`-th one, hold `value`.
struct ExpectedRun {
  std::size_t offset;
  std::size_t count;
  std::uint8_t value;
  std::size_t stride = 1;
};

struct FrameCase {
  const char* name;  // also a GoogleTest parameter name: letters, digits, '_'
  // Writes the pixels into a block of kOraclePixelBlockBytes that is all 0 on entry.
  void (*build)(std::uint8_t* block);
  // Every frame byte not covered by a run is 0.
  std::vector<ExpectedRun> nonzero;
};

inline std::vector<std::uint8_t> expected_frame(const FrameCase& c) {
  std::vector<std::uint8_t> frame(kOracleFrameBytes, 0);
  for (const ExpectedRun& run : c.nonzero) {
    for (std::size_t i = 0; i < run.count; ++i) frame.at(run.offset + i * run.stride) = run.value;
  }
  return frame;
}

inline void set_pixel(std::uint8_t* block, int x, int y, std::uint8_t value = 1) {
  block[y * 84 + x] = value;
}

// The edge cases of the frame layout. Single pixels sit at the corners
// (column order and bit order) and inside the second band (band stride).
inline const std::vector<FrameCase>& frame_cases() {
  static const std::vector<FrameCase> cases = {
      {"all_clear", [](std::uint8_t*) {}, {}},
      {"all_set_to_1",
       [](std::uint8_t* b) { std::memset(b, 0x01, kOraclePixelBlockBytes); },
       {{1, 504, 0xFF}}},
      {"all_set_to_0x80",
       [](std::uint8_t* b) { std::memset(b, 0x80, kOraclePixelBlockBytes); },
       {{1, 504, 0xFF}}},
      {"all_set_to_0xFF",
       [](std::uint8_t* b) { std::memset(b, 0xFF, kOraclePixelBlockBytes); },
       {{1, 504, 0xFF}}},
      {"all_set_to_random_nonzero",
       [](std::uint8_t* b) {
         Xorshift32 rng(20240607);
         for (std::size_t i = 0; i < kOraclePixelBlockBytes; ++i) b[i] = rng.next_nonzero_byte();
       },
       {{1, 504, 0xFF}}},
      {"only_row_0",
       [](std::uint8_t* b) {
         for (int x = 0; x < 84; ++x) set_pixel(b, x, 0);
       },
       {{1, 84, 0x01}}},
      {"only_row_47",
       [](std::uint8_t* b) {
         for (int x = 0; x < 84; ++x) set_pixel(b, x, 47);
       },
       {{421, 84, 0x80}}},
      {"only_column_0",
       [](std::uint8_t* b) {
         for (int y = 0; y < 48; ++y) set_pixel(b, 0, y);
       },
       {{84, 6, 0xFF, 84}}},
      {"only_x83_y0", [](std::uint8_t* b) { set_pixel(b, 83, 0); }, {{1, 1, 0x01}}},
      {"only_x0_y0", [](std::uint8_t* b) { set_pixel(b, 0, 0); }, {{84, 1, 0x01}}},
      {"only_x0_y47", [](std::uint8_t* b) { set_pixel(b, 0, 47); }, {{504, 1, 0x80}}},
      {"only_x83_y47", [](std::uint8_t* b) { set_pixel(b, 83, 47); }, {{421, 1, 0x80}}},
      {"only_x5_y9", [](std::uint8_t* b) { set_pixel(b, 5, 9); }, {{163, 1, 0x02}}},
      // Odd x sits at odd frame offsets: x = 83 is byte 1 + 84 * band, and 84 is even.
      {"checkerboard",
       [](std::uint8_t* b) {
         for (int y = 0; y < 48; ++y) {
           for (int x = 0; x < 84; ++x) {
             if ((x + y) % 2 == 0) set_pixel(b, x, y);
           }
         }
       },
       {{1, 252, 0xAA, 2}, {2, 252, 0x55, 2}}},
      {"set_bytes_beyond_the_picture_only",
       [](std::uint8_t* b) { std::memset(b + 4032, 0xFF, kOraclePixelBlockBytes - 4032); },
       {}},
      {"byte_4032_only", [](std::uint8_t* b) { b[4032] = 1; }, {}},
      {"x5_y9_and_random_bytes_beyond_the_picture",
       [](std::uint8_t* b) {
         set_pixel(b, 5, 9);
         Xorshift32 rng(7);
         for (std::size_t i = 4032; i < kOraclePixelBlockBytes; ++i) b[i] = rng.next_nonzero_byte();
       },
       {{163, 1, 0x02}}},
      // One value per corner and a row of mixed values: 0x80, 0xFF and 0x7F count like 1.
      {"corners_with_values_0x80_0xFF_0x7F_0x01",
       [](std::uint8_t* b) {
         set_pixel(b, 83, 0, 0x80);
         set_pixel(b, 0, 0, 0xFF);
         set_pixel(b, 0, 47, 0x7F);
         set_pixel(b, 83, 47, 0x01);
       },
       {{1, 1, 0x01}, {84, 1, 0x01}, {421, 1, 0x80}, {504, 1, 0x80}}},
      {"row_9_of_mixed_values",
       [](std::uint8_t* b) {
         constexpr std::uint8_t kValues[] = {0x01, 0x80, 0xFF, 0x7F, 0x02, 0x40};
         for (int x = 0; x < 84; ++x) set_pixel(b, x, 9, kValues[x % 6]);
       },
       {{85, 84, 0x02}}},
  };
  return cases;
}

}  // namespace morquill::test
