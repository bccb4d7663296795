// Command line of morquill-screen: the syntax by CLI11, the values and messages here.
#include "options.h"

#include <utility>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "geometry.h"
#include "line.h"
#include "picture_files.h"
#include "recording.h"

namespace morquill {

// Command line words become a ScreenOptions in two stages: CLI11 sorts them into local strings and
// into fields of the result, then the checks below run in a fixed order and the first refusal is
// returned as one line in parsed.error. The help and version flags are only recorded, and main
// looks at the error before them, so a faulty command line is refused even with --help in it. The
// help text is built from the same constants that the options and the line use.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  // The parser writes through this reference into the result itself, so parsed.options may be
  // partly filled when an error is returned.
  ScreenOptions& o = parsed.options;

  CLI::App app{"morquill-screen"};
  set_up_parser(app);
  // The two ways of naming a device are gathered in lists, not single strings, so that a second
  // device is noticed instead of replacing the first.
  std::vector<std::string> devices;
  std::vector<std::string> device_options;
  // Numbers are taken as text; the parse functions at the end convert them and word their own
  // refusals.
  std::string frames;
  std::string timeout;
  std::string scale;
  app.add_option("DEVICE", devices);
  // Without allow_extra_args(false) an option that fills a vector would also take the words after
  // its value. With it, "--device A B" gives A to the option and B to DEVICE.
  app.add_option("--device", device_options)->allow_extra_args(false);
  // A repeated option is no error here: "--frames 5 --frames 9" leaves "9".
  CLI::Option* frames_option = app.add_option("--frames", frames)->take_last();
  CLI::Option* timeout_option = app.add_option("--timeout", timeout)->take_last();
  CLI::Option* scale_option = app.add_option("--scale", scale)->take_last();
  // Each entry ties an option to the field that receives its path. The table is used twice, to
  // register the options and, after parsing, to check the values, so a new file option needs an
  // entry only here.
  FileOption files[] = {
      {"--png", &o.png_path},      {"--pbm", &o.pbm_path},
      {"--record", &o.record_dir}, {"--replay", &o.replay_dir},
      {"--summary-json", &o.summary_json_path}, {"--ready-file", &o.ready_path},
  };
  add_file_options(app, files);
  const std::pair<const char*, bool*> flags[] = {
      {"-h,--help", &o.help},
      {"--version", &o.version},
      {"--print-last", &o.print_last},
      {"--no-view", &o.no_view},
      {"--overwrite", &o.overwrite},
      {"--checksum", &o.checksum},
      {"--picture-checksum", &o.picture_checksum},
  };
  add_flags(app, flags);

  // The strings, lists and flags above hold the user's values only after this call, so every check
  // has to follow it.
  if (auto error = parse_syntax(app, args)) {
    parsed.error = std::move(*error);
    return parsed;
  }
  if (const auto unknown = unknown_option(app)) {
    // morquill-send's --show prints what it sends; the display's last frame is --print-last.
    parsed.error = *unknown == "--show" ? "unknown option --show: morquill-screen prints the last frame with --print-last"
                                        : "unknown option " + *unknown + " (see --help)";
    return parsed;
  }
  if (auto error = file_option_error(files)) {
    parsed.error = std::move(*error);
    return parsed;
  }
  // Devices given by position come first whatever their place on the command line: "--device B A"
  // is reported as "two devices given: A and B".
  devices.insert(devices.end(), device_options.begin(), device_options.end());
  for (const std::string& device : devices) {
    // An empty path is refused rather than ignored, since the default device stands in only when
    // none was named.
    if (device.empty()) {
      parsed.error = "--device needs a non-empty path";
      return parsed;
    }
    if (const auto refusal = option_for_a_file_name("--device", device)) {
      parsed.error = *refusal;
      return parsed;
    }
    // Comparing each path with the first lets the same device be named twice. The comparison is of
    // text, so two different paths to one device count as two.
    if (device != devices.front()) {
      parsed.error = "two devices given: " + devices.front() + " and " + device;
      return parsed;
    }
  }
  if (!devices.empty()) o.device = devices.front();
  // The test is on the list, not on o.device, which holds the default path even when the user
  // named no device and would make every --replay look like a conflict.
  if (!devices.empty() && !o.replay_dir.empty()) {
    parsed.error = "--replay plays a folder instead of a device: give one or the other";
    return parsed;
  }
  if (o.overwrite && o.record_dir.empty()) {
    parsed.error = "--overwrite replaces a recording: it goes with --record DIR";
    return parsed;
  }
  // An option converts to true only when it was given, so an absent one keeps its default from
  // ScreenOptions, while a value that was given goes through its parser. Frames, timeout and scale
  // are checked in that order, and the first bad one ends the parse.
  if (*frames_option && !parse_frame_limit(frames, o.frame_limit, parsed.error)) return parsed;
  if (*timeout_option && !parse_timeout(timeout, o.timeout_s, parsed.error)) return parsed;
  if (*scale_option && !parse_scale(scale, kMaxScalePx, o.scale_px, parsed.error)) return parsed;
  return parsed;
}

