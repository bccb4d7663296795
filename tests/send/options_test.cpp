// Tests morquill-send's command line: accepted forms, defaults, and one clear line for each usage error.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../help_checks.h"

namespace morquill {
namespace {

// Takes the arguments by value so that each test can write them as a braced list, and hands them
// to parse_command_line. The program's name is not among them: the first element is already an
// option or a picture. The result carries either an error text, with ok() false, or the options
// read, so the tests check ok() before they trust the options.
ParsedCommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

TEST(Options, Defaults) {
  // A port and one picture are the least that a real send accepts, so every other value checked
  // below is one the parser filled in by itself.
  const ParsedCommandLine parsed = parse({"--port", "COM12", "a.png"});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const Options& o = parsed.options;
  EXPECT_EQ(o.port, "COM12");
  EXPECT_EQ(o.dll_path, "");
  EXPECT_DOUBLE_EQ(o.convert.threshold, 0.5);
  EXPECT_FALSE(o.convert.invert);
  EXPECT_FALSE(o.convert.fit);
  EXPECT_EQ(o.repeat, 1);
  EXPECT_EQ(o.frames, 84);
  EXPECT_DOUBLE_EQ(o.fps, 10.0);
  EXPECT_FALSE(o.dry_run);
  EXPECT_FALSE(o.checksum);
  EXPECT_FALSE(o.resources);
  // An ASSERT, since items[0] below must not be read from an empty list.
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].kind, SequenceItem::Kind::kFile);
  EXPECT_EQ(o.items[0].text, "a.png");
}

TEST(Options, EveryOptionInBothForms) {
  // Runs the whole command line twice, and both passes must give the same options.
  for (const bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "--name=value" : "--name value");
    std::vector<std::string> args;
    // Appends to args by reference: one element when attached, as in "--port=COM3", or two,
    // "--port" and then "COM3".
    auto option = [&](const std::string& name, const std::string& value) {
      if (attached) {
        args.push_back(name + "=" + value);
      } else {
        args.push_back(name);
        args.push_back(value);
      }
    };
    option("--port", "COM3");
    option("--dll", "C:\\drivers\\morquill.dll");
    option("--threshold", "0.25");
    option("--repeat", "3");
    option("--frames", "10");
    // Zero is a real value here, not a missing one: it replaces the default of 10, and fps_given
    // below records that it came from the command line.
    option("--fps", "0");
    option("--pattern", "bar");
    option("--dither", "atkinson");
    // The space stays inside one argument, because the list is never joined and split again.
    option("--font", "Small Fonts");
    option("--font-px", "11");
    option("--align", "right");
    option("--ready-file", "ready.txt");
    option("--text", "Hi");
    // Switches take no value, so they look the same in both passes. The picture stands between
    // options on purpose, to give the order check below something to find.
    args.insert(args.end(), {"--invert", "--fit", "--show", "--dry-run", "--checksum", "--resources", "--notice-boxes", "b.gif"});
    // A second --pattern adds another item instead of being refused, unlike a second --port.
    option("--pattern", "border");
    const ParsedCommandLine parsed = parse(args);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const Options& o = parsed.options;
    EXPECT_EQ(o.port, "COM3");
    EXPECT_EQ(o.dll_path, "C:\\drivers\\morquill.dll");
    EXPECT_DOUBLE_EQ(o.convert.threshold, 0.25);
    EXPECT_TRUE(o.convert.invert);
    EXPECT_TRUE(o.convert.fit);
    EXPECT_TRUE(o.show);
    EXPECT_TRUE(o.dry_run);
    EXPECT_TRUE(o.checksum);
    EXPECT_TRUE(o.resources);
    EXPECT_EQ(o.repeat, 3);
    EXPECT_EQ(o.frames, 10);
    EXPECT_DOUBLE_EQ(o.fps, 0.0);
    EXPECT_TRUE(o.fps_given);
    EXPECT_TRUE(o.notice_boxes);
    EXPECT_EQ(o.convert.dither, Dither::kAtkinson);
    EXPECT_EQ(o.text_style.font, "Small Fonts");
    EXPECT_EQ(o.text_style.font_px, 11);
    EXPECT_EQ(o.text_style.align, Align::kRight);
    EXPECT_EQ(o.ready_path, "ready.txt");
    // In the order given, whatever their kind.
    ASSERT_EQ(o.items.size(), 4u);
    // Compares pointers, so the item must refer to the very entry that find_pattern returns, not
    // to a copy of it.
    EXPECT_EQ(o.items[0].pattern, find_pattern("bar"));
    EXPECT_EQ(o.items[1].kind, SequenceItem::Kind::kText);
    EXPECT_EQ(o.items[1].text, "Hi");
    EXPECT_EQ(o.items[2].text, "b.gif");
    // A file item carries no pattern.
    EXPECT_EQ(o.items[2].pattern, nullptr);
    EXPECT_EQ(o.items[3].pattern, find_pattern("border"));
  }
}

