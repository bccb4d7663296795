// Reads and checks the display's end of the end-to-end line.
#include "far_end.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "serial_line.h"

namespace morquill::e2e {
namespace {

// Monotonic, so a change to the wall clock can neither stretch nor cut the quiet wait in finish()
// or the time between first and last frame.
std::int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The remainder divides by the number of names, so the list must not be empty.
std::string frame_name(const ExpectedSequence& expected, std::uint64_t index) {
  return expected.names[index % expected.names.size()];
}

}  // namespace

// The reader's callback captures this object's address, so a FarEnd has to stay where it was
// built; its copy operations are deleted.
FarEnd::FarEnd(ExpectedSequence expected, std::size_t keep_frames)
    : expected_(std::move(expected)),
      keep_frames_(keep_frames),
      reader_([this](const Frame& frame) { on_frame(frame); }) {}

// The thread is joined before the descriptor is closed, because read_loop() polls and reads fd_
// until it ends. This also cleans up after a failed start(), where no thread runs but fd_ may be
// open.
FarEnd::~FarEnd() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

// The clock handed to the frame reader, for both feed() and idle(), so its silence deadline can be
// compared with this value directly.
std::int64_t FarEnd::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool FarEnd::start(const std::string& tty_path, std::string& error) {
  // O_NOCTTY: the pty must not become the test's controlling terminal.
  fd_ = ::open(tty_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + tty_path + ": " + std::strerror(errno);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    error = tty_path + ": not a terminal: " + std::strerror(errno);
    return false;
  }
  if (!set_line_format(tio) || ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    error = tty_path + ": cannot make it raw: " + std::strerror(errno);
    return false;
  }
  // Started last: the thread uses fd_ at once and expects the line to be raw already.
  thread_ = std::thread([this] { read_loop(); });
  return true;
}

// As morquill-screen reads its line: the clock is read before each look, and
// only a look that found nothing is silence; bytes that waited while this
// thread was descheduled never are.
void FarEnd::read_loop() {
  std::uint8_t buffer[65536];
  while (!stop_) {
    const std::int64_t now = now_ns();
    int wait_ms = 50;  // how soon a stop is seen
    if (reader_.waiting_for_silence()) {
      // Rounded up: a poll that wakes before the deadline finds the line not yet quiet.
      const std::int64_t left_ms = (reader_.silence_deadline_ns() - now + 999'999) / 1'000'000;
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left_ms, 0, wait_ms));
    }
    pollfd line{fd_, POLLIN, 0};
    const int ready = ::poll(&line, 1, wait_ms);
    if (ready < 0 && errno != EINTR) {
      report_.error = std::string("cannot poll the line: ") + std::strerror(errno);
      return;
    }
    // A hangup that comes together with POLLIN is not reported yet: the bytes still waiting are
    // read first.
    if (ready > 0 && !(line.revents & POLLIN) && (line.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      report_.error = "the line hung up";
      return;
    }
    // Bounded, so that a line that never runs dry still lets the outer loop check stop_.
    for (int reads = 0; reads < 16; ++reads) {
      const std::int64_t looked_ns = now_ns();
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        reader_.feed(buffer, static_cast<std::size_t>(n), now_ns());
        bytes_ += static_cast<std::uint64_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        report_.error = std::string("cannot read the line: ") + std::strerror(errno);
        return;
      } else {
        // The time from before the read is passed, not the present one: a byte could have come in
        // since the look, and that span must not count as silence.
        reader_.idle(looked_ns);
        break;
      }
    }
    const FrameCounts& counts = reader_.counts();
    // Set once, so later faults leave the place of the first one standing.
    if (!report_.first_fault_after && counts.bad + counts.partial > 0) report_.first_fault_after = counts.frames;
  }
}

// Runs on the reading thread, called by reader_, and is the only writer of frames_; a plain load
// here and a store at the end are therefore enough.
void FarEnd::on_frame(const Frame& frame) {
  const std::uint64_t index = frames_.load();
  last_frame_us_ = steady_us();
  if (first_frame_us_ < 0) first_frame_us_ = last_frame_us_;
  if (report_.kept.size() < keep_frames_) report_.kept.push_back(frame);
  if (index >= expected_.frames) {
    ++report_.extra;
  } else {
    const Picture arrived = decode_frame(frame);
    // The sequence repeats: with 4 pictures, index 5 is compared with pictures[1]. The picture
    // list must not be empty when frames are expected.
    if (!(arrived == expected_.pictures[index % expected_.pictures.size()])) {
      ++report_.differing;
      if (!report_.first_differing_frame) {
        report_.first_differing_frame = index + 1;
        report_.first_differing_picture = arrived;
      }
    }
  }
  // Stored last, so a frame is counted only once its comparison is done.
  frames_ = index + 1;
}

