// The simulated board fed from a real serial line in real time.
#include "live_line.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace morquill::board {
namespace {

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

LiveLine::LiveLine(Board& board, int fd) : board_(board), fd_(fd), start_ns_(monotonic_ns() - board.now_ns()) {}

std::int64_t LiveLine::real_ns() const { return monotonic_ns() - start_ns_; }

bool LiveLine::step(int wait_ms, std::string& error) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, wait_ms);
  if (ready < 0 && errno != EINTR) {
    error = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  // Bytes the far end wrote before it went are still read below; the hang-up ends the run after them.
  bool hung_up = ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      board_.send(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A pty whose far end (a socat relay, a cable's adapter) has gone reads EIO:
    // waiting for it would spin at once on every poll.
    if (n < 0 && errno == EIO) hung_up = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO) {
      error = std::string("read: ") + std::strerror(errno);
      return false;
    }
    break;
  }
  board_.run_until(real_ns());
  if (hung_up) {
    error = "the line hung up";
    return false;
  }
  return true;
}

}  // namespace morquill::board