TEST(Options, ShortFormsAndEndOfOptions) {
  // After "--" nothing is read as an option: "--fit" becomes an item and the fit switch stays off.
  // "-n" comes before it and still counts as --dry-run.
  const ParsedCommandLine parsed = parse({"-p", "COM4", "-n", "--", "--fit", "-"});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(parsed.options.port, "COM4");
  EXPECT_TRUE(parsed.options.dry_run);
  EXPECT_FALSE(parsed.options.convert.fit);
  ASSERT_EQ(parsed.options.items.size(), 2u);
  EXPECT_EQ(parsed.options.items[0].text, "--fit");
  EXPECT_EQ(parsed.options.items[1].text, "-");
}

TEST(Options, InformationOptionsNeedNothingElse) {
  // None of these has a port or anything to send, which would otherwise be a usage error.
  for (const char* arg : {"--help", "-h", "--version", "--list-patterns"}) {
    const ParsedCommandLine parsed = parse({arg});
    EXPECT_TRUE(parsed.ok()) << arg << ": " << parsed.error;
  }
  EXPECT_TRUE(parse({"--help"}).options.help);
  EXPECT_TRUE(parse({"--version"}).options.version);
  EXPECT_TRUE(parse({"--list-patterns"}).options.list_patterns);
}

TEST(Options, HelpKeepsToTheRules) { test::expect_help_text_kept(help_text()); }

// The counterpart of the case below in which a.png alone is refused for want of a port.
TEST(Options, DryRunNeedsNoPort) {
  EXPECT_TRUE(parse({"--dry-run", "--pattern", "on"}).ok());
}

