// Command line of morquill-board: the syntax by CLI11, the values and messages here.
#include "options.h"

#include <utility>

#include <CLI/CLI.hpp>

#include "chip.h"
#include "command_line.h"
#include "picture_files.h"

namespace morquill::board {
namespace {

// Widened to 64 bits because the products need it: the longest wait accepted below, 60,000 ms,
// becomes 60,000,000,000 ns, far past a 32-bit integer.
constexpr std::int64_t kNsPerMs = 1'000'000;
// A bootloader that waits longer is no bootloader a host would wait for.
constexpr std::int64_t kMaxBootloaderMs = 60'000;

}  // namespace

// Works in stages, and the order matters: options are bound to variables, the syntax is parsed,
// the requests that run no simulation return early, and only then are values checked and options
// weighed against each other. The first complaint ends the parse with its text in `error`. The
// caller must test `error` before it uses `options`, which may be half filled after a refusal.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  // A reference into the result, so what the parser writes through `o` is already in the object
  // that every return hands back.
  Options& o = parsed.options;

  CLI::App app{"morquill-board"};
  set_up_parser(app);
  // Collected as a list so that a second LINE reaches the check below and gets a message naming
  // both.
  std::vector<std::string> lines;
  // The numeric options are read as text and converted after the syntax pass, so this program sets
  // their ranges and its message can quote what was typed.
  std::string frames;
  std::string bootloader_ms;
  std::string timeout;
  std::string scale;
  app.add_option("LINE", lines);
  // With take_last() a repeated option is no error: the last value given wins, so a wrapper
  // script's default can be overridden by appending to its command.
  CLI::Option* mcu_option = app.add_option("--mcu", o.wiring.mcu)->take_last();
  CLI::Option* frames_option = app.add_option("--frames", frames)->take_last();
  CLI::Option* timeout_option = app.add_option("--timeout", timeout)->take_last();
  CLI::Option* scale_option = app.add_option("--scale", scale)->take_last();
  // A flag with an optional value: --reset-on-open alone means the Arduino bootloader's wait.
  CLI::Option* reset_option =
      app.add_flag("--reset-on-open{" + std::to_string(kDefaultBootloaderNs / kNsPerMs) + "}", bootloader_ms)
          ->take_last();
  // The order of this table matters: the --bootloader check below looks up --firmware as files[2],
  // so a new entry must not go before it unless that index changes too.
  FileOption files[] = {
      {"--timeline", &o.timeline}, {"--pty", &o.pty_link}, {"--firmware", &o.firmware},
      {"--png", &o.png_path},      {"--pbm", &o.pbm_path}, {"--ready-file", &o.ready_path},
      {"--bootloader", &o.wiring.bootloader_hex},
      {"--eeprom", &o.eeprom_path},
  };
  add_file_options(app, files);
  const std::pair<const char*, bool*> flags[] = {
      {"-h,--help", &o.help},
      {"--version", &o.version},
      {"--firmware-version", &o.firmware_version},
      {"--print-last", &o.print_last},
      {"--no-view", &o.no_view},
      {"--pull-resistors", &o.wiring.pull_resistors},
  };
  add_flags(app, flags);

  // The bound variables get their values here. Nothing above this call may read them, and the
  // locals among them must live until it returns.
  if (auto error = parse_syntax(app, args)) {
    parsed.error = std::move(*error);
    return parsed;
  }
  if (const auto unknown = unknown_option(app)) {
    parsed.error = *unknown == "--show" ? "unknown option --show: morquill-board prints the glass at the end with --print-last"
                                        : "unknown option " + *unknown + " (see --help)";
    return parsed;
  }
  // Ahead of the checks on values and combinations, so that --help works alone, without a LINE,
  // --pty or --timeline.
  if (o.help || o.version) return parsed;
  if (o.firmware_version) {
    // Only the firmware matters: nothing is run.
    if (o.firmware.empty()) parsed.error = "--firmware needs a non-empty path";
    // The general check of file options comes further down and is not reached on this path, so the
    // one path that matters here is checked on the spot.
    if (const auto refusal = option_for_a_file_name("--firmware", o.firmware)) parsed.error = *refusal;
    return parsed;
  }

