// morquill-board: the display board in simulation. The firmware runs in a
// simulated ATmega328P fed from a serial line (or a timeline file); a model of
// the display's controller shows what the firmware wrote.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>
#include <unistd.h>

#include "board.h"
#include "live_line.h"
#include "picture_files.h"
#include "serial_line.h"
#include "terminal_view.h"
#include "timeline.h"

namespace morquill::board {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

// After the timeline's last byte: long enough for the last frame to be shown
// and for a cut-short frame to be ended by silence.
constexpr std::int64_t kTimelineTailNs = 50'000'000;
constexpr std::int64_t kFileIntervalNs = 100'000'000;

struct Options {
  std::string line;
  std::string pty_link;
  std::string timeline;
  BoardWiring wiring;
  std::string firmware = MORQUILL_DEFAULT_FIRMWARE;
  std::string png_path;
  std::string pbm_path;
  std::string ready_path;
  int scale_px = 4;
  std::uint64_t frame_limit = 0;
  double timeout_s = 0;
  bool print_last = false;
  bool no_view = false;
  bool firmware_version = false;
};

void say(const std::string& line) { std::fprintf(stderr, "morquill-board: %s\n", line.c_str()); }

std::string count_text(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string summary(const Board& board) {
  const LineCounts& line = board.line_counts();
  std::int64_t latency_max = 0;
  double latency_sum = 0;
  for (const ShownFrame& f : board.shown()) {
    latency_max = std::max(latency_max, f.latency_ns());
    latency_sum += double(f.latency_ns());
  }
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "morquill-board: %s shown of %llu received whole (%llu damaged, %llu cut short), %llu missed, "
                "%llu excused, %llu never sent; %s; latency %.3f ms mean, %.3f ms max; asleep %.1f %%; %.3f s simulated",
                count_text(board.shown().size(), "frame", "frames").c_str(), static_cast<unsigned long long>(line.whole),
                static_cast<unsigned long long>(line.damaged), static_cast<unsigned long long>(line.abandoned),
                static_cast<unsigned long long>(board.frames_missed()),
                static_cast<unsigned long long>(board.frames_excused()),
                static_cast<unsigned long long>(board.never_sent_pictures()),
                count_text(board.breach_count(), "breach", "breaches").c_str(),
                board.shown().empty() ? 0.0 : latency_sum / double(board.shown().size()) / 1e6,
                double(latency_max) / 1e6,
                board.cycles() ? 100.0 * double(board.asleep_cycles()) / double(board.cycles()) : 0.0,
                double(board.now_ns()) / 1e9);
  return buf;
}

class Output {
 public:
  Output(const Options& options, bool live_view) : options_(options), live_view_(live_view) {}

  bool write_files(const Board& board, std::string& error) {
    const Picture glass = board.display().glass();
    if (!options_.png_path.empty()) {
      const std::string png = encode_png(glass, options_.scale_px);
      if (png.empty()) {
        error = "cannot encode the PNG";
        return false;
      }
      if (!write_file_atomically(options_.png_path, png, error)) return false;
    }
    if (!options_.pbm_path.empty() && !write_file_atomically(options_.pbm_path, encode_pbm(glass), error)) return false;
    return true;
  }

  // Redraws and rewrites the files when a frame was shown, at most every kFileIntervalNs.
  bool update(const Board& board, std::int64_t real_ns, std::string& error) {
    if (board.shown().size() == shown_ || real_ns - last_ns_ < kFileIntervalNs) return true;
    shown_ = board.shown().size();
    last_ns_ = real_ns;
    if (live_view_) {
      const std::string view = live_view(board.display().glass(), status(board), true);
      std::fwrite(view.data(), 1, view.size(), stdout);
      std::fflush(stdout);
    }
    return write_files(board, error);
  }

 private:
  static std::string status(const Board& board) {
    return std::to_string(board.shown().size()) + " shown, " + count_text(board.breach_count(), "breach", "breaches");
  }

