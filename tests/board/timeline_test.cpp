// morquill-board's timeline files: what each line sends, and the one-line errors.
#include <gtest/gtest.h>

#include "timeline.h"

namespace morquill::board {
namespace {

TEST(Timeline, BytesRepeatsAndWaits) {
  std::vector<TimelineStep> steps;
  std::string error;
  ASSERT_TRUE(parse_timeline("# a frame, then a gap\n00 Ff 3c\nrepeat 3 a5  # trailing\n\nwait 22.5\nwait 1\n01\n", "",
                             steps, error))
      << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].bytes, (std::vector<std::uint8_t>{0x00, 0xff, 0x3c, 0xa5, 0xa5, 0xa5}));
  EXPECT_EQ(steps[0].quiet_ns, 22'500'000);
  EXPECT_TRUE(steps[1].bytes.empty());
  EXPECT_EQ(steps[1].quiet_ns, 1'000'000);
  EXPECT_EQ(steps[2].bytes, (std::vector<std::uint8_t>{0x01}));
  EXPECT_EQ(steps[2].quiet_ns, 0);
}

TEST(Timeline, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"00\n0g\n", "line 2: \"0g\" is not a hex byte nor wait, repeat, bytes"},
      {"100\n", "line 1: \"100\" is not a hex byte nor wait, repeat, bytes"},
      {"wait\n", "line 1: wait takes one number of milliseconds"},
      {"wait -1\n", "line 1: bad wait \"-1\" (0 to 3600000 ms)"},
      {"wait 5ms\n", "line 1: bad wait \"5ms\" (0 to 3600000 ms)"},
      {"repeat 5\n", "line 1: repeat takes a count and a hex byte"},
      {"repeat -5 00\n", "line 1: bad count \"-5\""},
      {"repeat 5 100\n", "line 1: bad hex byte \"100\""},
      {"bytes /nonexistent/x.bin\n", "line 1: cannot read /nonexistent/x.bin"},
  };
  for (const auto& c : cases) {
    std::vector<TimelineStep> steps;
    std::string error;
    EXPECT_FALSE(parse_timeline(c.text, "", steps, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace morquill::board
