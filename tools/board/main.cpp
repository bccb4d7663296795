// morquill-board: the display board in simulation. The firmware runs in a
// simulated ATmega328P fed from a serial line (or a timeline file); a model of
// the display's controller shows what the firmware wrote.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "board.h"
#include "chip.h"
#include "exit_status.h"
#include "live_line.h"
#include "options.h"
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
// Fine enough that --frames stops a timeline before the next frame can start:
// a frame takes 43.8 ms on the line.
constexpr std::int64_t kTimelineStepNs = 100'000;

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
  // No frame shown, no latency: a 0 would read as a fast board.
  char latency[96] = "latency -";
  if (!board.shown().empty()) {
    std::snprintf(latency, sizeof latency, "latency %.3f ms mean, %.3f ms max",
                  latency_sum / double(board.shown().size()) / 1e6, double(latency_max) / 1e6);
  }
  // What the controller holds: the settings the firmware sent it, the contrast in hex as the card shows it.
  const ControllerState& c = board.display().state();
  static constexpr const char* kModes[] = {"blank", "normal", "all on", "inverse"};
  char controller[160];
  std::snprintf(controller, sizeof controller,
                "controller: operating voltage 0x%02x, bias %d, temperature coefficient %d, %s", c.operating_voltage,
                c.bias, c.temperature_coefficient, kModes[static_cast<int>(c.mode)]);
  char buf[768];
  std::snprintf(buf, sizeof buf,
                "morquill-board: %s shown of %llu received whole (%llu damaged, %llu cut short), %llu missed, "
                "%llu excused, %llu never sent; %s; %s; asleep %.1f %%; %.3f s simulated; %s",
                count_text(board.shown().size(), "frame", "frames").c_str(), static_cast<unsigned long long>(line.whole),
                static_cast<unsigned long long>(line.damaged), static_cast<unsigned long long>(line.abandoned),
                static_cast<unsigned long long>(board.frames_missed()),
                static_cast<unsigned long long>(board.frames_excused()),
                static_cast<unsigned long long>(board.never_sent_pictures()),
                count_text(board.breach_count(), "breach", "breaches").c_str(), latency,
                board.cycles() ? 100.0 * double(board.asleep_cycles()) / double(board.cycles()) : 0.0,
                double(board.now_ns()) / 1e9, controller);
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

  // Redraws and rewrites the files when a frame was shown, at most every kPictureFileIntervalNs.
  bool update(const Board& board, std::int64_t real_ns, std::string& error) {
    // A frame shown, or the card (a picture no frame had).
    const std::size_t pictures = board.shown().size() + board.cards();
    if (pictures == pictures_ || real_ns - last_ns_ < kPictureFileIntervalNs) return true;
    pictures_ = pictures;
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
  std::size_t pictures_ = 0;
  std::int64_t last_ns_ = -kPictureFileIntervalNs;
};

// The chip's EEPROM from --eeprom's file, if there is one yet: a missing
// file is a blank EEPROM (0xFF), as on a new chip.
bool load_eeprom(Board& board, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return true;
    say("cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() > Chip::kEepromBytes) {
    say(path + " holds " + std::to_string(bytes.size()) + " bytes, more than the chip's " +
        std::to_string(Chip::kEepromBytes) + " of EEPROM");
    return false;
  }
  board.set_eeprom(bytes);
  return true;
}

int finish(const Board& board, Output& output, const Options& options) {
  std::string error;
  if (!output.write_files(board, error)) {
    say(error);
    return exit_status::kFailure;
  }
  if (!options.eeprom_path.empty()) {
    const std::vector<std::uint8_t> eeprom = board.eeprom();
    if (!write_file_atomically(options.eeprom_path, std::string(eeprom.begin(), eeprom.end()), error)) {
      say(error);
      return exit_status::kFailure;
    }
  }
  if (options.print_last) {
    const std::string view = render_half_blocks(board.display().glass(), false);
    std::fwrite(view.data(), 1, view.size(), stdout);
  }
  for (const std::string& line : board.breach_lines()) say("breach at " + line);
  // Where the other tools print theirs, below the last view; breaches are errors and stay on stderr.
  std::fprintf(stdout, "%s\n", summary(board).c_str());
  std::fflush(stdout);
  return board.breach_count() == 0 ? exit_status::kSuccess : exit_status::kFailure;
}