  const Options& options_;
  bool live_view_;
  std::size_t shown_ = 0;
  std::int64_t last_ns_ = -kFileIntervalNs;
};

int finish(const Board& board, Output& output, const Options& options) {
  std::string error;
  if (!output.write_files(board, error)) {
    say(error);
    return 1;
  }
  if (options.print_last) {
    const std::string view = render_half_blocks(board.display().glass(), false);
    std::fwrite(view.data(), 1, view.size(), stdout);
  }
  for (const std::string& line : board.breach_lines()) say("breach at " + line);
  // Where the other tools print theirs, below the last view; breaches are errors and stay on stderr.
  std::fprintf(stdout, "%s\n", summary(board).c_str());
  std::fflush(stdout);
  return board.breach_count() == 0 ? 0 : 1;
}

int run_timeline(Board& board, const Options& options) {
  std::ifstream file(options.timeline);
  if (!file) {
    say("cannot read " + options.timeline + ": " + std::strerror(errno));
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<TimelineStep> steps;
  std::string error;
  const std::string base = std::filesystem::path(options.timeline).parent_path().string();
  if (!parse_timeline(text.str(), base, steps, error)) {
    say(options.timeline + ": " + error);
    return 2;
  }
  play_timeline(steps, board);
  board.run_until(board.line_done_ns() + kTimelineTailNs);
  Output output(options, false);
  return finish(board, output, options);
}

// A ready file left behind would start the next sender too soon.
class ReadyFile {
 public:
  ~ReadyFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool create(const std::string& path, std::string& error) {
    if (!write_file_atomically(path, std::to_string(::getpid()) + "\n", error)) return false;
    path_ = path;
    return true;
  }

 private:
  std::string path_;
};

int run_line(Board& board, const Options& options) {
  std::string error;
  const bool pty = !options.pty_link.empty();
  const int fd = pty ? open_pty_line(options.pty_link, error) : open_serial_line(options.line, error);
  if (fd < 0) {
    say(error);
    return 2;
  }
  const auto close_line = [&] { pty ? close_pty_line(fd, options.pty_link) : close_serial_line(fd); };
  ReadyFile ready;
  if (!options.ready_path.empty() && !ready.create(options.ready_path, error)) {
    say(error);
    close_line();
    return 2;
  }
  const bool view = !options.no_view && ::isatty(STDOUT_FILENO);
  Output output(options, view);
  LiveLine live(board, fd, pty);
  bool failed = false;
  while (!g_stop_signal) {
    if (!live.step(2, error) || !output.update(board, live.real_ns(), error)) {
      say(error);
      failed = true;
      break;
    }
    if (!board.core_running()) break;
    if (options.frame_limit != 0 && board.shown().size() >= options.frame_limit) break;
    if (options.timeout_s > 0 && double(live.real_ns()) / 1e9 >= options.timeout_s) break;
  }
  close_line();
  if (view) std::fputs("\n", stdout);
  const int status = finish(board, output, options);
  return failed && status == 0 ? 1 : status;
}

// Found now rather than when the glass is first kept, which may be minutes away.
bool check_output_paths(const Options& options) {
  std::string error;
  for (const std::string* path : {&options.png_path, &options.pbm_path}) {
    if (!path->empty() && !output_path_usable(*path, error)) {
      say(error);
      return false;
    }
  }
  return true;
}

// The version string as the board loaded the firmware, for telling which build a .hex or ELF is.
int print_firmware_version(const std::string& firmware) {
  std::string error;
  const std::unique_ptr<Board> board = Board::load(firmware, error);
  if (!board) {
    say(error);
    return 2;
  }
  if (board->firmware_size().version.empty()) {
    say(firmware + " keeps no version string (morquill_firmware_version)");
    return 1;
  }
  std::printf("%s\n", board->firmware_size().version.c_str());
  return 0;
}

}  // namespace
}  // namespace morquill::board

