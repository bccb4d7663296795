// Writes pictures as PBM and PNG files that a viewer can reload at any moment.
#include "picture_files.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Third-party code: not held to the project's warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace morquill {

namespace {

// Pictures become PBM or PNG bytes in memory, and PBM bytes become pictures again; none of these
// steps touches a file. write_file_atomically() alone puts bytes on disk, whatever their format,
// and output_path_usable() lets a caller test the destination beforehand. record_file_name() and
// frame_number_of() convert between a frame's number and its file name. Failures come back as
// false, an empty string or 0.
constexpr std::size_t kRowBytes = (kWidthPx + 7) / 8;  // a PBM row, padded to whole bytes

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string encode_pbm(const Picture& picture) {
  std::string out = "P4\n" + std::to_string(kWidthPx) + " " + std::to_string(kHeightPx) + "\n";
  const std::size_t header_bytes = out.size();
  // Zero filling settles clear pixels and the padding bits, so the loop only has to set dark ones.
  out.resize(header_bytes + kRowBytes * kHeightPx, '\0');
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      if (!picture.dark(x, y)) continue;
      const std::size_t at = header_bytes + static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x / 8);
      // The leftmost pixel is the top bit: x = 10 falls in byte 1 with mask 0x80 >> 2 = 0x20.
      out[at] = static_cast<char>(static_cast<unsigned char>(out[at]) | (0x80U >> (x % 8)));
    }
  }
  return out;
}

// The picture is written only after all checks have passed, so a refusal leaves it as it was.
// Bytes after the last row are ignored.
bool decode_pbm(std::string_view bytes, Picture& picture, std::string& error) {
  std::size_t at = 0;
  // Skips whitespace and comments, then takes one word and leaves `at` on the byte that ended it.
  // After the height, that byte is the separator before the rows. An empty field means the input
  // ran out.
  auto next_field = [&](std::string& field) {
    for (;;) {
      while (at < bytes.size() && is_space(bytes[at])) ++at;
      if (at < bytes.size() && bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
        continue;
      }
      break;
    }
    const std::size_t from = at;
    while (at < bytes.size() && !is_space(bytes[at]) && bytes[at] != '#') ++at;
    field.assign(bytes.substr(from, at - from));
    return !field.empty();
  };
  std::string magic, width, height;
  if (!next_field(magic) || magic != "P4") {
    error = "is not a binary PBM (P4) picture";
    return false;
  }
  // Sizes are compared as text, so "084" is refused although its value is 84.
  if (!next_field(width) || !next_field(height) || width != std::to_string(kWidthPx) ||
      height != std::to_string(kHeightPx)) {
    error = "is not an " + std::to_string(kWidthPx) + " x " + std::to_string(kHeightPx) + " picture";
    return false;
  }
  // One whitespace byte, then the rows.
  if (at >= bytes.size() || bytes.size() - at - 1 < kRowBytes * kHeightPx) {
    // Testing `at` against the size first keeps the unsigned subtraction from wrapping. After
    // encode_pbm's header `at` is 8, so the whole file needs 9 + 11 * 48 = 537 bytes.
    error = "is cut short";
    return false;
  }
  // Only one byte may be skipped: a first row byte of 0x20 is picture data, though it would pass
  // for a space.
  ++at;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      const auto byte = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x / 8)]);
      picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = (byte >> (7 - x % 8)) & 1;
    }
  }
  return true;
}

namespace {

// Appends, so the PNG comes out whole even if the encoder delivers it in several pieces.
void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

// A scale outside 1 to kMaxScalePx also gives an empty string. The limit keeps the int arithmetic
// in range: at 64 the buffer is 5376 * 3072 * 3 = 49,545,216 bytes.
std::string encode_png(const Picture& picture, int scale_px) {
  if (scale_px < 1 || scale_px > kMaxScalePx) return {};
  const int width_px = kWidthPx * scale_px;
  const int height_px = kHeightPx * scale_px;
  // A quarter of the scale, rounded down: 1 at scale 4, 2 at scale 10. Below 4 it is 0 and the
  // in_gap test is never true.
  const int gap_px = scale_px >= 4 ? scale_px / 4 : 0;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_px * height_px * 3));
  for (int py = 0; py < height_px; ++py) {
    for (int px = 0; px < width_px; ++px) {
      // The gap takes the right and bottom edge of each cell: at scale 4, offsets 0 to 2 show the
      // pixel and offset 3 the glass.
      const bool in_gap = px % scale_px >= scale_px - gap_px || py % scale_px >= scale_px - gap_px;
      const Rgb colour = !in_gap && picture.dark(px / scale_px, py / scale_px) ? kDarkPixelColour : kGlassColour;
      std::uint8_t* at = &rgb[static_cast<std::size_t>((py * width_px + px) * 3)];
      at[0] = colour.r;
      at[1] = colour.g;
      at[2] = colour.b;
    }
  }
  std::string out;
  if (stbi_write_png_to_func(append_to_string, &out, width_px, height_px, 3, rgb.data(), width_px * 3) == 0) {
    return {};
  }
  return out;
}

// A bare file name has an empty parent and skips the folder test. With `ec` passed, a failed
// lookup counts as "not a directory" rather than throwing.
bool output_path_usable(const std::string& path, std::string& error) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    error = "cannot write " + path + ": no directory " + parent.string();
    return false;
  }
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot write " + path + ": it is a folder; name a file in it";
    return false;
  }
  return true;
}

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& error) {
  // The temporary file lies in the target's own folder because rename() cannot move a file across
  // file systems.
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write() may take fewer bytes than asked, so each pass continues from `written`; a call
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close() and unlink(), which may change errno.
      error = "cannot write " + tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  // close() reports delayed write errors on some file systems (NFS, full disks).
  if (::close(fd) != 0) {
    error = "cannot write " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string record_file_name(std::uint64_t frame_number) {
  // Room for the 20 digits of the largest 64-bit number and the terminating zero.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*llu", kRecordFileDigits, static_cast<unsigned long long>(frame_number));
  return std::string(kRecordFilePrefix) + digits + std::string(kRecordFileSuffix);
}

std::uint64_t frame_number_of(std::string_view name) {
  if (!name.starts_with(kRecordFilePrefix) || !name.ends_with(kRecordFileSuffix)) return 0;
  // At least one character must lie between prefix and suffix, so "frame-.pbm" gives 0.
  if (name.size() <= kRecordFilePrefix.size() + kRecordFileSuffix.size()) return 0;
  const std::string_view digits =
      name.substr(kRecordFilePrefix.size(), name.size() - kRecordFilePrefix.size() - kRecordFileSuffix.size());
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Rejects overflow and trailing characters such as "12a". The padding is not checked:
  // "frame-12.pbm" gives 12 too.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return number;
}

}  // namespace morquill
