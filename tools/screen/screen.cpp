// One run of morquill-screen: the poll loop on the line, the replay of a
// recording, and what each frame goes to.
#include "screen.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "exit_status.h"
#include "frame.h"
#include "settings_frame.h"
#include "settings_text.h"
#include "monotonic_clock.h"
#include "picture_files.h"
#include "report.h"
#include "serial_line.h"
#include "terminal_view.h"

namespace morquill {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

constexpr std::int64_t kRedrawIntervalNs = 40 * kNsPerMs;
constexpr std::int64_t kMaxPollNs = 100 * kNsPerMs;

timespec timespec_of(std::int64_t ns) {
  return {static_cast<time_t>(ns / kNsPerS), static_cast<long>(ns % kNsPerS)};
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void say(const std::string& line) { std::fprintf(stderr, "morquill-screen: %s\n", line.c_str()); }

Screen::Screen(const ScreenOptions& options)
    : options_(options), line_([this](const Frame& frame) { on_frame(frame); }) {
  line_.reader.set_frame_limit(options_.frame_limit);
}

Screen::ReadyFile::~ReadyFile() {
  if (!path.empty()) ::unlink(path.c_str());
}

int Screen::prepare(sigset_t& poll_mask) {
  using namespace exit_status;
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
    return kUnusable;
  }
  // Found now rather than at the first frame, which may be minutes away.
  std::string error;
  for (const std::string* path : {&options_.png_path, &options_.pbm_path, &options_.summary_json_path}) {
    if (!path->empty() && !output_path_usable(*path, error)) {
      say(error);
      return kUnusable;
    }
  }
  std::vector<std::string> warnings;
  if (!options_.replay_dir.empty() && !load_recording(options_.replay_dir, recording_.replayed, error, &warnings)) {
    say(error);
    return kUnusable;
  }
  for (const std::string& warning : warnings) say("warning: " + warning);
  if (!options_.record_dir.empty()) {
    std::error_code ec;
    // Recording over the folder being played would rewrite its timing file, and lose it if cut short.
    if (!options_.replay_dir.empty() && std::filesystem::equivalent(options_.replay_dir, options_.record_dir, ec)) {
      say("cannot record into " + options_.record_dir + ": it is the folder --replay plays");
      return kUnusable;
    }
    std::filesystem::create_directories(options_.record_dir, ec);
    if (ec || !std::filesystem::is_directory(options_.record_dir)) {
      say("cannot create directory " + options_.record_dir + (ec ? ": " + ec.message() : ": a file is in the way"));
      return kUnusable;
    }
    // Two runs' frames in one folder would replay as neither.
    if (holds_recording(options_.record_dir) && !options_.overwrite) {
      say("cannot record into " + options_.record_dir +
          ": it holds a recording already (--overwrite replaces it, or name another folder)");
      return kUnusable;
    }
  }
  if (options_.replay_dir.empty()) {
    line_.fd = open_serial_line(options_.device, error);
    if (line_.fd < 0) {
      say(error);
      return kFailure;
    }
  }
  // Only now that the run can go ahead is an old recording given up.
  if (!options_.record_dir.empty()) {
    if (options_.overwrite && !delete_recording(options_.record_dir, error)) {
      say(error);
      return kUnusable;
    }
    const std::string timing = (std::filesystem::path(options_.record_dir) / kTimingFileName).string();
    recording_.timing = std::fopen(timing.c_str(), "w");
    if (recording_.timing == nullptr) {
      say("cannot create " + timing + ": " + std::strerror(errno));
      return kUnusable;
    }
  }
  // A blank glass until the first frame, so a picture left by an earlier run is never taken for this one's.
  write_files();
  if (!fatal_.empty()) {
    say(fatal_);
    return kFailure;
  }
  if (!options_.ready_path.empty()) {
    if (!write_file_atomically(options_.ready_path, std::to_string(::getpid()) + "\n", error)) {
      say(error);
      return kUnusable;
    }
    ready_.path = options_.ready_path;
  }
  return kSuccess;
}

int Screen::run() {
  sigset_t poll_mask;
  const int prepared = prepare(poll_mask);
  if (prepared != exit_status::kSuccess) return prepared;

  run_.start_ns = monotonic_ns();
  view_.rate.start(run_.start_ns);
  if (options_.timeout_s > 0) {
    // At least a millisecond, so that a tiny --timeout is not taken for none.
    const auto timeout_ms = std::max<std::int64_t>(1, static_cast<std::int64_t>(options_.timeout_s * 1000.0 + 0.5));
    run_.deadline_ns = run_.start_ns + timeout_ms * kNsPerMs;
  }
  view_.live = !options_.no_view && ::isatty(STDOUT_FILENO) != 0;
  const char* term = std::getenv("TERM");
  view_.colour = view_.live && std::getenv("NO_COLOR") == nullptr && !(term && std::string_view(term) == "dumb");
  if (view_.live) {
    print("\x1b[2J\x1b[?25l");
    redraw(run_.start_ns, true);
  }

  if (options_.replay_dir.empty()) {
    loop(poll_mask);
  } else {
    replay(poll_mask);
  }

  const std::int64_t end_ns = monotonic_ns();
  service_outputs(end_ns, true);
  if (view_.live) print("\n\x1b[?25h");
  if (options_.print_last) {
    if (received_.frames != 0) {
      print(render_half_blocks(decode_frame(received_.latest), view_.colour));
    } else {
      say("no frame received, nothing to print");
    }
  }
  if (line_.fd >= 0) close_serial_line(line_.fd);

  RunSummary summary;
  summary.counts = line_.reader.counts();
  summary.seconds = static_cast<double>(monotonic_ns() - run_.start_ns) / static_cast<double>(kNsPerS);
  if (options_.checksum) summary.checksum = received_.checksum.value();
  if (options_.picture_checksum) summary.picture_checksum = received_.picture_checksum.value();
  if (!fatal_.empty()) say(fatal_);
  // On stdout like morquill-send's, after the last screen, so a terminal shows it below the picture.
  print(summary_line(summary) + "\n");
  if (!options_.summary_json_path.empty()) {
    std::string error;
    if (!write_file_atomically(options_.summary_json_path, summary_json(summary), error)) {
      say(error);
      return exit_status::kFailure;
    }
  }
  if (!fatal_.empty()) return exit_status::kFailure;
  return exit_status::after_stop_signal(exit_status::kSuccess, g_stop_signal);
}

bool Screen::over(std::int64_t now_ns) const {
  if (g_stop_signal != 0 || line_.reader.limit_reached() || !fatal_.empty()) return true;
  return run_.deadline_ns != 0 && now_ns >= run_.deadline_ns;
}

std::int64_t Screen::next_wake_ns(std::int64_t now_ns) const {
  std::int64_t wake_ns = now_ns + kMaxPollNs;
  if (line_.reader.waiting_for_silence()) wake_ns = std::min(wake_ns, line_.reader.silence_deadline_ns());
  if (run_.deadline_ns != 0) wake_ns = std::min(wake_ns, run_.deadline_ns);
  // Without files to write files_.frame never catches up, and waking for it would spin.
  if (has_files() && files_.frame != received_.frames) {
    wake_ns = std::min(wake_ns, files_.written_ns + kPictureFileIntervalNs);
  }
  if (view_.live && view_.drawn_frame != received_.frames) {
    wake_ns = std::min(wake_ns, view_.drawn_ns + kRedrawIntervalNs);
  }
  return wake_ns;
}

void Screen::loop(const sigset_t& poll_mask) {
  while (true) {
    const std::int64_t now_ns = monotonic_ns();
    service_outputs(now_ns, false);
    if (over(now_ns)) return;

    // A timer never fires early, so a wake at the silence deadline finds the line quiet for long enough.
    const timespec wait = timespec_of(std::max<std::int64_t>(0, next_wake_ns(now_ns) - now_ns));
    pollfd line{line_.fd, POLLIN, 0};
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
  for (const RecordedFrame& recorded : recording_.replayed) {
    const std::int64_t due_ns = run_.start_ns + static_cast<std::int64_t>(recorded.at_s * 1000.0 + 0.5) * kNsPerMs;
    for (;;) {
      const std::int64_t now_ns = monotonic_ns();
      service_outputs(now_ns, false);
      if (over(now_ns)) return;
      if (now_ns >= due_ns) break;
      const timespec wait = timespec_of(std::max<std::int64_t>(0, std::min(due_ns, next_wake_ns(now_ns)) - now_ns));
      ::ppoll(nullptr, 0, &wait, &poll_mask);
    }
    Picture picture;
    if (!decode_pbm(read_whole_file(recorded.path), picture, error)) {
      fatal_ = "cannot replay " + recorded.path.string() + ": it " + error;
      return;
    }
    Frame frame{};
    encode_frame(picture.pixels.data(), frame.data());
    line_.reader.feed(frame.data(), frame.size(), monotonic_ns());
  }
  service_outputs(monotonic_ns(), false);
}

void Screen::read_available(bool poll_said_readable) {
  std::uint8_t buffer[4096];
  // Bounded, so the view and the files keep up with a line that never pauses;
  // bytes left waiting make the next poll return at once, and no silence is
  // declared while they wait.
  for (int reads = 0; reads < 16 && !line_.reader.limit_reached(); ++reads) {
    const std::int64_t looked_ns = monotonic_ns();
    const ssize_t n = ::read(line_.fd, buffer, sizeof buffer);
    if (n > 0) {
      // Taken after the read, so the silence deadline is never early.
      line_.reader.feed(buffer, static_cast<std::size_t>(n), monotonic_ns());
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
    line_.reader.idle(looked_ns);
    return;
  }
}

void Screen::on_frame(const Frame& frame) {
  const std::int64_t now_ns = monotonic_ns();
  received_.checksum.add(frame.data(), frame.size());
  if (options_.picture_checksum) received_.picture_checksum.add_picture(decode_frame(frame).pixels.data());
  // A settings frame is for a board: named, never shown.
  settings_frame::Request request{};
  const settings_frame::Kind kind = settings_frame::read(frame.data() + kFrameBandsOffset, request);
  if (kind == settings_frame::Kind::kSettings) {
    print("morquill-screen: settings: " + settings_text(request) + "\n");
  } else if (kind == settings_frame::Kind::kIgnored) {
    print("morquill-screen: settings frame of an unknown version or with a value out of range: a board ignores it\n");
  } else {
    received_.latest = frame;
  }
  ++received_.frames;
  view_.rate.add_frame(now_ns);
  if (!options_.record_dir.empty() && fatal_.empty()) {
    const std::string path =
        (std::filesystem::path(options_.record_dir) / record_file_name(received_.frames)).string();
    std::string error;
    if (!write_file_atomically(path, encode_pbm(decode_frame(frame)), error)) fatal_ = error;
    // To the millisecond: a replay keeps the pace no finer.
    const double at_s = static_cast<double>((now_ns - run_.start_ns) / kNsPerMs) / 1000.0;
    // Flushed line by line: a run that is killed leaves every frame it wrote replayable.
    if (recording_.timing != nullptr &&
        (std::fputs(timing_line(received_.frames, at_s).c_str(), recording_.timing) < 0 ||
         std::fflush(recording_.timing) != 0)) {
      fatal_ = "cannot write the timing file in " + options_.record_dir + ": " + std::strerror(errno);
    }
  }
}

void Screen::service_outputs(std::int64_t now_ns, bool final) {
  if (has_files() && files_.frame != received_.frames && (final || now_ns - files_.written_ns >= kPictureFileIntervalNs)) {
    write_files();
    files_.frame = received_.frames;
    files_.written_ns = now_ns;
  }
  if (view_.live) redraw(now_ns, final);
}

void Screen::write_files() {
  const Picture picture = latest_picture();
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

void Screen::redraw(std::int64_t now_ns, bool final) {
  if (!final && now_ns - view_.drawn_ns < kRedrawIntervalNs) return;
  const std::string status = status_line(line_.reader.counts(), view_.rate.frames_per_second(now_ns));

  winsize window{};
  const bool too_small = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col != 0 &&
                         (window.ws_col < kViewColumns || window.ws_row < kViewLines);
  if (!final && status == view_.drawn_status && view_.drawn_frame == received_.frames &&
      too_small == view_.drawn_too_small) {
    return;
  }

  print(too_small ? too_small_view(window.ws_col, window.ws_row, status)
                  : live_view(latest_picture(), status, view_.colour));
  view_.drawn_status = status;
  view_.drawn_frame = received_.frames;
  view_.drawn_ns = now_ns;
  view_.drawn_too_small = too_small;
}

}  // namespace morquill
