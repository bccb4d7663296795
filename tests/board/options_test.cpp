// The command line of morquill-board: values, defaults and one-line errors.
#include "options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../help_checks.h"

namespace morquill::board {
namespace {

// Joins the arguments for a failure message, a space before each: {"--pty", "p"} comes out as "
// --pty p". An empty list gives an empty text, and an empty argument shows only as its space,
// since nothing is quoted.
std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

// Each row is parsed by itself and must give no error and satisfy its own predicate. A predicate
// looks just at the fields its row is about; the first row, with nothing but a line, is the one
// that pins the defaults. A change of a default therefore shows there first.
TEST(BoardOptions, GoodCommandLines) {
  const struct {
    // The arguments alone, without the program's name in front: in the first row element 0 is
    // already the line.
    std::vector<std::string> args;
    // Gives the rows' lambdas, each of a type of its own, one common type so that they fit in one
    // array. The result is a single bool, so a failure tells which command line broke but not
    // which field. Units are checked here too: --reset-on-open=250 is in milliseconds and must
    // arrive as 250 * 1'000'000 = 250'000'000 ns.
    std::function<bool(const Options&)> holds;
  } kCases[] = {
      {{"/dev/ttyUSB0"},
       [](const Options& o) {
         // The zeros of frame_limit and timeout_s stand for "not given". They cannot be mistaken
         // for a value from the command line, because --frames 0 and --timeout 0 are both refused
         // as errors.
         return o.line == "/dev/ttyUSB0" && o.pty_link.empty() && o.timeline.empty() &&
                o.firmware == MORQUILL_DEFAULT_FIRMWARE && o.scale_px == 4 && o.frame_limit == 0 &&
                o.timeout_s == 0 && !o.wiring.reset_on_open && !o.wiring.pull_resistors && !o.print_last;
       }},
      {{"--pty", "/tmp/board"}, [](const Options& o) { return o.pty_link == "/tmp/board" && o.line.empty(); }},
      {{"--timeline=run.timeline"}, [](const Options& o) { return o.timeline == "run.timeline"; }},
      {{"/tmp/a", "/tmp/a"}, [](const Options& o) { return o.line == "/tmp/a"; }},
      // Alone it waits as a stock bootloader does; a value replaces that wait.
      {{"--pty", "p", "--reset-on-open"},
       [](const Options& o) { return o.wiring.reset_on_open && o.wiring.bootloader_ns == kDefaultBootloaderNs; }},
      {{"--timeline", "t", "--reset-on-open=250"},
       [](const Options& o) { return o.wiring.reset_on_open && o.wiring.bootloader_ns == 250'000'000; }},
      {{"--pty", "p", "--reset-on-open=0", "--pull-resistors"},
       [](const Options& o) { return o.wiring.bootloader_ns == 0 && o.wiring.pull_resistors; }},
      {{"/tmp/a", "--frames", "2", "--timeout", "0.5", "--scale=64"},
       [](const Options& o) { return o.frame_limit == 2 && o.timeout_s == 0.5 && o.scale_px == 64; }},
      {{"/tmp/a", "--scale", "8", "--scale", "2"}, [](const Options& o) { return o.scale_px == 2; }},
      {{"/tmp/a", "--png", "g.png", "--pbm", "g.pbm", "--ready-file", "r", "--firmware", "f.elf"},
       [](const Options& o) {
         // Four different names, so that a path stored in another option's field fails the row.
         return o.png_path == "g.png" && o.pbm_path == "g.pbm" && o.ready_path == "r" && o.firmware == "f.elf";
       }},
      {{"/tmp/a", "--png", "./--frames"}, [](const Options& o) { return o.png_path == "./--frames"; }},
      {{"/tmp/a", "--print-last", "--no-view"}, [](const Options& o) { return o.print_last && o.no_view; }},
      {{"--", "/tmp/a"}, [](const Options& o) { return o.line == "/tmp/a"; }},
      // The information options need no line.
      {{"--help"}, [](const Options& o) { return o.help; }},
      {{"--version"}, [](const Options& o) { return o.version && !o.help; }},
      {{"--firmware-version", "--firmware", "f.elf"},
       [](const Options& o) { return o.firmware_version && o.firmware == "f.elf"; }},
      // A real bootloader: the port's open resets the board, and the application is blank unless named.
      {{"--pty", "p", "--bootloader", "b.hex"},
       [](const Options& o) {
         // Three fields follow from --bootloader without being named: the reset on open is
         // switched on, the firmware is empty instead of MORQUILL_DEFAULT_FIRMWARE, and the chip
         // stays the default one. The two rows below bound this: --firmware and --mcu still win,
         // and on a LINE the reset on open stays off.
         return o.wiring.bootloader_hex == "b.hex" && o.wiring.reset_on_open && o.firmware.empty() &&
                o.wiring.mcu == "atmega328p";
       }},
      {{"--pty", "p", "--bootloader", "b.hex", "--firmware", "f.elf", "--mcu", "atmega168"},
       [](const Options& o) { return o.firmware == "f.elf" && o.wiring.mcu == "atmega168"; }},
      {{"/tmp/a", "--bootloader", "b.hex"}, [](const Options& o) { return !o.wiring.reset_on_open; }},
  };
  for (const auto& c : kCases) {
    const ParsedOptions parsed = parse_options(c.args);
    // An expectation, not an assertion: after a failed row the rest still run, and this row's
    // predicate is still tried on whatever options the parse returned.
    EXPECT_EQ(parsed.error, "") << shown(c.args);
    EXPECT_TRUE(c.holds(parsed.options)) << shown(c.args);
  }
}

// The message is compared whole, so a change of wording in the parser needs the same change here.
// Some rows also fix which check speaks: --frames -1 is answered with its range, while --png
// --frames is answered as a missing file name; and --firmware-version does not spare --firmware
// the check of its path.
TEST(BoardOptions, BadCommandLinesGiveOneLineThatNamesTheProblem) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{}, "name one of a LINE, --pty or a --timeline file (see --help)"},
      {{"/tmp/a", "--pty", "p"}, "name one of a LINE, --pty or a --timeline file (see --help)"},
      {{"--pty", "p", "--timeline", "t"}, "name one of a LINE, --pty or a --timeline file (see --help)"},
      {{"/tmp/a", "/tmp/b"}, "two lines given: /tmp/a and /tmp/b"},
      {{"/tmp/a", "--frobnicate=3"}, "unknown option --frobnicate (see --help)"},
      {{"/tmp/a", "--show"}, "unknown option --show: morquill-board prints the glass at the end with --print-last"},
      {{"/tmp/a", "--frames"}, "--frames needs a value"},
      {{"/tmp/a", "--frames="}, "--frames needs a value"},
      {{"/tmp/a", "--frames", "0"}, "--frames needs a whole number of at least 1, got '0'"},
      {{"/tmp/a", "--frames", "-1"}, "--frames needs a whole number of at least 1, got '-1'"},
      {{"/tmp/a", "--timeout", "0"}, "--timeout needs a number of seconds above 0, got '0'"},
      {{"/tmp/a", "--timeout", "nan"}, "--timeout needs a number of seconds above 0, got 'nan'"},
      // A timeline runs in simulated time and ends with its last byte.
      {{"--timeline", "t", "--timeout", "2"}, "--timeout is real time on a LINE or --pty; a --timeline ends with its last byte"},
      {{"/tmp/a", "--scale", "0"}, "--scale needs a whole number from 1 to 64, got '0'"},
      {{"/tmp/a", "--scale", "65"}, "--scale needs a whole number from 1 to 64, got '65'"},
      {{"/tmp/a", "--scale", "4.5"}, "--scale needs a whole number from 1 to 64, got '4.5'"},
      {{"--pty", "p", "--reset-on-open=60001"}, "--reset-on-open takes a bootloader wait of 0 to 60000 ms, got '60001'"},
      {{"--pty", "p", "--reset-on-open=-5"}, "--reset-on-open takes a bootloader wait of 0 to 60000 ms, got '-5'"},
      {{"/tmp/a", "--reset-on-open"}, "--reset-on-open needs --pty or a --timeline: on a LINE the board cannot see the port open"},
      {{"/tmp/a", "--png", ""}, "--png needs a non-empty path"},
      {{"--timeline", ""}, "--timeline needs a non-empty path"},
      // An option where a file name belongs is a forgotten value, not a file to write.
      {{"/tmp/a", "--png", "--frames", "2"}, "--png needs a file name, not --frames (write ./--frames for a file of that name)"},
      {{"--pty", "--no-view"}, "--pty needs a file name, not --no-view (write ./--no-view for a file of that name)"},
      {{"/tmp/a", "--print-last=yes"}, "--print-last takes no value"},
      {{"--firmware-version", "--firmware", ""}, "--firmware needs a non-empty path"},
      {{"--pty", "p", "--bootloader", "b.hex", "--reset-on-open"},
       "--reset-on-open and --bootloader: with a real bootloader the port open resets the board, and the bootloader waits as it does"},
      {{"--pty", "p", "--mcu", "atmega2560"}, "--mcu takes atmega328p (the board's) or atmega168 (a wrong chip), got 'atmega2560'"},
      {{"--pty", "p", "--bootloader", "--frames"},
       "--bootloader needs a file name, not --frames (write ./--frames for a file of that name)"},
      {{"--firmware-version", "--firmware", "--help"}, "--firmware needs a file name, not --help (write ./--help for a file of that name)"},
  };
  for (const auto& c : kCases) {
    const ParsedOptions parsed = parse_options(c.args);
    // Only the message is checked; what the options hold after an error is left open.
    EXPECT_EQ(parsed.error, c.error) << shown(c.args);
  }
}

// The list is kept by hand: an option added to the parser is looked for in the help only once it
// is added here too.
TEST(BoardOptions, HelpNamesEveryOption) {
  const std::string help = help_text();
  for (const char* option : {"--pty", "--timeline", "--reset-on-open", "--pull-resistors", "--firmware", "--frames",
                             "--timeout", "--png", "--scale", "--pbm", "--ready-file", "--print-last", "--no-view",
                             "--firmware-version", "--help", "--version", "--bootloader", "--mcu"}) {
    // The name may stand anywhere in the text; npos means that it was not found.
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// The default firmware's path is the build's, as long as it is.
TEST(BoardOptions, HelpKeepsToTheRules) { test::expect_help_text_kept(help_text(), MORQUILL_DEFAULT_FIRMWARE); }

}  // namespace
}  // namespace morquill::board
