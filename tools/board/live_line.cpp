// The simulated board fed from a real serial line in real time.
#include "live_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "monotonic_clock.h"
#include "serial_line.h"

namespace morquill::board {

int open_pty_line(const std::string& link, std::string& error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    error = std::string("cannot make a pty: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return -1;
  }
  const std::string far_end = ::ptsname(master);
  // Opened and closed once, raw: from now on the master reports a hang-up
  // while nobody has the far end open, and an open clears it.
  const int slave = ::open(far_end.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
    error = "cannot open " + far_end + ": " + std::strerror(errno);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return -1;
  }
  set_line_format(tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::close(slave);
  ::unlink(link.c_str());
  if (::symlink(far_end.c_str(), link.c_str()) != 0) {
    error = "cannot link " + link + " to " + far_end + ": " + std::strerror(errno);
    ::close(master);
    return -1;
  }
  return master;
}

void close_pty_line(int fd, const std::string& link) {
  ::unlink(link.c_str());
  ::close(fd);
}

namespace {

// The rate the host set on the line: a pty's master reads the settings its
// far end was given. 0 for a rate this table does not know.
unsigned host_baud(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return 0;
  static constexpr struct {
    speed_t speed;
    unsigned baud;
  } kRates[] = {{B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  for (const auto& r : kRates) {
    if (::cfgetospeed(&tio) == r.speed) return r.baud;
  }
  return 0;
}

}  // namespace

LiveLine::LiveLine(Board& board, int fd, bool watch_opens)
    : board_(board), fd_(fd), watch_opens_(watch_opens), start_ns_(monotonic_ns() - board.now_ns()) {}

std::int64_t LiveLine::real_ns() const { return monotonic_ns() - start_ns_; }

std::size_t LiveLine::room(std::int64_t until_ns) const {
  // At the rate the host set: a bootloader's line may be slower than the firmware's.
  const std::int64_t byte_ns = line_byte_ns(board_.line_baud());
  const std::int64_t free_ns = until_ns + std::int64_t{kLeadBytes} * byte_ns - board_.line_done_ns();
  return free_ns > 0 ? static_cast<std::size_t>(free_ns / byte_ns) : 0;
}

void LiveLine::take(const std::uint8_t* bytes, std::size_t n) {
  std::size_t noise_from = n;  // bytes of noise go to the board in one piece
  for (std::size_t i = 0; i < n; ++i) {
    if (frame_bytes_ == 0 && !discarding_) {
      if (bytes[i] == kFrameLeadByte) {
        if (noise_from < i) board_.send(bytes + noise_from, i - noise_from);
        noise_from = n;
        board_.begin_frame();
      } else {
        discarding_ = true;  // no frame begins here: noise until the next silence
      }
    }
    quiet_ = false;
    if (discarding_) {
      if (noise_from == n) noise_from = i;
      continue;
    }
    board_.send_frame_bytes(bytes + i, 1);
    frame_bytes_ = (frame_bytes_ + 1) % kFrameBytes;
  }
  if (noise_from < n) board_.send(bytes + noise_from, n - noise_from);
  wire_end_ns_ = board_.line_done_ns();
}

bool LiveLine::step(int wait_ms, std::string& error) {
  // Bytes the host writes at the rate it set: a bootloader may listen at another.
  if (const unsigned baud = host_baud(fd_)) board_.set_line_baud(baud);
  // While the line is full, the bytes wait in the kernel: the poll then watches only for a hang-up.
  pollfd p{fd_, static_cast<short>(room(real_ns()) > 0 ? POLLIN : 0), 0};
  const int ready = ::poll(&p, 1, wait_ms);
  if (ready < 0 && errno != EINTR) {
    error = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  const bool hung_up = ready > 0 && (p.revents & POLLHUP);
  // An open comes before what the host writes after it.
  if (watch_opens_ && hung_up == far_end_open_) {
    far_end_open_ = !hung_up;
    if (far_end_open_) {
      board_.run_until(real_ns());
      ++opens_;
      opened_ns_ = board_.now_ns();
      board_.port_opened();
    }
  }
  // What the line carries up to the time the board runs to, before it runs:
  // bytes the host wrote in time go out back to back, however late this step.
  const std::int64_t until_ns = real_ns();
  bool drained = false;      // nothing is left to read
  bool read_failed = false;  // EIO: the far end of a line the board opened has gone
  std::uint8_t buf[4096];
  for (std::size_t left = room(until_ns); left > 0;) {
    const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, left));
    if (n > 0) {
      take(buf, static_cast<std::size_t>(n));
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A pty whose far end has gone reads EIO (on the board's own pty, until it is opened again).
    if (n < 0 && errno == EIO) read_failed = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO) {
      error = std::string("read: ") + std::strerror(errno);
      return false;
    }
    drained = true;
    break;
  }
  if (hung_up && (watch_opens_ || !drained)) {
    // poll() reports a hang-up at once, every time, until the host opens its
    // end (or while what it wrote waits for the line): wait here instead.
    const timespec pause{0, static_cast<long>(wait_ms) * 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  board_.run_until(until_ns);
  // What the chip sent (a bootloader's answers) goes to the host; with
  // nobody on the far end it is lost, as on a cable.
  const std::vector<std::uint8_t> sent = board_.take_sent();
  for (std::size_t done = 0; done < sent.size();) {
    const ssize_t n = ::write(fd_, sent.data() + done, sent.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A silence on the line, not between reads: the bytes wait in the kernel while the line is full.
  if (!quiet_ && board_.now_ns() - wire_end_ns_ >= kLineSilenceNs) {
    if (frame_bytes_ != 0) board_.abandon_frame();
    frame_bytes_ = 0;
    discarding_ = false;
    quiet_ = true;
  }
  // On a line the board opened, the far end (a socat relay, a cable's adapter)
  // going away is for good, and polling it again would return at once, forever.
  if (!watch_opens_ && drained && (hung_up || read_failed)) {
    error = "the line hung up";
    return false;
  }
  return true;
}

}  // namespace morquill::board
