// Parses and checks morquill-send's command line (syntax by CLI11, values and
// messages here), and holds its help text.
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>

#include "board_setup.h"
#include "command_line.h"
#include "settings_text.h"
#include "summary.h"

namespace morquill {
namespace {

// Turns the arguments into an Options value or a one-line error, and builds the texts that --help
// and --list-patterns print. CLI11 splits the arguments and stores option values as plain text;
// the small parsers at the top then turn that text into numbers or switches, giving nothing back
// for a bad value so that parse_command_line can word the message. What is to be sent ends up in
// one ordered list, options.items, which holds pictures, patterns, texts and settings frames
// alike. The list is filled in command-line order first, and a settings frame is put in front of
// it afterwards. The help text takes its defaults and limits from the constants the program itself
// uses.
constexpr std::int64_t kMaxCount = 1'000'000'000;
// Largest character height that --font-px accepts; the same constant is printed in its error
// message.
constexpr int kMaxFontPx = 256;

// Whole numbers for --repeat, --frames, --reset-wait and --font-px. Both ends of the range are
// accepted, and a caller that names no upper end gets kMaxCount.
std::optional<std::int64_t> parse_count(const std::string& text, std::int64_t least, std::int64_t most = kMaxCount) {
  return parse_number_in<std::int64_t>(text, least, most);
}

// 22.8: a rate to one decimal, as the summary prints it.
std::string tenths_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Marks where a rejected value begins and ends in a message, so that an empty one still shows, as
// ''.
std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Seven decimals, because the slowest rate allowed is tiny: one frame a day is 1/86400, printed as
// 0.0000116, where tenths_text would print 0.0.
std::string fps_text(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7f", fps);
  return text;
}

// A setting's value: decimal, or hexadecimal after 0x ("0x45").
std::optional<std::uint8_t> parse_setting(const std::string& text, std::uint8_t least, std::uint8_t most) {
  // More than two characters are needed, so a bare "0x" is not hexadecimal; it is then read as
  // decimal and refused at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // At most four digits, leading zeros included, so the sum below stays within 9999 or 0xFFFF and
  // cannot overflow. "0045" is read as 45, while "00045" is refused.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    // Letters count as digits after 0x alone. A sign, a blank or a point gives -1, which refuses
    // the whole text.
    const int digit = c >= '0' && c <= '9'                ? c - '0'
                      : hex && c >= 'a' && c <= 'f'      ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F'      ? c - 'A' + 10
                                                         : -1;
    if (digit < 0) return std::nullopt;
    // For "0x45" this goes 0, 4, then 4 * 16 + 5 = 69; for "45" it ends at 45.
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
  }
  // The range is tested on the full value, before the cast to a byte: 261 would otherwise become 5
  // and pass.
  if (value < least || value > most) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Gives the same type as parse_setting, so that the settings loop can choose between the two in
// one expression. The match is exact: "On" or "1" is refused.
std::optional<std::uint8_t> parse_on_off(const std::string& text) {
  if (text == "on") return std::uint8_t{1};
  if (text == "off") return std::uint8_t{0};
  return std::nullopt;
}

// The board's settings that the command line names, in the frame's order.
struct SettingOption {
  // The option as typed, used both to register it and to name it in an error.
  const char* name;
  // Also the index of this setting in a request's values, and what lowest and highest are asked
  // about.
  std::uint8_t value;  // settings_frame::Value
  // True when the option takes on or off, false when it takes a number within the setting's
  // limits.
  bool on_off;
  // CLI11 writes the option's text here through a reference, so the entry must stay in place from
  // registration until the parse is over.
  std::string given;
  // Filled in when the option is registered. Tested with *option afterwards, it tells whether the
  // command line named the setting.
  CLI::Option* option = nullptr;
};

}  // namespace

// Works in a fixed order: syntax, the list of items, each option's value, the board's settings,
// and last whether anything is left to do. The first problem ends it with parsed.error set, while
// parsed.options may be partly filled by then. As --help, --version and --list-patterns are looked
// at near the end, a bad value beside them is still reported as an error.
ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine parsed;
  // A reference into the result, not a copy: the file options and several flags are bound to its
  // members, so the parse writes straight into what is returned.
  Options& options = parsed.options;
  // Sets the error and returns a copy of the result, so that a check can report and leave in one
  // statement.
  auto usage_error = [&parsed](std::string message) {
    parsed.error = std::move(message) + " (see --help)";
    return parsed;
  };

