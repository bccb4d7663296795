// The board's settings from morquill-send: the options that make settings
// frames, the picture each becomes (the driver's own encoder must turn it
// into exactly the settings frame), and the contrast sweep's schedule.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board_setup.h"
#include "frame.h"
#include "options.h"
#include "sender.h"
#include "sequence.h"
#include "summary.h"

namespace morquill {
namespace {

using settings_frame::Action;
// Marks a setting that a request leaves alone. The six values run in the order contrast, bias,
// temperature, inverse, upside-down, start card, so a row with only the first filled in changes
// only the contrast.
constexpr std::uint8_t K = settings_frame::kKeep;

// Takes its own copy of the arguments, so a test can pass a braced list directly. The list starts
// at the first option, with no program name before it.
ParsedCommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

// The settings frames a command line sends, in order.
std::vector<settings_frame::Request> requests_of(const Options& options) {
  std::vector<settings_frame::Request> out;
  for (const SequenceItem& item : options.items) {
    if (item.kind == SequenceItem::Kind::kSettings) out.push_back(item.request);
  }
  return out;
}

// The values are compared for every action, so a request for the defaults or the card must also
// hold K in all six places to count as equal.
bool same(const settings_frame::Request& a, const settings_frame::Request& b) {
  if (a.action != b.action) return false;
  for (int i = 0; i < settings_frame::kValueCount; ++i) {
    if (a.values[i] != b.values[i]) return false;
  }
  return true;
}

// The rows also fix how options combine: --bias 0 with --temperature 3 makes one request, {K, 0,
// 3, K, K, K}, not two, and of a repeated --contrast the last one wins (0x30 then 0x31 gives
// 0x31). A value of 0 or off is a real setting and must not come out as K. Hex is taken with
// either 0x or 0X.
TEST(BoardSetupOptions, EachSettingMakesOneFrameBeforeThePictures) {
  const struct {
    std::vector<std::string> args;
    settings_frame::Request request;
  } cases[] = {
      {{"--contrast", "0x45"}, {Action::kSave, {0x45, K, K, K, K, K}}},
      {{"--contrast", "69", "--try"}, {Action::kTry, {69, K, K, K, K, K}}},
      {{"--contrast=0X7F"}, {Action::kSave, {127, K, K, K, K, K}}},
      {{"--contrast", "1"}, {Action::kSave, {1, K, K, K, K, K}}},
      {{"--bias", "0", "--temperature", "3"}, {Action::kSave, {K, 0, 3, K, K, K}}},
      {{"--inverse", "on", "--upside-down", "off", "--start-card", "off"}, {Action::kSave, {K, K, K, 1, 0, 0}}},
      {{"--contrast", "0x30", "--contrast", "0x31"}, {Action::kSave, {0x31, K, K, K, K, K}}},
      {{"--board-defaults"}, {Action::kDefaults, {K, K, K, K, K, K}}},
      {{"--board-card"}, {Action::kCard, {K, K, K, K, K, K}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--port", "COM3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("a.png");
    SCOPED_TRACE(c.args.front());
    const ParsedCommandLine parsed = parse(args);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // Two items are the settings frame and a.png. A row with several options would give more if
    // each made its own frame. The check is fatal because the lines below index both items.
    ASSERT_EQ(parsed.options.items.size(), 2u);
    EXPECT_EQ(parsed.options.items[0].kind, SequenceItem::Kind::kSettings) << "the settings go first";
    EXPECT_TRUE(same(parsed.options.items[0].request, c.request));
    EXPECT_EQ(parsed.options.items[1].kind, SequenceItem::Kind::kFile);
  }
  // Settings alone are something to send.
  const ParsedCommandLine alone = parse({"--port", "COM3", "--contrast", "0x45"});
  // No picture is named here, and the command line must still be accepted.
  ASSERT_TRUE(alone.ok()) << alone.error;
  EXPECT_EQ(alone.options.items[0].text, "board settings: save, operating voltage 0x45");
}

// The limits are tried just outside the range: 0 and 128 for contrast, 8 for bias, 4 for
// temperature. The words on and off are matched in lower case only. In the sweep rows, an argument
// after --contrast-sweep that starts with -- is read as the next option, while anything else, even
// a.png, is taken as the range.
TEST(BoardSetupOptions, BadValuesAreOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--contrast", "0"}, "bad --contrast '0': give a number from 1 to 127 (or 0x01 to 0x7f) (see --help)"},
      {{"--contrast", "128"}, "bad --contrast '128': give a number from 1 to 127 (or 0x01 to 0x7f) (see --help)"},
      {{"--contrast", "0x80"}, "bad --contrast '0x80': give a number from 1 to 127 (or 0x01 to 0x7f) (see --help)"},
      {{"--contrast", "0x"}, "bad --contrast '0x': give a number from 1 to 127 (or 0x01 to 0x7f) (see --help)"},
      {{"--contrast", "4five"}, "bad --contrast '4five': give a number from 1 to 127 (or 0x01 to 0x7f) (see --help)"},
      {{"--contrast", "-3"}, "bad --contrast '-3': give a number from 1 to 127 (or 0x01 to 0x7f) (see --help)"},
      {{"--bias", "8"}, "bad --bias '8': give a number from 0 to 7 (see --help)"},
      {{"--temperature", "4"}, "bad --temperature '4': give a number from 0 to 3 (see --help)"},
      {{"--inverse", "yes"}, "bad --inverse 'yes': give on or off (see --help)"},
      {{"--upside-down", "1"}, "bad --upside-down '1': give on or off (see --help)"},
      {{"--start-card", "ON"}, "bad --start-card 'ON': give on or off (see --help)"},
      {{"--try"}, "--try needs a setting to try, such as --contrast 0x45 (see --help)"},
      {{"--board-defaults", "--contrast", "0x45"},
       "--board-defaults changes no setting of its own: give it without --contrast and the like (see --help)"},
      {{"--board-card", "--try", "--inverse", "on"},
       "--board-card changes no setting of its own: give it without --contrast and the like (see --help)"},
      {{"--contrast-sweep", "--contrast", "0x45"},
       "--contrast-sweep sends frames of its own: give it with --port alone (see --help)"},
      {{"--contrast-sweep", "a.png"},
       "bad --contrast-sweep 'a.png': give FROM-TO, operating voltages from 1 to 127 (or 0x01 to 0x7f), FROM not "
       "above TO (see --help)"},
      {{"--contrast-sweep=0x50-0x40"},
       "bad --contrast-sweep '0x50-0x40': give FROM-TO, operating voltages from 1 to 127 (or 0x01 to 0x7f), FROM "
       "not above TO (see --help)"},
      {{"--contrast-sweep=0-20"},
       "bad --contrast-sweep '0-20': give FROM-TO, operating voltages from 1 to 127 (or 0x01 to 0x7f), FROM not "
       "above TO (see --help)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--port", "COM3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine parsed = parse(args);
    // The whole message is compared, so a change of wording in the parser has to be made in this
    // table as well.
    EXPECT_EQ(parsed.error, c.error) << c.args.front();
  }
}

// The driver's own encoder, given the picture, writes exactly the settings
// frame; the frame is read back as the same request. Pre-filled both ways,
// so a byte the picture leaves out shows.
TEST(BoardSetup, ThePictureEncodesToTheSettingsFrame) {
  // The two kTry rows hold the lowest and the highest value of every setting. The first shows that
  // 0 survives the trip as a value and is not confused with K.
  const settings_frame::Request requests[] = {
      {Action::kSave, {0x45, K, K, 1, K, K}},
      {Action::kTry, {1, 0, 0, 0, 0, 0}},
      {Action::kTry, {127, 7, 3, 1, 1, 1}},
      {Action::kDefaults, {K, K, K, K, K, K}},
      {Action::kCard, {K, K, K, K, K, K}},
  };
  for (const auto& r : requests) {
    const PixelBlock pixels = settings_picture(r);
    for (int fill : {0x00, 0xff}) {
      std::array<std::uint8_t, kFrameBytes> frame;
      frame.fill(static_cast<std::uint8_t>(fill));
      encode_frame(pixels.data(), frame.data());
      // The settings bytes start at index 1. Byte 0 stays zero here, so the encoder has to write a
      // zero there too, over either fill.
      std::array<std::uint8_t, kFrameBytes> expected{};
      settings_frame::write(r, expected.data() + 1);
      EXPECT_EQ(frame, expected);
      settings_frame::Request back{};
      // Reads back what the encoder wrote, not the expected bytes, and stops before the request is
      // compared if the frame is not recognised as settings.
      ASSERT_EQ(settings_frame::read(frame.data() + 1, back), settings_frame::Kind::kSettings);
      EXPECT_TRUE(same(back, r));
    }
  }
}

// Runs a sweep on a simulated clock, so a sweep of 49 seconds takes no real time. It records what
// was sent and announced for the test to check afterwards.
class SweepPlatform final : public SendPlatform {
 public:
  std::vector<std::pair<double, std::string>> announced;
  std::vector<PixelBlock> frames;
  double seconds() const override { return now_s_; }
  // Jumps straight to the deadline. A deadline already past leaves the clock where it is, so time
  // never runs backwards.
  void wait_until(double deadline_s) override { now_s_ = std::max(now_s_, deadline_s); }
  bool stop_requested() const override { return false; }
  bool hand_over(const PixelBlock& frame) override {
    frames.push_back(frame);
    return false;
  }
  // Each line is stored with the clock's reading at that moment, which is what lets the test check
  // the schedule.
  void announce(const std::string& line) override { announced.emplace_back(now_s_, line); }
  void report_resources(std::int64_t, bool) override {}
  void show_progress(std::int64_t, std::int64_t, double) override {}

 private:
  double now_s_ = 0;
};

// One value a second, each announced as it goes, every one tried, none saved.
TEST(BoardSetup, TheSweepTriesOneValueASecond) {
  // Both ends are included: the bare option runs from 0x28 to 0x58, which is 49 values, and 60-60
  // is a single one. The range may follow as its own argument or after an equals sign.
  const struct {
    std::vector<std::string> args;
    unsigned from, to;
  } cases[] = {{{"--contrast-sweep"}, 0x28, 0x58}, {{"--contrast-sweep", "0x30-0x33"}, 0x30, 0x33}, {{"--contrast-sweep=60-60"}, 60, 60}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--port", "COM3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine parsed = parse(args);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_TRUE(parsed.options.contrast_sweep);
    const std::vector<settings_frame::Request> requests = requests_of(parsed.options);
    ASSERT_EQ(requests.size(), c.to - c.from + 1);
    // The sources a run makes of the items, as sources.cpp does.
    Sequence sequence;
    for (const SequenceItem& item : parsed.options.items) {
      Source& source = sequence.sources.emplace_back();
      // Points into the parsed options, which must therefore outlive the sequence and keep their
      // items unchanged during the run.
      source.item = &item;
      source.stills.push_back({settings_picture(item.request), item.delay_ms, item.text});
    }
    std::string error;
    ASSERT_TRUE(count_frames(sequence, parsed.options, error)) << error;
    SweepPlatform platform;
    const RunResult result = send_sequence(sequence, parsed.options, platform);
    ASSERT_EQ(platform.announced.size(), requests.size());
    for (unsigned i = 0; i < requests.size(); ++i) {
      EXPECT_TRUE(same(requests[i], {Action::kTry, {static_cast<std::uint8_t>(c.from + i), K, K, K, K, K}}));
      // Exact equality works because the clock takes on the deadlines themselves, and a double
      // holds whole seconds exactly.
      EXPECT_EQ(platform.announced[i].first, double(i)) << "one a second";
      EXPECT_EQ(platform.announced[i].second, "contrast " + hex_text(static_cast<std::uint8_t>(c.from + i)));
      EXPECT_EQ(platform.frames[i], settings_picture(requests[i]));
    }
    // For 0x30-0x33 the announcements come at 0, 1, 2 and 3 seconds and the run ends at 4.
    EXPECT_EQ(result.seconds, double(requests.size())) << "the last value gets its second too";
  }
}

TEST(BoardSetup, TheSweepEndSaysHowToKeepAValue) {
  // Only two fragments are fixed, so the rest of the line may be reworded. The port given must
  // reappear in the suggested command, while VALUE is literal text for the user to replace.
  const std::string line = sweep_end_line("COM3");
  EXPECT_NE(line.find("nothing saved"), std::string::npos) << line;
  EXPECT_NE(line.find("morquill-send --port COM3 --contrast VALUE"), std::string::npos) << line;
}

}  // namespace
}  // namespace morquill
