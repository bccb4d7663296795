// morquill-flash's command line: the rates it tries, and one line for each mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flasher.h"
#include "../help_checks.h"
#include "options.h"

namespace morquill::flash {
namespace {

// Without --baud, the parser must hand back the whole kBootloaderBauds list, in its order, since
// the vectors are compared element by element.
TEST(FlashOptions, PortAloneTriesBothBootloaderRates) {
  const std::vector<std::string> args = {"--port", "COM5"};
  const ParsedCommandLine parsed = parse_command_line(args);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.port, "COM5");
  EXPECT_EQ(parsed.options.bauds, kBootloaderBauds);
  EXPECT_EQ(parsed.options.hex_path, "") << "the .hex beside the program";
}

// An explicit --baud replaces the default list instead of adding to it, so bauds holds 57600
// alone. This also covers -p as the short form of --port.
TEST(FlashOptions, HexAndBaud) {
  const std::vector<std::string> args = {"-p", "COM5", "--hex", "my.hex", "--baud", "57600"};
  const ParsedCommandLine parsed = parse_command_line(args);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.hex_path, "my.hex");
  EXPECT_EQ(parsed.options.bauds, std::vector<unsigned>{57600});
}

// Messages are compared whole, so rewording one in the parser means changing it here too. A rate
// of 0 is numeric but below 300, so it gets the same message as 'fast'.
TEST(FlashOptions, Mistakes) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "--port is required: the board's port, such as COM5 (see --help)"},
      {{"--port="}, "--port needs a port name such as COM5 (see --help)"},
      {{"--port", "COM5", "--baud", "fast"},
       "--baud needs a rate from 300 to 2000000, such as 115200 or 57600, got 'fast' (see --help)"},
      {{"--port", "COM5", "--baud", "0"},
       "--baud needs a rate from 300 to 2000000, such as 115200 or 57600, got '0' (see --help)"},
      {{"--port", "COM5", "--hex", "--baud"},
       "--hex needs a file name, not --baud (write ./--baud for a file of that name) (see --help)"},
      {{"--port", "COM5", "--erase"}, "unknown option --erase (see --help)"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining cases run after a mismatch, and the printed arguments tell which
    // case failed.
    EXPECT_EQ(parse_command_line(c.args).error, c.error) << testing::PrintToString(c.args);
  }
}

TEST(FlashOptions, HelpNamesEveryOption) {
  const std::string help = help_text();
  for (const char* option : {"--port", "--hex", "--baud", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // No long_value is passed, so no line is exempt from the 80-byte limit, and a '{' left anywhere
  // in the text fails.
  test::expect_help_text_kept(help);
}

}  // namespace
}  // namespace morquill::flash
