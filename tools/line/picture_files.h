// Writes pictures as PBM and PNG files that a viewer can reload at any moment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame_decoder.h"

namespace morquill {

// Binary PBM (P4): "P4\n84 48\n", then 48 rows of 11 bytes, most significant
// bit first, 1 = dark; the last 4 bits of each row are padding and zero.
std::string encode_pbm(const Picture& picture);

// Reads a PBM as encode_pbm writes it: binary P4 of 84 x 48, comments
// allowed in the header. Returns false with a one-line reason otherwise.
bool decode_pbm(std::string_view bytes, Picture& picture, std::string& error);

// An RGB PNG of (84 * scale_px) x (48 * scale_px) in LCD colours: dark
// blue-grey pixels on a yellow-green glass. From 4 px per pixel on, dark
// pixels leave a thin gap of glass between them, as the real panel does.
// Returns an empty string if the encoder fails.
std::string encode_png(const Picture& picture, int scale_px);

// PNG pixels per display pixel: the tools' default and their largest.
inline constexpr int kDefaultScalePx = 4;
inline constexpr int kMaxScalePx = 64;

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb kGlassColour{0xb8, 0xc9, 0x7e};
inline constexpr Rgb kDarkPixelColour{0x2f, 0x3a, 0x4f};

// Writes `bytes` to path + ".tmp" and renames it over `path`, so a reader sees
// either the old file or the new one, never a half-written one. On failure
// returns false with a one-line reason in `error` and leaves no .tmp behind.
bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& error);

// Whether write_file_atomically() can be pointed at `path`: its folder exists
// and it is no folder itself. Checked at start, not at the first picture kept.
bool output_path_usable(const std::string& path, std::string& error);

// A recorded frame's file: the prefix, its number in at least
// kRecordFileDigits digits, the suffix.
inline constexpr std::string_view kRecordFilePrefix = "frame-";
inline constexpr std::string_view kRecordFileSuffix = ".pbm";
inline constexpr int kRecordFileDigits = 6;

// "frame-000001.pbm" for frame 1; grows past six digits rather than wrapping.
std::string record_file_name(std::uint64_t frame_number);
// The number a record_file_name() holds: frame-000012.pbm -> 12; 0 for any other name.
std::uint64_t frame_number_of(std::string_view name);

}  // namespace morquill
