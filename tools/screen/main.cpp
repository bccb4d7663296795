// morquill-screen: stands in for the graphic display at the far end of the serial line.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "frame_decoder.h"
#include "frame_reader.h"
#include "options.h"
#include "picture_checksum.h"
#include "frame.h"
#include "picture_files.h"
#include "recording.h"
#include "report.h"
#include "serial_line.h"
#include "terminal_view.h"

namespace morquill {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

// Files are costly at full frame rate; a viewer polling them needs no more.
constexpr std::int64_t kFileIntervalMs = 100;
constexpr std::int64_t kRedrawIntervalMs = 40;
constexpr std::int64_t kRateWindowMs = 1000;
constexpr std::int64_t kMaxPollMs = 100;

// The frame reader measures the line's gaps in nanoseconds; the loop's own
// timers (redraws, files, the run's deadline) are milliseconds.
std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
std::int64_t monotonic_ms() { return monotonic_ns() / 1'000'000; }

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void say(const std::string& line) { std::fprintf(stderr, "morquill-screen: %s\n", line.c_str()); }

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

class Screen {
 public:
  explicit Screen(const ScreenOptions& options)
      : options_(options), reader_([this](const Frame& frame) { on_frame(frame); }) {
    reader_.set_frame_limit(options_.frame_limit);
  }

  int run();

 private:
  bool prepare(sigset_t& poll_mask);
  void loop(const sigset_t& poll_mask);
  void replay(const sigset_t& poll_mask);
  void read_available(bool poll_said_readable);
  void on_frame(const Frame& frame);
  void service_outputs(std::int64_t now_ms, bool final);
  void write_files();
  void redraw(std::int64_t now_ms, bool final);
  std::int64_t next_wake_ms(std::int64_t now_ms) const;
  bool has_files() const { return !options_.png_path.empty() || !options_.pbm_path.empty(); }

  const ScreenOptions& options_;
  FrameReader reader_;
  int fd_ = -1;
  std::string fatal_;  // first error after the device was opened; ends the run

  Fnv1a64 checksum_;
  Fnv1a64 picture_checksum_;
  Frame latest_{};
  std::uint64_t latest_seq_ = 0;  // frames seen so far; latest_ is frame number latest_seq_
  std::uint64_t files_seq_ = 0;   // the frame the PNG/PBM files hold
  std::int64_t files_ms_ = 0;

  bool live_ = false;  // stdout is a terminal: draw in place
  bool colour_ = false;
  std::uint64_t drawn_seq_ = 0;
  std::string drawn_status_;
  std::int64_t drawn_ms_ = 0;
  bool drawn_too_small_ = false;
  double rate_fps_ = 0;
  std::int64_t rate_mark_ms_ = 0;
  std::uint64_t rate_mark_frames_ = 0;

  std::vector<RecordedFrame> recording_;  // --replay
  std::FILE* timing_ = nullptr;            // --record's timing file
  bool ready_made_ = false;

  std::int64_t start_ms_ = 0;
  std::int64_t deadline_ms_ = 0;  // 0: no --timeout
  std::chrono::steady_clock::time_point start_;
};

bool Screen::prepare(sigset_t& poll_mask) {
  // Stop signals stay blocked except inside ppoll(), so one that arrives
  // between two polls is not lost.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal_number, &action, nullptr);
    sigaddset(&stop_signals, signal_number);
  }
  ::sigprocmask(SIG_BLOCK, &stop_signals, &poll_mask);
  sigdelset(&poll_mask, SIGINT);
  sigdelset(&poll_mask, SIGTERM);
  sigdelset(&poll_mask, SIGHUP);
  std::signal(SIGPIPE, SIG_IGN);

