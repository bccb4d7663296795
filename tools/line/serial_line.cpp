// Opens the display's end of the serial line on Linux: raw, in the line's format, no flow control.
#include "serial_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace morquill {

std::string lock_holder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  // Lines read "1: FLOCK  ADVISORY  WRITE 1234 00:19:7 0 EOF": the holder's
  // pid, then the file as major:minor (hex) of its file system and inode.
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") fields >> kind;  // a process waiting for the lock
    if (!(fields >> mode >> access >> pid >> file) || file != device) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return {};
}

bool set_line_format(termios& tio) {
  static_assert(kLineBaud == 115200 && kLineDataBits == 8 && !kLineParity && kLineStopBits == 1,
                "the flags below spell out 115200 8N1");
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return ::cfsetispeed(&tio, B115200) == 0 && ::cfsetospeed(&tio, B115200) == 0;
}

void close_serial_line(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

int open_serial_line(const std::string& path, std::string& error) {
  // O_NOCTTY: a serial port must not become our controlling terminal, or a
  // hang-up on it would send us SIGHUP. O_NONBLOCK: do not wait for carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int open_error = errno;
    const std::string holder = open_error == EBUSY ? lock_holder(path) : std::string();
    error = "cannot open " + path + ": " +
            (holder.empty() ? std::string(std::strerror(open_error)) : "it is held by " + holder);
    return -1;
  }
  const auto fail = [&](const std::string& what) {
    error = path + ": " + what;
    ::close(fd);
    return -1;
  };
  if (!::isatty(fd)) return fail("not a serial device (not a terminal)");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lock_error = errno;
    if (lock_error != EWOULDBLOCK) return fail(std::string("cannot lock it: ") + std::strerror(lock_error));
    const std::string holder = lock_holder(path);
    return fail("it is held by " + (holder.empty() ? std::string("another process") : holder));
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(std::string("cannot take it exclusively: ") + std::strerror(errno));

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail(std::string("cannot read line settings: ") + std::strerror(errno));
  if (!set_line_format(tio)) {
    return fail("cannot set " + std::to_string(kLineBaud) + " baud: " + std::strerror(errno));
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(std::string("cannot set line settings: ") + std::strerror(errno));
  // Bytes that arrived before we were listening are the tail of some frame.
  ::tcflush(fd, TCIFLUSH);
  return fd;
}

}  // namespace morquill