int run_timeline(Board& board, const Options& options) {
  std::ifstream file(options.timeline);
  if (!file) {
    say("cannot read " + options.timeline + ": " + std::strerror(errno));
    return exit_status::kUnusable;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<TimelineStep> steps;
  std::string error;
  const std::string base = std::filesystem::path(options.timeline).parent_path().string();
  if (!parse_timeline(text.str(), base, steps, error)) {
    say(options.timeline + ": " + error);
    return exit_status::kUnusable;
  }
  play_timeline(steps, board);
  const std::int64_t end_ns = board.line_done_ns() + kTimelineTailNs;
  if (options.frame_limit == 0) {
    board.run_until(end_ns);
  } else {
    // In steps, so that the run ends with the glass of the last frame asked for.
    while (board.now_ns() < end_ns && board.shown().size() < options.frame_limit && board.core_running()) {
      board.run_until(std::min(end_ns, board.now_ns() + kTimelineStepNs));
    }
  }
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
    return exit_status::kFailure;
  }
  const auto close_line = [&] { pty ? close_pty_line(fd, options.pty_link) : close_serial_line(fd); };
  const bool view = !options.no_view && ::isatty(STDOUT_FILENO);
  Output output(options, view);
  // A blank glass from the start, so a picture left by an earlier run is never taken for this one's.
  if (!output.write_files(board, error)) {
    say(error);
    close_line();
    return exit_status::kFailure;
  }
  ReadyFile ready;
  if (!options.ready_path.empty() && !ready.create(options.ready_path, error)) {
    say(error);
    close_line();
    return exit_status::kUnusable;
  }
  LiveLine live(board, fd, pty);
  bool failed = false;
  while (!g_stop_signal) {
    if (!live.step(2, error)) {
      say((pty ? options.pty_link : options.line) + ": " + error);
      failed = true;
      break;
    }
    if (!output.update(board, live.real_ns(), error)) {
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
  if (failed && status == exit_status::kSuccess) return exit_status::kFailure;
  return exit_status::after_stop_signal(status, g_stop_signal);
}

// Found now rather than when the glass is first kept, which may be minutes away.
bool check_output_paths(const Options& options) {
  std::string error;
  // The pty's link is an output path too: the board creates it.
  for (const std::string* path : {&options.png_path, &options.pbm_path, &options.pty_link, &options.eeprom_path}) {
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
    return exit_status::kUnusable;
  }
  // A firmware that cannot answer is a file this command cannot use.
  if (board->firmware_size().version.empty()) {
    say(firmware + " keeps no version string (morquill_firmware_version)");
    return exit_status::kUnusable;
  }
  std::printf("%s\n", board->firmware_size().version.c_str());
  return exit_status::kSuccess;
}

}  // namespace
}  // namespace morquill::board

int main(int argc, char** argv) {
  using namespace morquill::board;
  namespace exit_status = morquill::exit_status;
  const ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    say(parsed.error);
    return exit_status::kUnusable;
  }
  const Options& options = parsed.options;
  if (options.firmware_version) return print_firmware_version(options.firmware);
  if (options.help) {
    std::fputs(help_text().c_str(), stdout);
    return exit_status::kSuccess;
  }
  if (options.version) {
    std::fputs(version_text().c_str(), stdout);
    return exit_status::kSuccess;
  }
  if (!check_output_paths(options)) return exit_status::kUnusable;
  std::string error;
  std::unique_ptr<Board> board = Board::load(options.firmware, error, options.wiring);
  if (!board) {
    say(error);
    return exit_status::kUnusable;
  }
  if (!options.eeprom_path.empty() && !load_eeprom(*board, options.eeprom_path)) return exit_status::kUnusable;
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGHUP, on_stop_signal);  // its terminal closed: still sum up, as morquill-screen does
  return options.timeline.empty() ? run_line(*board, options) : run_timeline(*board, options);
}
