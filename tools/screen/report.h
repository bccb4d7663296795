// The end-of-run summary of morquill-screen, as one line and as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame_reader.h"

namespace morquill {

struct RunSummary {
  FrameCounts counts;
  double seconds = 0;
  std::optional<std::uint64_t> checksum;          // FNV-1a 64 of the good frames, when asked for
  std::optional<std::uint64_t> picture_checksum;  // FNV-1a 64 of the good frames' pictures, when asked for
};

// "morquill-screen: 2 frames, 0 bad, 0 partial, 1010 bytes, 0.05 s, 40.0 frames/s[, fnv1a64 0123456789abcdef]
// [, picture fnv1a64 0123456789abcdef]"
std::string summary_line(const RunSummary& summary);

// One JSON object on one line, ending in '\n'; the checksum, when present, is
// a 16-digit hex string since JSON numbers cannot hold 64 bits exactly.
std::string summary_json(const RunSummary& summary);

double frames_per_second(const RunSummary& summary);

}  // namespace morquill