  CLI::App app{"morquill-send"};
  set_up_parser(app);
  // Values are collected as text, even those that are numbers, so the range checks and their
  // messages stay in this function and can quote what was typed.
  std::vector<std::string> pictures;
  std::vector<std::string> patterns;
  std::vector<std::string> texts;
  std::string port;
  std::string threshold;
  std::string dither;
  std::string repeat;
  std::string frames;
  std::string fps;
  std::string font;
  std::string font_px;
  std::string align;
  std::string reset_wait;
  // A local rather than a member of Options, as it only changes reset_wait_ms once --reset-wait
  // has been read.
  bool no_reset_wait = false;
  SettingOption settings[] = {
      {"--contrast", settings_frame::kOperatingVoltage, false, {}},
      {"--bias", settings_frame::kBias, false, {}},
      {"--temperature", settings_frame::kTemperatureCoefficient, false, {}},
      {"--inverse", settings_frame::kInverse, true, {}},
      {"--upside-down", settings_frame::kUpsideDown, true, {}},
      {"--start-card", settings_frame::kStartCard, true, {}},
  };
  std::string sweep;
  bool try_only = false;
  bool board_defaults = false;
  bool board_card = false;
  CLI::Option* picture_option = app.add_option("PICTURE", pictures);
  // An option bound to a vector would otherwise go on taking the arguments after its value. With
  // one value each time, "--pattern NAME a.png" leaves a.png to be a picture. The same holds for
  // --text.
  CLI::Option* pattern_option = app.add_option("--pattern", patterns)->allow_extra_args(false);
  CLI::Option* text_option = app.add_option("--text", texts)->allow_extra_args(false);
  CLI::Option* port_option = app.add_option("-p,--port", port);
  CLI::Option* threshold_option = app.add_option("--threshold", threshold);
  CLI::Option* dither_option = app.add_option("--dither", dither);
  CLI::Option* repeat_option = app.add_option("--repeat", repeat);
  CLI::Option* frames_option = app.add_option("--frames", frames);
  CLI::Option* fps_option = app.add_option("--fps", fps);
  CLI::Option* font_option = app.add_option("--font", font);
  CLI::Option* font_px_option = app.add_option("--font-px", font_px);
  CLI::Option* align_option = app.add_option("--align", align);
  CLI::Option* reset_wait_option = app.add_option("--reset-wait", reset_wait);
  // By reference, since both the bound text and the stored pointer must belong to the array's
  // entry and not to a copy that ends with the loop.
  for (SettingOption& setting : settings) setting.option = app.add_option(setting.name, setting.given);
  // The range may be left out. An empty text then means the default range, and *sweep_option tells
  // that the sweep was asked for.
  CLI::Option* sweep_option = app.add_option("--contrast-sweep", sweep)->expected(0, 1);
  for (CLI::Option* option : {port_option, threshold_option, dither_option, repeat_option, frames_option, fps_option,
                              font_option, font_px_option, align_option, reset_wait_option, sweep_option}) {
    // A repeated option counts with its last value, where CLI11 would by default reject the
    // repetition. --port is in the list too, so that a second one gets through the parse and meets
    // its own message further down.
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  for (SettingOption& setting : settings) setting.option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The same array serves twice: to register the options here and, after the parse, to check their
  // values in file_option_error.
  FileOption files[] = {{"--dll", &options.dll_path}, {"--ready-file", &options.ready_path}};
  add_file_options(app, files);
  // Flags bound to Options need no more work here. The four bound to locals are combined with
  // other options below before they have an effect.
  const std::pair<const char*, bool*> flags[] = {
      {"-h,--help", &options.help},
      {"--version", &options.version},
      {"--list-patterns", &options.list_patterns},
      {"--invert", &options.convert.invert},
      {"--fit", &options.convert.fit},
      {"-n,--dry-run", &options.dry_run},
      {"--show", &options.show},
      {"--checksum", &options.checksum},
      {"--resources", &options.resources},
      {"--notice-boxes", &options.notice_boxes},
      {"--no-reset-wait", &no_reset_wait},
      {"--try", &try_only},
      {"--board-defaults", &board_defaults},
      {"--board-card", &board_card},
  };
  add_flags(app, flags);

  // Asked before the parse, so that an empty port name gets this message ahead of any that
  // parse_syntax would give.
  if (option_with_empty_value(args) == "--port") return usage_error("--port needs a port name such as COM3");
  if (auto error = parse_syntax(app, args)) return usage_error(std::move(*error));
  if (const auto unknown = unknown_option(app)) return usage_error("unknown option " + *unknown);

  // Pictures, patterns and texts are sent in the order given.
  std::size_t next_picture = 0;
  std::size_t next_pattern = 0;
  std::size_t next_text = 0;
  // parse_order names an option once for each time it was given, and each kind has its own counter
  // into its own vector. For "--text A x.png --text B" the order is text, picture, text: next_text
  // goes 0, 1 and the items come out as A, x.png, B. This relies on one value per occurrence; at()
  // throws if the two ever disagree.
  for (const CLI::Option* option : app.parse_order()) {
    if (option == picture_option) {
      options.items.push_back({SequenceItem::Kind::kFile, pictures.at(next_picture++), nullptr});
    } else if (option == pattern_option) {
      const std::string& name = patterns.at(next_pattern++);
      const Pattern* pattern = find_pattern(name);
      // Checked here so that each pattern item carries a pattern that was found. The error is set
      // directly, without usage_error, because the useful hint is --list-patterns and not --help.
      if (pattern == nullptr) {
        parsed.error = "unknown pattern " + in_quotes(name) + " (see --list-patterns)";
        return parsed;
      }
      options.items.push_back({SequenceItem::Kind::kPattern, name, pattern});
    } else if (option == text_option) {
      const std::string& text = texts.at(next_text++);
      if (text.empty()) return usage_error("--text needs some text");
      options.items.push_back({SequenceItem::Kind::kText, text, nullptr});
    }
  }

  // Standard input holds one picture, read whole the first time.
  const auto from_stdin = [](const SequenceItem& item) { return item.kind == SequenceItem::Kind::kFile && item.text == "-"; };
  // Only picture names are counted: "--text -" draws a dash and reads nothing from standard input.
  if (std::count_if(options.items.begin(), options.items.end(), from_stdin) > 1) {
    return usage_error("standard input (-) can be given once: it holds one picture");
  }
  // An option converts to true when the command line named it, here and in the tests below. An
  // option not named leaves the default in Options as it is.
  if (*port_option) {
    // The driver opens one port for the run: a second name is a mistake, not a choice.
    if (port_option->count() > 1) return usage_error("--port can be given once");
    if (port.empty()) return usage_error("--port needs a port name such as COM3");
    // A name that begins with -- is taken to be the next option, read as the value because the
    // port's name was left out.
    if (port.starts_with("--")) return usage_error("--port needs a port name such as COM3, not " + port);
    options.port = port;
  }
  if (auto error = file_option_error(files)) return usage_error(std::move(*error));
  if (*reset_wait_option) {
    // 0 is allowed and means no wait, the same as --no-reset-wait.
    const auto value = parse_count(reset_wait, 0, kMaxResetWaitMs);
    if (!value) {
      return usage_error("bad --reset-wait " + in_quotes(reset_wait) + ": give milliseconds from 0 to " +
                         std::to_string(kMaxResetWaitMs));
    }
    options.reset_wait_ms = *value;
  }
  // Comes after --reset-wait has been read, so --no-reset-wait wins whichever of the two stands
  // first. A bad --reset-wait is refused all the same.
  if (no_reset_wait) options.reset_wait_ms = 0;
  if (*threshold_option) {
    const auto value = parse_number_in(threshold, 0.0, 1.0);
    if (!value) {
      return usage_error("bad --threshold " + in_quotes(threshold) + ": give a luminance from 0 (black) to 1 (white)");
    }
    options.convert.threshold = *value;
  }
  if (*dither_option) {
    const std::pair<const char*, Dither> kinds[] = {{"floyd-steinberg", Dither::kFloydSteinberg},
                                                    {"atkinson", Dither::kAtkinson},
                                                    {"ordered", Dither::kOrdered},
                                                    {"none", Dither::kNone}};
    bool known = false;
    // Names must match exactly, in lower case. The message below lists them again by hand, so a
    // kind added to the table has to be added there and in the help text too.
    for (const auto& [name, kind] : kinds) {
      if (dither == name) {
        options.convert.dither = kind;
        known = true;
      }
    }
    if (!known) return usage_error("bad --dither " + in_quotes(dither) + ": give floyd-steinberg, atkinson, ordered or none");
  }
  if (*repeat_option) {
    // 0 passes is a valid value with a meaning of its own, until interrupted, so the range starts
    // at 0; for --frames it starts at 1.
    const auto value = parse_count(repeat, 0);
    if (!value) {
      return usage_error("bad --repeat " + in_quotes(repeat) + ": give a whole number of passes, 0 for until interrupted");
    }
    options.repeat = *value;
  }
  if (*frames_option) {
    const auto value = parse_count(frames, 1);
    if (!value) return usage_error("bad --frames " + in_quotes(frames) + ": give a whole number, 1 or more");
    options.frames = *value;
  }
  if (*fps_option) {
    const auto value = parse_number_in(fps, 0.0, kMaxFps);
    if (!value) {
      return usage_error("bad --fps " + in_quotes(fps) + ": give frames per second from 0 to " +
                         std::to_string(static_cast<int>(kMaxFps)) + ", 0 for as fast as the driver returns");
    }
    // 0 has passed the range check and stays valid, as it asks for the driver's own pace. Only
    // rates above 0 and below kMinFps are refused here: 0.00001, for one, is slower than a frame a
    // day.
    if (*value > 0 && *value < kMinFps) {
      return usage_error("bad --fps " + in_quotes(fps) + ": slower than one frame a day (" + fps_text(kMinFps) + ")");
    }
    options.fps = *value;
    // Kept beside the rate because the number alone does not tell a default from a choice; the
    // warning about a rate beyond the line's is given for a chosen one only.
    options.fps_given = true;
  }
  if (*font_option) {
    if (font.empty()) return usage_error("--font needs a font name such as \"Small Fonts\"");
    options.text_style.font = font;
    options.font_given = true;
  }
  if (*font_px_option) {
    const auto value = parse_count(font_px, 1, kMaxFontPx);
    if (!value) {
      return usage_error("bad --font-px " + in_quotes(font_px) + ": give a character height in pixels from 1 to " +
                         std::to_string(kMaxFontPx));
    }
    // The check above limits the value to 256, so the cast to int loses nothing.
    options.text_style.font_px = static_cast<int>(*value);
  }
  if (*align_option) {
    if (align == "left") {
      options.text_style.align = Align::kLeft;
    } else if (align == "center" || align == "centre") {
      options.text_style.align = Align::kCenter;
    } else if (align == "right") {
      options.text_style.align = Align::kRight;
    } else {
      return usage_error("bad --align " + in_quotes(align) + ": give left, center or right");
    }
  }

  // The board's settings: one settings frame before the pictures, or a sweep of them.
  settings_frame::Request request{settings_frame::Action::kSave, {}};
  // Tells whether any value was named, which decides between a settings frame and none, and which
  // the sweep and the board actions use to refuse a mixture.
  bool any_setting = false;
  // Every value starts as kKeep, so a frame for "--contrast 0x45" carries that one change and
  // leaves the other settings alone.
  for (std::uint8_t& v : request.values) v = settings_frame::kKeep;
  for (const SettingOption& setting : settings) {
    if (!*setting.option) continue;
    const std::uint8_t least = settings_frame::lowest(setting.value);
    const std::uint8_t most = settings_frame::highest(setting.value);
    // The limits matter to numbers only; on and off give 1 and 0 without them.
    const auto value = setting.on_off ? parse_on_off(setting.given) : parse_setting(setting.given, least, most);
    if (!value) {
      // The range is repeated in hexadecimal only when its top is above 9, as up to there both
      // notations read the same.
      return usage_error("bad " + std::string(setting.name) + " " + in_quotes(setting.given) + ": give " +
                         (setting.on_off ? std::string("on or off")
                                         : "a number from " + std::to_string(least) + " to " + std::to_string(most) +
                                               (most > 9 ? " (or 0x" + hex_text(least).substr(2) + " to " +
                                                               hex_text(most) + ")"
                                                         : std::string())));
    }
    // Stored by the setting's own index and not by its place in the table, so the order of the
    // table does not affect the frame.
    request.values[setting.value] = *value;
    any_setting = true;
  }
  if (*sweep_option) {
    // The item list is already filled at this point, so a picture, pattern or text anywhere on the
    // command line is refused along with the other settings options.
    if (any_setting || try_only || board_defaults || board_card || !options.items.empty()) {
      return usage_error("--contrast-sweep sends frames of its own: give it with --port alone");
    }
    std::uint8_t from = kSweepFrom;
    std::uint8_t to = kSweepTo;
    if (!sweep.empty()) {
      // Split at the first dash, each side read like a setting. "0x40-0x50" splits at position 4
      // into 64 and 80, which makes 17 steps. With no dash both sides are empty and the text is
      // refused; "1-2-3" fails because "2-3" is no number. FROM equal to TO is one step.
      const std::size_t dash = sweep.find('-');
      const auto first = dash == std::string::npos ? std::nullopt : parse_setting(sweep.substr(0, dash), 1, 127);
      const auto last = dash == std::string::npos ? std::nullopt : parse_setting(sweep.substr(dash + 1), 1, 127);
      if (!first || !last || *first > *last) {
        return usage_error("bad --contrast-sweep " + in_quotes(sweep) +
                           ": give FROM-TO, operating voltages from 1 to 127 (or 0x01 to 0x7f), FROM not above TO");
      }
      from = *first;
      to = *last;
    }
    // One item per voltage, both ends included. The counter is wider than a byte, so it can go
    // past any value of `to` and the loop ends.
    for (unsigned v = from; v <= to; ++v) {
      // Each step is a kTry request that changes the operating voltage and keeps the rest, and its
      // item carries kSweepStepMs as its time.
      settings_frame::Request step{settings_frame::Action::kTry, {}};
      for (std::uint8_t& b : step.values) b = settings_frame::kKeep;
      step.values[settings_frame::kOperatingVoltage] = static_cast<std::uint8_t>(v);
      options.items.push_back({SequenceItem::Kind::kSettings, "contrast " + hex_text(static_cast<std::uint8_t>(v)),
                               nullptr, step, kSweepStepMs});
    }
    // Lets send_to_port print the sweep's closing line, which it does when no notice came and the
    // run was not stopped.
    options.contrast_sweep = true;
  } else if (board_defaults || board_card) {
    // Each of these two is a whole action, so it goes with no setting, not with --try, and not
    // with the other one. If both are given, the message names --board-defaults.
    if (any_setting || try_only || (board_defaults && board_card)) {
      return usage_error(std::string(board_defaults ? "--board-defaults" : "--board-card") +
                         " changes no setting of its own: give it without --contrast and the like");
    }
    request.action = board_defaults ? settings_frame::Action::kDefaults : settings_frame::Action::kCard;
    // Put in front although the pictures are listed already, so the board gets the frame before
    // the first picture, wherever the option stood. The request's values are all still kKeep here.
    options.items.insert(options.items.begin(),
                         {SequenceItem::Kind::kSettings, "board settings: " + settings_text(request), nullptr, request});
  } else if (any_setting) {
    // Without --try the action remains the kSave it was created with.
    if (try_only) request.action = settings_frame::Action::kTry;
    options.items.insert(options.items.begin(),
                         {SequenceItem::Kind::kSettings, "board settings: " + settings_text(request), nullptr, request});
  } else if (try_only) {
    // Reached when --try stands without a setting, a sweep or a board action, so there is nothing
    // it could apply to.
    return usage_error("--try needs a setting to try, such as --contrast 0x45");
  }

  // Comes before the two checks below, so that --help alone is not told that pictures and a port
  // are needed.
  if (options.help || options.version || options.list_patterns) return parsed;
  // Settings frames and sweep steps are items as well, so "--contrast 0x45" passes here without a
  // picture.
  if (options.items.empty()) {
    return usage_error("nothing to send: name picture files or use --pattern or --text");
  }
  // A dry run opens no port and can do without a name.
  if (options.port.empty() && !options.dry_run) return usage_error("--port is required (or use --dry-run)");
  return parsed;
}

// MORQUILL_VERSION comes from the build, the one version number of the project.
std::string version_text() { return "morquill-send " MORQUILL_VERSION "\n"; }

std::string help_text() {
  // Names in braces are places for values, and the list after the text supplies them from the
  // constants, so a changed default shows up in the help by itself. In the --text entry, \\n
  // prints a backslash and an n, which is what the user types.
  return fill_in(
      "Usage: morquill-send --port NAME [OPTIONS] [PICTURE | --pattern P | --text T]...\n"
      "       morquill-send --port NAME --contrast N [--try] [OTHER SETTINGS]\n"
      "       morquill-send --port NAME --contrast-sweep [FROM-TO]\n"
      "\n"
      "Sends pictures to the {size} display through morquill.dll, as a host program\n"
      "does: one LCD_SendToGfxMemory call per frame. Every picture is read and\n"
      "converted before the port is opened, so a bad file sends nothing.\n"
      "\n"
      "Pictures: PNG, JPEG, GIF, BMP, TIFF and ICO files (decoded by the system's\n"
      "Windows Imaging Component), and PBM, PGM and PPM; - reads one picture from\n"
      "standard input, a folder sends its pictures in name order. An animated GIF\n"
      "sends each of its frames for its own delay. A picture must be {size} pixels\n"
      "unless --fit is given. A pixel darker than the threshold is set (dark on the\n"
      "display); luminance is Rec. 601 luma (0.299 R + 0.587 G + 0.114 B). A fully\n"
      "transparent pixel is always clear; a partly transparent one is blended over\n"
      "white (black with --invert) first.\n"
      "\n"
      "Options:\n"
      "  -p, --port NAME      serial port to send to, e.g. COM3 or COM12 (required\n"
      "                       unless --dry-run)\n"
      "      --pattern NAME   send a built-in pattern; may be repeated and mixed with\n"
      "                       pictures (see --list-patterns)\n"
      "      --list-patterns  list the built-in patterns and exit\n"
      "      --text TEXT      send TEXT drawn with a font; \\n or a newline breaks the\n"
      "                       line; text that does not fit is an error\n"
      "      --font NAME      font face for --text (default \"{font}\", a raster\n"
      "                       font with crisp pixels); a face GDI does not have\n"
      "                       gets a warning naming the one it drew with\n"
      "      --font-px N      character height for --text in pixels (default {font_px})\n"
      "      --align WHERE    left, center or right: each line of --text (default\n"
      "                       left); the lines are centred vertically\n"
      "      --threshold T    luminance from 0 (black) to 1 (white) below which a\n"
      "                       pixel is set (default {threshold})\n"
      "      --dither KIND    floyd-steinberg, atkinson or ordered: show greys as dot\n"
      "                       density, for photos (default none: the threshold)\n"
      "      --invert         set the light pixels instead; also swaps set and clear\n"
      "                       in patterns and text\n"
      "      --fit            scale pictures of any size to fit {size}, keeping their\n"
      "                       aspect, centred, averaging the pixels each one covers\n"
      "      --repeat N       send the whole sequence N times (default 1; 0 repeats\n"
      "                       until Ctrl+C)\n"
      "      --frames N       frames of each animated pattern per pass (default {frames})\n"
      "      --fps F          frames per second (default {fps}; 0 sends each frame as soon\n"
      "                       as the driver returns); also overrides GIF delays\n"
      "      --dll PATH       driver to load (default: morquill.dll beside the program)\n"
      "      --notice-boxes   leave the driver's message boxes on screen for a person\n"
      "                       to dismiss (by default each is printed and dismissed)\n"
      "      --ready-file F   create F (holding the process id) once the port is open,\n"
      "                       and remove it at exit\n"
      "\n"
      "The board's own settings (kept on the board; each option sends one settings\n"
      "frame through the driver, as a picture, before any picture given):\n"
      "      --contrast N     operating voltage, {contrast_range} (decimal, or hex as 0x45):\n"
      "                       raise it while the picture is faint, lower it while\n"
      "                       clear pixels look grey\n"
      "      --bias N         bias system, {bias_range}; a 1:48 glass wants 3 or 4\n"
      "      --temperature N  temperature coefficient, {temperature_range}\n"
      "      --inverse on|off        inverse video\n"
      "      --upside-down on|off    the picture turned 180 degrees, for a module\n"
      "                              mounted the other way\n"
      "      --start-card on|off     the card at power-up\n"
      "      --try            apply them until the board is switched off, keep nothing\n"
      "                       (by default they are saved on the board)\n"
      "      --board-defaults forget what the board saved; the firmware's defaults\n"
      "      --board-card     change nothing; show the card (the firmware, the line,\n"
      "                       the settings, the contrast in large digits)\n"
      "      --contrast-sweep [FROM-TO]\n"
      "                       try one operating voltage a second from FROM to TO\n"
      "                       (default {sweep_from}-{sweep_to}), printing each; saves nothing\n"
      "\n"
      "      --reset-wait MS  after opening the port, wait MS milliseconds before the\n"
      "                       first frame (default {reset_wait_ms}): an Arduino Uno or Nano\n"
      "                       resets when its port opens and misses what comes sooner\n"
      "      --no-reset-wait  send at once, for a board that does not reset on open\n"
      "  -n, --dry-run        load the driver and convert everything, print what would\n"
      "                       be sent, send nothing and open no port\n"
      "      --show           print each picture as text (# set, . clear)\n"
      "      --checksum       add to the summary the FNV-1a 64 of every picture sent,\n"
      "                       each as {picture_bytes} bytes ({size}, row-major) of 1 set, 0 clear\n"
      "      --resources      print the memory and handle figures after frame {resource_frame} and\n"
      "                       after the last frame, to see whether a long run leaks\n"
      "  -h, --help           show this help and exit\n"
      "      --version        show the version and exit\n"
      "  --                   end of options: later arguments are file names\n"
      "\n"
      "The driver tells of a port it cannot open, configure or write in a message\n"
      "box. Each one is printed on stderr as \"morquill-send: driver notice: TEXT\n"
      "(MEANING)\", the driver's text and what it means for the port, and dismissed;\n"
      "the summary counts them.\n"
      "\n"
      "At the end a summary line gives the frames handed to the driver (and how\n"
      "many of them raised a notice, not written), the time taken, frames per\n"
      "second handed over (the line itself carries {line_fps} a second; an --fps above\n"
      "that gets a warning) and the time of one LCD_SendToGfxMemory call in\n"
      "milliseconds, and with --checksum \"picture fnv1a64 HEX\"; morquill-screen\n"
      "--picture-checksum hashes what it decodes the same way.\n"
      "\n"
      "Ctrl+C, closing the console and SIGTERM (under Wine) stop after the frame\n"
      "under way (also while a notice is up) and still print the summary.\n"
      "\n"
      "A file name that begins with -- is taken for a forgotten value: write\n"
      "./--name for such a file.\n"
      "\n"
      "Exit status: {success} all handed to the driver, {failure} a failure while running (the port,\n"
      "a driver notice), {unusable} a command line or a file it names that cannot be used\n"
      "(a picture, the DLL, the ready file), {interrupted} stopped by Ctrl+C, {terminated} by SIGTERM.\n",
      {{"font", kDefaultFont},
       {"font_px", std::to_string(kDefaultFontPx)},
       {"threshold", number_text(kDefaultThreshold)},
       {"frames", std::to_string(kDefaultFrames)},
       {"fps", number_text(kDefaultFps)},
       {"reset_wait_ms", std::to_string(kDefaultResetWaitMs)},
       {"picture_bytes", std::to_string(kPictureBytes)},
       {"resource_frame", std::to_string(kResourceCheckFrame)},
       {"line_fps", tenths_text(kLineFramesPerSecond)},
       {"contrast_range", std::to_string(settings_frame::lowest(settings_frame::kOperatingVoltage)) + " to " +
                              std::to_string(settings_frame::highest(settings_frame::kOperatingVoltage))},
       {"bias_range", "0 to " + std::to_string(settings_frame::highest(settings_frame::kBias))},
       {"temperature_range", "0 to " + std::to_string(settings_frame::highest(settings_frame::kTemperatureCoefficient))},
       {"sweep_from", hex_text(kSweepFrom)},
       {"sweep_to", hex_text(kSweepTo)}});
}

// One line per pattern, in the order all_patterns gives them, ready to print with its final
// newline.
std::string pattern_list_text() {
  std::string text;
  for (const Pattern& pattern : all_patterns()) {
    std::string line = "  " + std::string(pattern.name);
    // Pads the two blanks and the name to 16 columns so the summaries line up: a name of 5 letters
    // gets 9 blanks. resize also shortens, so a name has to stay within 13 letters to be shown
    // whole with a blank after it.
    line.resize(16, ' ');
    text += line + std::string(pattern.summary) + "\n";
  }
  return text;
}

}  // namespace morquill