FarEndReport FarEnd::finish(double quiet_s) {
  const auto quiet_limit_us = static_cast<std::int64_t>(quiet_s * 1e6);
  std::uint64_t last_bytes = bytes_so_far();
  std::int64_t last_change_us = steady_us();
  // Any new byte restarts the quiet period, even if it completes no frame, so a slow sender is
  // waited for as long as it keeps sending.
  while (frames_so_far() < expected_.frames && steady_us() - last_change_us < quiet_limit_us) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (bytes_so_far() != last_bytes) {
      last_bytes = bytes_so_far();
      last_change_us = steady_us();
    }
  }
  // Frames that should not come at all would come right behind the last one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop_ = true;
  // Only after the join may report_, the reader's counts and the frame times be read here; they
  // have no lock of their own.
  if (thread_.joinable()) thread_.join();
  report_.counts = reader_.counts();
  if (first_frame_us_ >= 0) report_.first_to_last_s = static_cast<double>(last_frame_us_ - first_frame_us_) / 1e6;
  return report_;
}

// Expects the same sequence the FarEnd was built with, since the counts and frame numbers are read
// against it.
std::string FarEndReport::faults(const ExpectedSequence& expected) const {
  std::string text;
  auto add = [&text](const std::string& line) { text += line + "\n"; };
  if (!error.empty()) add("the far end stopped reading: " + error);
  if (counts.frames < expected.frames) {
    add(std::to_string(expected.frames - counts.frames) + " of " + std::to_string(expected.frames) +
        " frames never arrived (the last one in was frame " + std::to_string(counts.frames) + ")");
  }
  if (extra > 0) {
    add(std::to_string(extra) + " frames arrived after the " + std::to_string(expected.frames) + " sent");
  }
  if (counts.bad + counts.partial > 0) {
    add(std::to_string(counts.bad) + " frames with a bad lead byte and " + std::to_string(counts.partial) +
        " cut short by a quiet line (" + std::to_string(counts.dropped_bytes) +
        " bytes dropped), the first right after frame " + std::to_string(first_fault_after.value_or(0)));
  }
  const std::uint64_t expected_bytes = kFrameBytes * expected.frames;
  if (counts.bytes != expected_bytes) {
    add(std::to_string(counts.bytes) + " bytes arrived, not " + std::to_string(expected_bytes));
  }
  if (first_differing_frame) {
    // Back from the 1-based number in the report to the 0-based index: frame 6 of a 4-picture
    // sequence is index 5, which should show pictures[1].
    const std::uint64_t index = *first_differing_frame - 1;
    std::string line = std::to_string(differing) + " frames did not show their picture; the first is frame " +
                       std::to_string(*first_differing_frame) + " of " + std::to_string(expected.frames) +
                       ", which should show " + frame_name(expected, index);
    // Tells a frame out of its place from one with damaged pixels. If the sequence holds equal
    // pictures, the first of them is named.
    for (std::size_t j = 0; j < expected.pictures.size(); ++j) {
      if (expected.pictures[j] == first_differing_picture) {
        line += " but shows " + expected.names[j] + ", the picture of another place in the sequence";
        break;
      }
    }
    add(line + ": " + picture_difference(expected.pictures[index % expected.pictures.size()],
                                         first_differing_picture));
  }
  return text;
}

std::string picture_difference(const Picture& expected, const Picture& arrived) {
  int count = 0;
  std::string first;
  std::string map;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      const bool want = expected.dark(x, y);
      const bool got = arrived.dark(x, y);
      // The count goes up only for a differing pixel, as && skips the right side otherwise. Rows
      // are scanned from y = 0, so the first difference is the one with the lowest y, then the
      // lowest x.
      if (want != got && count++ == 0) {
        first = "the first at (" + std::to_string(x) + ", " + std::to_string(y) + "), " +
                (want ? "set in the picture and clear on arrival" : "clear in the picture and set on arrival");
      }
      map += want == got ? (want ? '#' : '.') : (got ? '+' : '-');
    }
    map += '\n';
  }
  if (count == 0) return "no pixel differs";
  return std::to_string(count) + " of " + std::to_string(kPictureBytes) + " pixels differ, " + first +
         " ('+' set only on arrival, '-' set only in the picture):\n" + map;
}

}  // namespace morquill::e2e
