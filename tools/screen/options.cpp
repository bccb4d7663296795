// Command line of morquill-screen: the syntax by CLI11, the values and messages here.
#include "options.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "picture_files.h"

namespace morquill {

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  ScreenOptions& o = parsed.options;

  CLI::App app{"morquill-screen"};
  app.set_help_flag();
  app.allow_extras();
  std::vector<std::string> devices;
  std::vector<std::string> device_options;
  std::string frames;
  std::string timeout;
  std::string scale;
  app.add_option("DEVICE", devices);
  app.add_option("--device", device_options)->allow_extra_args(false);
  CLI::Option* frames_option = app.add_option("--frames", frames)->take_last();
  CLI::Option* timeout_option = app.add_option("--timeout", timeout)->take_last();
  CLI::Option* scale_option = app.add_option("--scale", scale)->take_last();
  const std::pair<const char*, std::string*> paths[] = {
      {"--png", &o.png_path},          {"--pbm", &o.pbm_path},         {"--record", &o.record_dir},
      {"--replay", &o.replay_dir},     {"--summary-json", &o.summary_json_path},
      {"--ready-file", &o.ready_path},
  };
  std::vector<CLI::Option*> path_options;
  for (const auto& [name, target] : paths) path_options.push_back(app.add_option(name, *target)->take_last());
  const std::pair<const char*, bool*> flags[] = {
      {"-h,--help", &o.help},
      {"--version", &o.version},
      {"--print-last", &o.print_last},
      {"--no-view", &o.no_view},
      {"--overwrite", &o.overwrite},
      {"--checksum", &o.checksum},
      {"--picture-checksum", &o.picture_checksum},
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
    // morquill-send's --show prints what it sends; the display's last frame is --print-last.
    if (extra == "--show") {
      parsed.error = "unknown option --show: morquill-screen prints the last frame with --print-last";
      return parsed;
    }
    if (extra != "--") {
      parsed.error = "unknown option " + extra.substr(0, extra.find('=')) + " (see --help)";
      return parsed;
    }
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
  devices.insert(devices.end(), device_options.begin(), device_options.end());
  for (const std::string& device : devices) {
    if (device.empty()) {
      parsed.error = "--device needs a non-empty path";
      return parsed;
    }
    if (const auto refusal = option_for_a_file_name("--device", device)) {
      parsed.error = *refusal;
      return parsed;
    }
    if (device != devices.front()) {
      parsed.error = "two devices given: " + devices.front() + " and " + device;
      return parsed;
    }
  }
  if (!devices.empty()) o.device = devices.front();
  if (!devices.empty() && !o.replay_dir.empty()) {
    parsed.error = "--replay plays a folder instead of a device: give one or the other";
    return parsed;
  }
  if (o.overwrite && o.record_dir.empty()) {
    parsed.error = "--overwrite replaces a recording: it goes with --record DIR";
    return parsed;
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
std::string version_text() { return "morquill-screen " MORQUILL_VERSION "\n"; }

std::string help_text() {
  return R"(Usage: morquill-screen [OPTIONS] [DEVICE]

Stands in for the 84 x 48 graphic display at the far end of a serial line:
reads the frames that morquill.dll sends (115200 baud 8N1, raw) and shows them.

  DEVICE, --device PATH  serial device to read (default /dev/ttyUSB0), e.g. a
                         USB adapter or one end of a socat pty pair; it must
                         be a terminal device, and no other program may hold
                         it (it is taken exclusively)
  --replay DIR           play a --record folder back at its recorded pace
                         instead of reading a device
  --frames N             end after N good frames
  --timeout S            end after S seconds of run time in all (fractions
                         allowed), counted from when the device is open
  --png FILE             keep FILE a PNG of the latest frame (LCD colours),
                         rewritten at most every 100 ms and at exit
  --scale N              PNG pixels per display pixel, 1 to 64 (default 4)
  --pbm FILE             the same as a binary PBM (P4, 84 x 48, 1 = dark)
  --record DIR           write every good frame as DIR/frame-000001.pbm, ...
                         and its time in DIR/timing.txt, a line per frame as
                         it arrives (DIR is created if needed; a folder that
                         already holds a recording is refused)
  --overwrite            with --record: delete the recording already in DIR
                         (its frame files and timing.txt) and start afresh
  --print-last           print the last frame as half blocks on stdout at exit
  --no-view              no live view, even on a terminal
  --checksum             add the FNV-1a 64 checksum of all good frames' bytes
                         (lead byte included, in order) to the summary
  --picture-checksum     add the FNV-1a 64 checksum of all good frames decoded
                         to pictures, each as 4032 bytes (84 x 48, row-major)
                         of 1 dark, 0 clear, in order: what morquill-send
                         --checksum reports for the pictures it sent
  --summary-json FILE    also write the summary to FILE as JSON
  --ready-file FILE      create FILE (holding the process id) once the device
                         is open and set up; it is removed at exit
  -h, --help             show this help
  --version              show the version

On a terminal the picture is redrawn in place with a status line (frames, bad,
partial, frames per second over the last second); otherwise, or with
--no-view, nothing is printed per frame. Frames
are split by count; a frame whose first byte is not 0 counts as bad and the
line is ignored until it has been quiet for 20 ms; bytes cut short by 20 ms
of quiet count as partial. PNG, PBM and JSON files are replaced atomically
(written to FILE.tmp, then renamed); --png and --pbm show a blank glass from
the start, until the first frame arrives. A file name that begins with --
is taken for a forgotten value: write ./--name for such a file.

The run ends at --frames or at --timeout with exit status 0, on Ctrl-C with
130, on SIGTERM with 143, each with one summary line on stdout, below the last
screen, e.g.
  morquill-screen: 2000 frames, 0 bad, 0 partial, 1010000 bytes, 3.21 s,
  623.1 frames/s
(one line; then ", fnv1a64 HEX" and ", picture fnv1a64 HEX" when asked for),
where frames/s is frames divided by the run time. Errors give one line on
stderr: exit status 1 for a failure while running (a device that cannot be
opened, is no terminal or is held by another process, a line that hangs up,
a file that cannot be written), 2 for a command line or a file it names that
cannot be used (an output path, a --replay or --record folder).
)";
}

}  // namespace morquill
