// The command line of morquill-screen: values, defaults and one-line errors.
#include "options.h"

#include <gtest/gtest.h>

#include <functional>

#include "help_checks.h"

namespace morquill {
namespace {

// Two tables drive parse_options: one of argument lists it must accept, one of lists it must
// refuse. An accepted list leaves the error string empty and is judged by a predicate on the
// parsed options. A refused one is judged by a fragment of its error. The last two tests check the
// help text. Rows share nothing, since each gets a fresh parse.
struct GoodCase {
  const char* name;
  // Holds what follows the program name, so the "defaults" row is an empty list.
  std::vector<std::string> args;
  // Looks only at the fields its row is about, so a change to some other field passes unnoticed
  // unless the predicate names it.
  std::function<bool(const ScreenOptions&)> holds;
};

TEST(OptionsTest, GoodCommandLines) {
  const GoodCase kCases[] = {
      {"defaults", {}, [](const ScreenOptions& o) {
         // A 0 in frame_limit or timeout_s stands for an option that was not given. The table of
         // bad command lines refuses a typed 0 for both, so the two cases cannot be confused.
         return o.device == "/dev/ttyUSB0" && o.frame_limit == 0 && o.timeout_s == 0 && o.scale_px == 4 &&
                o.png_path.empty() && !o.print_last && !o.checksum && !o.help;
       }},
      {"positional device", {"/tmp/a"}, [](const ScreenOptions& o) { return o.device == "/tmp/a"; }},
      {"--device", {"--device", "/tmp/a"}, [](const ScreenOptions& o) { return o.device == "/tmp/a"; }},
      {"--device=", {"--device=/tmp/a"}, [](const ScreenOptions& o) { return o.device == "/tmp/a"; }},
      {"same device twice", {"/tmp/a", "--device", "/tmp/a"}, [](const ScreenOptions& o) { return o.device == "/tmp/a"; }},
      {"frames", {"--frames", "2000"}, [](const ScreenOptions& o) { return o.frame_limit == 2000; }},
      {"fractional timeout", {"--timeout=0.25"}, [](const ScreenOptions& o) { return o.timeout_s == 0.25; }},
      {"png and scale", {"--png", "out.png", "--scale", "8"},
       [](const ScreenOptions& o) { return o.png_path == "out.png" && o.scale_px == 8; }},
      {"files", {"--pbm", "a.pbm", "--record", "dir", "--summary-json", "s.json", "--ready-file", "r"},
       [](const ScreenOptions& o) {
         return o.pbm_path == "a.pbm" && o.record_dir == "dir" && o.summary_json_path == "s.json" && o.ready_path == "r";
       }},
      {"--no-view", {"--no-view"}, [](const ScreenOptions& o) { return o.no_view && !o.print_last; }},
      {"--overwrite with --record", {"--record", "rec", "--overwrite"},
       [](const ScreenOptions& o) { return o.record_dir == "rec" && o.overwrite; }},
      // A file whose name begins with "--" is reached through its folder.
      {"./--name", {"--png", "./--timeout"}, [](const ScreenOptions& o) { return o.png_path == "./--timeout"; }},
      {"flags", {"--print-last", "--checksum"},
       [](const ScreenOptions& o) { return o.print_last && o.checksum && !o.picture_checksum; }},
      {"picture checksum alone", {"--picture-checksum"},
       [](const ScreenOptions& o) { return o.picture_checksum && !o.checksum; }},
      {"-h", {"-h"}, [](const ScreenOptions& o) { return o.help; }},
      {"--version", {"--version"}, [](const ScreenOptions& o) { return o.version && !o.help; }},
      {"--replay", {"--replay", "rec", "--png", "out.png"},
       [](const ScreenOptions& o) { return o.replay_dir == "rec" && o.png_path == "out.png"; }},
  };
  for (const GoodCase& c : kCases) {
    const ParsedOptions parsed = parse_options(c.args);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure. The predicate below
    // then runs too, so its failure may only follow from this one.
    EXPECT_EQ(parsed.error, "") << c.name;
    EXPECT_TRUE(c.holds(parsed.options)) << c.name;
  }
}

TEST(OptionsTest, BadCommandLinesGiveOneLineThatNamesTheProblem) {
  const struct {
    std::vector<std::string> args;
    // A fragment, so the words around it may change freely. It must not be empty: an empty string
    // is found in any text, and the row would pass even with no error. For {"--scale", "65"} the
    // fragment is "1 to 64", so the message has to give the range.
    const char* mentions;
  } kCases[] = {
      {{"--frames"}, "--frames needs a value"},
      {{"--frames", "0"}, "--frames"},
      {{"--frames", "-3"}, "'-3'"},
      {{"--frames", "12x"}, "'12x'"},
      {{"--timeout", "0"}, "--timeout"},
      {{"--timeout", "-1"}, "--timeout"},
      {{"--timeout", "soon"}, "'soon'"},
      {{"--timeout", "inf"}, "'inf'"},
      {{"--scale", "0"}, "--scale"},
      {{"--scale", "65"}, "1 to 64"},
      {{"--png", ""}, "--png"},
      {{"--png"}, "--png needs a value"},
      {{"--checksum=yes"}, "--checksum takes no value"},
      {{"--picture-checksum=1"}, "--picture-checksum takes no value"},
      {{"--colour"}, "unknown option --colour"},
      {{"-x"}, "unknown option -x"},
      {{"/tmp/a", "/tmp/b"}, "two devices"},
      {{"/tmp/a", "--device=/tmp/b"}, "two devices"},
      {{"--png="}, "--png needs a value"},
      {{"--replay", ""}, "--replay needs a non-empty path"},
      {{"--replay", "rec", "/dev/ttyUSB1"}, "--replay plays a folder instead of a device"},
      {{"--version=2"}, "--version takes no value"},
      // An option where a file name belongs is a forgotten value, not a file to write.
      {{"/tmp/a", "--png", "--timeout", "0.2"}, "--png needs a file name, not --timeout (write ./--timeout"},
      {{"--pbm=--frames"}, "--pbm needs a file name, not --frames"},
      {{"--record", "--checksum"}, "--record needs a file name, not --checksum"},
      {{"--device", "--png"}, "--device needs a file name, not --png"},
      {{"--overwrite"}, "--overwrite replaces a recording: it goes with --record"},
      // morquill-send's --show prints what it sends; here the last frame is --print-last.
      {{"--show"}, "--print-last"},
  };
  for (const auto& c : kCases) {
    const ParsedOptions parsed = parse_options(c.args);
    // A command line accepted by mistake has an empty error, in which no fragment is found, so it
    // fails here. The failure text reads args[0], so every row needs at least one argument.
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << "args[0] " << c.args[0] << ": " << parsed.error;
    // A newline at the very end counts too.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}

TEST(OptionsTest, HelpNamesEveryOption) {
  const std::string help = help_text();
  // This list is kept by hand, so a new option is checked only once it is added here. "--checksum"
  // has to appear in its own right, because "--picture-checksum" does not contain it with both
  // dashes.
  for (const char* option : {"--device", "--frames", "--timeout", "--png", "--scale", "--pbm", "--record",
                             "--print-last", "--no-view", "--overwrite", "--checksum", "--picture-checksum", "--summary-json", "--ready-file", "--help",
                             "--replay", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(OptionsTest, HelpKeepsToTheRules) { test::expect_help_text_kept(help_text()); }

}  // namespace
}  // namespace morquill
