// Command line of morquill-board: the syntax by CLI11, the values and messages here.
#include "options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "picture_files.h"

namespace morquill::board {
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;

  CLI::App app{"morquill-board"};
  app.set_help_flag();
  app.allow_extras();
  std::vector<std::string> lines;
  std::string frames;
  std::string bootloader_ms;
  std::string timeout;
  std::string scale;
  app.add_option("LINE", lines);
  CLI::Option* frames_option = app.add_option("--frames", frames)->take_last();
  CLI::Option* timeout_option = app.add_option("--timeout", timeout)->take_last();
  CLI::Option* scale_option = app.add_option("--scale", scale)->take_last();
  // A flag with an optional value: --reset-on-open alone means the Arduino bootloader's second.
  CLI::Option* reset_option = app.add_flag("--reset-on-open{1000}", bootloader_ms)->take_last();
  const std::pair<const char*, std::string*> paths[] = {
      {"--timeline", &o.timeline}, {"--pty", &o.pty_link},         {"--firmware", &o.firmware},
      {"--png", &o.png_path},      {"--pbm", &o.pbm_path},         {"--ready-file", &o.ready_path},
  };
  std::vector<CLI::Option*> path_options;
  for (const auto& [name, target] : paths) path_options.push_back(app.add_option(name, *target)->take_last());
  const std::pair<const char*, bool*> flags[] = {
      {"-h,--help", &o.help},
      {"--version", &o.version},
      {"--firmware-version", &o.firmware_version},
      {"--print-last", &o.print_last},
      {"--no-view", &o.no_view},
      {"--pull-resistors", &o.wiring.pull_resistors},
  };
  for (const auto& [names, target] : flags) app.add_flag(names, *target)->disable_flag_override();

  if (const auto name = option_with_empty_value(args)) {
    parsed.error = *name + " needs a value";
    return parsed;
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    parsed.error = usage_message(e);
    return parsed;
  }
  for (const std::string& extra : app.remaining()) {
    if (extra == "--show") {
      parsed.error = "unknown option --show: morquill-board prints the glass at the end with --print-last";
      return parsed;
    }
    if (extra != "--") {
      parsed.error = "unknown option " + extra.substr(0, extra.find('=')) + " (see --help)";
      return parsed;
    }
  }
  if (o.help || o.version) return parsed;
  if (o.firmware_version) {
    // Only the firmware matters: nothing is run.
    if (o.firmware.empty()) parsed.error = "--firmware needs a non-empty path";
    if (const auto refusal = option_for_a_file_name("--firmware", o.firmware)) parsed.error = *refusal;
    return parsed;
  }

  for (std::size_t i = 0; i < path_options.size(); ++i) {
    if (*path_options[i] && paths[i].second->empty()) {
      parsed.error = std::string(paths[i].first) + " needs a non-empty path";
      return parsed;
    }
    if (const auto refusal = option_for_a_file_name(paths[i].first, *paths[i].second)) {
      parsed.error = *refusal;
      return parsed;
    }
  }
  for (const std::string& line : lines) {
    if (const auto refusal = option_for_a_file_name("LINE", line)) {
      parsed.error = *refusal;
      return parsed;
    }
    if (line != lines.front()) {
      parsed.error = "two lines given: " + lines.front() + " and " + line;
      return parsed;
    }
  }
  if (!lines.empty()) o.line = lines.front();
  if (int(!o.line.empty()) + int(!o.pty_link.empty()) + int(!o.timeline.empty()) != 1) {
    parsed.error = "name one of a LINE, --pty or a --timeline file (see --help)";
    return parsed;
  }
  if (*reset_option) {
    const auto wait_ms = parse_number<std::int64_t>(bootloader_ms);
    if (!wait_ms || *wait_ms < 0 || *wait_ms > 60'000) {
      parsed.error = "--reset-on-open takes a bootloader wait of 0 to 60000 ms, got '" + bootloader_ms + "'";
      return parsed;
    }
    if (!o.line.empty()) {
      parsed.error = "--reset-on-open needs --pty or a --timeline: on a LINE the board cannot see the port open";
      return parsed;
    }
    o.wiring.reset_on_open = true;
    o.wiring.bootloader_ns = *wait_ms * 1'000'000;
  }
  if (*frames_option) {
    const auto count = parse_number<std::uint64_t>(frames);
    if (!count || *count == 0) {
      parsed.error = "--frames needs a whole number of at least 1, got '" + frames + "'";
      return parsed;
    }
    o.frame_limit = *count;
  }
  if (*timeout_option) {
    const auto seconds = parse_number<double>(timeout);
    if (!seconds || *seconds <= 0) {
      parsed.error = "--timeout needs a number of seconds above 0, got '" + timeout + "'";
      return parsed;
    }
    if (!o.timeline.empty()) {
      parsed.error = "--timeout is real time on a LINE or --pty; a --timeline ends with its last byte";
      return parsed;
    }
    o.timeout_s = *seconds;
  }
  if (*scale_option) {
    const auto value = parse_number<std::uint64_t>(scale);
    if (!value || *value < 1 || *value > static_cast<std::uint64_t>(kMaxScalePx)) {
      parsed.error = "--scale needs a whole number from 1 to " + std::to_string(kMaxScalePx) + ", got '" + scale + "'";
      return parsed;
    }
    o.scale_px = static_cast<int>(*value);
  }
  return parsed;
}

