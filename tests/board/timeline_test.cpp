// morquill-board's timeline files: what each line sends, and the one-line errors.
#include <gtest/gtest.h>

#include "timeline.h"

namespace morquill::board {
namespace {

using Kind = TimelineStep::Kind;

// One text runs through the parser in a single pass, so the expected steps also pin what joins and
// what separates them: neighbouring byte lines merge, while comments and blank lines leave no
// step.
TEST(Timeline, BytesFramesWaitsAndFaults) {
  std::string frame_line = "frame 00";
  // The prefix already holds byte 0, so 504 more make the 505 a frame line must have.
  for (int i = 1; i < 505; ++i) frame_line += " a5";
  std::vector<TimelineStep> steps;
  std::string error;
  ASSERT_TRUE(parse_timeline("# a frame, then a gap\n00 Ff 3c\nrepeat 3 a5  # trailing\n\nwait 22.5\nopen\n" +
                                 frame_line + "\nlose 200\ninsert 3 5a\ncorrupt 0 ff\nframing-error 504\n01\n",
                             "", steps, error))
      << error;
  // One step for the merged bytes, then wait, open and frame, four faults and the closing byte: 1
  // + 3 + 4 + 1 = 9. The indexing below relies on this count, hence ASSERT.
  ASSERT_EQ(steps.size(), 9u);
  EXPECT_EQ(steps[0].kind, Kind::kBytes);
  EXPECT_EQ(steps[0].bytes, (std::vector<std::uint8_t>{0x00, 0xff, 0x3c, 0xa5, 0xa5, 0xa5}));
  EXPECT_EQ(steps[1].kind, Kind::kQuiet);
  // Waits may be fractional: 22.5 ms times 1,000,000 is 22,500,000 ns.
  EXPECT_EQ(steps[1].quiet_ns, 22'500'000);
  EXPECT_EQ(steps[2].kind, Kind::kOpen);
  EXPECT_EQ(steps[3].kind, Kind::kFrames);
  ASSERT_EQ(steps[3].bytes.size(), 505u);
  EXPECT_EQ(steps[3].bytes[0], 0x00);
  EXPECT_EQ(steps[3].bytes[504], 0xa5);
  // Faults in the order of their lines; lose and framing-error name no byte, so their value is
  // expected to be 0.
  const struct {
    LineFault::Kind kind;
    std::uint64_t offset;
    std::uint8_t value;
  } faults[] = {{LineFault::Kind::kLose, 200, 0},
                {LineFault::Kind::kInsert, 3, 0x5a},
                {LineFault::Kind::kCorrupt, 0, 0xff},
                {LineFault::Kind::kFramingError, 504, 0}};
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    // Steps 0 to 3 come before the faults, which fill 4 to 7.
    const TimelineStep& step = steps[4 + i];
    EXPECT_EQ(step.kind, Kind::kFault) << i;
    EXPECT_EQ(step.fault.kind, faults[i].kind) << i;
    EXPECT_EQ(step.offset, faults[i].offset) << i;
    EXPECT_EQ(step.fault.value, faults[i].value) << i;
  }
  // The faults in between keep this byte from joining steps[0].
  EXPECT_EQ(steps[8].bytes, (std::vector<std::uint8_t>{0x01}));
}

// Whole messages are compared, so a new keyword in the parser's list means editing the first two
// cases. Lines count from 1. An empty file is refused as frames, although 0 is a multiple of 505.
TEST(Timeline, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"00\n0g\n", "line 2: \"0g\" is not a hex byte nor wait, repeat, bytes, frame, frames, open, power-cycle, "
                   "lose, insert, corrupt, framing-error"},
      {"100\n", "line 1: \"100\" is not a hex byte nor wait, repeat, bytes, frame, frames, open, power-cycle, "
                "lose, insert, corrupt, framing-error"},
      {"wait\n", "line 1: wait takes one number of milliseconds"},
      {"wait -1\n", "line 1: bad wait \"-1\" (0 to 3600000 ms)"},
      {"wait 5ms\n", "line 1: bad wait \"5ms\" (0 to 3600000 ms)"},
      {"repeat 5\n", "line 1: repeat takes a count and a hex byte"},
      {"repeat -5 00\n", "line 1: bad count \"-5\""},
      {"repeat 5 100\n", "line 1: bad hex byte \"100\""},
      {"bytes /nonexistent/x.bin\n", "line 1: cannot read /nonexistent/x.bin"},
      {"frames /dev/null\n", "line 1: /dev/null holds 0 bytes, not whole frames of 505"},
      {"frame 00 01 02\n", "line 1: frame has 3 bytes, not 505"},
      {"frame 00 zz\n", "line 1: \"zz\" is not a hex byte"},
      {"open now\n", "line 1: open takes nothing"},
      {"lose\n", "line 1: lose takes a byte offset"},
      {"lose -1\n", "line 1: bad offset \"-1\""},
      {"insert 5\n", "line 1: insert takes a byte offset and a hex byte"},
      {"corrupt 5 1ff\n", "line 1: bad hex byte \"1ff\""},
      {"framing-error 5 5\n", "line 1: framing-error takes a byte offset"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so an earlier case's message cannot satisfy this one.
    std::vector<TimelineStep> steps;
    std::string error;
    EXPECT_FALSE(parse_timeline(c.text, "", steps, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace morquill::board
