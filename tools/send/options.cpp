// Parses and checks morquill-send's command line, and holds its help text.
#include "options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

namespace morquill {
namespace {

constexpr std::int64_t kMaxCount = 1'000'000'000;

std::optional<std::int64_t> parse_count(std::string_view text, std::int64_t least) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < least || value > kMaxCount) return std::nullopt;
  return value;
}

std::optional<double> parse_real(std::string_view text, double least, double most) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < least || value > most) return std::nullopt;
  return value;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  auto usage_error = [&parsed](std::string message) {
    parsed.error = std::move(message) + " (see --help)";
    return parsed;
  };

  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      options.items.push_back({SequenceItem::Kind::kFile, std::string(arg), nullptr});
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }

    // "--name=value" and "--name value" are the same; short options take no "=".
    std::string_view name = arg;
    std::optional<std::string_view> attached;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
      }
    }
    auto flag = [&](bool& target) -> bool {
      if (attached) return false;
      target = true;
      return true;
    };
    auto value = [&]() -> std::optional<std::string_view> {
      if (attached) return attached;
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string_view(args[++i]);
    };

    if (name == "--help" || name == "-h") {
      if (!flag(options.help)) return usage_error(std::string(name) + " takes no value");
    } else if (name == "--version") {
      if (!flag(options.version)) return usage_error("--version takes no value");
    } else if (name == "--list-patterns") {
      if (!flag(options.list_patterns)) return usage_error("--list-patterns takes no value");
    } else if (name == "--invert") {
      if (!flag(options.convert.invert)) return usage_error("--invert takes no value");
    } else if (name == "--fit") {
      if (!flag(options.convert.fit)) return usage_error("--fit takes no value");
    } else if (name == "--dry-run" || name == "-n") {
      if (!flag(options.dry_run)) return usage_error(std::string(name) + " takes no value");
    } else if (name == "--show") {
      if (!flag(options.show)) return usage_error("--show takes no value");
    } else if (name == "--checksum") {
      if (!flag(options.checksum)) return usage_error("--checksum takes no value");
    } else if (name == "--resources") {
      if (!flag(options.resources)) return usage_error("--resources takes no value");
    } else if (name == "--port" || name == "-p" || name == "--dll" || name == "--pattern" ||
               name == "--threshold" || name == "--repeat" || name == "--frames" ||
               name == "--fps") {
      const auto text = value();
      if (!text) return usage_error(std::string(name) + " needs a value");
      if (name == "--port" || name == "-p") {
        if (text->empty()) return usage_error("--port needs a port name such as COM3");
        options.port = *text;
      } else if (name == "--dll") {
        if (text->empty()) return usage_error("--dll needs a path");
        options.dll_path = *text;
      } else if (name == "--pattern") {
        const Pattern* pattern = find_pattern(*text);
        if (pattern == nullptr) {
          parsed.error = "unknown pattern " + quoted(*text) + " (see --list-patterns)";
          return parsed;
        }
        options.items.push_back({SequenceItem::Kind::kPattern, std::string(*text), pattern});
      } else if (name == "--threshold") {
        const auto threshold = parse_real(*text, 0.0, 1.0);
        if (!threshold) {
          return usage_error("bad --threshold " + quoted(*text) +
                             ": give a luminance from 0 (black) to 1 (white)");
        }
        options.convert.threshold = *threshold;
      } else if (name == "--repeat") {
        const auto repeat = parse_count(*text, 0);
        if (!repeat) {
          return usage_error("bad --repeat " + quoted(*text) +
                             ": give a whole number of passes, 0 for until interrupted");
        }
        options.repeat = *repeat;
      } else if (name == "--frames") {
        const auto frames = parse_count(*text, 1);
        if (!frames) return usage_error("bad --frames " + quoted(*text) + ": give a whole number, 1 or more");
        options.frames = *frames;
      } else {
        const auto fps = parse_real(*text, 0.0, kMaxFps);
        if (!fps) {
          return usage_error("bad --fps " + quoted(*text) + ": give frames per second from 0 to " +
                             std::to_string(static_cast<int>(kMaxFps)) +
                             ", 0 for as fast as the driver returns");
        }
        options.fps = *fps;
      }
    } else {
      return usage_error("unknown option " + std::string(name));
    }
  }

  if (options.help || options.version || options.list_patterns) return parsed;
  if (options.items.empty()) return usage_error("nothing to send: name picture files or use --pattern");
  if (options.port.empty() && !options.dry_run) return usage_error("--port is required (or use --dry-run)");
  return parsed;
}