  // A ready file left by an earlier run would start a sender too soon.
  if (!options_.ready_path.empty() && ::unlink(options_.ready_path.c_str()) != 0 && errno != ENOENT) {
    say("cannot remove old " + options_.ready_path + ": " + std::strerror(errno));
    return false;
  }
  // Found now rather than at the first frame, which may be minutes away.
  std::string error;
  for (const std::string* path : {&options_.png_path, &options_.pbm_path, &options_.summary_json_path}) {
    if (!path->empty() && !output_path_usable(*path, error)) {
      say(error);
      return false;
    }
  }
  if (!options_.replay_dir.empty() && !load_recording(options_.replay_dir, recording_, error)) {
    say(error);
    return false;
  }
  if (!options_.record_dir.empty()) {
    std::error_code ec;
    // Recording over the folder being played would rewrite its timing file, and lose it if cut short.
    if (!options_.replay_dir.empty() && std::filesystem::equivalent(options_.replay_dir, options_.record_dir, ec)) {
      say("cannot record into " + options_.record_dir + ": it is the folder --replay plays");
      return false;
    }
    std::filesystem::create_directories(options_.record_dir, ec);
    if (ec || !std::filesystem::is_directory(options_.record_dir)) {
      say("cannot create directory " + options_.record_dir + (ec ? ": " + ec.message() : ": a file is in the way"));
      return false;
    }
    const std::string timing = (std::filesystem::path(options_.record_dir) / kTimingFileName).string();
    timing_ = std::fopen(timing.c_str(), "w");
    if (timing_ == nullptr) {
      say("cannot create " + timing + ": " + std::strerror(errno));
      return false;
    }
  }
  if (options_.replay_dir.empty()) {
    fd_ = open_serial_line(options_.device, error);
    if (fd_ < 0) {
      say(error);
      return false;
    }
  }
  if (!options_.ready_path.empty()) {
    if (!write_file_atomically(options_.ready_path, std::to_string(::getpid()) + "\n", error)) {
      say(error);
      return false;
    }
    ready_made_ = true;
  }
  return true;
}

int Screen::run() {
  sigset_t poll_mask;
  const bool prepared = prepare(poll_mask);
  // A ready file left behind would start the next sender too soon.
  struct RemoveReady {
    const Screen& screen;
    ~RemoveReady() {
      if (screen.ready_made_) ::unlink(screen.options_.ready_path.c_str());
      if (screen.timing_ != nullptr) std::fclose(screen.timing_);
    }
  } remove_ready{*this};
  if (!prepared) return 1;

  start_ = std::chrono::steady_clock::now();
  start_ms_ = monotonic_ms();
  rate_mark_ms_ = start_ms_;
  if (options_.timeout_s > 0) {
    deadline_ms_ = start_ms_ + static_cast<std::int64_t>(options_.timeout_s * 1000.0 + 0.5);
    if (deadline_ms_ == start_ms_) ++deadline_ms_;
  }
  live_ = ::isatty(STDOUT_FILENO) != 0;
  const char* term = std::getenv("TERM");
  colour_ = live_ && std::getenv("NO_COLOR") == nullptr && !(term && std::string_view(term) == "dumb");
  if (live_) {
    print("\x1b[2J\x1b[?25l");
    redraw(start_ms_, true);
  }

  if (options_.replay_dir.empty()) {
    loop(poll_mask);
  } else {
    replay(poll_mask);
  }

  const std::int64_t end_ms = monotonic_ms();
  service_outputs(end_ms, true);
  if (live_) print("\n\x1b[?25h");
  if (options_.print_last) {
    if (latest_seq_ != 0) {
      print(render_half_blocks(decode_frame(latest_), colour_));
    } else {
      say("no frame received, nothing to print");
    }
  }
  if (fd_ >= 0) close_serial_line(fd_);

  RunSummary summary;
  summary.counts = reader_.counts();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (options_.checksum) summary.checksum = checksum_.value();
  if (options_.picture_checksum) summary.picture_checksum = picture_checksum_.value();
  if (!fatal_.empty()) say(fatal_);
  // On stdout like morquill-send's, after the last screen, so a terminal shows it below the picture.
  print(summary_line(summary) + "\n");
  if (!options_.summary_json_path.empty()) {
    std::string error;
    if (!write_file_atomically(options_.summary_json_path, summary_json(summary), error)) {
      say(error);
      return 1;
    }
  }
  return fatal_.empty() ? 0 : 1;
}

