// The timeline file of morquill-board: what the host writes on the line, the
// gaps between, and what the line does wrong, in simulated time. No platform code.
//
//   # a comment, to the end of the line
//   00 ff 3c          bytes in hex that are no frame, back to back at 115200 8N1
//   repeat 504 ff     a byte many times (no frame either)
//   bytes a/b.bin     the raw bytes of a file (relative to the timeline's folder)
//   frames a/f.bin    whole frames from a file, 505 bytes each: the bench judges them
//   frame 00 12 ...   one frame in hex (505 bytes)
//   wait 25           the line is quiet for 25 ms (decimals allowed: 0.5)
//   open              the host opens the port (a board that resets on open resets)
//   power-cycle       the board is switched off for kPowerOffNs and on again
//   lose 200          the byte the host writes 200 bytes from here never arrives
//   insert 200 5a     0x5a arrives just before that byte, which the host never wrote
//   corrupt 200 5a    that byte arrives as 0x5a
//   framing-error 200 that byte arrives without its stop bit
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace morquill::board {

struct TimelineStep {
  enum class Kind : std::uint8_t { kBytes, kFrames, kQuiet, kOpen, kPowerCycle, kFault };
  Kind kind = Kind::kBytes;
  std::vector<std::uint8_t> bytes;  // kBytes; kFrames: whole frames back to back
  std::int64_t quiet_ns = 0;        // kQuiet
  std::uint64_t offset = 0;         // kFault: host bytes from here to the byte it hits
  LineFault fault{LineFault::Kind::kLose};
};

// False with "line N: what is wrong" in `error`. `base_dir` resolves file paths.
bool parse_timeline(const std::string& text, const std::string& base_dir, std::vector<TimelineStep>& steps,
                    std::string& error);

// Puts the steps on the board's line, in order.
void play_timeline(const std::vector<TimelineStep>& steps, Board& board);

}  // namespace morquill::board
