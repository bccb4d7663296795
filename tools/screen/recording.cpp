// Reads a --record folder back: the timing file, or the frames' file times.
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "picture_files.h"

namespace morquill {

// A recording is written as one timing line per frame and read back as a list of paths and times,
// counted from its first frame. The loader prefers the timing file and falls back to the frame
// files themselves. The other two functions find and delete a recording by the same two marks, the
// timing file's name and names that frame_number_of gives a number other than 0.
std::string timing_line(std::uint64_t frame_number, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, " %.6f\n", seconds);
  return record_file_name(frame_number) + time;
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
    // The text is read whole because std::getline would not show whether the last line had its
    // newline.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
      error = "cannot read " + timing.string();
      return false;
    }
    std::size_t from = 0;
    for (int number = 1; from < text.size(); ++number) {
      const std::size_t end = text.find('\n', from);
      if (end == std::string::npos) {
        // A cut line can still look valid: "0.250000" stopped after "0.2" parses as a wrong time,
        // so the missing newline decides.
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
  // This also catches a timing file that is empty or held only a cut line.
  if (frames.empty()) {
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::uint64_t number = frame_number_of(entry.path().filename().string());
      if (number != 0 && entry.is_regular_file(ec)) found.emplace_back(number, entry.path());
    }
    // Pairs sort by number first, so frame 10 follows frame 9 however the names are padded.
    std::sort(found.begin(), found.end());
    for (const auto& [number, path] : found) {
      const auto written = std::filesystem::last_write_time(path, ec);
      // The file clock's epoch does not matter, as the first frame's time is subtracted below.
      frames.push_back({path, std::chrono::duration<double>(written.time_since_epoch()).count()});
    }
  }
  if (frames.empty()) {
    error = "cannot replay " + dir.string() + ": it holds no recorded frames";
    return false;
  }
  // Times 0.5, 0.75 and 0.4 become 0, 0.25 and 0: the list keeps its order, and a frame stamped
  // before the first is clamped.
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
  // Paths are gathered before anything is removed, because deleting entries during a directory
  // walk may change what the walk returns.
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (frame_number_of(entry.path().filename().string()) != 0) doomed.push_back(entry.path());
  }
  if (std::filesystem::exists(dir / kTimingFileName, ec)) doomed.push_back(dir / kTimingFileName);
  for (const std::filesystem::path& path : doomed) {
    // A file that is already gone makes remove return false without an error, and that counts as
    // deleted.
    if (!std::filesystem::remove(path, ec) && ec) {
      error = "cannot delete " + path.string() + " of the old recording: " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace morquill