// MORQUILL_VERSION comes from the build, the one version number of the project.
std::string version_text() { return "morquill-screen " MORQUILL_VERSION "\n"; }

std::string help_text() {
  // Names in braces are placeholders for fill_in, which gets the list at the end, so the text
  // follows the constants when they change. {size} and the exit status names are not in that list.
  // The silence is kept in nanoseconds and divided by 1'000'000 to show milliseconds.
  return fill_in(R"(Usage: morquill-screen [OPTIONS] [DEVICE]

Stands in for the {size} graphic display at the far end of a serial line:
reads the frames that morquill.dll sends ({baud} baud 8N1, raw) and shows them.

  DEVICE, --device PATH  serial device to read (default {device}), e.g. a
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
  --scale N              PNG pixels per display pixel, 1 to {max_scale} (default {scale})
  --pbm FILE             the same as a binary PBM (P4, {size}, 1 = dark)
  --record DIR           write every good frame as DIR/{first_record}, ...
                         and its time in DIR/{timing}, a line per frame as
                         it arrives (DIR is created if needed; a folder that
                         already holds a recording is refused)
  --overwrite            with --record: delete the recording already in DIR
                         (its frame files and {timing}) and start afresh
  --print-last           print the last frame as half blocks on stdout at exit
  --no-view              no live view, even on a terminal
  --checksum             add the FNV-1a 64 checksum of all good frames' bytes
                         (lead byte included, in order) to the summary
  --picture-checksum     add the FNV-1a 64 checksum of all good frames decoded
                         to pictures, each as {picture_bytes} bytes ({size}, row-major)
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
are split by count; a frame whose first byte is not {lead} counts as bad and the
line is ignored until it has been quiet for {silence}; bytes cut short by {silence}
of quiet count as partial. PNG, PBM and JSON files are replaced atomically
(written to FILE.tmp, then renamed); --png and --pbm show a blank glass from
the start, until the first frame arrives. A file name that begins with --
is taken for a forgotten value: write ./--name for such a file.

The run ends at --frames or at --timeout with exit status {success}, on Ctrl-C with
{interrupted}, on SIGTERM with {terminated}, each with one summary line on stdout, below the last
screen, e.g.
  morquill-screen: 2000 frames, 0 bad, 0 partial, 1010000 bytes, 3.21 s,
  623.1 frames/s
(one line; then ", fnv1a64 HEX" and ", picture fnv1a64 HEX" when asked for),
where frames/s is frames divided by the run time. Errors give one line on
stderr: exit status {failure} for a failure while running (a device that cannot be
opened, is no terminal or is held by another process, a line that hangs up,
a file that cannot be written), {unusable} for a command line or a file it names that
cannot be used (an output path, a --replay or --record folder).
)",
                 {{"baud", std::to_string(kLineBaud)},
                  {"device", kDefaultDevice},
                  {"scale", std::to_string(kDefaultScalePx)},
                  {"max_scale", std::to_string(kMaxScalePx)},
                  {"first_record", record_file_name(1)},
                  {"timing", kTimingFileName},
                  {"picture_bytes", std::to_string(kPictureBytes)},
                  {"lead", std::to_string(kFrameLeadByte)},
                  {"silence", std::to_string(kLineSilenceNs / 1'000'000) + " ms"}});
}

}  // namespace morquill
