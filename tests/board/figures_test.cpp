// The board's figures in simulated time, exact from run to run, with their
// targets: latency, share of time asleep while frames arrive back to back,
// flash and RAM.
#include <algorithm>
#include <cstdio>

#include "board_fixture.h"
#include "settings_frame.h"

namespace morquill::board {
namespace {

constexpr std::int64_t kLatencyTargetNs = 1'200'000;
constexpr double kAsleepTarget = 0.90;
// The firmware's own build; the Arduino IDE's has a target of its own
// (MORQUILL_FLASH_TARGET), since no sketch can give the IDE's compiler the
// -mcall-prologues that keeps the firmware within 4 KB.
#ifdef MORQUILL_FLASH_TARGET
constexpr std::uint32_t kFlashTarget = MORQUILL_FLASH_TARGET;
#else
constexpr std::uint32_t kFlashTarget = 4096;
#endif
constexpr std::uint32_t kRamTarget = 1229;  // 1.2 KB
// The wire time of 504 bytes at 4 MHz, below which no firmware gets.
constexpr double kSpiFloorMs = 504 * 8 / 4e6 * 1e3;

TEST_F(BoardTest, Figures) {
  power_up();
  // Alone on the line: no reception competes with the write.
  const std::int64_t end = send_frame(random_picture(1));
  board_->run_until(end + 3'000'000);
  ASSERT_EQ(board_->shown().size(), 1u);
  const std::int64_t alone_ns = board_->shown()[0].latency_ns();
  board_->quiet(30'000'000);
  board_->run_until(board_->line_done_ns());

  // Back to back: the next frame arrives while each is written.
  constexpr int kFrames = 20;
  const std::uint64_t cycles0 = board_->cycles();
  const std::uint64_t asleep0 = board_->asleep_cycles();
  std::int64_t last_end = 0;
  for (int i = 0; i < kFrames; ++i) last_end = send_frame(random_picture(10 + static_cast<std::uint32_t>(i)));
  board_->run_until(last_end);
  const double asleep = double(board_->asleep_cycles() - asleep0) / double(board_->cycles() - cycles0);
  board_->run_until(last_end + 3'000'000);
  ASSERT_EQ(board_->shown().size(), 1u + kFrames);
  std::int64_t worst_ns = 0;
  for (std::size_t i = 1; i < board_->shown().size(); ++i) worst_ns = std::max(worst_ns, board_->shown()[i].latency_ns());
  expect_no_breach();

  const FirmwareSize& size = board_->firmware_size();
  const std::uint32_t ram = size.static_ram + board_->stack_bytes();
  std::printf("figure: board: latency, last byte to last RAM byte: %.3f ms alone, %.3f ms at most back to back "
              "(target 1.2 ms; SPI floor %.2f ms)\n",
              double(alone_ns) / 1e6, double(worst_ns) / 1e6, kSpiFloorMs);
  std::printf("figure: board: asleep %.1f %% of the time while %d frames arrive back to back (target 90 %%)\n", asleep * 100,
              kFrames);
  std::printf("figure: board: flash %u bytes (target %u bytes), RAM %u bytes: %u static + %u stack at most (target 1.2 KB)\n",
              size.flash_bytes, kFlashTarget, ram, size.static_ram, board_->stack_bytes());
  // Turned upside down: the same run again after a settings frame.
  board_->quiet(30'000'000);
  std::vector<std::uint8_t> turn(kFrameBytes, 0);
  settings_frame::write({settings_frame::Action::kTry, {0xff, 0xff, 0xff, 0xff, 1, 0xff}}, turn.data() + kFrameBandsOffset);
  board_->send_frame(turn);
  board_->quiet(30'000'000);
  const std::size_t shown_before = board_->shown().size();
  for (int i = 0; i < kFrames; ++i) last_end = send_frame(random_picture(40 + static_cast<std::uint32_t>(i)));
  board_->run_until(last_end + 3'000'000);
  ASSERT_EQ(board_->shown().size(), shown_before + kFrames);
  std::int64_t turned_worst_ns = 0;
  for (std::size_t i = shown_before; i < board_->shown().size(); ++i) {
    turned_worst_ns = std::max(turned_worst_ns, board_->shown()[i].latency_ns());
  }
  std::printf("figure: board: latency upside down: %.3f ms at most back to back (target 1.2 ms)\n",
              double(turned_worst_ns) / 1e6);
  expect_no_breach();
  EXPECT_LE(turned_worst_ns, kLatencyTargetNs);
  EXPECT_LE(worst_ns, kLatencyTargetNs);
  EXPECT_LE(alone_ns, kLatencyTargetNs);
  EXPECT_GE(asleep, kAsleepTarget);
  EXPECT_LE(size.flash_bytes, kFlashTarget);
  EXPECT_LE(ram, kRamTarget);
}

}  // namespace
}  // namespace morquill::board
