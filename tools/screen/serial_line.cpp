// Opens the display's end of the serial line on Linux: raw, 115200 baud 8N1, no flow control.
#include "serial_line.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace morquill {

int open_serial_line(const std::string& path, std::string& error) {
  // O_NOCTTY: a serial port must not become our controlling terminal, or a
  // hang-up on it would send us SIGHUP. O_NONBLOCK: do not wait for carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  const auto fail = [&](const std::string& what) {
    error = path + ": " + what;
    ::close(fd);
    return -1;
  };
  if (!::isatty(fd)) return fail("not a serial device (not a terminal)");

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail(std::string("cannot read line settings: ") + std::strerror(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // Reads are driven by poll(); a read returns whatever has arrived.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) {
    return fail(std::string("cannot set 115200 baud: ") + std::strerror(errno));
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(std::string("cannot set line settings: ") + std::strerror(errno));
  // Bytes that arrived before we were listening are the tail of some frame.
  ::tcflush(fd, TCIFLUSH);
  return fd;
}

}  // namespace morquill