  if (auto error = file_option_error(files)) {
    parsed.error = std::move(*error);
    return parsed;
  }
  // Every LINE is compared with the first by its text. The same path given twice passes as one
  // line, while /dev/ttyUSB0 with /dev/ttyUSB1 is refused, as is one device spelled in two ways.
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
  // Counts the sources that are not empty: none gives 0, --pty with --timeline gives 2, and both
  // are refused. From here on exactly one of the three strings is set, which the checks below and
  // main() rely on to choose between a live line and a timeline.
  if (int(!o.line.empty()) + int(!o.pty_link.empty()) + int(!o.timeline.empty()) != 1) {
    parsed.error = "name one of a LINE, --pty or a --timeline file (see --help)";
    return parsed;
  }
  // True only if the flag was given. Given alone, it leaves the default wait in the string as
  // text, so both spellings go through the same range check.
  if (*reset_option) {
    const auto wait_ms = parse_number_in<std::int64_t>(bootloader_ms, 0, kMaxBootloaderMs);
    if (!wait_ms) {
      parsed.error = "--reset-on-open takes a bootloader wait of 0 to " + std::to_string(kMaxBootloaderMs) +
                     " ms, got '" + bootloader_ms + "'";
      return parsed;
    }
    if (!o.line.empty()) {
      parsed.error = "--reset-on-open needs --pty or a --timeline: on a LINE the board cannot see the port open";
      return parsed;
    }
    o.wiring.reset_on_open = true;
    // For example --reset-on-open=500 gives 500,000,000 ns. A wait of 0 is accepted and still
    // resets the board, since the reset is a separate setting.
    o.wiring.bootloader_ns = *wait_ms * kNsPerMs;
  }
  // Checked only when the option was given, so the default name in the wiring is left as it is.
  // The match is exact, with lower case letters.
  if (*mcu_option && o.wiring.mcu != "atmega328p" && o.wiring.mcu != "atmega168") {
    parsed.error = "--mcu takes atmega328p (the board's) or atmega168 (a wrong chip), got '" + o.wiring.mcu + "'";
    return parsed;
  }
  if (!o.wiring.bootloader_hex.empty()) {
    // Both options decide what follows an open: one a wait of fixed length, the other a program
    // with its own timing.
    if (*reset_option) {
      parsed.error = "--reset-on-open and --bootloader: with a real bootloader the port open resets the board, and the bootloader waits as it does";
      return parsed;
    }
    // The application section is blank unless a firmware is named.
    if (!*files[2].given) o.firmware.clear();
    // A LINE gives no sign of the port being opened, so there the bootloader is accepted without
    // reset on open. With --pty or a timeline each open is a reset. This differs from
    // --reset-on-open, which is refused on a LINE.
    o.wiring.reset_on_open = o.line.empty();
  }
  // The limits keep their defaults when not given; a frame limit of 0 means no limit to the run
  // loops.
  if (*frames_option && !parse_frame_limit(frames, o.frame_limit, parsed.error)) return parsed;
  if (*timeout_option) {
    if (!parse_timeout(timeout, o.timeout_s, parsed.error)) return parsed;
    // Refused rather than ignored, because a timeline runs in simulated time and its loop never
    // looks at this limit.
    if (!o.timeline.empty()) {
      parsed.error = "--timeout is real time on a LINE or --pty; a --timeline ends with its last byte";
      return parsed;
    }
  }
  if (*scale_option && !parse_scale(scale, kMaxScalePx, o.scale_px, parsed.error)) return parsed;
  // An empty `error` is the only sign of success.
  return parsed;
}

// MORQUILL_VERSION comes from the build, the one version number of the project.
std::string version_text() { return "morquill-board " MORQUILL_VERSION "\n"; }

