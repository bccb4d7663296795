// A --record folder as --replay reads it back: the frames' PBM files and the
// timing file that says when each arrived. No platform code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frame_decoder.h"

namespace morquill {

inline constexpr char kTimingFileName[] = "timing.txt";

// One line of the timing file: "frame-000001.pbm 0.125000\n", the frame's
// file and the seconds from the start of the recording run to its arrival.
std::string timing_line(std::uint64_t frame_number, double seconds);

struct RecordedFrame {
  std::filesystem::path path;
  double at_s = 0;  // after the first frame of the recording
};

// The frames of a recording in order. With a timing file, its lines; without
// one, or with one that holds no whole line (a folder from an older
// morquill-screen, or a run killed before its first line), every frame-N.pbm
// in number order timed by its modification time. Names in the timing file
// must be plain file names inside `dir`. Each line ends in '\n' when written,
// so a last line without one was cut short by a kill: it is dropped, with a
// line in `warnings`. Returns false with a one-line reason if the folder or
// its timing file cannot be read or holds no frames.
bool load_recording(const std::filesystem::path& dir, std::vector<RecordedFrame>& frames, std::string& error,
                    std::vector<std::string>* warnings = nullptr);

// Whether `dir` holds a recording already: its timing file or a frame file.
bool holds_recording(const std::filesystem::path& dir);

// Deletes what a recording consists of (the timing file and every frame-N.pbm)
// and nothing else. False with a one-line reason if one cannot be deleted.
bool delete_recording(const std::filesystem::path& dir, std::string& error);

}  // namespace morquill
