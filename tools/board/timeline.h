// The timeline file of morquill-board: bytes on the line and the gaps between
// them, in simulated time. No platform code.
//
//   # a comment, to the end of the line
//   00 ff 3c          bytes in hex, back to back at 115200 8N1
//   repeat 504 ff     a byte many times
//   wait 25           the line is quiet for 25 ms (decimals allowed: 0.5)
//   bytes a/b.bin     the raw bytes of a file, back to back (relative to the timeline's folder)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morquill::board {

struct TimelineStep {
  std::vector<std::uint8_t> bytes;  // sent back to back, then
  std::int64_t quiet_ns = 0;        // the line quiet this long
};

// False with "line N: what is wrong" in `error`. `base_dir` resolves `bytes` paths.
bool parse_timeline(const std::string& text, const std::string& base_dir, std::vector<TimelineStep>& steps,
                    std::string& error);

}  // namespace morquill::board