// MORQUILL_VERSION comes from the build, the one version number of the project.
std::string version_text() { return "morquill-board " MORQUILL_VERSION "\n"; }

std::string help_text() {
  return R"(Usage: morquill-board [OPTIONS] LINE
       morquill-board [OPTIONS] --pty LINK
       morquill-board [OPTIONS] --timeline FILE

The display board in simulation: the firmware ELF runs in a simulated
ATmega328P at 16 MHz whose UART reads LINE (a serial device or pty, at 115200
8N1 in real time), a pty of its own or a timeline file (in simulated time);
its SPI and port B drive a model of the display's controller, which shows the
glass and records every breach of the controller's contract and the chip's.

  LINE                   serial device or pty to read, e.g. /dev/ttyUSB0 or
                         one end of a socat pty pair
  --pty LINK             instead, a pty of the board's own, linked at LINK
                         for the host to open; the board sees each open
  --timeline FILE        a timeline instead of a line, one item a line:
                           wait MS          the line quiet (decimals allowed)
                           frames FILE      whole frames from a file, 505
                                            bytes each: the bench judges them
                           frame 00 ..      one frame in hex, 505 bytes
                           00 ff 3c         bytes in hex that are no frame
                           repeat N XX      one byte N times (no frame)
                           bytes FILE       a file's raw bytes (no frame)
                           open             the host opens the port
                           lose N, insert N XX, corrupt N XX, framing-error N
                                            line faults at the byte the host
                                            writes N bytes later
                           # comment        to the end of the line
                         files are relative to the timeline's folder
  --reset-on-open[=MS]   the board resets when its port opens (--pty, or a
                         timeline's open): 65 ms, then a bootloader's MS ms
                         (default 1000), as a stock Uno or Nano does
  --pull-resistors       10 k to ground on RES and to the supply on SCE
  --firmware FILE        firmware ELF, a linked AVR program (default
                         )" MORQUILL_DEFAULT_FIRMWARE R"()
  --frames N             end after N frames shown
  --timeout S            end after S seconds of real time (not a timeline)
  --png FILE             keep FILE a PNG of what the glass shows, blank from
                         the start, rewritten at most every 100 ms and at exit
  --scale N              PNG pixels per display pixel, 1 to 64 (default 4)
  --pbm FILE             the same as a binary PBM (P4, 84 x 48, 1 = dark)
  --ready-file FILE      create FILE (holding the process id) once the line
                         is open; it is removed at exit
  --print-last           print the glass as half blocks on stdout at exit
  --no-view              no live view, even on a terminal
  --firmware-version     print the version the firmware keeps in flash and exit
  -h, --help             show this help
  --version              show the version

On exit each breach goes to stderr with its simulated time, and one summary
line to stdout: frames shown, frames received whole, breaches, latency, the
share of time asleep. A file name that begins with -- is taken for a
forgotten value: write ./--name for such a file.

Exit status: 0 the run held the contract, 1 a breach or a failure while
running (the line missing, held or hung up, a file that cannot be written),
2 a command line or a file it names that cannot be used (the firmware, the
timeline, an output path), 130 stopped by Ctrl-C, 143 by SIGTERM.
)";
}

}  // namespace morquill::board
