// Reads a --record folder back: the timing file, or the frames' file times.
#include "recording.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "picture_files.h"

namespace morquill {
namespace {

constexpr std::size_t kRowBytes = (kWidthPx + 7) / 8;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// frame-000012.pbm -> 12; 0 for any other name.
std::uint64_t frame_number_of(const std::string& name) {
  if (!name.starts_with("frame-") || !name.ends_with(".pbm")) return 0;
  const std::string digits = name.substr(6, name.size() - 10);
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return number;
}

}  // namespace

std::string timing_line(std::uint64_t frame_number, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, " %.6f\n", seconds);
  return record_file_name(frame_number) + time;
}

bool decode_pbm(std::string_view bytes, Picture& picture, std::string& error) {
  std::size_t at = 0;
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
  if (!next_field(width) || !next_field(height) || width != std::to_string(kWidthPx) ||
      height != std::to_string(kHeightPx)) {
    error = "is not an " + std::to_string(kWidthPx) + " x " + std::to_string(kHeightPx) + " picture";
    return false;
  }
  // One whitespace byte, then the rows.
  if (at >= bytes.size() || bytes.size() - at - 1 < kRowBytes * kHeightPx) {
    error = "is cut short";
    return false;
  }
  ++at;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      const auto byte = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x / 8)]);
      picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = (byte >> (7 - x % 8)) & 1;
    }
  }
  return true;
}

bool load_recording(const std::filesystem::path& dir, std::vector<RecordedFrame>& frames, std::string& error,
                    std::vector<std::string>* warnings) {
  frames.clear();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    error = "cannot replay " + dir.string() + ": no such folder";
    return false;
  }
  const std::filesystem::path timing = dir / kTimingFileName;
  if (std::filesystem::exists(timing, ec)) {
    std::ifstream in(timing, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
      error = "cannot read " + timing.string();
      return false;
    }
    std::size_t from = 0;
    for (int number = 1; from < text.size(); ++number) {
      const std::size_t end = text.find('\n', from);
      if (end == std::string::npos) {
        if (warnings != nullptr) {
          warnings->push_back(timing.string() + " line " + std::to_string(number) +
                              " is cut short (the recording was stopped while writing it); it is left out");
        }
        break;
      }
      const std::string line = text.substr(from, end - from);
      from = end + 1;
      if (line.empty()) continue;
      std::istringstream fields(line);
      std::string name;
      double seconds = 0;
      // A name is a file of this folder, never a path that leads elsewhere.
      if (!(fields >> name >> seconds) || !std::isfinite(seconds) || seconds < 0 ||
          name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        error = timing.string() + " line " + std::to_string(number) + " is not a frame file and its time";
        return false;
      }
      frames.push_back({dir / name, seconds});
    }
  }
  if (frames.empty()) {
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::uint64_t number = frame_number_of(entry.path().filename().string());
      if (number != 0 && entry.is_regular_file(ec)) found.emplace_back(number, entry.path());
    }
    std::sort(found.begin(), found.end());
    for (const auto& [number, path] : found) {
      const auto written = std::filesystem::last_write_time(path, ec);
      frames.push_back({path, std::chrono::duration<double>(written.time_since_epoch()).count()});
    }
  }
  if (frames.empty()) {
    error = "cannot replay " + dir.string() + ": it holds no recorded frames";
    return false;
  }
  const double first_s = frames.front().at_s;
  for (RecordedFrame& frame : frames) frame.at_s = std::max(0.0, frame.at_s - first_s);
  return true;
}

bool holds_recording(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir / kTimingFileName, ec)) return true;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (frame_number_of(entry.path().filename().string()) != 0) return true;
  }
  return false;
}

bool delete_recording(const std::filesystem::path& dir, std::string& error) {
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (frame_number_of(entry.path().filename().string()) != 0) doomed.push_back(entry.path());
  }
  if (std::filesystem::exists(dir / kTimingFileName, ec)) doomed.push_back(dir / kTimingFileName);
  for (const std::filesystem::path& path : doomed) {
    if (!std::filesystem::remove(path, ec) && ec) {
      error = "cannot delete " + path.string() + " of the old recording: " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace morquill
