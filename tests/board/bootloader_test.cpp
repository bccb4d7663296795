// The board with a real Arduino bootloader in its boot section, in simulated
// time: every reset starts there with MCUSR's flag of its cause, and the
// bootloader decides when the firmware runs. The firmware arms a watchdog,
// so its reset must get back to the firmware under each bootloader.
#include <cstdio>

#include "board_fixture.h"

namespace morquill::board {
namespace {

constexpr std::int64_t kMs = 1'000'000;

struct Bootloader {
  const char* name;
  const char* hex;
};

const Bootloader kBootloaders[] = {
    {"optiboot, 1 KB build (Uno, new Nano)", MORQUILL_OPTIBOOT_1K},
    {"ATmegaBOOT as shipped (old Nano)", MORQUILL_OLD_NANO_BOOTLOADER},
};

std::unique_ptr<Board> board_with(const Bootloader& bootloader, const std::string& firmware) {
  BoardWiring wiring;
  wiring.bootloader_hex = bootloader.hex;
  wiring.reset_on_open = true;
  wiring.pull_resistors = true;
  std::string error;
  auto board = Board::load(firmware, error, wiring);
  EXPECT_TRUE(board) << error;
  return board;
}

// Frames back to back from `from_ns` on, one every frame time, until `until_ns`; the index of the first.
std::size_t stream(Board& board, std::int64_t until_ns, std::uint32_t seed) {
  const std::size_t first = board.frames().size();
  while (board.line_done_ns() < until_ns) board.send_frame(frame_of(random_picture(seed++)));
  return first;
}

// The first whole frame begun after `after_ns` from which every later whole
// one was shown, or frames().size() when the last whole one was not.
std::size_t shown_again_after(const Board& board, std::int64_t after_ns) {
  const auto& frames = board.frames();
  std::size_t back = frames.size();
  for (std::size_t i = frames.size(); i-- > 0 && frames[i].first_ns > after_ns;) {
    if (!frames[i].whole()) continue;
    if (frames[i].shown_ns < 0) break;
    back = i;
  }
  return back;
}

// Power-up (PORF): each bootloader starts the firmware by itself, and the
// firmware then starts the display in time; a port open (EXTRF) runs the
// bootloader's wait, after which the firmware is back.
TEST(BoardBootloader, StartsTheFirmwareAtPowerUpAndAfterAPortOpen) {
  for (const Bootloader& bootloader : kBootloaders) {
    SCOPED_TRACE(bootloader.name);
    auto board = board_with(bootloader, MORQUILL_FIRMWARE);
    ASSERT_TRUE(board);
    board->run_until(3'000 * kMs);
    ASSERT_GT(board->firmware_started_ns(), 0) << "the bootloader never started the firmware";
    const std::int64_t power_up_ns = board->firmware_started_ns();
    EXPECT_GE(board->started_ns(), 0) << "the display was never started";

    const std::int64_t open_ns = board->now_ns();
    board->port_opened();
    board->run_until(open_ns + 5'000 * kMs);
    ASSERT_GT(board->firmware_started_ns(), open_ns) << "the firmware never came back after the port opened";
    const std::int64_t wait_ns = board->firmware_started_ns() - open_ns;
    const std::size_t first = stream(*board, board->now_ns() + 200 * kMs, 700);
    board->run_until(board->line_done_ns() + 5 * kMs);
    EXPECT_EQ(shown_again_after(*board, board->firmware_started_ns()), first) << "every frame after the wait is shown";
    for (const std::string& line : board->breach_lines()) ADD_FAILURE() << "breach at " << line;
    std::printf("figure: board: %s: firmware started %.0f ms after power-up; after a port open, %.0f ms "
                "(the fuses' %.0f ms and the bootloader's wait)\n",
                bootloader.name, double(power_up_ns) / 1e6, double(wait_ns) / 1e6, double(kStartUpDelayNs) / 1e6);
  }
}

// The firmware stops. While interrupts still come, its watchdog's first
// time-out restarts it in place, with no chip reset, so the bootloader never
// runs; with interrupts off, the second time-out resets the chip (WDRF) and
// the bootloader decides. Each must show every frame again within a second,
// but the one the old Nano's bootloader makes impossible.
TEST(BoardBootloader, TheWatchdogGetsBackToTheFirmware) {
  const struct {
    const Bootloader& bootloader;
    bool interrupts_on;
    int resets;  // chip resets after the hang; -1: it never stops resetting
  } cases[] = {
      {kBootloaders[0], true, 0},
      {kBootloaders[1], true, 0},
      {kBootloaders[0], false, 1},
      // ATmegaBOOT leaves WDRF set and so the watchdog on at 16 ms, and waits
      // a second for the host: it resets itself for ever, and a port open
      // (EXTRF) changes nothing. No firmware gets such a board back but by
      // never letting the watchdog reset the chip while interrupts come;
      // from a hang with interrupts off only a power cycle does.
      {kBootloaders[1], false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bootloader.name) + (c.interrupts_on ? ", interrupts on" : ", interrupts off"));
    auto board = board_with(c.bootloader, MORQUILL_FIRMWARE);
    ASSERT_TRUE(board);
    board->run_until(3'000 * kMs);
    ASSERT_GE(board->started_ns(), 0) << "the firmware never started the display";
    const int resets_before = board->chip_resets();
    stream(*board, board->now_ns() + 2'000 * kMs, 900);
    board->run_until(board->now_ns() + 100 * kMs);
    const std::int64_t hang_ns = board->now_ns();
    board->hang_core(c.interrupts_on);
    board->run_until(board->line_done_ns() + 5 * kMs);

    const int resets = board->chip_resets() - resets_before;
    const std::size_t back = shown_again_after(*board, hang_ns);
    if (c.resets < 0) {
      EXPECT_GT(resets, 50) << "the old Nano's bootloader loops after a watchdog reset";
      EXPECT_EQ(back, board->frames().size()) << "no frame can show while it loops";
      std::printf("figure: board: %s: firmware hung with interrupts off, watchdog reset: the bootloader reset itself "
                  "%d times in %.1f s and never started the firmware again\n",
                  c.bootloader.name, resets, double(board->now_ns() - hang_ns) / 1e9);
      continue;
    }
    EXPECT_EQ(resets, c.resets) << (c.interrupts_on ? "restarted in place, no chip reset" : "one watchdog reset");
    ASSERT_LT(back, board->frames().size()) << "no frame shown after the hang (" << resets << " resets)";
    const std::int64_t back_after_ns = board->frames()[back].shown_ns - hang_ns;
    EXPECT_LE(back_after_ns, 1'000 * kMs);
    std::printf("figure: board: %s: firmware hung with interrupts %s: every frame shown again from %.1f ms after the "
                "hang (limit 1000 ms), %d chip reset(s)\n",
                c.bootloader.name, c.interrupts_on ? "on" : "off", double(back_after_ns) / 1e6, resets);
  }
}

}  // namespace
}  // namespace morquill::board
