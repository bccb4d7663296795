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
  if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) {
    error = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      board_.send(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A pty whose far end is closed reads EIO until someone opens it again.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != EIO) {
      error = std::string("read: ") + std::strerror(errno);
      return false;
    }
    break;
  }
  board_.run_until(real_ns());
  return true;
}

}  // namespace morquill::board
