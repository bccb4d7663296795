// The simulated board catches what it is there to catch: each deliberately
// faulty program (faulty/*.cpp) breaks one rule, and the board must record
// that breach and only what follows from it (below), no fewer and no more. Several are
// the chip's rules that simavr 1.6 alone would let pass (overrun, baud rate,
// frame format, sleep mode, SPI clock). The programs that show frames are
// sent frames and held to the latency they aim at, so that the deadline
// between late_frames and frames_in_time is where the bench claims it is.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board.h"
#include "board_fixture.h"

namespace morquill::board {
namespace {

// What the line carries: a few bytes that are no frame, for the programs
// that never show one, or whole frames.
enum class Line : std::uint8_t { kNoise, kFrames };

struct Case {
  const char* program;
  // Both the board's and the controller's breaches, by name.
  std::set<std::string> breaches;
  Line line = Line::kNoise;
  // Frames shown this long after their last byte, give or take kLatencySlackNs; 0: not checked.
  std::int64_t latency_ns = 0;
  // Of the frames sent, those shown.
  std::size_t frames_shown = 0;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.program; }

// Each program does no more than its fault needs, so its exact set holds the
// breaches that follow from leaving the rest undone, and nothing else:
// - the programs up to crash, but for stray_picture and crash, never start
//   the controller (the board checks its start-up once the deadline has
//   passed): kStartUpLate;
// - the receiver-only programs and no_start_up never touch port B, and the
//   board has no pull resistors here, so RES and SCE float with the
//   controller powered;
// - floating_sce's SCE floats by its very fault, and the noise shows_noise
//   puts on the glass is a picture never sent.
// From spi_mode_1 on, the programs start the controller properly and drive
// port B from the start, so they owe nothing more: one breach each, or none
// for the twins that keep just inside the limit the other breaks.
// crash stops the core at once, and simulated time with it: neither the float
// limit nor the start-up deadline is ever reached.
const std::set<std::string> kNotStarted = {breach_name(BoardBreach::kStartUpLate)};
const std::set<std::string> kPortBUntouched = {breach_name(BoardBreach::kStartUpLate),
                                               breach_name(BoardBreach::kResFloating),
                                               breach_name(BoardBreach::kSceFloating)};

// Six frames, a silence apart as a host at 14 frames a second sends them,
// the first once every program has started its controller (in under 2 ms).
constexpr std::size_t kFramesSent = 6;
constexpr std::int64_t kFramesFromNs = 5'000'000;
constexpr std::int64_t kFrameGapNs = kLineSilenceNs + 5'000'000;
// The programs time their latency to the cycle; this leaves room for their
// polling loops and the receiver's flag.
constexpr std::int64_t kLatencySlackNs = 10'000;

std::set<std::string> with(std::set<std::string> set, std::initializer_list<const char*> names) {
  set.insert(names.begin(), names.end());
  return set;
}

const Case kCases[] = {
    {"wrong_baud", with(kPortBUntouched, {breach_name(BoardBreach::kBaudRate)})},
    {"parity", with(kPortBUntouched, {breach_name(BoardBreach::kFrameFormat)})},
    {"slow_reader", with(kPortBUntouched, {breach_name(BoardBreach::kOverrun)})},
    {"deep_sleep", with(kPortBUntouched, {breach_name(BoardBreach::kSleepMode)})},
    {"fast_spi", with(kNotStarted, {breach_name(Breach::kClockTooFast)})},
    {"spi_collision", with(kNotStarted, {breach_name(BoardBreach::kSpiCollision)})},
    {"floating_sce",
     with(kNotStarted, {breach_name(BoardBreach::kPinInput), breach_name(BoardBreach::kSceFloating)})},
    {"bad_commands", with(kNotStarted, {breach_name(Breach::kReservedCommand), breach_name(Breach::kAddressOutOfRange)})},
    {"shows_noise",
     with(kNotStarted, {breach_name(Breach::kOnBeforeRamWritten), breach_name(BoardBreach::kStrayPicture)})},
    {"stray_picture", {breach_name(BoardBreach::kStrayPicture)}},
    {"no_start_up", kPortBUntouched},
    {"crash", {breach_name(BoardBreach::kCoreStopped)}},
    {"spi_mode_1", {breach_name(BoardBreach::kSpiMode)}},
    {"stack_overflow", {breach_name(BoardBreach::kStackOverflow)}},
    {"stack_near_data", {}},
    // 50 us either side of the deadline.
    {"frames_in_time", {}, Line::kFrames, kShowDeadlineNs - 50'000, kFramesSent},
    {"late_frames", {breach_name(BoardBreach::kFrameLate)}, Line::kFrames, kShowDeadlineNs + 50'000, kFramesSent},
    // The third frame is missed when the fourth is shown, the sixth when the
    // bench gives up waiting for it.
    {"drops_frames", {breach_name(BoardBreach::kFrameNotShown)}, Line::kFrames, 0, 4},
};

class FaultyFirmware : public testing::TestWithParam<Case> {};

TEST_P(FaultyFirmware, RecordsExactlyItsBreach) {
  const Case& c = GetParam();
  std::string error;
  auto board = Board::load(std::string(MORQUILL_FAULTY_DIR) + "/" + c.program + ".elf", error);
  ASSERT_TRUE(board) << error << " (make firmware builds it)";
  board->start_trace();
  const int failures_before = failures_so_far();
  if (c.line == Line::kNoise) {
    board->run_until(5'000'000);
    board->send(std::vector<std::uint8_t>(32, 0x5a));
  } else {
    board->run_until(kFramesFromNs);
    for (std::uint32_t i = 0; i < kFramesSent; ++i) {
      board->send_frame(frame_of(random_picture(i + 1)));
      board->quiet(kFrameGapNs);
    }
  }
  // Past the start-up deadline, and past the time the bench gives up on the last frame.
  board->run_until(std::max(kStartUpDeadlineNs, board->line_done_ns()) + kGiveUpNs);

  std::set<std::string> got;
  for (const BoardBreachRecord& r : board->board_breaches()) got.insert(breach_name(r.breach));
  for (const BreachRecord& r : board->display().breaches()) got.insert(breach_name(r.breach));
  EXPECT_EQ(got, c.breaches);
  if (c.line == Line::kFrames) {
    EXPECT_EQ(board->shown().size(), c.frames_shown);
    for (const ShownFrame& f : board->shown()) {
      if (c.latency_ns == 0) break;
      EXPECT_LE(std::llabs(f.latency_ns() - c.latency_ns), kLatencySlackNs)
          << "the frame that ended at " << f.end_ns << " ns was shown " << f.latency_ns() << " ns after";
    }
  }
  leave_trace_if_failed(*board, std::string("faulty_") + c.program, failures_before);
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultyFirmware, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.program); });

}  // namespace
}  // namespace morquill::board