std::int64_t frames_per_pass(const Options& options) {
  std::int64_t frames = 0;
  for (const SequenceItem& item : options.items) {
    frames += item.pattern != nullptr && item.pattern->animated ? options.frames : 1;
  }
  return frames;
}

std::string version_text() { return "morquill-send 1.0.0\n"; }

std::string help_text() {
  return std::string(
             "Usage: morquill-send --port NAME [OPTIONS] [PICTURE | --pattern NAME]...\n"
             "\n"
             "Sends pictures to the 84 x 48 display through morquill.dll, as a host program\n"
             "does: one LCD_SendToGfxMemory call per picture. Every picture is read and\n"
             "converted before the port is opened, so a bad file sends nothing.\n"
             "\n"
             "Pictures: ") +
         kPictureFormats +
         " files of 84 x 48 pixels, of any\n"
         "size with --fit; of an animated GIF the first image. JPEG is not read.\n"
         "A pixel darker than the threshold is set (dark on the display); luminance is\n"
         "Rec. 601 luma (0.299 R + 0.587 G + 0.114 B).\n"
         "A fully transparent pixel is always clear; a partly transparent one is blended\n"
         "over white (black with --invert) first.\n"
         "\n"
         "Options:\n"
         "  -p, --port NAME      serial port to send to, e.g. COM3 or COM12 (required\n"
         "                       unless --dry-run); tried once here first, so that a\n"
         "                       port that cannot be opened is reported on stderr\n"
         "      --pattern NAME   send a built-in pattern; may be repeated and mixed with\n"
         "                       pictures (see --list-patterns)\n"
         "      --list-patterns  list the built-in patterns and exit\n"
         "      --threshold T    luminance from 0 (black) to 1 (white) below which a\n"
         "                       pixel is set (default 0.5)\n"
         "      --invert         set the pixels at or above the threshold instead; also\n"
         "                       swaps set and clear in patterns\n"
         "      --fit            scale pictures of any size to fit 84 x 48, keeping their\n"
         "                       aspect, centred, averaging the pixels each one covers\n"
         "      --repeat N       send the whole sequence N times (default 1; 0 repeats\n"
         "                       until Ctrl+C)\n"
         "      --frames N       frames of each animated pattern per pass (default 84)\n"
         "      --fps F          frames per second (default 10; 0 sends each frame as soon\n"
         "                       as the driver returns)\n"
         "      --dll PATH       driver to load (default: morquill.dll beside this program)\n"
         "  -n, --dry-run        load the driver and convert everything, print what would\n"
         "                       be sent, send nothing and open no port\n"
         "      --show           print each picture as text (# set, . clear)\n"
         "      --checksum       add to the summary the FNV-1a 64 of every picture sent,\n"
         "                       each as 4032 bytes (84 x 48, row-major) of 1 set, 0 clear\n"
         "      --resources      print the memory and handle figures after frame 1000 and\n"
         "                       after the last frame, to see whether a long run leaks\n"
         "  -h, --help           show this help and exit\n"
         "      --version        show the version and exit\n"
         "  --                   end of options: later arguments are file names\n"
         "\n"
         "At the end a summary line gives the frames sent, the time taken, frames per\n"
         "second and the time of one LCD_SendToGfxMemory call in milliseconds, and with\n"
         "--checksum \"picture fnv1a64 HEX\"; morquill-screen --picture-checksum hashes\n"
         "what it decodes the same way.\n"
         "\n"
         "Ctrl+C stops after the frame under way and still prints the summary.\n"
         "\n"
         "Exit status: 0 all sent (or stopped by Ctrl+C under --repeat 0), 1 a picture,\n"
         "the driver or the port failed, 2 a usage error, 130 stopped by Ctrl+C.\n";
}

std::string pattern_list_text() {
  std::string text;
  for (const Pattern& pattern : all_patterns()) {
    std::string line = "  " + std::string(pattern.name);
    line.resize(16, ' ');
    text += line + std::string(pattern.summary) + "\n";
  }
  return text;
}

}  // namespace morquill
