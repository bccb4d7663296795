// Reads a picture file, or standard input, whole into memory, refusing
// anything larger than a picture can sensibly be before reading it; and finds
// the pictures of a folder. Windows only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morquill {

// Anything this big is no 84 x 48 picture worth decoding.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// A file on disk, and its name as messages show it (UTF-8: as given, or the
// folder as given and the name found in it).
struct PictureFile {
  std::filesystem::path path;
  std::string shown;
};

// A file is measured before it is read; standard input (a pipe has no size)
// is read up to one byte past `max_bytes`, so a larger stream is refused
// without being held. False with `error` set (one line) when the file cannot
// be opened or read or is too large.
bool read_picture_file(const PictureFile& file, std::vector<std::uint8_t>& bytes, std::string& error,
                       std::size_t max_bytes = kMaxFileBytes);
bool read_standard_input(std::vector<std::uint8_t>& bytes, std::string& error, std::size_t max_bytes = kMaxFileBytes);

bool is_folder(const std::filesystem::path& path);

// The files of `folder` whose names say they are pictures, in name order
// (ignoring case). False with `error` set when there are none.
bool folder_pictures(const PictureFile& folder, std::vector<PictureFile>& files, std::string& error);

}  // namespace morquill
