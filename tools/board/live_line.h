// Runs the simulated board from a real serial line (a device or a pty): what
// arrives goes onto the board's line, and simulated time keeps step with real
// time, so the host's silences are the board's.
#pragma once

#include <cstdint>
#include <string>

#include "board.h"

namespace morquill::board {

class LiveLine {
 public:
  // `fd` is a line opened by open_serial_line(); it stays the caller's.
  LiveLine(Board& board, int fd);

  // Waits up to `wait_ms` for bytes, queues what arrived and runs the board
  // up to the real time since construction (or as far as it gets, if the
  // simulation is slower). False with a one-line reason when reading fails
  // or the line hung up (its far end closed), after what arrived before it.
  bool step(int wait_ms, std::string& error);

  std::int64_t real_ns() const;

 private:
  Board& board_;
  int fd_;
  std::int64_t start_ns_;
};

}  // namespace morquill::board
