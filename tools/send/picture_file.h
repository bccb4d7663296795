// Reads a picture file, or standard input, whole into memory, refusing
// anything larger than a picture can sensibly be before reading it. Windows only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morquill {

// Anything this big is no 84 x 48 picture worth decoding.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// `path` is UTF-8, or "-" for standard input. A file is measured before it is
// read; standard input (a pipe has no size) is read up to one byte past
// `max_bytes`, so a larger stream is refused without being held. False with
// `error` set (one line) when the file cannot be opened or read or is too large.
bool read_picture_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                       std::size_t max_bytes = kMaxFileBytes);

}  // namespace morquill
