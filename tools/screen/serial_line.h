// Opens the display's end of the serial line on Linux: raw, 115200 baud 8N1, no flow control.
#pragma once

#include <string>

namespace morquill {

inline constexpr int kLineBaud = 115200;

// Returns a non-blocking descriptor ready for poll() and read(), or -1 with a
// one-line reason in `error`. Anything that is not a terminal device (a
// regular file, /dev/null) is refused: it would read as garbage or end at once.
// The device is taken for this process alone: exclusive mode (TIOCEXCL) keeps
// other programs from opening it, and an advisory lock (flock) keeps out
// another morquill-screen, which root's opens would get past exclusive mode;
// two readers would split the frames between them. A device held so is
// refused with the holder's process id.
int open_serial_line(const std::string& path, std::string& error);

// Gives the device back (leaves exclusive mode) and closes it.
void close_serial_line(int fd);

// "process 1234 (morquill-screen)" for the process holding an advisory lock on
// the file at `path`, from /proc/locks; empty when none is found.
std::string lock_holder(const std::string& path);

}  // namespace morquill