// The numbers in the text are filled in from the constants the code itself uses, so changing a
// constant changes the help with it. The default bootloader wait is worked out by the same
// division as the flag's default in parse_options(), which keeps the two equal.
std::string help_text() {
  return fill_in(R"(Usage: morquill-board [OPTIONS] LINE
       morquill-board [OPTIONS] --pty LINK
       morquill-board [OPTIONS] --timeline FILE

The display board in simulation: the firmware ELF runs in a simulated
ATmega328P at {cpu_mhz} MHz whose UART reads LINE (a serial device or pty, at {baud}
8N1 in real time), a pty of its own or a timeline file (in simulated time);
its SPI and port B drive a model of the display's controller, which shows the
glass and records every breach of the controller's contract and the chip's.

  LINE                   serial device or pty to read, e.g. /dev/ttyUSB0 or
                         one end of a socat pty pair
  --pty LINK             instead, a pty of the board's own, linked at LINK
                         for the host to open; the board sees each open
  --timeline FILE        a timeline instead of a line, one item a line:
                           wait MS          the line quiet (decimals allowed)
                           frames FILE      whole frames from a file, {frame}
                                            bytes each: the bench judges them
                           frame 00 ..      one frame in hex, {frame} bytes
                           00 ff 3c         bytes in hex that are no frame
                           repeat N XX      one byte N times (no frame)
                           bytes FILE       a file's raw bytes (no frame)
                           open             the host opens the port
                           power-cycle      the board off ({power_off_ms} ms) and on
                           lose N, insert N XX, corrupt N XX, framing-error N
                                            line faults at the byte the host
                                            writes N bytes later
                           # comment        to the end of the line
                         files are relative to the timeline's folder
  --reset-on-open[=MS]   the board resets when its port opens (--pty, or a
                         timeline's open): {start_up_ms} ms, then a bootloader's MS ms
                         (default {bootloader_ms}), as a stock Uno or Nano does
  --bootloader HEX       a real bootloader (Intel HEX) in the boot section:
                         every reset starts there, as the fuses have a stock
                         Uno or Nano do, the port's open (--pty, a timeline's
                         open) is a reset as DTR's, and what it writes is the
                         application, which runs when it starts it; the
                         application section is blank unless --firmware
                         names one
  --mcu NAME             the chip: atmega328p (default) or atmega168, which
                         stands for a board with the wrong chip
  --pull-resistors       10 k to ground on RES and to the supply on SCE
  --firmware FILE        firmware ELF, a linked AVR program (default
                         {firmware})
  --frames N             end after N frames shown
  --timeout S            end after S seconds of real time (not a timeline)
  --png FILE             keep FILE a PNG of what the glass shows, blank from
                         the start, rewritten at most every {file_interval_ms} ms and at exit
  --scale N              PNG pixels per display pixel, 1 to {max_scale} (default {scale})
  --pbm FILE             the same as a binary PBM (P4, {size}, 1 = dark)
  --ready-file FILE      create FILE (holding the process id) once the line
                         is open; it is removed at exit
  --eeprom FILE          the chip's EEPROM ({eeprom} bytes, where the firmware
                         keeps its saved settings): loaded at the start,
                         written back at exit, made when missing
  --print-last           print the glass as half blocks on stdout at exit
  --no-view              no live view, even on a terminal
  --firmware-version     print the version the firmware keeps in flash and exit
  -h, --help             show this help
  --version              show the version

On exit each breach goes to stderr with its simulated time, and one summary
line to stdout: frames shown, frames received whole, breaches, latency, the
share of time asleep, and the controller's settings (operating voltage, bias,
temperature coefficient, display mode). A file name that begins with -- is
taken for a forgotten value: write ./--name for such a file.

Exit status: {success} the run held the contract, {failure} a breach or a failure while
running (the line missing, held or hung up, a file that cannot be written),
{unusable} a command line or a file it names that cannot be used (the firmware, the
timeline, an output path), {interrupted} stopped by Ctrl-C, {terminated} by SIGTERM.
)",
                 {{"baud", std::to_string(kLineBaud)},
                  {"frame", std::to_string(kFrameBytes)},
                  {"cpu_mhz", std::to_string(kCpuHz / 1'000'000)},
                  {"start_up_ms", std::to_string(kStartUpDelayNs / kNsPerMs)},
                  {"bootloader_ms", std::to_string(kDefaultBootloaderNs / kNsPerMs)},
                  {"firmware", MORQUILL_DEFAULT_FIRMWARE},
                  {"scale", std::to_string(kDefaultScalePx)},
                  {"file_interval_ms", std::to_string(kPictureFileIntervalNs / 1'000'000)},
                  {"max_scale", std::to_string(kMaxScalePx)},
                  {"power_off_ms", std::to_string(kPowerOffNs / kNsPerMs)},
                  {"eeprom", std::to_string(Chip::kEepromBytes)}});
}

}  // namespace morquill::board
