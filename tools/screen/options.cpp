// Command line of morquill-screen.
#include "options.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "picture_files.h"

namespace morquill {

namespace {

std::optional<std::uint64_t> parse_count(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || at != end) return std::nullopt;
  return value;
}

std::optional<double> parse_seconds(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || at != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  ScreenOptions& o = parsed.options;
  std::string device_given;
  bool device_seen = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (name.starts_with("--")) {
      if (const auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    const auto flag = [&]() {
      if (value) parsed.error = name + " takes no value";
      return !value;
    };
    const auto take_value = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= args.size()) {
        parsed.error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    const auto take_path = [&](std::string& into) {
      if (!take_value()) return;
      if (value->empty()) {
        parsed.error = name + " needs a non-empty path";
        return;
      }
      into = *value;
    };

    if (name == "-h" || name == "--help") {
      if (flag()) o.help = true;
    } else if (name == "--device") {
      std::string path;
      take_path(path);
      if (parsed.error.empty()) {
        if (device_seen && path != device_given) parsed.error = "two devices given: " + device_given + " and " + path;
        device_given = path;
        device_seen = true;
      }
    } else if (name == "--frames") {
      if (take_value()) {
        const auto count = parse_count(*value);
        if (!count || *count == 0) {
          parsed.error = "--frames needs a whole number of at least 1, got '" + *value + "'";
        } else {
          o.frame_limit = *count;
        }
      }
    } else if (name == "--timeout") {
      if (take_value()) {
        const auto seconds = parse_seconds(*value);
        if (!seconds || *seconds <= 0) {
          parsed.error = "--timeout needs a number of seconds above 0, got '" + *value + "'";
        } else {
          o.timeout_s = *seconds;
        }
      }
    } else if (name == "--scale") {
      if (take_value()) {
        const auto scale = parse_count(*value);
        if (!scale || *scale < 1 || *scale > static_cast<std::uint64_t>(kMaxScalePx)) {
          parsed.error = "--scale needs a whole number from 1 to " + std::to_string(kMaxScalePx) + ", got '" +
                         *value + "'";
        } else {
          o.scale_px = static_cast<int>(*scale);
        }
      }
    } else if (name == "--png") {
      take_path(o.png_path);
    } else if (name == "--pbm") {
      take_path(o.pbm_path);
    } else if (name == "--record") {
      take_path(o.record_dir);
    } else if (name == "--summary-json") {
      take_path(o.summary_json_path);
    } else if (name == "--ready-file") {
      take_path(o.ready_path);
    } else if (name == "--print-last" || name == "--show") {
      if (flag()) o.print_last = true;
    } else if (name == "--checksum") {
      if (flag()) o.checksum = true;
    } else if (name == "--picture-checksum") {
      if (flag()) o.picture_checksum = true;
    } else if (name.starts_with("-") && name != "-") {
      parsed.error = "unknown option " + name + " (see --help)";
    } else {
      if (device_seen && name != device_given) parsed.error = "two devices given: " + device_given + " and " + name;
      device_given = name;
      device_seen = true;
    }
    if (!parsed.error.empty()) return parsed;
  }
  if (device_seen) o.device = device_given;
  return parsed;
}

std::string help_text() {
  return R"(Usage: morquill-screen [OPTIONS] [DEVICE]

Stands in for the 84 x 48 graphic display at the far end of a serial line:
reads the frames that morquill.dll sends (115200 baud 8N1, raw) and shows them.

  DEVICE, --device PATH  serial device to read (default /dev/ttyUSB0), e.g. a
                         USB adapter or one end of a socat pty pair; it must
                         be a terminal device
  --frames N             end after N good frames
  --timeout S            end after S seconds of run time in all (fractions
                         allowed), counted from when the device is open
  --png FILE             keep FILE a PNG of the latest frame (LCD colours),
                         rewritten at most every 100 ms and at exit
  --scale N              PNG pixels per display pixel, 1 to 64 (default 4)
  --pbm FILE             the same as a binary PBM (P4, 84 x 48, 1 = dark)
  --record DIR           write every good frame as DIR/frame-000001.pbm, ...
                         (DIR is created if needed)
  --print-last, --show   print the last frame as half blocks on stdout at exit
  --checksum             add the FNV-1a 64 checksum of all good frames' bytes
                         (lead byte included, in order) to the summary
  --picture-checksum     add the FNV-1a 64 checksum of all good frames decoded to
                         pictures, each as 4032 bytes (84 x 48, row-major) of
                         1 dark, 0 clear, in order: what morquill-send --checksum
                         reports for the pictures it sent
  --summary-json FILE    also write the summary to FILE as JSON
  --ready-file FILE      create FILE once the device is open and set up
  -h, --help             show this help

On a terminal the picture is redrawn in place with a status line (frames, bad,
partial, frames per second); otherwise nothing is printed per frame. Frames
are split by count; a frame whose first byte is not 0 counts as bad and the
line is ignored until it has been quiet for 20 ms; bytes cut short by 20 ms
of quiet count as partial. PNG, PBM and JSON files are replaced atomically
(written to FILE.tmp, then renamed).

The run ends at --frames, at --timeout, or on Ctrl-C / SIGTERM, with exit
status 0 and one summary line on stderr, e.g.
  morquill-screen: 2000 frames, 0 bad, 0 partial, 1010000 bytes, 3.21 s, 623.1 frames/s
(then ", fnv1a64 HEX" and ", picture fnv1a64 HEX" when asked for), where frames/s is frames divided by the run time. Errors (bad options, a
device that cannot be opened or is not a terminal, a line that hangs up,
a file that cannot be written) give one line on stderr and exit status 1
(2 for a bad command line).
)";
}

}  // namespace morquill
