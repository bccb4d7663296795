// Opens the display's end of the serial line on Linux: raw, in the line's format, no flow control.
#pragma once

#include <string>

#include <termios.h>

#include "line.h"

namespace morquill {

// Sets `tio` to the line's format (line.h), raw, with no flow control, and
// reads that return at once with whatever has arrived (poll() drives them).
// False with errno set when the rate cannot be set.
bool set_line_format(termios& tio);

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
