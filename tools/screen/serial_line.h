// Opens the display's end of the serial line on Linux: raw, 115200 baud 8N1, no flow control.
#pragma once

#include <string>

namespace morquill {

inline constexpr int kLineBaud = 115200;

// Returns a non-blocking descriptor ready for poll() and read(), or -1 with a
// one-line reason in `error`. Anything that is not a terminal device (a
// regular file, /dev/null) is refused: it would read as garbage or end at once.
int open_serial_line(const std::string& path, std::string& error);

}  // namespace morquill