std::int64_t Screen::next_wake_ms(std::int64_t now_ms) const {
  std::int64_t wake_ms = now_ms + kMaxPollMs;
  // Rounded up: a poll that wakes before the deadline would find the line not yet quiet.
  if (reader_.waiting_for_silence()) {
    wake_ms = std::min(wake_ms, (reader_.silence_deadline_ns() + 999'999) / 1'000'000);
  }
  if (deadline_ms_ != 0) wake_ms = std::min(wake_ms, deadline_ms_);
  // Without files to write files_seq_ never catches up, and waking for it would spin.
  if (has_files() && files_seq_ != latest_seq_) wake_ms = std::min(wake_ms, files_ms_ + kFileIntervalMs);
  if (live_ && drawn_seq_ != latest_seq_) wake_ms = std::min(wake_ms, drawn_ms_ + kRedrawIntervalMs);
  return wake_ms;
}

void Screen::loop(const sigset_t& poll_mask) {
  while (true) {
    const std::int64_t now_ms = monotonic_ms();
    service_outputs(now_ms, false);
    if (g_stop_signal != 0 || reader_.limit_reached() || !fatal_.empty()) return;
    if (deadline_ms_ != 0 && now_ms >= deadline_ms_) return;

    const std::int64_t wait_ms = std::max<std::int64_t>(0, next_wake_ms(now_ms) - now_ms);
    const timespec wait{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
    pollfd line{fd_, POLLIN, 0};
    const int ready = ::ppoll(&line, 1, &wait, &poll_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fatal_ = std::string("cannot poll the line: ") + std::strerror(errno);
      return;
    }
    if (ready > 0 && !(line.revents & POLLIN) && (line.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      fatal_ = options_.device + ": the line hung up";
      continue;
    }
    // Even a poll that timed out goes through a read: we may have been
    // descheduled after it returned, and only a look that comes after reading
    // the clock shows the line was still empty at that time.
    read_available(ready > 0);
  }
}

// The recorded frames go through the same reader as the line's bytes, each
// at its recorded time after the start, so files, view and summary behave alike.
void Screen::replay(const sigset_t& poll_mask) {
  std::string error;
  for (const RecordedFrame& recorded : recording_) {
    const std::int64_t due_ms = start_ms_ + static_cast<std::int64_t>(recorded.at_s * 1000.0 + 0.5);
    for (;;) {
      const std::int64_t now_ms = monotonic_ms();
      service_outputs(now_ms, false);
      if (g_stop_signal != 0 || reader_.limit_reached() || !fatal_.empty()) return;
      if (deadline_ms_ != 0 && now_ms >= deadline_ms_) return;
      if (now_ms >= due_ms) break;
      std::int64_t wake_ms = std::min(due_ms, next_wake_ms(now_ms));
      const std::int64_t wait_ms = std::max<std::int64_t>(0, wake_ms - now_ms);
      const timespec wait{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
      ::ppoll(nullptr, 0, &wait, &poll_mask);
    }
    Picture picture;
    if (!decode_pbm(read_whole_file(recorded.path), picture, error)) {
      fatal_ = "cannot replay " + recorded.path.string() + ": it " + error;
      return;
    }
    Frame frame{};
    encode_frame(picture.pixels.data(), frame.data());
    reader_.feed(frame.data(), frame.size(), monotonic_ns());
  }
  service_outputs(monotonic_ms(), false);
}

void Screen::read_available(bool poll_said_readable) {
  std::uint8_t buffer[4096];
  // Bounded, so the view and the files keep up with a line that never pauses;
  // bytes left waiting make the next poll return at once, and no silence is
  // declared while they wait.
  for (int reads = 0; reads < 16 && !reader_.limit_reached(); ++reads) {
    const std::int64_t looked_ns = monotonic_ns();
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      // Taken after the read, so the silence deadline is never early.
      reader_.feed(buffer, static_cast<std::size_t>(n), monotonic_ns());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      fatal_ = options_.device + ": " + std::strerror(errno);
      return;
    }
    // poll() said readable, yet there is nothing: the far end is gone.
    if (n == 0 && poll_said_readable && reads == 0) {
      fatal_ = options_.device + ": the line hung up";
      return;
    }
    // Nothing had arrived since the last read, and the clock was read before
    // this look: the line has been quiet at least until looked_ns.
    reader_.idle(looked_ns);
    return;
  }
}

void Screen::on_frame(const Frame& frame) {
  checksum_.add(frame.data(), frame.size());
  if (options_.picture_checksum) picture_checksum_.add_picture(decode_frame(frame).pixels.data());
  latest_ = frame;
  ++latest_seq_;
  if (!options_.record_dir.empty() && fatal_.empty()) {
    const std::string path = (std::filesystem::path(options_.record_dir) / record_file_name(latest_seq_)).string();
    std::string error;
    if (!write_file_atomically(path, encode_pbm(decode_frame(frame)), error)) fatal_ = error;
    const double at_s = static_cast<double>(monotonic_ms() - start_ms_) / 1000.0;
    if (timing_ != nullptr && std::fputs(timing_line(latest_seq_, at_s).c_str(), timing_) < 0) {
      fatal_ = "cannot write the timing file in " + options_.record_dir + ": " + std::strerror(errno);
    }
  }
}

void Screen::service_outputs(std::int64_t now_ms, bool final) {
  if (has_files() && files_seq_ != latest_seq_ && (final || now_ms - files_ms_ >= kFileIntervalMs)) {
    write_files();
    files_seq_ = latest_seq_;
    files_ms_ = now_ms;
  }
  if (live_) redraw(now_ms, final);
}

void Screen::write_files() {
  const Picture picture = decode_frame(latest_);
  std::string error;
  if (!options_.pbm_path.empty() && !write_file_atomically(options_.pbm_path, encode_pbm(picture), error)) {
    if (fatal_.empty()) fatal_ = error;
  }
  if (!options_.png_path.empty()) {
    const std::string png = encode_png(picture, options_.scale_px);
    if (png.empty()) {
      if (fatal_.empty()) fatal_ = "cannot encode the PNG";
    } else if (!write_file_atomically(options_.png_path, png, error)) {
      if (fatal_.empty()) fatal_ = error;
    }
  }
}

void Screen::redraw(std::int64_t now_ms, bool final) {
  if (now_ms - rate_mark_ms_ >= kRateWindowMs) {
    const std::uint64_t frames = reader_.counts().frames;
    rate_fps_ = static_cast<double>(frames - rate_mark_frames_) * 1000.0 / static_cast<double>(now_ms - rate_mark_ms_);
    rate_mark_ms_ = now_ms;
    rate_mark_frames_ = frames;
  }
  if (!final && now_ms - drawn_ms_ < kRedrawIntervalMs) return;
  const std::string status = status_line(reader_.counts(), rate_fps_);

  winsize window{};
  const bool too_small = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col != 0 &&
                         (window.ws_col < kViewColumns || window.ws_row < kViewLines);
  if (!final && status == drawn_status_ && drawn_seq_ == latest_seq_ && too_small == drawn_too_small_) return;

  const Picture picture = latest_seq_ != 0 ? decode_frame(latest_) : Picture{};
  print(too_small ? too_small_view(window.ws_col, window.ws_row, status) : live_view(picture, status, colour_));
  drawn_status_ = status;
  drawn_seq_ = latest_seq_;
  drawn_ms_ = now_ms;
  drawn_too_small_ = too_small;
}

}  // namespace
}  // namespace morquill

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const morquill::ParsedOptions parsed = morquill::parse_options(args);
  if (!parsed.error.empty()) {
    morquill::say(parsed.error);
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(morquill::help_text().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs(morquill::version_text().c_str(), stdout);
    return 0;
  }
  morquill::Screen screen(parsed.options);
  return screen.run();
}