int main(int argc, char** argv) {
  using namespace morquill::board;
  Options options;
  CLI::App app{
      "morquill-board: the display board in simulation. The firmware ELF runs in a\n"
      "simulated ATmega328P at 16 MHz whose UART reads LINE (a serial device or pty,\n"
      "at 115200 8N1 in real time) or a timeline file (bytes and gaps in simulated\n"
      "time: 'frame XX..', 'frames FILE' of whole frames, hex bytes that are no frame,\n"
      "'repeat N XX', 'bytes FILE', 'wait MS', 'open', and line faults at the byte N\n"
      "ahead: 'lose N', 'insert N XX', 'corrupt N XX', 'framing-error N'; one item a\n"
      "line); a model of the display's controller shows the glass, keeps --png/--pbm\n"
      "of it"
      " and records every breach of the controller's contract. Exits 1 on a breach\n"
      "or when reading the line or writing a file fails, 2 when it cannot start (a\n"
      "bad command line, firmware, timeline, output path or line).",
      "morquill-board"};
  app.add_option("line", options.line, "serial device or pty to read, e.g. /dev/ttyUSB0");
  app.add_option("--pty", options.pty_link,
                 "instead of LINE, a pty of the board's own, linked at this path for the host to open");
  app.add_option("--timeline", options.timeline, "timeline file of bytes and gaps (above)");
  std::int64_t bootloader_ms = 0;
  CLI::Option* reset_on_open =
      app.add_flag("--reset-on-open{1000}", bootloader_ms,
                   "=MS: the board resets when its port opens (--pty, or the timeline's 'open'): 65 ms, "
                   "then a bootloader's MS ms (default 1000)");
  app.add_flag("--pull-resistors", options.wiring.pull_resistors,
               "10 k pull-down on RES, 10 k pull-up on SCE");
  app.add_option("--firmware", options.firmware, "firmware ELF")->capture_default_str();
  app.add_option("--png", options.png_path, "keep what the glass shows as PNG");
  app.add_option("--pbm", options.pbm_path, "keep what the glass shows as PBM");
  app.add_option("--scale", options.scale_px, "PNG pixels per display pixel")
      ->check(CLI::Range(1, morquill::kMaxScalePx))
      ->capture_default_str();
  app.add_option("--frames", options.frame_limit, "stop after this many frames shown (0: no limit)");
  app.add_option("--timeout", options.timeout_s, "stop after this many seconds (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--ready-file", options.ready_path, "created once the line is open, removed at exit");
  app.add_flag("--print-last", options.print_last, "print the glass at the end");
  app.add_flag("--no-view", options.no_view, "no live view in the terminal");
  app.add_flag("--firmware-version", options.firmware_version,
               "print the version the firmware keeps in flash and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    say(std::string(e.what()) + " (see --help)");
    return 2;
  }
  if (options.firmware_version) return print_firmware_version(options.firmware);
  if (int(!options.line.empty()) + int(!options.pty_link.empty()) + int(!options.timeline.empty()) != 1) {
    say("name one of a LINE, --pty or a --timeline file (see --help)");
    return 2;
  }
  if (reset_on_open->count() != 0) {
    if (bootloader_ms < 0 || bootloader_ms > 60'000) {
      say("--reset-on-open takes a bootloader wait of 0 to 60000 ms (see --help)");
      return 2;
    }
    if (!options.line.empty()) {
      say("--reset-on-open needs --pty or a --timeline: on a LINE the board cannot see the port open (see --help)");
      return 2;
    }
    options.wiring.reset_on_open = true;
    options.wiring.bootloader_ns = bootloader_ms * 1'000'000;
  }
  if (!check_output_paths(options)) return 2;
  std::string error;
  std::unique_ptr<Board> board = Board::load(options.firmware, error, options.wiring);
  if (!board) {
    say(error);
    return 2;
  }
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGHUP, on_stop_signal);  // its terminal closed: still sum up, as morquill-screen does
  return options.timeline.empty() ? run_line(*board, options) : run_timeline(*board, options);
}
