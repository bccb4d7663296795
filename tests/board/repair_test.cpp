// The board puts itself right: a controller that lost its state shows the
// next frame correctly, and a firmware that stopped is restarted by its
// watchdog and shows frames again within a second.
#include <algorithm>
#include <cstdio>

#include "board_fixture.h"

namespace morquill::board {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST_F(BoardTest, TheNextFrameRepairsTheController) {
  const struct {
    const char* name;
    void (Board::*fault)();
  } faults[] = {
      {"a supply dip: registers as after reset, noise in RAM", &Board::controller_lose_state},
      {"left in the extended instruction set", &Board::controller_to_extended},
  };
  power_up();
  std::uint32_t seed = 300;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    board_->run_until(send_frame(random_picture(++seed)) + 3 * kMs);
    board_->quiet(25 * kMs);
    (board_.get()->*f.fault)();
    const Picture next = random_picture(++seed);
    board_->run_until(send_frame(next) + 3 * kMs);
    expect_glass(next, "the frame after the fault");
    board_->quiet(25 * kMs);
  }
  EXPECT_EQ(board_->frames_missed(), 0u);
  EXPECT_EQ(board_->never_sent_pictures(), 0u) << "noise reached the glass";
  expect_no_breach();
}

// The core hangs with interrupts off in the middle of a back-to-back stream;
// only the watchdog can bring it back. The frames missed and the bytes
// overrun until it is back are the only breaches.
TEST_F(BoardTest, TheWatchdogRestartsAStoppedFirmware) {
  power_up();
  constexpr int kFrames = 60;
  for (int i = 0; i < kFrames; ++i) board_->send_frame(frame_of(random_picture(500 + static_cast<std::uint32_t>(i))));
  const std::int64_t hang_ns = board_->now_ns() + 10 * kFrameNs + 7 * kMs;
  board_->run_until(hang_ns);
  const std::size_t shown_before = board_->shown().size();
  ASSERT_GE(shown_before, 8u);
  board_->hang_core();
  board_->run_until(board_->line_done_ns() + 5 * kMs);

  EXPECT_EQ(board_->chip_resets(), 1) << "the watchdog reset the chip once, and no reset followed it";
  const std::int64_t reset_after_ns = board_->firmware_started_ns() - hang_ns;
  // The first whole frame from which every later whole one was shown.
  const auto& frames = board_->frames();
  std::size_t back = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].whole() && frames[i].shown_ns < 0) back = i + 1;
  }
  while (back < frames.size() && !frames[back].whole()) ++back;
  ASSERT_LT(back, frames.size()) << "no frame shown after the hang (chip resets: " << board_->chip_resets() << ")";
  const std::int64_t back_after_ns = frames[back].shown_ns - hang_ns;
  EXPECT_LE(back_after_ns, 1'000 * kMs) << "frames again within a second";
  for (const auto& r : board_->board_breaches()) {
    EXPECT_TRUE(r.breach == BoardBreach::kFrameNotShown || r.breach == BoardBreach::kOverrun)
        << breach_name(r.breach);
    EXPECT_LT(r.time_ns, frames[back].shown_ns) << breach_name(r.breach);
  }
  EXPECT_TRUE(board_->display().breaches().empty());
  std::printf("figure: board: firmware hung with interrupts off: watchdog reset after %.1f ms, every frame shown again from "
              "%.1f ms after the hang (limit 1000 ms)\n",
              double(reset_after_ns) / 1e6, double(back_after_ns) / 1e6);
}

}  // namespace
}  // namespace morquill::board