// The texts are compared whole, with their "(see --help)" ending, so a change of wording in the
// parser has to be made here too.
TEST(Options, UsageErrorsAreOneLineNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Several cases have a second problem, and the expected text fixes which one is told: "--port
  // COM1 --frobnicate" also has nothing to send, yet the unknown option is named. A repeated
  // --port is refused even through its short form and with the same value. "-1" after --repeat is
  // taken as its value and then found out of range, while --ready-file refuses a following "--fps"
  // as a file name. The slowest rate is one frame in 86400 seconds, about 0.0000116 per second.
  const Case cases[] = {
      {{"--port", "COM1", "--frobnicate"}, "unknown option --frobnicate (see --help)"},
      {{"--port", "COM1", "-x", "a.png"}, "unknown option -x (see --help)"},
      {{"--pattern", "spiral", "--port", "COM1"}, "unknown pattern 'spiral' (see --list-patterns)"},
      {{"--port"}, "--port needs a value (see --help)"},
      {{"--port="}, "--port needs a port name such as COM3 (see --help)"},
      {{"--port", "COM1", "--port", "COM2", "a.png"}, "--port can be given once (see --help)"},
      {{"-p", "COM1", "--port=COM1", "a.png"}, "--port can be given once (see --help)"},
      {{"--port", "COM1", "--pattern"}, "--pattern needs a value (see --help)"},
      {{"--port", "COM1"}, "nothing to send: name picture files or use --pattern or --text (see --help)"},
      {{"a.png"}, "--port is required (or use --dry-run) (see --help)"},
      {{"--invert=yes", "-n", "a.png"}, "--invert takes no value (see --help)"},
      {{"--checksum=on", "-n", "a.png"}, "--checksum takes no value (see --help)"},
      {{"--resources=1", "-n", "a.png"}, "--resources takes no value (see --help)"},
      {{"-n", "a.png", "--threshold", "1.5"},
       "bad --threshold '1.5': give a luminance from 0 (black) to 1 (white) (see --help)"},
      {{"-n", "a.png", "--threshold", "128"},
       "bad --threshold '128': give a luminance from 0 (black) to 1 (white) (see --help)"},
      {{"-n", "a.png", "--threshold", "-0.1"},
       "bad --threshold '-0.1': give a luminance from 0 (black) to 1 (white) (see --help)"},
      {{"-n", "a.png", "--threshold", "nan"},
       "bad --threshold 'nan': give a luminance from 0 (black) to 1 (white) (see --help)"},
      {{"-n", "a.png", "--repeat", "-1"},
       "bad --repeat '-1': give a whole number of passes, 0 for until interrupted (see --help)"},
      {{"-n", "a.png", "--repeat", "2x"},
       "bad --repeat '2x': give a whole number of passes, 0 for until interrupted (see --help)"},
      {{"-n", "a.png", "--frames", "0"}, "bad --frames '0': give a whole number, 1 or more (see --help)"},
      {{"-n", "a.png", "--frames", "99999999999999999999"},
       "bad --frames '99999999999999999999': give a whole number, 1 or more (see --help)"},
      {{"-n", "a.png", "--fps", "fast"},
       "bad --fps 'fast': give frames per second from 0 to 10000, 0 for as fast as the driver returns "
       "(see --help)"},
      {{"-n", "a.png", "--fps", "inf"},
       "bad --fps 'inf': give frames per second from 0 to 10000, 0 for as fast as the driver returns "
       "(see --help)"},
      // Its period would be beyond any wait the system can time.
      {{"-n", "a.png", "--fps", "1e-300"}, "bad --fps '1e-300': slower than one frame a day (0.0000116) (see --help)"},
      {{"-n", "a.png", "--dither", "best"},
       "bad --dither 'best': give floyd-steinberg, atkinson, ordered or none (see --help)"},
      {{"-n", "a.png", "--align", "middle"}, "bad --align 'middle': give left, center or right (see --help)"},
      {{"-n", "a.png", "--font-px", "0"},
       "bad --font-px '0': give a character height in pixels from 1 to 256 (see --help)"},
      {{"-n", "--text", ""}, "--text needs some text (see --help)"},
      {{"-n", "a.png", "--dll", ""}, "--dll needs a non-empty path (see --help)"},
      {{"-n", "a.png", "--ready-file", "--fps", "2"},
       "--ready-file needs a file name, not --fps (write ./--fps for a file of that name) (see --help)"},
      {{"-n", "a.png", "--notice-boxes=no"}, "--notice-boxes takes no value (see --help)"},
      {{"-n", "a.png", "--fps", ""},
       "bad --fps '': give frames per second from 0 to 10000, 0 for as fast as the driver returns "
       "(see --help)"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    // Names the command line in any failure, as the cases share the same checks.
    SCOPED_TRACE(shown);
    const ParsedCommandLine parsed = parse(c.args);
    EXPECT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error, c.error);
    // Checked apart from the exact text, so a message that differs is still held to one line.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// The wait for a board that resets when its port opens: on by default, so
// that the first picture reaches a stock Uno or Nano.
TEST(Options, ResetWait) {
  // -1 can mark an error because no accepted wait is negative: "--reset-wait -1" is itself one of
  // the refused cases. The refused 60001 and 1.5 show that the wait has an upper bound and is a
  // whole number. With "--reset-wait 800 --no-reset-wait" the result is 0, not 800.
  const struct {
    std::vector<std::string> args;
    std::int64_t wait_ms;  // -1: a usage error
  } cases[] = {
      {{}, 2100},
      {{"--reset-wait", "500"}, 500},
      {{"--reset-wait=0"}, 0},
      {{"--no-reset-wait"}, 0},
      {{"--reset-wait", "800", "--no-reset-wait"}, 0},
      {{"--reset-wait", "60001"}, -1},
      {{"--reset-wait", "-1"}, -1},
      {{"--reset-wait", "1.5"}, -1},
      {{"--no-reset-wait=1"}, -1},
  };
  for (const auto& c : cases) {
    // Valid without additions, so a failure comes from the case's own arguments. These go after
    // the picture, where options are still recognised.
    std::vector<std::string> args = {"--port", "COM3", "a.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    const ParsedCommandLine parsed = parse(args);
    if (c.wait_ms < 0) {
      EXPECT_FALSE(parsed.ok());
      // Searched without the leading dashes, so that it matches an error about --reset-wait as
      // well as one about --no-reset-wait.
      EXPECT_TRUE(parsed.error.find("reset-wait") != std::string::npos) << parsed.error;
    } else {
      // Stops the test at the first refused line, as the options of a failed parse say nothing
      // about the wait.
      ASSERT_TRUE(parsed.ok()) << parsed.error;
      EXPECT_EQ(parsed.options.reset_wait_ms, c.wait_ms);
    }
  }
}

TEST(Options, HelpNamesEveryOption) {
  const std::string help = help_text();
  // This list is written by hand: a new option is checked against the help only once its name is
  // added here.
  for (const char* option : {"--port", "--pattern", "--list-patterns", "--threshold", "--invert", "--fit",
                             "--repeat", "--frames", "--fps", "--dll", "--dry-run", "--show", "--checksum",
                             "--resources", "--help", "--version", "--text", "--font", "--font-px", "--align",
                             "--dither", "--notice-boxes", "--ready-file", "--reset-wait", "--no-reset-wait"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // The patterns come from the program's own table, so a new one is covered without a change here.
  for (const Pattern& pattern : all_patterns()) {
    EXPECT_NE(pattern_list_text().find(pattern.name), std::string::npos) << pattern.name;
  }
}

}  // namespace
}  // namespace morquill
